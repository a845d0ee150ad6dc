/*
 * Checks the price statistics computed from stored offers: the fair price band, the daily price
 * trend and the lowest-price series, along with the integer arithmetic beneath them. The store
 * tests share one path: offers are written to the fixture's store, sometimes altered by raw SQL,
 * then read back through a market query and compared with figures worked out by hand. The band and
 * the trend also depend on a manual clock, so ages and day boundaries are exact and a test can
 * move time without rewriting rows. The series queries take no clock and are compared with each
 * other and with a plain SQL statement instead.
 */
#include "market/statistics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>

#include "platform/sqlite.h"
#include "records/offer_key.h"
#include "support/offer_rows.h"
#include "support/store_fixture.h"

namespace bw {
namespace {

using timeutil::Instant;

// Seconds in a UTC day; dividing a Unix time by it and multiplying back gives that day's midnight.
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
// Noon, so that rows some hours earlier and rows a few seconds ahead still fall on the same UTC
// day, 2025-03-10.
const Instant kNow = *timeutil::parse_rfc3339("2025-03-10T12:00:00Z");

// The RFC 3339 text of kNow shifted by `seconds`.
std::string at(std::int64_t seconds) { return timeutil::format_rfc3339_millis(Instant{kNow.seconds + seconds, 0}); }

// The instant written with a numeric offset of whole hours ("+01:00").
std::string text_of(Instant instant, const std::string& offset) {
  // Reads the sign and the two hour digits, "+01" giving 1; the minutes of the offset are not
  // looked at, hence whole hours only.
  const int hours = std::stoi(offset.substr(0, 3));
  std::string text = timeutil::format_rfc3339_millis(Instant{instant.seconds + hours * 3600, 0});
  // The wall time was moved by the offset above, so replacing the final Z with the offset keeps
  // the instant: 12:00 UTC with "+01:00" becomes 13:00:00.000+01:00.
  return text.substr(0, text.size() - 1) + offset;
}

// Every offer passed in must have a price, since the optional is read unchecked. The band's
// outside lists meet this because unpriced offers never enter the sample.
std::vector<std::int64_t> prices_of(const std::vector<Offer>& offers) {
  std::vector<std::int64_t> prices;
  for (const Offer& o : offers) prices.push_back(*o.price_cents);
  return prices;
}

// Gives the store tests short ways to write offers and to query the one family they mostly use,
// rtx-3090, at the time of the manual clock.
class MarketStatisticsTest : public StoreFixture {
 protected:
  // A failed ASSERT here returns from this helper only: the test is marked as failed but goes on
  // with its next line.
  void store_offers(const std::vector<Offer>& offers) {
    auto stored = store().insert_offers(offers);
    ASSERT_TRUE(stored) << stored.error();
  }
  // Archives the listing that the offer's key names, not one stored row, so the offer must carry
  // the same identifying fields as the stored one.
  void archive(const Offer& offer) {
    auto archived = store().set_listing_archived(make_offer_key(offer), true);
    ASSERT_TRUE(archived) << archived.error();
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On an error the
  // caller gets an empty band, and its own checks then fail too.
  PriceBand band(OfferCondition condition = OfferCondition::New) {
    auto result = fair_price_band(store(), "rtx-3090", condition, clock_);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : PriceBand{};
  }
  PriceTrend trend(OfferCondition condition = OfferCondition::New) {
    auto result = price_trend_summary(store(), "rtx-3090", condition, clock_);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : PriceTrend{};
  }

  // Starts each test at kNow. The queries receive it on every call, so a later set() changes what
  // the next band() or trend() sees.
  timeutil::ManualClock clock_{kNow};
};

// --- Arithmetic --------------------------------------------------------------------------------

TEST(BandArithmeticTest, MedianTruncatesTowardZeroWithoutOverflow) {
  // The input must already be sorted. An even count averages the middle pair: 10201 and 10300 add
  // up to 20501, whose half, 10250.5, becomes 10250. In the last case adding the two values
  // directly would overflow, yet the mean must still come out one below the maximum.
  struct Case {
    std::vector<std::int64_t> sorted;
    std::int64_t median;
  } cases[] = {
      {{5}, 5},
      {{1, 2}, 1},
      {{10201, 10300}, 10250},  // the half cent is dropped
      {{10000, 10100, 10200}, 10100},
      {{-3, 0}, -1},             // toward zero, not toward minus infinity
      {{kI64Max - 1, kI64Max}, kI64Max - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted_median(c.sorted), c.median) << ::testing::PrintToString(c.sorted);
}

// Converting a double outside the range of int64 is undefined in C++, so each side has to be
// caught before the cast. NaN compares false with everything and needs its own answer, 0.
TEST(BandArithmeticTest, SaturatingTruncation) {
  // Exactly 2^63, one more than the largest int64. That largest value has no double of its own and
  // rounds up to this one, so 2^63 itself must already saturate, while the double 1024 below it
  // converts exactly.
  const double two63 = std::ldexp(1.0, 63);
  struct Case {
    double value;
    std::int64_t expected;
  } cases[] = {
      {3.99, 3},
      {-3.99, -3},
      {std::nextafter(two63, 0.0), 9223372036854774784},  // the largest double under 2^63
      {two63, kI64Max},
      {1e300, kI64Max},
      {std::numeric_limits<double>::infinity(), kI64Max},
      {-two63, kI64Min},
      {-std::numeric_limits<double>::infinity(), kI64Min},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(saturating_truncate(c.value), c.expected) << c.value;
}

// The deviation used is the larger of 1.4826 × MAD and 5 % of the median, and the band reaches
// twice that to either side. So the floor gives 10 %: a median of 1000 with MAD 0 gives 900 to
// 1100. The last case shows that the sums run in doubles: its low bound is 0.9 × 2^63 rounded to a
// multiple of 1024.
TEST(BandArithmeticTest, BoundsFromMedianAndDeviation) {
  struct Case {
    std::int64_t median, mad;
    BandBounds bounds;
  } cases[] = {
      {1000, 0, {900, 1100}},         // the 5 % floor
      {300, 100, {3, 596}},           // 296.52 either side, truncated
      {10250, 150, {9225, 11275}},    // the 5 % term wins over 222.39
      {10, 0, {9, 11}},
      {1, 0, {1, 1}},                 // never under one cent
      {300, 1000, {1, 3265}},         // 300 - 2965.2 is clamped to 1
      {std::int64_t{1} << 62, std::int64_t{1} << 62, {1, kI64Max}},  // the high bound saturates
      {kI64Max, 0, {8301034833169298432, kI64Max}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(robust_band_bounds(c.median, c.mad), c.bounds) << c.median << " " << c.mad;
  }
}

// --- Fair price band -----------------------------------------------------------------------------

TEST_F(MarketStatisticsTest, BandWorkedCasesAndOutsideLists) {
  // The figures follow from the median and the MAD. For "one far above", the sorted prices 100,
  // 200, 300, 400, 10000 have median 300; the distances 0, 100, 100, 200, 9700 have median 100;
  // twice 148.26 is 296.52, giving 3 to 596. For "even count" the distances from 10250 have median
  // 150, so the 5 % term decides.
  struct Case {
    const char* name;
    std::vector<std::int64_t> prices;
    std::int64_t median, low, high;
    std::uint64_t in_band;
    std::vector<std::int64_t> below, above;
  } cases[] = {
      {"five equal", {1000, 1000, 1000, 1000, 1000}, 1000, 900, 1100, 5, {}, {}},
      {"one far above", {400, 100, 10000, 300, 200}, 300, 3, 596, 4, {}, {10000}},
      {"even count", {10000, 10100, 10200, 10300, 10400, 50000}, 10250, 9225, 11275, 5, {}, {50000}},
      {"half cent dropped", {10000, 10100, 10201, 10300, 10400, 10500}, 10250, 9225, 11275, 6, {}, {}},
      {"bounds inclusive", {1100, 900, 1000, 1000, 1000}, 1000, 900, 1100, 5, {}, {}},
      {"ten cents", {10, 10, 10, 10, 10}, 10, 9, 11, 5, {}, {}},
      {"one cent", {1, 1, 1, 1, 1}, 1, 1, 1, 5, {}, {}},
      // Seven under the band: the five cheapest are listed, the other two counted nowhere.
      {"seven under",
       {106, 105, 104, 103, 102, 101, 100, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000},
       10000, 9000, 11000, 10, {100, 101, 102, 103, 104}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one store, so rows of the previous case would otherwise join this sample.
    ASSERT_TRUE(store().execute("DELETE FROM offers"));
    std::vector<Offer> offers;
    // The index is the listing's identity, which keeps equal prices apart as separate listings.
    // The prices are stored in the order given, not sorted, so the query has to sort them itself.
    for (std::size_t i = 0; i < c.prices.size(); ++i) offers.push_back(listed_offer(std::to_string(i), c.prices[i], at(-3600)));
    store_offers(offers);
    const PriceBand b = band();
    // The sample also counts offers that no list shows: with seven under the band it is 17,
    // although 10 in the band and 5 listed make 15.
    EXPECT_EQ(b.sample, c.prices.size());
    EXPECT_EQ(b.median_cents, c.median);
    EXPECT_EQ(b.band_low_cents, c.low);
    EXPECT_EQ(b.band_high_cents, c.high);
    EXPECT_EQ(b.in_band, c.in_band);
    EXPECT_EQ(prices_of(b.below_band), c.below);
    EXPECT_EQ(prices_of(b.above_band), c.above);
    EXPECT_EQ(b.scope,
              "Bande robuste locale sur les annonces admissibles de cette famille et de cet état. Un prix hors bande "
              "est à vérifier (variante, lot, état, vendeur) ; ce n'est ni une preuve d'arnaque, ni une prévision.");
  }
}

// Each extra offer breaks one condition of admissibility and is otherwise like the four good ones,
// so a lost filter shows up as a sample above 4.
TEST_F(MarketStatisticsTest, BandCountsOnlyTheLatestAdmissibleOfferOfTheCondition) {
  std::vector<Offer> offers;
  // Four is one short of the minimum of five. A single offer wrongly let in would therefore also
  // make a median and bounds appear.
  for (int i = 0; i < 4; ++i) offers.push_back(listed_offer("ok" + std::to_string(i), 1000, at(-3600)));
  Offer used = listed_offer("used", 1000, at(-3600));
  used.condition = OfferCondition::Used;
  Offer unpriced = listed_offer("unpriced", 1000, at(-3600));
  unpriced.price_cents.reset();
  // Seventy-three hours old, which is past the age at which an offer still counts.
  Offer stale = listed_offer("stale", 1000, at(-73 * 3600));
  Offer unavailable = listed_offer("unavailable", 1000, at(-3600));
  unavailable.availability = OfferAvailability::Unavailable;
  Offer excluded = listed_offer("excluded", 1000, at(-3600));
  excluded.exclusion_reason = "Lot de deux cartes";
  Offer unmeasured = listed_offer("unmeasured", 1000, at(-3600));
  unmeasured.measured = false;
  Offer archived = listed_offer("archived", 1000, at(-3600));
  // Admissible an hour ago, unavailable at its latest observation.
  Offer withdrawn_before = listed_offer("withdrawn", 1000, at(-7200));
  // Same id, hence the same listing, observed later. The latest observation has to be chosen
  // before availability is checked; filtering first would bring the older, available row back into
  // the sample.
  Offer withdrawn_now = listed_offer("withdrawn", 1000, at(-600));
  withdrawn_now.availability = OfferAvailability::Unavailable;
  offers.insert(offers.end(), {used, unpriced, stale, unavailable, excluded, unmeasured, archived,
                               withdrawn_before, withdrawn_now});
  store_offers(offers);
  archive(archived);

  // Below the minimum the optional figures stay absent instead of being zero, and the lists stay
  // empty, but the sample size is still reported and repeated in the scope text.
  const PriceBand small = band();
  EXPECT_EQ(small.sample, 4u);
  EXPECT_FALSE(small.median_cents);
  EXPECT_FALSE(small.band_low_cents);
  EXPECT_FALSE(small.band_high_cents);
  EXPECT_EQ(small.in_band, 0u);
  EXPECT_TRUE(small.below_band.empty());
  EXPECT_TRUE(small.above_band.empty());
  EXPECT_EQ(small.method, "Médiane ± 2 × 1,4826 × MAD (écart absolu médian), plancher 5 % de la médiane.");
  EXPECT_EQ(small.scope,
            "Échantillon insuffisant : 4 annonce(s) admissible(s), minimum 5 pour une bande. Aucun prix n'est "
            "qualifié.");

  // The used offer left out above is counted here: the sample is taken per condition, and Unknown
  // does not stand for all of them.
  EXPECT_EQ(band(OfferCondition::Used).sample, 1u);
  const PriceBand unknown = band(OfferCondition::Unknown);
  EXPECT_EQ(unknown.sample, 0u);
  EXPECT_EQ(unknown.scope,
            "Échantillon insuffisant : 0 annonce(s) admissible(s), minimum 5 pour une bande. Aucun prix n'est "
            "qualifié.");

  // The fifth admissible listing is enough to reach the minimum. All prices are equal, so the MAD
  // is 0 and the floor alone gives the width.
  store_offers({listed_offer("ok4", 1000, at(-3600))});
  const PriceBand five = band();
  EXPECT_EQ(five.sample, 5u);
  EXPECT_EQ(five.median_cents, 1000);
  EXPECT_EQ(five.in_band, 5u);
}

// The rows stay the same between the two calls and only the clock moves, so the change from 5 to 0
// can come from nothing but the age check.
TEST_F(MarketStatisticsTest, BandJudgesAdmissibilityByTheClock) {
  std::vector<Offer> offers;
  for (int i = 0; i < 5; ++i) offers.push_back(listed_offer(std::to_string(i), 1000 + i, at(-3600)));
  store_offers(offers);
  EXPECT_EQ(band().sample, 5u);
  clock_.set(Instant{kNow.seconds + 72 * 3600, 0});  // the offers are now 73 hours old
  EXPECT_EQ(band().sample, 0u);
}

// The whole text is compared for an empty band, which fixes that absent figures are written as
// null rather than left out. The keys come out in alphabetical order because nlohmann::json keeps
// objects sorted.
TEST_F(MarketStatisticsTest, BandAsJson) {
  const PriceBand empty = band();
  const nlohmann::json v = price_band_to_value(empty);
  EXPECT_EQ(v.dump(),
            R"({"above_band":[],"band_high_cents":null,"band_low_cents":null,"below_band":[],"condition":"New",)"
            R"("in_band":0,"median_cents":null,"method":"Médiane ± 2 × 1,4826 × MAD (écart absolu médian), )"
            R"(plancher 5 % de la médiane.","product_id":"rtx-3090","sample":0,"scope":"Échantillon insuffisant : )"
            R"(0 annonce(s) admissible(s), minimum 5 pour une bande. Aucun prix n'est qualifié."})");

  std::vector<Offer> offers;
  // The price doubles as the listing id, which makes the five listings distinct. They are the
  // prices of "one far above", so the same 300, 3 and 596 are expected.
  for (std::int64_t p : {100, 200, 300, 400, 10000}) offers.push_back(listed_offer(std::to_string(p), p, at(-3600)));
  store_offers(offers);
  const nlohmann::json full = price_band_to_value(band());
  EXPECT_EQ(full["median_cents"], 300);
  EXPECT_EQ(full["band_low_cents"], 3);
  EXPECT_EQ(full["band_high_cents"], 596);
  EXPECT_EQ(full["sample"], 5);
  EXPECT_EQ(full["in_band"], 4);
  ASSERT_EQ(full["above_band"].size(), 1u);
  // The offer listed must survive the trip through the store unchanged: it is compared as JSON
  // with the one that was inserted, the 10000 that was pushed last.
  EXPECT_EQ(full["above_band"][0], offer_to_value(offers.back()));
  EXPECT_EQ(full["below_band"], nlohmann::json::array());
}

// --- Checks shared by the market queries -------------------------------------------------------

TEST_F(MarketStatisticsTest, UnknownFamilyIsRefusedEvenWithStoredRows) {
  // The row is moved to an unknown family by SQL, so the refusal must come from the check of the
  // id and not from finding no rows. The id has to match exactly: another case or a leading space
  // is refused as well.
  store_offers({listed_offer("1", 1000, at(-3600))});
  ASSERT_TRUE(store().execute("UPDATE offers SET product_id='rtx-9999'"));
  for (const char* id : {"rtx-9999", "RTX-3090", " rtx-3090", ""}) {
    auto b = fair_price_band(store(), id, OfferCondition::New, clock_);
    ASSERT_FALSE(b) << id;
    EXPECT_EQ(b.error(), AppError::Message("Famille inconnue"));
    auto t = price_trend_summary(store(), id, OfferCondition::New, clock_);
    ASSERT_FALSE(t) << id;
    EXPECT_EQ(t.error(), AppError::Message("Famille inconnue"));
  }
}

TEST_F(MarketStatisticsTest, StoreFailuresArePassedOn) {
  // Without the table every statement on it fails. The three queries must hand that failure on as
  // a database error, not turn it into an empty result.
  ASSERT_TRUE(store().execute("DROP TABLE offers"));
  auto b = fair_price_band(store(), "rtx-3090", OfferCondition::New, clock_);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), AppError::Kind::Database);
  auto t = price_trend_summary(store(), "rtx-3090", OfferCondition::New, clock_);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), AppError::Kind::Database);
  auto l = daily_lowest_prices(store(), "rtx-3090");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().kind(), AppError::Kind::Database);
}

