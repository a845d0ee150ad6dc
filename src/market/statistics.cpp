#include "market/statistics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "records/catalog.h"
#include "store/store.h"

namespace bw {

namespace {

constexpr std::string_view kBandMethod =
    "Médiane ± 2 × 1,4826 × MAD (écart absolu médian), plancher 5 % de la médiane.";
constexpr std::string_view kBandScope =
    "Bande robuste locale sur les annonces admissibles de cette famille et de cet état. Un prix hors bande est "
    "à vérifier (variante, lot, état, vendeur) ; ce n'est ni une preuve d'arnaque, ni une prévision.";

}  // namespace

std::int64_t saturating_truncate(double value) {
  // 2^63 is exact in a double; every double below it in magnitude truncates into range.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::int64_t sorted_median(std::span<const std::int64_t> sorted) {
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  // The sum is taken in 128 bits so that two large amounts cannot overflow; C++ division
  // truncates toward zero, which drops the half cent of positive amounts.
  return static_cast<std::int64_t>((static_cast<__int128>(sorted[n / 2 - 1]) + sorted[n / 2]) / 2);
}

BandBounds robust_band_bounds(std::int64_t median, std::int64_t mad) {
  const double a = static_cast<double>(mad) * 1.4826;
  const double b = 0.05 * static_cast<double>(median);
  const double half = 2.0 * (std::isnan(a) ? b : std::max(a, b));
  const double low = std::max(static_cast<double>(median) - half, 1.0);
  const double high = static_cast<double>(median) + half;
  return {saturating_truncate(low), saturating_truncate(high)};
}

Result<PriceBand> fair_price_band(Store& store, std::string_view product_id, OfferCondition condition,
                                  const timeutil::Clock& clock) {
  if (!find_catalog_product(product_id)) return AppError::Message("Famille inconnue");
  BW_TRY(const std::vector<Offer> latest, store.latest_offers(std::string(product_id), false));
  return fair_price_band_from(product_id, condition, latest, clock);
}

PriceBand fair_price_band_from(std::string_view product_id, OfferCondition condition, std::span<const Offer> latest,
                               const timeutil::Clock& clock) {
  return price_band_of(product_id, condition, judge_offers(latest, clock.now()).offers);
}

PriceBand price_band_of(std::string_view product_id, OfferCondition condition, std::span<const JudgedOffer> latest) {
  std::vector<const Offer*> kept;
  for (const JudgedOffer& judged : latest) {
    const Offer& offer = *judged.offer;
    if (offer.product_id == product_id && offer.condition == condition && offer.price_cents && judged.usable) {
      kept.push_back(&offer);
    }
  }
  // Stable, so equal prices keep the store's order (row id ascending).
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Offer* a, const Offer* b) { return *a->price_cents < *b->price_cents; });

  PriceBand band;
  band.product_id = std::string(product_id);
  band.condition = condition;
  band.sample = kept.size();
  band.method = std::string(kBandMethod);
  if (band.sample < kMinBandSample) {
    band.scope = "Échantillon insuffisant : " + std::to_string(band.sample) + " annonce(s) admissible(s), minimum " +
                 std::to_string(kMinBandSample) + " pour une bande. Aucun prix n'est qualifié.";
    return band;
  }

  std::vector<std::int64_t> prices;
  prices.reserve(kept.size());
  for (const Offer* offer : kept) prices.push_back(*offer->price_cents);
  const std::int64_t median = sorted_median(prices);
  std::vector<std::int64_t> deviations;
  deviations.reserve(prices.size());
  for (std::int64_t p : prices) deviations.push_back(p >= median ? p - median : median - p);
  std::sort(deviations.begin(), deviations.end());
  const BandBounds bounds = robust_band_bounds(median, sorted_median(deviations));

  band.median_cents = median;
  band.band_low_cents = bounds.low;
  band.band_high_cents = bounds.high;
  band.scope = std::string(kBandScope);
  // Offers past the fifth on one side are neither listed nor counted in the band.
  for (const Offer* offer : kept) {
    const std::int64_t price = *offer->price_cents;
    if (price < bounds.low) {
      if (band.below_band.size() < kMaxOutsideBand) band.below_band.push_back(offer->clone());
    } else if (price > bounds.high) {
      if (band.above_band.size() < kMaxOutsideBand) band.above_band.push_back(offer->clone());
    } else {
      ++band.in_band;
    }
  }
  return band;
}

void map_put_offers(nlohmann::json& object, std::string_view key, std::span<const Offer> offers) {
  nlohmann::json list = nlohmann::json::array();
  for (const Offer& offer : offers) list.push_back(offer_to_value(offer));
  object[std::string(key)] = std::move(list);
}

