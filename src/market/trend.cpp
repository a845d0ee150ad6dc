#include "market/statistics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "records/catalog.h"
#include "records/listing_memo.h"
#include "records/offer_checks.h"
#include "records/project.h"
#include "store/observations.h"

namespace bw {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kWindowSeconds = 30 * kSecondsPerDay;
// The newest counted day must have begun at most this long ago for a direction to be given.
constexpr std::int64_t kFreshSeconds = 4 * kSecondsPerDay;
constexpr std::size_t kMinTrendDays = 3;
constexpr double kTrendThresholdPercent = 2.0;

constexpr std::string_view kTrendScope =
    "Au plus 20 000 observations récentes. Prix demandés hors livraison. Médiane journalière par famille et état ; "
    "une annonce compte une fois par jour. Tendance descriptive sur 30 jours, seuil 2 %, minimum 3 jours. Robuste = "
    "taille d'échantillon (jours et annonces), pas une probabilité ni une prévision. Le mélange de "
    "vendeurs/variantes peut évoluer.";

std::int64_t day_number(std::int64_t unix_seconds) {
  const std::int64_t q = unix_seconds / kSecondsPerDay;
  return (unix_seconds % kSecondsPerDay < 0) ? q - 1 : q;
}

PriceTrend finish_trend(std::string_view product_id, OfferCondition condition, std::vector<DailyPrice> days,
                        timeutil::Instant now) {
  PriceTrend trend;
  trend.product_id = std::string(product_id);
  trend.condition = condition;
  trend.scope = std::string(kTrendScope);
  trend.days = std::move(days);

  const std::int64_t seconds = now.seconds;  // whole seconds, the fraction dropped
  std::vector<const DailyPrice*> window;
  for (const DailyPrice& day : trend.days) {
    if (day.timestamp >= seconds - kWindowSeconds) window.push_back(&day);
  }
  const std::size_t m = window.size();

  if (m < kMinTrendDays) {
    trend.direction = "Historique insuffisant";
  } else if (window.back()->timestamp < seconds - kFreshSeconds) {
    trend.direction = "Relevés à actualiser";
  } else {
    // In exactly this order, so that the same medians always give the same percentage.
    const double ratio = static_cast<double>(window.back()->median_cents) /
                         static_cast<double>(window.front()->median_cents);
    const double change = (ratio - 1.0) * 100.0;
    trend.change_percent = change;
    if (change > kTrendThresholdPercent) {
      trend.direction = "Hausse";
    } else if (change < -kTrendThresholdPercent) {
      trend.direction = "Baisse";
    } else {
      trend.direction = "Stable";  // also a change that is not a number
    }
  }

  std::vector<std::uint64_t> listings;
  for (const DailyPrice* day : window) {
    trend.observations += day->listings;
    listings.push_back(day->listings);
  }
  if (m > 0) {
    // The upper middle for an even count, not a mean: a count of listings, not a price.
    std::sort(listings.begin(), listings.end());
    trend.median_listings_per_day = listings[m / 2];
  }

  if (m >= 2) {
    std::vector<std::int64_t> medians;
    for (const DailyPrice* day : window) medians.push_back(day->median_cents);
    std::sort(medians.begin(), medians.end());
    if (medians.front() > 0) {
      trend.spread_percent =
          static_cast<double>(medians.back() - medians.front()) / static_cast<double>(medians.front()) * 100.0;
    }
  }

  if (m < kMinTrendDays || trend.observations < 3) {
    trend.robustness = "Faible";
  } else if (m >= 7 && trend.observations >= 15 && trend.median_listings_per_day >= 2) {
    trend.robustness = "Élevée";
  } else {
    trend.robustness = "Moyenne";
  }
  return trend;
}

}  // namespace

Result<PriceTrend> price_trend_summary(Store& store, std::string_view product_id, OfferCondition condition,
                                       const timeutil::Clock& clock) {
  if (!find_catalog_product(product_id)) return AppError::Message("Famille inconnue");
  BW_TRY(const std::vector<Offer> rows, recent_observations(store, product_id));
  return trend_from_observations(product_id, condition, rows, clock);
}

TrendRow TrendRowReader::read(const Offer& row) {
  TrendRow counted;
  counted.at = timeutil::parse_rfc3339(row.observed_at);
  counted.condition = row.condition;
  // Named rather than a structured binding: the lambda below captures `address`, which
  // clang 14 refuses for a binding.
  const auto emplaced = addresses_.try_emplace(row.url);
  const auto address = emplaced.first;
  if (emplaced.second) {
    address->second.listing =
        listings_.try_emplace(memo_->canonical_url(row.url), static_cast<std::uint32_t>(listings_.size())).first->second;
  }
  counted.listing = address->second.listing;
  // Judged as of its own instant: the offer's content decides, not its age.
  const bool usable = usable_offer_content(row, [&](const Offer& o) {
    ListingMemo::texts_key(o, texts_);
    Address& known = address->second;
    if (!known.judged || known.texts != texts_) {
      known.judged = true;
      known.texts = texts_;
      known.accepted = memo_->texts_accepted(o);
    }
    return known.accepted;
  });
  if (usable) counted.price = row.price_cents;
  return counted;
}