// --- Lowest-price series -------------------------------------------------------------------------

TEST_F(MarketStatisticsTest, LowestPricePerStoredTimeText) {
  // A price of 1 would be the lowest at 10:00 if this row counted, so letting it in would change
  // the 300 expected there.
  Offer unmeasured = listed_offer("unmeasured", 1, "2025-01-01T10:00:00Z");
  unmeasured.measured = false;
  Offer typed = listed_offer("typed", 450, "2025-01-02T08:00:00Z");
  // A row with this source counts although it is not measured, so its 450 is the point for January
  // 2.
  typed.source = "saisie";
  typed.measured = false;
  typed.origin = OfferOrigin::ManualUser;
  Offer unpriced = listed_offer("unpriced", 1, "2025-01-03T08:00:00Z");
  unpriced.price_cents.reset();
  Offer used = listed_offer("used", 300, "2025-01-01T10:00:00Z");
  used.condition = OfferCondition::Used;
  // Archiving removes a listing from the band's sample but not from this history: its 700 is still
  // expected as the last point.
  Offer archived = listed_offer("archived", 700, "2025-01-04T08:00:00Z");
  Offer other = listed_offer("other", 2, "2025-01-01T10:00:00Z");
  other.product_id = "rtx-4090";
  other.title = "Carte graphique MSI GeForce RTX 4090 Gaming X Trio 24 Go";
  // Points are grouped by the stored text of the time, not by the instant or the day. So 10:00:00Z
  // and 10:00:00.000Z give two points, 300 and 400, and January 1 has four points in all.
  store_offers({
      listed_offer("a", 500, "2025-01-01T10:00:00Z"),
      used,                                                  // conditions are mixed
      listed_offer("b", 400, "2025-01-01T10:00:00.000Z"),    // the same instant, another text
      listed_offer("c", 600, "2025-01-01T11:30:00+02:00"),   // 09:30 UTC: first, although written later
      listed_offer("a", 550, "2025-01-01T18:00:00Z"),        // a second time on the same day
      unmeasured, typed, unpriced, archived, other,
  });
  archive(archived);

  auto series = daily_lowest_prices(store(), "rtx-3090");
  ASSERT_TRUE(series) << series.error();
  const std::vector<LowestPrice> expected = {
      {"2025-01-01T11:30:00+02:00", 600}, {"2025-01-01T10:00:00Z", 300}, {"2025-01-01T10:00:00.000Z", 400},
      {"2025-01-01T18:00:00Z", 550},      {"2025-01-02T08:00:00Z", 450}, {"2025-01-04T08:00:00Z", 700},
  };
  // Equal instants keep no defined order between their texts; compare as a set there.
  ASSERT_EQ(series->size(), expected.size());
  // Order follows the instant: 11:30+02:00 is 09:30 UTC and comes before 10:00Z, although its text
  // sorts after it.
  EXPECT_EQ((*series)[0], expected[0]);
  EXPECT_TRUE(((*series)[1] == expected[1] && (*series)[2] == expected[2]) ||
              ((*series)[1] == expected[2] && (*series)[2] == expected[1]));
  for (std::size_t i = 3; i < expected.size(); ++i) EXPECT_EQ((*series)[i], expected[i]) << i;

  // A family without rows is not an error here; it gives an empty series.
  auto none = daily_lowest_prices(store(), "ssd-nvme-2tb");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST_F(MarketStatisticsTest, LowestPriceIgnoresUnmeasuredMerchantRows) {
  // The counterpart of the typed row above: unmeasured, with the source that listed_offer gives
  // it, the row is left out and no point remains.
  Offer unmeasured = listed_offer("a", 500, "2025-01-01T10:00:00Z");
  unmeasured.measured = false;
  store_offers({unmeasured});
  auto series = daily_lowest_prices(store(), "rtx-3090");
  ASSERT_TRUE(series) << series.error();
  EXPECT_TRUE(series->empty());
}

// The feed's read of the last points, from the newest rows down, against the whole series.
TEST_F(MarketStatisticsTest, LatestLowestPricesAreTheTailOfTheSeries) {
  std::vector<Offer> offers;
  // 37 and 90 have no common factor, so i * 37 % 90 goes through all 90 hours before repeating.
  // Each hour thus gets four or five rows, scattered through the insertion order, so neither the
  // row id nor the first row found gives the right answer by luck.
  for (int i = 0; i < 400; ++i) {
    const int hour = (i * 37) % 90;
    // Each instant has one text, in one of two forms.
    const std::string time = hour % 3 == 0 ? text_of(Instant{kNow.seconds - hour * 3600, 0}, "+01:00")
                                           : at(-hour * 3600);
    // Forty listings with prices from 10000 to 14999, so rows sharing a time differ in price and
    // the minimum matters.
    Offer o = listed_offer(std::to_string(i % 40), 10'000 + (i * 7919) % 5'000, time);
    // These three steps spread rows that the series must skip among the others. Reading from the
    // newest rows, the query must not count them towards the number of points asked for.
    if (i % 11 == 0) o.measured = false;
    if (i % 13 == 0) o.price_cents.reset();
    if (i % 17 == 0) {
      o.product_id = "rtx-4090";
      o.title = "Carte graphique MSI GeForce RTX 4090 Gaming X Trio 24 Go";
    }
    offers.push_back(std::move(o));
  }
  store_offers(offers);
  // Dates julianday cannot read (the oldest) or reads as the current time (the newest).
  ASSERT_TRUE(store().execute("UPDATE offers SET observed_at='hier' WHERE id IN (5,6,7)"));
  // These two updates put odd rows at both ends: SQLite sorts the NULL that julianday gives for an
  // unreadable date first, and "now" comes after the dated rows.
  ASSERT_TRUE(store().execute("UPDATE offers SET observed_at='now' WHERE id=9"));

  auto series = daily_lowest_prices(store(), "rtx-3090");
  ASSERT_TRUE(series) << series.error();
  // Makes sure that the count of 40 below asks for a real part of the series and not for all of
  // it.
  ASSERT_GT(series->size(), 50u);
  // Covers nothing at all, the few newest points around the "now" row, a longer tail, exactly the
  // whole series, and more points than exist.
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{40},
                            series->size(), series->size() + 5}) {
    SCOPED_TRACE(count);
    auto last = latest_lowest_prices(store(), "rtx-3090", count);
    ASSERT_TRUE(last) << last.error();
    // Asking for too many points must give the whole series; without the minimum the iterator
    // below would start before its beginning.
    const std::size_t n = std::min(count, series->size());
    EXPECT_EQ(*last, std::vector<LowestPrice>(series->end() - static_cast<std::ptrdiff_t>(n), series->end()));
  }
}