namespace {

nlohmann::json opt_i64(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json price_band_to_value(const PriceBand& band) {
  nlohmann::json v = nlohmann::json::object();
  v["product_id"] = band.product_id;
  serialize_condition_field(v, band.condition);
  v["sample"] = band.sample;
  v["median_cents"] = opt_i64(band.median_cents);
  v["band_low_cents"] = opt_i64(band.band_low_cents);
  v["band_high_cents"] = opt_i64(band.band_high_cents);
  v["in_band"] = band.in_band;
  map_put_offers(v, "below_band", band.below_band);
  map_put_offers(v, "above_band", band.above_band);
  v["method"] = band.method;
  v["scope"] = band.scope;
  return v;
}

namespace {

// The series as SQLite groups and sorts it: what daily_lowest_prices gives, and what it falls
// back on for a row of an unexpected type.
Result<std::vector<LowestPrice>> daily_lowest_prices_grouped_by_sqlite(Store& store, std::string_view product_id) {
  BW_TRY(sql::Statement st,
         store.connection().prepare("SELECT observed_at,MIN(price_cents) FROM offers WHERE product_id=?1 AND " +
                                    std::string(kLowestPriceRows) +
                                    " GROUP BY observed_at ORDER BY julianday(observed_at)"));
  BW_CHECK(st.bind(1, product_id));
  return collect_rows<LowestPrice>(st, [](const sql::Statement& row) -> Result<LowestPrice> {
    BW_TRY(std::string observed_at, row.text(0));
    BW_TRY(std::int64_t price, row.integer(1));
    return LowestPrice{std::move(observed_at), price};
  });
}

}  // namespace

Result<std::vector<LowestPrice>> daily_lowest_prices(Store& store, std::string_view product_id) {
  // The rows of the grouping statement above, read from the product's series index in the
  // order of its ORDER BY (instant, then text, which is the order SQLite leaves texts of one
  // instant in, since it groups them in text order and sorts stably): the rows with an
  // indexed instant as the index holds them, merged with the few without, whose julianday
  // (NULL, or the current time for "now") is computed now. A text's rows are then neighbours,
  // and grouped here.
  static const std::string kSeries = [] {
    const std::string filter = "product_id=?1 AND " + std::string(kLowestPriceRows) + " AND " +
                               std::string(kIndexedInstant);
    return "SELECT observed_at,price_cents," + std::string(kIndexedInstant) +
           " AS bw_at FROM offers INDEXED BY idx_offers_prod_lowest WHERE " + filter +
           " IS NOT NULL UNION ALL SELECT observed_at,price_cents,julianday(observed_at) AS bw_at FROM offers"
           " INDEXED BY idx_offers_prod_lowest WHERE " +
           filter + " IS NULL ORDER BY bw_at,observed_at";
  }();
  BW_TRY(sql::Statement st, store.connection().prepare(kSeries));
  BW_CHECK(st.bind(1, product_id));
  std::vector<LowestPrice> points;
  for (;;) {
    BW_TRY(const bool row, st.step());
    if (!row) break;
    auto observed_at = st.text_view(0);
    auto price = st.integer(1);
    // MIN over prices of other types, and the refusal of a time that is not a text, are
    // SQLite's to settle.
    if (!observed_at || !price) return daily_lowest_prices_grouped_by_sqlite(store, product_id);
    if (!points.empty() && points.back().observed_at == *observed_at) {
      points.back().price_cents = std::min(points.back().price_cents, *price);
    } else {
      points.push_back(LowestPrice{std::string(*observed_at), *price});
    }
  }
  return points;
}

Result<std::vector<LowestPrice>> latest_lowest_prices(Store& store, std::string_view product_id, std::size_t count) {
  static const std::string kNewest =
      newest_rows_sql("observed_at,price_cents", "idx_offers_prod_at", "product_id=?1 AND " + std::string(kLowestPriceRows), "-1");
  if (count == 0) return std::vector<LowestPrice>();
  BW_TRY(sql::Statement st, store.connection().prepare(kNewest));
  BW_CHECK(st.bind(1, product_id));
  // One group per time text, in the order met; an instant julianday cannot read is the oldest.
  struct Group {
    LowestPrice point;
    std::optional<double> instant;
  };
  std::vector<Group> groups;
  for (;;) {
    BW_TRY(const bool row, st.step());
    if (!row) break;
    std::optional<double> instant;
    if (!st.is_null(2)) {
      BW_TRY(instant, st.real(2));
    }
    // Rows come newest first: once `count` groups lie strictly after this row's instant, they
    // are complete, and every later group ranks after them.
    if (groups.size() >= count && instant < groups[count - 1].instant) break;
    BW_TRY(std::string observed_at, st.text(0));
    BW_TRY(const std::int64_t price, st.integer(1));
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&](const Group& g) { return g.point.observed_at == observed_at; });
    if (found == groups.end()) {
      groups.push_back(Group{LowestPrice{std::move(observed_at), price}, instant});
    } else {
      found->point.price_cents = std::min(found->point.price_cents, price);
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.instant != b.instant) return a.instant > b.instant;
    return a.point.observed_at > b.point.observed_at;
  });
  if (groups.size() > count) groups.resize(count);
  std::vector<LowestPrice> points;
  points.reserve(groups.size());
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) points.push_back(std::move(it->point));
  return points;
}

}  // namespace bw
