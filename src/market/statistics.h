// Price statistics of one catalog product from the local store alone: the robust fair price
// band of one condition, the lowest shown price at each stored observation time, and the
// daily-median trend over the last 30 days, with the JSON values the agent server returns.
//
// Everything here reads the caller's Store on the caller's thread and writes nothing. The
// clock is a parameter so that the time-dependent rules can be tested exactly; the answers
// own their texts and full copies of the offers they list.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "records/listing_memo.h"
#include "records/offer.h"

namespace bw {

class Store;

// --- Fair price band -------------------------------------------------------------------------

// The fewest admissible offers a band is computed from.
inline constexpr std::uint64_t kMinBandSample = 5;
// At most this many offers are listed on each side of the band.
inline constexpr std::size_t kMaxOutsideBand = 5;

struct PriceBand {
  std::string product_id;
  OfferCondition condition = OfferCondition::Unknown;
  std::uint64_t sample = 0;  // admissible priced offers of that condition
  // All three present, or all absent when the sample is under kMinBandSample;
  // when present, 1 <= low <= median <= high.
  std::optional<std::int64_t> median_cents;
  std::optional<std::int64_t> band_low_cents;
  std::optional<std::int64_t> band_high_cents;
  std::uint64_t in_band = 0;     // prices within the bounds, both inclusive
  std::vector<Offer> below_band;  // the cheapest under the band, cheapest first
  std::vector<Offer> above_band;  // the cheapest over the band, cheapest first
  std::string method;
  std::string scope;
};

// The band of one product and condition from the latest observation of each listing that is
// admissible now. A product id outside the catalog is "Famille inconnue", before any read; a
// small sample is a normal answer whose scope says so.
Result<PriceBand> fair_price_band(Store& store, std::string_view product_id, OfferCondition condition,
                                  const timeutil::Clock& clock = timeutil::system_clock());

// The same on the latest observations already read: the non-archived listings' latest
// observations in the store's order (Store::latest_offers); offers of other products are
// passed over. The product id is not checked here.
PriceBand fair_price_band_from(std::string_view product_id, OfferCondition condition, std::span<const Offer> latest,
                               const timeutil::Clock& clock = timeutil::system_clock());
// The same on latest observations already judged (admissibility at one instant).
PriceBand price_band_of(std::string_view product_id, OfferCondition condition, std::span<const JudgedOffer> latest);

// The bounds around median `m` with median absolute deviation `mad`: m ± 2 × max(1.4826 × MAD,
// 5 % of m) in double precision, the low bound at least 1.0, each truncated toward zero into
// 64 bits with saturation.
struct BandBounds {
  std::int64_t low = 0;
  std::int64_t high = 0;
  friend bool operator==(const BandBounds&, const BandBounds&) = default;
};
BandBounds robust_band_bounds(std::int64_t median, std::int64_t mad);

// A double truncated toward zero into a signed 64-bit integer: at or above 2^63 gives the
// largest value, at or below -2^63 the smallest, not-a-number 0.
std::int64_t saturating_truncate(double value);

// Median of amounts sorted ascending (not empty): the middle one, or the mean of the two
// middle ones with the quotient truncated toward zero.
std::int64_t sorted_median(std::span<const std::int64_t> sorted);

// The band as a JSON object (keys in byte order; absent amounts as null).
nlohmann::json price_band_to_value(const PriceBand& band);

// Sets `key` of a JSON object to the array of the offers' JSON objects, in list order.
void map_put_offers(nlohmann::json& object, std::string_view key, std::span<const Offer> offers);

// --- Lowest-price series ---------------------------------------------------------------------

// The lowest positive price stored with one observation time text.
struct LowestPrice {
  std::string observed_at;  // exactly as stored
  std::int64_t price_cents = 0;
  friend bool operator==(const LowestPrice&, const LowestPrice&) = default;
};

// One point per distinct stored observation time of the product, oldest first: the lowest
// price among rows measured on a merchant page or typed in by hand, all conditions, sources
// and listings (archived too) mixed. No admissibility test; the product id is not checked.
Result<std::vector<LowestPrice>> daily_lowest_prices(Store& store, std::string_view product_id);

// The last `count` points of that series, oldest first, read from the newest rows down instead
// of grouping the whole history. Times of the same instant written differently are ordered by
// their text.
Result<std::vector<LowestPrice>> latest_lowest_prices(Store& store, std::string_view product_id, std::size_t count);

// --- Price trend -----------------------------------------------------------------------------

// One UTC calendar day of counted listing prices.
struct DailyPrice {
  std::string date;             // "YYYY-MM-DD"
  std::int64_t timestamp = 0;   // Unix time of that day's UTC midnight
  std::int64_t median_cents = 0;
  std::int64_t minimum_cents = 0;
  std::int64_t maximum_cents = 0;
  std::uint64_t listings = 0;   // distinct listings counted that day (at least 1)
  friend bool operator==(const DailyPrice&, const DailyPrice&) = default;
};

struct PriceTrend {
  std::string product_id;
  OfferCondition condition = OfferCondition::Unknown;
  std::vector<DailyPrice> days;  // every counted day, oldest first (not only the window)
  // "Hausse", "Baisse", "Stable", "Historique insuffisant" or "Relevés à actualiser".
  std::string direction;
  std::optional<double> change_percent;  // only with "Hausse", "Baisse" or "Stable"
  std::uint64_t observations = 0;        // listings summed over the window days
  std::uint64_t median_listings_per_day = 0;
  std::optional<double> spread_percent;  // with at least 2 window days
  std::string robustness;                // "Faible", "Moyenne" or "Élevée"
  std::string scope;
};

// The daily medians of one product and condition over its newest stored observations (each
// listing counts once a day, at its newest observation of that day, when that observation is
// admissible in its own content), and the direction over the last 30 days. A product id
// outside the catalog is "Famille inconnue".
Result<PriceTrend> price_trend_summary(Store& store, std::string_view product_id, OfferCondition condition,
                                       const timeutil::Clock& clock = timeutil::system_clock());

// The trend of observations read by recent_observations (newest first, ties to the later row).
PriceTrend trend_from_observations(std::string_view product_id, OfferCondition condition, std::span<const Offer> rows,
                                   const timeutil::Clock& clock = timeutil::system_clock());

// One stored observation as the trends count it.
struct TrendRow {
  std::optional<timeutil::Instant> at;  // its observed_at; none when it does not read (never counted)
  std::uint32_t listing = 0;            // one number per canonical address (listing)
  OfferCondition condition = OfferCondition::Unknown;
  std::optional<std::int64_t> price;    // its price when its content is admissible, else none
};

// Reads observations into TrendRows: one number per listing for the rows read by one reader,
// and the canonical address and the title and address tests asked of the memo once per address
// and texts rather than once per row.
class TrendRowReader {
 public:
  explicit TrendRowReader(ListingMemo& memo = listing_memo()) : memo_(&memo) {}
  TrendRow read(const Offer& row);