// The series read from its index, grouped in the program, against the grouping statement it
// replaces (with texts of one instant in text order) on random rows: texts with and without an
// indexed instant, one instant in several texts, rows the series leaves out; then with a price
// stored as text, which only SQLite's MIN settles.
TEST_F(MarketStatisticsTest, LowestPriceSeriesMatchesTheGroupingStatement) {
  // The first three texts write one instant, 10:00 UTC, and must stay three separate points.
  // Others are not dates at all, so their instant is NULL and they come first, ordered by text.
  const std::vector<std::string> times = {
      "2025-01-01T10:00:00Z", "2025-01-01T10:00:00.000Z", "2025-01-01T12:00:00+02:00", "2025-01-01t10:00:00z",
      "2025-01-02T00:00:00-01:00", "2024-12-31T23:00:00Z", "pas une date", "now", "", "2025-13-45", "1",
      "2099-01-01T00:00:00Z"};
  // The rows are inserted by SQL on the store's own connection, which lets the test choose time
  // texts that are no dates and prices of zero or less.
  sql::Connection& db = store().connection();
  auto insert = db.prepare(
      "INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured,offer_key,"
      "payload) VALUES(?1,?2,'S','T','https://www.ldlc.com/fiche/1.html','new',?3,?4,?5,'k','')");
  ASSERT_TRUE(insert);
  // A fixed seed, and plain remainders instead of the library's distributions: the standard fixes
  // the generator's output but not that of the distributions, so the rows are the same on every
  // platform.
  std::mt19937 rng(20261217);
  const char* products[] = {"rtx-3090", "psu-1000"};
  const char* sources[] = {"ldlc", "saisie"};
  // One commit for all the rows: one per row would make the test as slow as the disk's syncs.
  auto rows = sql::Transaction::begin(db, sql::Transaction::Kind::Immediate);
  ASSERT_TRUE(rows);
  for (int i = 0; i < 2000; ++i) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert->reset();
    ASSERT_TRUE(insert->bind(1, products[rng() % 2]));
    ASSERT_TRUE(insert->bind(2, sources[rng() % 2]));
    if (rng() % 6 == 0) {
      ASSERT_TRUE(insert->bind_null(3));
    } else {
      // The cast comes before the subtraction because the generator's values are unsigned and
      // would wrap. Prices run from -5 to 54, so some are zero or negative and must be skipped by
      // the series.
      ASSERT_TRUE(insert->bind(3, static_cast<std::int64_t>(rng() % 60) - 5));
    }
    ASSERT_TRUE(insert->bind(4, times[rng() % times.size()]));
    ASSERT_TRUE(insert->bind(5, std::int64_t{rng() % 3 == 0 ? 0 : 1}));
    ASSERT_TRUE(insert->run());
  }
  // The rows are committed before the comparisons, which read them on the same connection.
  ASSERT_TRUE(rows->commit());
  // An ASSERT inside the lambda, like its early return, leaves only the lambda; the second
  // comparison still runs after a failure in the first.
  const auto compare = [&](const std::string& what) {
    // "absent" has no rows and is no family of the test, yet the expected result is an empty
    // series: unlike the band and the trend, this query does not refuse an unknown id.
    for (const char* product : {"rtx-3090", "psu-1000", "absent"}) {
      SCOPED_TRACE(what + " " + product);
      auto reference = db.prepare(
          "SELECT observed_at,MIN(price_cents) FROM offers WHERE product_id=?1 AND price_cents>0 AND "
          "(measured=1 OR source='saisie') GROUP BY observed_at ORDER BY julianday(observed_at),observed_at");
      ASSERT_TRUE(reference && reference->bind(1, product));
      std::vector<LowestPrice> expected;
      for (;;) {
        auto row = reference->step();
        ASSERT_TRUE(row);
        if (!*row) break;
        auto price = reference->integer(1);
        // SQLite orders numbers before text, so MIN returns a text only for a group without any
        // numeric price. Reading it as an integer then fails, and the series must fail with the
        // same message. The products after this one are not compared.
        if (!price) {
          // The statement's MIN kept the text: the series is refused, as its reading refuses it.
          auto got = daily_lowest_prices(store(), product);
          ASSERT_FALSE(got);
          EXPECT_EQ(got.error().display(), price.error().display());
          return;
        }
        expected.push_back(LowestPrice{*reference->text(0), *price});
      }
      auto got = daily_lowest_prices(store(), product);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, expected);
    }
  };
  compare("integers");
  // Changes one row that the series does count, the first measured and priced one of the family,
  // so the value really reaches the grouping.
  ASSERT_TRUE(store().execute("UPDATE offers SET price_cents='12' WHERE id=(SELECT MIN(id) FROM offers WHERE "
                              "product_id='rtx-3090' AND price_cents>0 AND measured=1)"));
  compare("one price as text");
}

