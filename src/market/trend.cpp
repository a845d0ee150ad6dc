#include "market/statistics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "records/catalog.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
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

struct DayPrices {
  std::int64_t day = 0;
  std::vector<std::int64_t> prices;
};

// Canonical listing addresses by stored address: a product's rows repeat a few hundred
// listings thousands of times, and the canonical form costs a URL parse.
class CanonicalUrls {
 public:
  const std::string& of(const std::string& url) {
    auto it = cache_.find(url);
    if (it == cache_.end()) it = cache_.emplace(url, canonical_offer_url(url)).first;
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::string> cache_;
};

}  // namespace

Result<PriceTrend> price_trend_summary(Store& store, std::string_view product_id, OfferCondition condition,
                                       const timeutil::Clock& clock) {
  if (!find_catalog_product(product_id)) return AppError::Message("Famille inconnue");
  BW_TRY(const std::vector<Offer> rows, recent_observations(store, product_id));
  return trend_from_observations(product_id, condition, rows, clock);
}

PriceTrend trend_from_observations(std::string_view product_id, OfferCondition condition, std::span<const Offer> rows,
                                   const timeutil::Clock& clock) {
  // Rows come newest first, so the first row of a listing on a day is its newest of that day;
  // only that one is judged, and older rows of the same listing and day are ignored even when
  // the newest is of another condition or not admissible.
  std::map<std::string, DayPrices> by_date;  // "%Y-%m-%d" text order is chronological
  std::unordered_set<std::string> seen;      // date, a line feed, canonical URL
  CanonicalUrls canonical;
  UsableOfferCheck usable;
  // Rows of one day come together: its date text is written once.
  std::optional<std::int64_t> dated_day;
  std::string day_text;
  for (const Offer& row : rows) {
    const std::optional<timeutil::Instant> at = timeutil::parse_rfc3339(row.observed_at);
    if (!at || *at > clock.now()) continue;
    if (dated_day != day_number(at->seconds)) {
      dated_day = day_number(at->seconds);
      day_text = timeutil::format_date(*at);
    }
    std::string date = day_text;
    std::string listing = date;
    listing += '\n';
    listing += canonical.of(row.url);
    if (!seen.insert(std::move(listing)).second) continue;
    if (row.condition != condition) continue;
    // Judged as of its own instant: the offer's content decides, not its age.
    if (!usable(row, *at)) continue;
    DayPrices& day = by_date[std::move(date)];
    day.day = day_number(at->seconds);
    day.prices.push_back(*row.price_cents);
  }

  PriceTrend trend;
  trend.product_id = std::string(product_id);
  trend.condition = condition;
  trend.scope = std::string(kTrendScope);
  for (auto& [date, day] : by_date) {
    std::sort(day.prices.begin(), day.prices.end());
    trend.days.push_back(DailyPrice{date, day.day * kSecondsPerDay, sorted_median(day.prices), day.prices.front(),
                                    day.prices.back(), day.prices.size()});
  }

  std::vector<const DailyPrice*> window;
  for (const DailyPrice& day : trend.days) {
    if (day.timestamp >= clock.now().seconds - kWindowSeconds) window.push_back(&day);
  }
  const std::size_t m = window.size();

  if (m < kMinTrendDays) {
    trend.direction = "Historique insuffisant";
  } else if (window.back()->timestamp < clock.now().seconds - kFreshSeconds) {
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