 private:
  struct Address {
    std::uint32_t listing = 0;
    bool judged = false;
    std::string texts;  // ListingMemo::texts_key of the texts the verdict is of
    bool accepted = false;
  };
  ListingMemo* memo_;
  TextMap<Address> addresses_;
  TextMap<std::uint32_t> listings_;  // canonical address -> number
  std::string texts_;
};

// What the trends of every condition are built from, counted in one pass over the rows: the
// days of each condition, oldest first. They depend on the clock only through the rows that lie
// after it, which are left out: the count holds until the earliest of them.
inline constexpr std::size_t kConditionCount = 4;
struct TrendDays {
  std::array<std::vector<DailyPrice>, kConditionCount> by_condition;  // indexed by OfferCondition
  std::optional<timeutil::Instant> next_change;  // the earliest row left out for lying after `now`
};
// The days of rows as recent_observations orders them (newest first, ties to the later row),
// read by one reader, at `now`.
TrendDays count_trend_days(std::span<const TrendRow> rows, timeutil::Instant now);
// The trend of one condition from its days, with the window of the last 30 days at `now`.
PriceTrend trend_of_days(std::string_view product_id, OfferCondition condition, const TrendDays& counted,
                         timeutil::Instant now);

// The trend as a JSON object (keys in byte order; absent or non-finite percentages as null).
nlohmann::json price_trend_to_value(const PriceTrend& trend);

// Sets `key` of a JSON object to the number, or null when it is absent or not finite.
void map_put_opt_f64(nlohmann::json& object, std::string_view key, std::optional<double> value);

}  // namespace bw