TrendDays count_trend_days(std::span<const TrendRow> rows, timeutil::Instant now) {
  // Rows come newest first, so the first row of a listing on a day is its newest of that day;
  // only that one is judged, and older rows of the same listing and day are ignored even when
  // the newest is of another condition or not admissible. That choice does not depend on the
  // condition asked, so one pass serves every condition.
  struct Day {
    std::int64_t number = 0;
    std::string date;
    std::array<std::vector<std::int64_t>, kConditionCount> prices;
  };
  std::vector<Day> days;  // newest first, as the rows come
  std::unordered_set<std::uint64_t> seen;  // day number and listing number
  TrendDays counted;
  for (const TrendRow& row : rows) {
    if (!row.at) continue;
    if (*row.at > now) {
      if (!counted.next_change || *row.at < *counted.next_change) counted.next_change = *row.at;
      continue;
    }
    const std::int64_t number = day_number(row.at->seconds);
    if (!seen.insert(static_cast<std::uint64_t>(static_cast<std::uint32_t>(number)) << 32 | row.listing).second) {
      continue;
    }
    if (!row.price) continue;
    // Rows of one day come together, newest day first; a row of a day already met is rare.
    auto day = !days.empty() && days.back().number == number
                   ? days.end() - 1
                   : std::find_if(days.begin(), days.end(), [&](const Day& d) { return d.number == number; });
    if (day == days.end()) {
      days.push_back(Day{number, timeutil::format_date(*row.at), {}});
      day = days.end() - 1;
    }
    day->prices[static_cast<std::size_t>(row.condition)].push_back(*row.price);
  }
  // "%Y-%m-%d" text order, which is the order of the day numbers.
  std::sort(days.begin(), days.end(), [](const Day& a, const Day& b) { return a.date < b.date; });
  for (Day& day : days) {
    for (std::size_t c = 0; c < kConditionCount; ++c) {
      std::vector<std::int64_t>& prices = day.prices[c];
      if (prices.empty()) continue;
      std::sort(prices.begin(), prices.end());
      counted.by_condition[c].push_back(DailyPrice{day.date, day.number * kSecondsPerDay, sorted_median(prices),
                                                   prices.front(), prices.back(), prices.size()});
    }
  }
  return counted;
}

PriceTrend trend_of_days(std::string_view product_id, OfferCondition condition, const TrendDays& counted,
                         timeutil::Instant now) {
  return finish_trend(product_id, condition, counted.by_condition[static_cast<std::size_t>(condition)], now);
}

PriceTrend trend_from_observations(std::string_view product_id, OfferCondition condition, std::span<const Offer> rows,
                                   const timeutil::Clock& clock) {
  TrendRowReader reader;
  std::vector<TrendRow> counted;
  counted.reserve(rows.size());
  for (const Offer& row : rows) counted.push_back(reader.read(row));
  const timeutil::Instant now = clock.now();
  return trend_of_days(product_id, condition, count_trend_days(counted, now), now);
}

void map_put_opt_f64(nlohmann::json& object, std::string_view key, std::optional<double> value) {
  object[std::string(key)] = (value && std::isfinite(*value)) ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json price_trend_to_value(const PriceTrend& trend) {
  nlohmann::json v = nlohmann::json::object();
  v["product_id"] = trend.product_id;
  serialize_condition_field(v, trend.condition);
  nlohmann::json days = nlohmann::json::array();
  for (const DailyPrice& day : trend.days) {
    nlohmann::json d = nlohmann::json::object();
    d["date"] = day.date;
    map_put_i64(d, "timestamp", day.timestamp);
    map_put_i64(d, "median_cents", day.median_cents);
    map_put_i64(d, "minimum_cents", day.minimum_cents);
    map_put_i64(d, "maximum_cents", day.maximum_cents);
    d["listings"] = day.listings;
    days.push_back(std::move(d));
  }
  v["days"] = std::move(days);
  v["direction"] = trend.direction;
  map_put_opt_f64(v, "change_percent", trend.change_percent);
  map_put_opt_f64(v, "spread_percent", trend.spread_percent);
  v["observations"] = trend.observations;
  v["median_listings_per_day"] = trend.median_listings_per_day;
  v["robustness"] = trend.robustness;
  v["scope"] = trend.scope;
  return v;
}

}  // namespace bw