// --- Price trend -----------------------------------------------------------------------------------

// Midnight (UTC) of the day `days` before kNow's day.
std::int64_t midnight_before(int days) { return (kNow.seconds / kDay - days) * kDay; }
// Takes an absolute Unix time, where at() takes a shift from kNow.
std::string text_at(std::int64_t unix_seconds) { return timeutil::format_rfc3339_millis(Instant{unix_seconds, 0}); }

// The daily medians are 10000, 10100 and 10300, the last being the middle of 10250 and 10350. The
// trend goes from the first day to the last, and 2, 3 and 4 listings give 9 observations with a
// median of 3.
TEST_F(MarketStatisticsTest, TrendWorkedCase) {
  const std::int64_t d0 = midnight_before(2), d1 = midnight_before(1), d2 = midnight_before(0);
  std::vector<Offer> offers;
  auto day = [&](std::int64_t midnight, std::vector<std::int64_t> prices) {
    // The index is the listing id, so listing 0 appears on all three days and counts once on each.
    for (std::size_t i = 0; i < prices.size(); ++i) {
      offers.push_back(listed_offer(std::to_string(i), prices[i], text_at(midnight + 10 * 3600)));
    }
  };
  day(d0, {9900, 10100});
  day(d1, {10000, 10100, 10200});
  day(d2, {10400, 10250, 10200, 10350});
  store_offers(offers);

  const PriceTrend t = trend();
  const std::vector<DailyPrice> days = {
      {"2025-03-08", d0, 10000, 9900, 10100, 2},
      {"2025-03-09", d1, 10100, 10000, 10200, 3},
      {"2025-03-10", d2, 10300, 10200, 10400, 4},
  };
  EXPECT_EQ(t.days, days);
  EXPECT_EQ(t.direction, "Hausse");
  // Compared to the last bit: 10300 / 10000 - 1, multiplied by 100, gives this double and not 3.0.
  // Reordering the arithmetic would change the value, and with it the JSON.
  EXPECT_EQ(t.change_percent, 3.0000000000000027);
  EXPECT_EQ(t.observations, 9u);
  EXPECT_EQ(t.median_listings_per_day, 3u);
  EXPECT_EQ(t.spread_percent, 3.0);
  EXPECT_EQ(t.robustness, "Moyenne");

  const nlohmann::json v = price_trend_to_value(t);
  EXPECT_EQ(v["change_percent"].get<double>(), 3.0000000000000027);
  EXPECT_EQ(v["spread_percent"].get<double>(), 3.0);
  EXPECT_EQ(v["days"][2].dump(),
            R"({"date":"2025-03-10","listings":4,"maximum_cents":10400,"median_cents":10300,"minimum_cents":10200,)"
            R"("timestamp":1741564800})");
  EXPECT_EQ(v["direction"], "Hausse");
  EXPECT_EQ(v["observations"], 9);
  EXPECT_EQ(v["median_listings_per_day"], 3);
  EXPECT_EQ(v["robustness"], "Moyenne");
  EXPECT_EQ(v["condition"], "New");
  EXPECT_EQ(v["product_id"], "rtx-3090");
  EXPECT_EQ(v["scope"],
            "Au plus 20 000 observations récentes. Prix demandés hors livraison. Médiane journalière par famille et "
            "état ; une annonce compte une fois par jour. Tendance descriptive sur 30 jours, seuil 2 %, minimum 3 "
            "jours. Robuste = taille d'échantillon (jours et annonces), pas une probabilité ni une prévision. Le "
            "mélange de vendeurs/variantes peut évoluer.");
}

// The 2 % threshold is inclusive on both sides: from 10000, both 10200 and 9800 count as a move,
// while 10199 and 9801 are stable.
TEST_F(MarketStatisticsTest, TrendDirectionThresholds) {
  struct Case {
    std::int64_t last;
    const char* direction;
    std::optional<double> change;  // checked when given
  } cases[] = {
      {10200, "Hausse", 2.0000000000000018},
      {10199, "Stable", std::nullopt},
      {10000, "Stable", 0.0},
      {9800, "Baisse", std::nullopt},
      {9801, "Stable", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    ASSERT_TRUE(store().execute("DELETE FROM offers"));
    // The middle day's 50000 must have no effect: only the first and the last daily medians set
    // the direction. It is there because a direction needs three days.
    store_offers({listed_offer("a", 10000, text_at(midnight_before(2) + 3600)),
                  listed_offer("a", 50000, text_at(midnight_before(1) + 3600)),
                  listed_offer("a", c.last, text_at(midnight_before(0) + 3600))});
    const PriceTrend t = trend();
    EXPECT_EQ(t.direction, c.direction);
    ASSERT_TRUE(t.change_percent);
    if (c.change) {
      EXPECT_EQ(*t.change_percent, *c.change);
    }
  }
}

TEST_F(MarketStatisticsTest, TrendSkipsRowsAndCountsEachListingOncePerDay) {
  const std::int64_t today = midnight_before(0), yesterday = midnight_before(1);
  // Hours may be fractions: 9.5 becomes 34200 seconds after midnight.
  auto hour = [](std::int64_t midnight, double h) { return text_at(midnight + static_cast<std::int64_t>(h * 3600)); };
  // Later in the day than the available row of the same listing, so the listing drops out for the
  // day instead of falling back to its price of 100.
  Offer withdrawn = listed_offer("A", 110, hour(today, 10));
  withdrawn.availability = OfferAvailability::Unavailable;
  Offer used = listed_offer("D", 1, hour(today, 9));
  used.condition = OfferCondition::Used;
  // The newest row of a listing is chosen before the condition is checked. E was new at 9:00 but
  // used at 9:30, so it is missing from the trend for new offers.
  Offer used_newest = listed_offer("E", 2, hour(today, 9.5));
  used_newest.condition = OfferCondition::Used;
  Offer tracked = listed_offer("F", 450, hour(today, 7));
  // Host case and the tracking parameter do not make another listing. Counted apart, F would add a
  // sixth listing to the day, at 450.
  tracked.url = "https://WWW.LDLC.COM/fiche/PBF.html?utm_source=x";  // the same listing as PBF
  store_offers({
      listed_offer("A", 100, hour(today, 8)), withdrawn,              // newest unavailable: absent today
      listed_offer("B", 5, hour(today, 11)),                          // its time made unreadable below
      listed_offer("C", 300, hour(today, 11)),
      listed_offer("C", 999, at(10)),                                 // ten seconds ahead: ignored
      listed_offer("K", 350, at(0)),                                  // exactly now: counted
      used,                                                           // another condition
      listed_offer("E", 3, hour(today, 9)), used_newest,              // newest is used: absent today
      tracked, listed_offer("F", 400, hour(today, 10.5)),             // newest counts, at its price
      listed_offer("G", 500, hour(yesterday, 10)),                    // counted on each day
      listed_offer("G", 600, hour(today, 10)),
      listed_offer("H", 700, "2025-03-01T00:30:00+02:00"),            // 2025-02-28 in UTC; old, still counted
      listed_offer("J", 800, hour(today, 6)), listed_offer("J", 810, hour(today, 6)),  // same instant: later row
  });
  // Listing B's price of 5 would become the day's minimum if a row with an unreadable time were
  // still counted.
  ASSERT_TRUE(store().execute("UPDATE offers SET observed_at='hier matin' WHERE url LIKE '%PBB.html'"));

  const PriceTrend t = trend();
  const std::vector<DailyPrice> days = {
      {"2025-02-28", midnight_before(10), 700, 700, 700, 1},
      {"2025-03-09", yesterday, 500, 500, 500, 1},
      {"2025-03-10", today, 400, 300, 810, 5},  // C 300, K 350, F 400, G 600, J 810
  };
  EXPECT_EQ(t.days, days);

  // The 999 row now replaces C's 300 for the day. The five prices become 350, 400, 600, 810 and
  // 999, which moves the median to 600 and the minimum to 350 while the count stays 5.
  clock_.set(Instant{kNow.seconds + 11, 0});  // C's newest observation is no longer ahead
  EXPECT_EQ(trend().days.back(), (DailyPrice{"2025-03-10", today, 600, 350, 999, 5}));
}

TEST_F(MarketStatisticsTest, TrendWindowAndFreshnessBoundaries) {
  // One listing a day over three days; the clock moves relative to the newest day's midnight.
  const std::int64_t newest = midnight_before(5);
  // Equal prices keep the change and the spread at 0, so only the age of the days can alter the
  // answers below.
  store_offers({listed_offer("a", 1000, text_at(newest - 2 * kDay)), listed_offer("a", 1000, text_at(newest - kDay)),
                listed_offer("a", 1000, text_at(newest))});
  // Age is measured from a day's midnight, not from the observation. A day is in the window up to
  // exactly 30 days, and the data is fresh while the newest day began at most four days ago. In
  // the last case both rules fail, and too little history is reported rather than staleness.
  struct Case {
    std::int64_t since_newest;
    const char* direction;
    std::uint64_t window_days;
  } cases[] = {
      {4 * kDay, "Stable", 3},                    // began exactly four days ago: still fresh
      {4 * kDay + 1, "Relevés à actualiser", 3},  // one second more: stale
      {5 * kDay, "Relevés à actualiser", 3},
      {28 * kDay, "Relevés à actualiser", 3},     // the oldest day began exactly 30 days ago
      {28 * kDay + 1, "Historique insuffisant", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since_newest);
    clock_.set(Instant{newest + c.since_newest, 0});
    const PriceTrend t = trend();
    EXPECT_EQ(t.days.size(), 3u);  // the days are not limited to the window
    EXPECT_EQ(t.direction, c.direction);
    // A change is given only along with a real direction; stale or insufficient data leaves it
    // absent.
    EXPECT_EQ(t.change_percent.has_value(), std::string(c.direction) == "Stable");
    // With one listing a day, the number of observations equals the number of days inside the
    // window.
    EXPECT_EQ(t.observations, c.window_days);
    EXPECT_EQ(t.robustness, c.window_days == 3 ? "Moyenne" : "Faible");
    EXPECT_EQ(t.spread_percent, 0.0);
  }
  // Now even the newest day is outside the window, so nothing is left to count and the spread is
  // absent rather than 0.
  clock_.set(Instant{newest + 31 * kDay, 0});
  EXPECT_EQ(trend().observations, 0u);
  EXPECT_FALSE(trend().spread_percent);
}

TEST_F(MarketStatisticsTest, TrendListingCountsAndRobustness) {
  // Over seven days, 14 observations are not enough for the top grade and 15 are, but only with a
  // median of two listings a day: the last case also has 15 and stays in the middle. The median
  // per day takes the upper middle value, so 1, 1, 5, 5 gives 5, where sorted_median would give 3.
  struct Case {
    std::vector<int> listings;  // per day, oldest first, the newest today
    std::uint64_t median_per_day, observations;
    const char* robustness;
    const char* direction;
  } cases[] = {
      {{}, 0, 0, "Faible", "Historique insuffisant"},
      {{1, 1}, 1, 2, "Faible", "Historique insuffisant"},
      {{1, 1, 1}, 1, 3, "Moyenne", "Stable"},
      {{1, 5, 1, 5}, 5, 12, "Moyenne", "Stable"},  // index 2 of 1, 1, 5, 5: no averaging
      {{2, 2, 2, 2, 2, 2, 2}, 2, 14, "Moyenne", "Stable"},
      {{3, 2, 2, 2, 2, 2, 2}, 2, 15, "Élevée", "Stable"},
      {{5, 1, 1, 1, 1, 1, 5}, 1, 15, "Moyenne", "Stable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.listings));
    ASSERT_TRUE(store().execute("DELETE FROM offers"));
    std::vector<Offer> offers;
    const int n = static_cast<int>(c.listings.size());
    for (int d = 0; d < n; ++d) {
      for (int l = 0; l < c.listings[d]; ++l) {
        // The last entry falls on today and the earlier ones on the days before it, so the newest
        // day is always fresh. Listing ids start again each day, and the same listing counts once
        // on each.
        offers.push_back(listed_offer(std::to_string(l), 1000, text_at(midnight_before(n - 1 - d) + 3600)));
      }
    }
    if (!offers.empty()) store_offers(offers);
    const PriceTrend t = trend();
    EXPECT_EQ(t.days.size(), c.listings.size());
    EXPECT_EQ(t.median_listings_per_day, c.median_per_day);
    EXPECT_EQ(t.observations, c.observations);
    EXPECT_EQ(t.robustness, c.robustness);
    EXPECT_EQ(t.direction, c.direction);
    // The spread needs only two days, whereas a direction needs three, so the case of two days has
    // a spread but no direction.
    EXPECT_EQ(t.spread_percent.has_value(), c.listings.size() >= 2);  // given with two days already
  }
}

TEST_F(MarketStatisticsTest, EmptyTrendAsJson) {
  // Nothing is stored, so this is the shape a reader of the JSON gets for a family without
  // history: counts are 0 and the figures that cannot be computed are null.
  const nlohmann::json v = price_trend_to_value(trend(OfferCondition::Used));
  EXPECT_EQ(v["days"], nlohmann::json::array());
  EXPECT_TRUE(v["change_percent"].is_null());
  EXPECT_TRUE(v["spread_percent"].is_null());
  EXPECT_EQ(v["observations"], 0);
  EXPECT_EQ(v["median_listings_per_day"], 0);
  EXPECT_EQ(v["robustness"], "Faible");
  EXPECT_EQ(v["condition"], "Used");

  // JSON has no NaN or infinity, so these are written as null like an absent value; the key is
  // present in every case.
  nlohmann::json o = nlohmann::json::object();
  map_put_opt_f64(o, "nan", std::numeric_limits<double>::quiet_NaN());
  map_put_opt_f64(o, "inf", -std::numeric_limits<double>::infinity());
  map_put_opt_f64(o, "none", std::nullopt);
  map_put_opt_f64(o, "half", 0.5);
  EXPECT_EQ(o.dump(), R"({"half":0.5,"inf":null,"nan":null,"none":null})");
}

TEST_F(MarketStatisticsTest, TrendSeesOnlyTheNewestRowsOfTheProduct) {
  // 20,000 newer rows of any condition hide the older ones.
  Offer recent = listed_offer("recent", 1000, text_at(midnight_before(0) + 3600));
  // The newer rows differ in condition from the older one. The limit on rows applies before the
  // condition is checked, so used offers can push a new one out of reach.
  recent.condition = OfferCondition::Used;
  store_offers({listed_offer("old", 1000, text_at(midnight_before(1) + 3600)), recent});
  // Adds 19,999 copies of the recent row, which with the original makes 20,000 rows newer than the
  // old one. The count below confirms the total of 20,001, without which the limit would not be
  // reached exactly.
  ASSERT_TRUE(store().execute(
      "INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured,offer_key,payload)"
      " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<19999)"
      " SELECT product_id,source,shop,title,url,condition,price_cents,observed_at,measured,offer_key,payload"
      " FROM offers, n WHERE url LIKE '%PBrecent.html'"));
  ASSERT_EQ(count("SELECT COUNT(*) FROM offers"), 20'001);
  EXPECT_TRUE(trend().days.empty());
  // The 20,000 rows all belong to one listing on one day, so they make a single day.
  EXPECT_EQ(trend(OfferCondition::Used).days.size(), 1u);
  // Removing one of the copies brings the total down to 20,000, and the old row, now the last one
  // within the limit, appears again.
  ASSERT_TRUE(store().execute("DELETE FROM offers WHERE id=(SELECT MAX(id) FROM offers)"));
  EXPECT_EQ(trend().days.size(), 1u);
}

}  // namespace
}  // namespace bw
