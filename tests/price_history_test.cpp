// The Marché tab's price history as plain values: band lines, the newest lowest prices, the
// chart model (trend lines, series, fitted ranges, ticks, zoom, hover) and the date ticks.
#include "app/price_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "support/gui_app_fixture.h"
#include "support/offer_rows.h"

namespace bw {
namespace {

// Sets the price alone and leaves the other fields at their defaults, which is enough for the band
// helper, whose tests read how many offers lie on each side and not what they are.
Offer offer_priced(std::int64_t cents) {
  Offer o;
  o.price_cents = cents;
  return o;
}

// Builds a band around an optional median, with limits fixed at 100 € on either side: a median of
// 123'456 cents gives 113'456 and 133'456. `below` and `above` are counts of offers to add,
// independent of `sample`, so a case can pair any sample size with any warning.
PriceBand band(OfferCondition condition, std::uint64_t sample, std::optional<std::int64_t> median, std::size_t below,
               std::size_t above, std::string scope = "") {
  PriceBand b;
  b.condition = condition;
  b.sample = sample;
  // The three figures are set together or not at all. A band with only some of them has to be made
  // by hand afterwards, as the partial case of the test below does.
  if (median) {
    b.median_cents = *median;
    b.band_low_cents = *median - 10'000;
    b.band_high_cents = *median + 10'000;
  }
  // These prices are fillers and are never compared with the limits set above; the warning text
  // prints only the size of each list.
  for (std::size_t i = 0; i < below; ++i) b.below_band.push_back(offer_priced(1'000));
  for (std::size_t i = 0; i < above; ++i) b.above_band.push_back(offer_priced(900'000));
  b.scope = std::move(scope);
  return b;
}

TEST(BandLinesTest, FiguresWithTheirWarningOrTheNoteOfASmallSample) {
  const std::string small_note =
      "Échantillon insuffisant : 4 annonce(s) admissible(s), minimum 5 pour une bande. Aucun prix n'est qualifié.";
  const std::vector<PriceBand> bands = {
      // The band keeps at most 5 per side, so eight cheap listings read as 5.
      band(OfferCondition::New, 23, 123'456, 5, 1),
      band(OfferCondition::Used, 4, std::nullopt, 0, 0, small_note),
      band(OfferCondition::Refurbished, 7, 50'000, 0, 0),
  };
  const std::vector<BandLine> lines = band_lines(bands);
  ASSERT_EQ(lines.size(), 3u);

  EXPECT_TRUE(lines[0].has_figures);
  EXPECT_EQ(lines[0].text, "Neuf : médiane 1 234,56 € · bande 1 134,56 € à 1 334,56 € · 23 annonce(s)");
  EXPECT_EQ(lines[0].outside, "Hors bande : 5 sous, 1 au-dessus — à vérifier.");

  EXPECT_FALSE(lines[1].has_figures);
  // Without figures the scope text takes their place word for word after the condition's name, so
  // the note about a small sample reaches the user unchanged.
  EXPECT_EQ(lines[1].text, "Occasion : " + small_note);
  EXPECT_FALSE(lines[1].outside) << "no warning without figures";

  EXPECT_TRUE(lines[2].has_figures);
  EXPECT_EQ(lines[2].text, "Reconditionné : médiane 500,00 € · bande 400,00 € à 600,00 € · 7 annonce(s)");
  EXPECT_FALSE(lines[2].outside) << "both sides empty: the figures alone";

  // A band with only some of its figures is not shown as figures.
  PriceBand partial = band(OfferCondition::New, 9, 10'000, 2, 0, "note");
  // The median and the low limit stay set, so this band differs from a complete one by a single
  // missing figure. That is enough to fall back to the scope text.
  partial.band_high_cents.reset();
  const std::vector<BandLine> partial_lines = band_lines(std::span(&partial, 1));
  EXPECT_FALSE(partial_lines[0].has_figures);
  EXPECT_EQ(partial_lines[0].text, "Neuf : note");
  // This is the stricter check of the missing warning: the partial band does have two offers below
  // it, whereas the Used band above had none on either side to warn about.
  EXPECT_FALSE(partial_lines[0].outside);
}

// Makes points from oldest to newest, each one cent dearer than the last, so a price identifies
// its point. Adding 100 and dropping the first digit pads the day to two digits: 7 becomes "107",
// then "07". This works up to 100 points. Days such as "00" or "39" are not real dates, which is
// harmless as long as the rows copy the text without parsing it.
std::vector<LowestPrice> price_points(int count) {
  std::vector<LowestPrice> points;
  for (int i = 0; i < count; ++i) {
    points.push_back({"2026-01-" + std::to_string(100 + i).substr(1) + "T10:00:00Z", 10'000 + i});
  }
  return points;
}

TEST(HistoryRowsTest, TheThirtyNewestNewestFirst) {
  struct Case {
    int points;
    std::size_t rows;
  };
  // Covers no point, one point, exactly the limit of thirty, and more than the limit, where the
  // ten oldest must drop out.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{30, 30}, Case{40, 30}}) {
    const std::vector<LowestPrice> points = price_points(c.points);
    const std::vector<HistoryRow> rows = history_rows(points);
    ASSERT_EQ(rows.size(), c.rows) << c.points;
    // With no rows, the front() and back() calls below would be undefined behaviour.
    if (rows.empty()) continue;
    EXPECT_EQ(rows.front().observed_at, points.back().observed_at) << "newest first";
    // The index skips the points that were dropped: 40 points and 30 rows give index 10, while 30
    // points and 30 rows give index 0.
    EXPECT_EQ(rows.back().observed_at, points[points.size() - c.rows].observed_at) << "the oldest kept";
  }
  const std::vector<HistoryRow> rows = history_rows(price_points(40));
  // Point 39 costs 10'000 + 39 cents, hence 100,39 €. The thirtieth row is point 10, at 100,10 €.
  EXPECT_EQ(rows[0], (HistoryRow{"2026-01-39T10:00:00Z", "100,39 €"}));
  EXPECT_EQ(rows[29], (HistoryRow{"2026-01-10T10:00:00Z", "100,10 €"}));
}

TEST(TrendLineTest, ChangeWithExplicitSignAndOneDecimal) {
  struct Case {
    std::optional<double> change;
    const char* text;
  };
  // Negative zero must print with a plus, which a plain signed printf format would not do. NaN and
  // infinity are treated like an absent change and lose the whole parenthesis. The direction is
  // printed as given: "Hausse" stays even beside -3.0, so the wording is not worked out from the
  // sign.
  const Case cases[] = {
      {4.2, "Neuf : Hausse (+4.2 %)"},
      {0.0, "Neuf : Hausse (+0.0 %)"},
      {-0.0, "Neuf : Hausse (+0.0 %)"},
      {-3.0, "Neuf : Hausse (-3.0 %)"},
      {12.345, "Neuf : Hausse (+12.3 %)"},
      {std::nullopt, "Neuf : Hausse"},
      {std::numeric_limits<double>::quiet_NaN(), "Neuf : Hausse"},
      {std::numeric_limits<double>::infinity(), "Neuf : Hausse"},
  };
  for (const Case& c : cases) {
    PriceTrend trend;
    trend.condition = OfferCondition::New;
    trend.direction = "Hausse";
    trend.change_percent = c.change;
    EXPECT_EQ(trend_line_text(trend), c.text);
  }
}

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kJan1st2026 = 20'454;  // days since 1970-01-01

// Derives the timestamp (midnight UTC) and the date text from the same day number, so the two
// cannot disagree. Day 20'454 + 10 gives "2026-01-11".
DailyPrice day_at(std::int64_t day, std::int64_t cents, std::uint64_t listings = 1) {
  DailyPrice d;
  d.timestamp = day * kDay;
  std::int64_t y = 0;
  unsigned m = 0, dd = 0;
  timeutil::civil_from_days(day, y, m, dd);
  char buf[16];
  // The cast makes the argument match %lld on platforms where std::int64_t is not long long.
  // Four-digit years need 11 bytes with the terminator, so they fit in the buffer.
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, dd);
  d.date = buf;
  d.median_cents = cents;
  d.listings = listings;
  return d;
}

// Builds a trend whose change_percent is left at its default, so its line shows the direction
// alone. Fewer than two days count as insufficient history.
PriceTrend trend_of(OfferCondition condition, std::vector<DailyPrice> days, std::string scope = "") {
  PriceTrend t;
  t.condition = condition;
  // Must come before the move on the next line, since the size of a moved-from vector no longer
  // tells how many days there were.
  t.direction = days.size() < 2 ? "Historique insuffisant" : "Stable";
  t.days = std::move(days);
  t.scope = std::move(scope);
  return t;
}

// Checks two kinds of emptiness: no trends at all, and trends that have no days. The second still
// yields one trend line per condition, though there is nothing to plot and no last reading.
TEST(PriceChartModelTest, NoDayAtAllGivesNoPlot) {
  const PriceChartModel none = build_price_chart({});
  EXPECT_FALSE(none.has_points);
  EXPECT_TRUE(none.trend_lines.empty());
  EXPECT_TRUE(none.series.empty());
  EXPECT_TRUE(none.scope_note.empty());

  const std::vector<PriceTrend> empty_days = {trend_of(OfferCondition::New, {}, "portée"),
                                              trend_of(OfferCondition::Used, {})};
  const PriceChartModel model = build_price_chart(empty_days);
  EXPECT_FALSE(model.has_points);
  EXPECT_EQ(model.trend_lines,
            (std::vector<std::string>{"Neuf : Historique insuffisant", "Occasion : Historique insuffisant"}));
  EXPECT_TRUE(model.last_readings.empty());
}

TEST(PriceChartModelTest, ThreeConditionsKeepTheirPositionsAndTheRangeCoversEveryPoint) {
  const std::vector<PriceTrend> trends = {
      trend_of(OfferCondition::New, {day_at(kJan1st2026, 100'000, 4), day_at(kJan1st2026 + 10, 110'000, 6)}, "portée"),
      trend_of(OfferCondition::Used, {}),
      trend_of(OfferCondition::Refurbished, {day_at(kJan1st2026 - 30, 80'000), day_at(kJan1st2026 + 60, 90'000, 2)}),
      // Beyond the three curves: a trend line and a last reading, no curve.
      trend_of(OfferCondition::Unknown, {day_at(kJan1st2026 + 400, 1'000)}),
  };
  const PriceChartModel model = build_price_chart(trends);
  ASSERT_TRUE(model.has_points);
  EXPECT_EQ(model.trend_lines.size(), 4u);
  EXPECT_EQ(model.scope_note, "portée") << "the first trend's scope";

  // Of the first three trends only those with days become a series, so the list is shorter than
  // the positions it refers to. Colours must follow `position`, not the index in `series`.
  ASSERT_EQ(model.series.size(), 2u);
  EXPECT_EQ(model.series[0].position, 0u);
  EXPECT_EQ(model.series[0].name, "Neuf");
  EXPECT_EQ(model.series[0].points,
            (std::vector<ChartPoint>{{kJan1st2026, 1000.0}, {kJan1st2026 + 10, 1100.0}}));
  EXPECT_EQ(model.series[1].position, 2u) << "the empty Used trend still takes the second colour";
  EXPECT_EQ(model.series[1].name, "Reconditionné");

  // Fitted over the drawn points only (the fourth trend's day 400 and 10 € are left out).
  const double x_margin = 90 * 0.05, y_margin = 300 * 0.05;
  // The drawn days span 90, from 30 before to 60 after 1 January, so the margin is 4.5 days.
  // Prices run from 800 € to 1100 €, so theirs is 15 €, giving 785 to 1115.
  EXPECT_DOUBLE_EQ(model.fitted.x.min, kJan1st2026 - 30 - x_margin);
  EXPECT_DOUBLE_EQ(model.fitted.x.max, kJan1st2026 + 60 + x_margin);
  EXPECT_DOUBLE_EQ(model.fitted.y.min, 800 - y_margin);
  EXPECT_DOUBLE_EQ(model.fitted.y.max, 1100 + y_margin);

  // Each reading comes from the trend's last day, hence 6 listings for Neuf and not the 4 of its
  // first day. The empty Used trend gives no reading, while the fourth trend gives one despite
  // having no curve.
  EXPECT_EQ(model.last_readings, (std::vector<std::string>{
                                     "Neuf : dernier relevé 2026-01-11, 6 annonce(s)",
                                     "Reconditionné : dernier relevé 2026-03-02, 2 annonce(s)",
                                     "État non renseigné : dernier relevé 2027-02-05, 1 annonce(s)",
                                 }));
}

TEST(PriceChartModelTest, OnePointAndFlatSeriesGetPaddedAxes) {
  struct Case {
    const char* what;
    std::vector<DailyPrice> days;
    AxisRange x, y;
  };
  // A single day gets one day on each side; 20 days get 5 %, which is also one day. A flat price
  // gets 5 % of itself, 25 € around 500 €, but at least 1 €, as the one-cent case shows. Prices of
  // 100 € and 100,20 € with their margins would span only 0.22 €, so the axis is widened to 1 €
  // about the middle, 100.1.
  const Case cases[] = {
      {"one point", {day_at(kJan1st2026, 50'000)}, {kJan1st2026 - 1.0, kJan1st2026 + 1.0}, {475, 525}},
      {"flat", {day_at(kJan1st2026, 50'000), day_at(kJan1st2026 + 20, 50'000)},
       {kJan1st2026 - 1.0, kJan1st2026 + 21.0}, {475, 525}},
      // The margin under the price stops at zero.
      {"one cent", {day_at(kJan1st2026, 1)}, {kJan1st2026 - 1.0, kJan1st2026 + 1.0}, {0, 0.01 + 1}},
      {"twenty cents apart: a euro at least", {day_at(kJan1st2026, 10'000), day_at(kJan1st2026 + 1, 10'020)},
       {kJan1st2026 - 0.05, kJan1st2026 + 1.05}, {99.6, 100.6}},
  };
  for (const Case& c : cases) {
    const std::vector<PriceTrend> trends = {trend_of(OfferCondition::Used, c.days)};
    const PriceChartModel model = build_price_chart(trends);
    ASSERT_TRUE(model.has_points) << c.what;
    EXPECT_DOUBLE_EQ(model.fitted.x.min, c.x.min) << c.what;
    EXPECT_DOUBLE_EQ(model.fitted.x.max, c.x.max) << c.what;
    EXPECT_DOUBLE_EQ(model.fitted.y.min, c.y.min) << c.what;
    EXPECT_DOUBLE_EQ(model.fitted.y.max, c.y.max) << c.what;
    EXPECT_GT(model.fitted.x.span(), 0) << c.what;
    EXPECT_GT(model.fitted.y.span(), 0) << c.what;
    // Ticks exist on both axes, so the plot never divides by an empty span.
    EXPECT_FALSE(axis_ticks(model.fitted.x, 6, 1).empty()) << c.what;
    EXPECT_FALSE(axis_ticks(model.fitted.y, 5).empty()) << c.what;
  }
}

TEST(PriceChartModelTest, OnlyATrendBeyondTheCurvesHasDays) {
  // Three default trends without days fill the three curve positions, which pushes the Unknown
  // trend to fourth place, beyond the curves.
  std::vector<PriceTrend> trends(3);
  trends.push_back(trend_of(OfferCondition::Unknown, {day_at(kJan1st2026, 20'000)}));
  const PriceChartModel model = build_price_chart(trends);
  EXPECT_TRUE(model.has_points) << "a plot, though without a curve";
  EXPECT_TRUE(model.series.empty());
  // With no drawn point to fit, the range falls back on the days of the trend beyond the curves;
  // when curves exist, such days are left out.
  EXPECT_DOUBLE_EQ(model.fitted.x.min, kJan1st2026 - 1.0);
  EXPECT_EQ(model.last_readings.size(), 1u);
}

TEST(AxisTicksTest, NiceStepsInsideTheRange) {
  struct Case {
    AxisRange range;
    int target;
    double min_step;
    std::vector<double> ticks;
  };
  // The step starts from the width divided by the target: 50 / 5 gives 10, and the first multiple
  // inside 475..525 is 480. For 100.2..103.9 the quotient is 0.37, which the minimum raises to 1.
  // An empty, reversed, infinite or NaN range gives no ticks.
  const Case cases[] = {
      {{0, 10}, 5, 0, {0, 2, 4, 6, 8, 10}},
      {{475, 525}, 5, 0, {480, 490, 500, 510, 520}},
      {{-0.3, 0.3}, 3, 0, {-0.2, 0, 0.2}},
      // Days: never a step under one day, so two ticks never print the same date.
      {{100.2, 103.9}, 10, 1, {101, 102, 103}},
      {{20'000, 20'400}, 8, 1, {20'000, 20'050, 20'100, 20'150, 20'200, 20'250, 20'300, 20'350, 20'400}},
      {{5, 5}, 5, 0, {}},
      {{5, 4}, 5, 0, {}},
      {{0, std::numeric_limits<double>::infinity()}, 5, 0, {}},
      {{std::numeric_limits<double>::quiet_NaN(), 1}, 5, 0, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> ticks = axis_ticks(c.range, c.target, c.min_step);
    ASSERT_EQ(ticks.size(), c.ticks.size()) << c.range.min << ".." << c.range.max;
    // A tolerance is needed because steps such as 0.2 have no exact binary form, so a tick meant
    // to be 0 or 0.2 may be off by a rounding error.
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9);
  }
}

TEST(DayAxisLabelTest, TruncatedSecondOfTheUtcDay) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Days from 1970-01-01 of 32767-12-31 and of 32768-01-01; of -32767-01-01 and the day before.
  const double last_day = static_cast<double>(timeutil::days_from_civil(32767, 12, 31));
  const double first_day = static_cast<double>(timeutil::days_from_civil(-32767, 1, 1));
  struct Case {
    double days;
    const char* label;
  };
  // The day number is turned into whole seconds, truncated toward zero, before the date is read.
  // So 19'000.99999 is still second 86'399 of its day. Outside the years -32767 to 32767 the label
  // is empty, not wrong, and NaN is the one non-finite value that still gets a date.
  const Case cases[] = {
      {19'000.5, "08/01"},  // 2022-01-08 at noon
      {19'000.0, "08/01"},
      {19'000.99999, "08/01"},
      {0, "01/01"},
      {-0.000001, "01/01"},    // -0.0864 s truncates to 0, not to the day before
      {-1.0 / 86'400, "31/12"},  // one whole second before 1970
      {-0.5, "31/12"},
      {nan, "01/01"},          // counts as 0
      {20'454 + 58, "28/02"},  // 2026-02-28
      {20'454 + 59, "01/03"},
      {last_day, "31/12"},
      {last_day + 1, ""},
      {first_day, "01/01"},
      {first_day - 1, ""},
      {inf, ""},  // clamped to the largest second, far beyond the calendar
      {-inf, ""},
      {1e300, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(day_axis_label(c.days), c.label) << c.days;
}

TEST(ChartViewTest, ZoomKeepsTheAnchorPanMovesAndATinyBoxIsAClick) {
  const AxisRange r{100, 200};
  // Each end keeps its distance from the anchor times the factor: 150 - 50 × 0.5 = 125 and 150 +
  // 50 × 0.5 = 175. An anchor on an edge leaves that edge in place, as the next case shows.
  EXPECT_EQ(zoom_range(r, 150, 0.5), (AxisRange{125, 175}));
  EXPECT_EQ(zoom_range(r, 100, 2.0), (AxisRange{100, 300}));
  EXPECT_EQ(pan_range(r, -30), (AxisRange{70, 170}));
  // The box may be dragged from right to left; its ends are put in order.
  EXPECT_EQ(box_range(180, 120, r), (AxisRange{120, 180}));
  EXPECT_FALSE(box_range(150, 150.05, r)) << "under a thousandth of the view";
}

// The view never strays from the data: a few fitted spans at most (a zoomed-out chart once
// showed one dot and "±4e+11" EUR), a day and a euro at least; no price below zero, and no
// more time than the data's span and a margin (wider, the "%d/%m" dates of a year's ticks
// read out of order).
TEST(ChartViewTest, ZoomAndPanStayWithinTheLimitsOfTheData) {
  const AxisRange fitted{100, 200};
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The values are the narrowest span, the widest span as a multiple of the fitted one, and the
  // floor. The widest window is centred on the middle of the fitted range: 150 ± 200 gives
  // -50..350. With a floor of 0 it is shifted up to 0..400, keeping its width.
  const AxisLimits four{1, 4, -inf};        // widest 400, inside [-50, 350]
  const AxisLimits floored{1, 4, 0};        // widest 400, inside [0, 400]
  const AxisLimits time = CHART_TIME_LIMITS;  // widest 150, inside [75, 225]
  struct Case {
    const char* what;
    AxisRange range;
    AxisLimits limits;
    AxisRange bounded;
  };
  // Width is settled first, then position. A range of allowed width that lies outside the window
  // keeps its width and is moved to the nearest edge: 1000..1050 becomes 300..350. A range that is
  // too narrow or too wide is resized about its own middle or the window's. NaN or reversed ends
  // give the fitted range back.
  const Case cases[] = {
      {"inside: unchanged", {120, 130}, four, {120, 130}},
      {"too wide: about its middle", {-900, 1200}, four, {-50, 350}},
      {"too narrow: about its middle", {150, 150.5}, four, {149.75, 150.75}},
      {"panned far right: moved back", {1000, 1050}, four, {300, 350}},
      {"panned far left: moved back", {-5000, -4900}, four, {-50, 50}},
      {"a limit wider than four spans wins", {150, 150.5}, {1000, 4, -inf}, {-350, 650}},
      {"not a range: the fitted one", {nan, 3}, four, {100, 200}},
      {"reversed: the fitted one", {130, 120}, four, {100, 200}},
      {"widest with a floor: raised to it", {-900, 1200}, floored, {0, 400}},
      {"panned below the floor: raised", {-30, 70}, floored, {0, 100}},
      {"above the floor: unchanged", {20, 70}, floored, {20, 70}},
      {"time: no wider than the data and half their span", {-900, 1200}, time, {75, 225}},
      {"time: panned away, moved back", {1000, 1050}, time, {175, 225}},
  };
  for (const Case& c : cases) EXPECT_EQ(bound_range(c.range, fitted, c.limits), c.bounded) << c.what;
  // Data below the floor stay in view: the floor goes down to them.
  EXPECT_EQ(bound_range({-100, 0}, {-50, -20}, floored), (AxisRange{-50, 50}));

  // The zoom factor stops at either limit, so that the anchor keeps its place.
  EXPECT_DOUBLE_EQ(bounded_zoom_factor({100, 200}, 0.85, fitted, four), 0.85);
  // The widest span is 400 and the view is 100, so 10 is cut to 4. The time limits allow 150,
  // hence 1.5 below, and narrowing a view of 2 stops at the minimum of 1, hence 0.5. NaN becomes
  // 1, which leaves the view as it is. Relying on bound_range alone would resize about a middle
  // and shift the anchor.
  EXPECT_DOUBLE_EQ(bounded_zoom_factor({100, 200}, 10, fitted, four), 4);
  EXPECT_DOUBLE_EQ(bounded_zoom_factor({100, 200}, 10, fitted, time), 1.5);
  EXPECT_DOUBLE_EQ(bounded_zoom_factor({150, 152}, 0.1, fitted, four), 0.5);
  EXPECT_DOUBLE_EQ(bounded_zoom_factor({100, 200}, nan, fitted, four), 1);

  // Both axes at once: a day of time, a euro of price, never below zero euros.
  const ChartView view = bound_view({{10, 10.25}, {50, 50.1}}, {{0, 20}, {0, 100}});
  EXPECT_DOUBLE_EQ(view.x.span(), 1);
  EXPECT_DOUBLE_EQ(view.y.span(), 1);
  // Time may reach 1.5 × 20 = 30 days about day 10, hence -5..25. Prices may reach 4 × 1100 = 4400
  // € about 950 €, which would start at -1250, so the range is raised to 0..4400.
  const ChartView widest = bound_view({{-1000, 1000}, {-10000, 10000}}, {{0, 20}, {400, 1500}});
  EXPECT_EQ(widest.x, (AxisRange{-5, 25}));
  EXPECT_EQ(widest.y, (AxisRange{0, 4400}));
}

// Price ticks read as the window's amounts: a decimal comma, digits grouped by three, as many
// decimals as the step needs.
TEST(PriceTickLabelTest, FrenchDigitsAtTheStepsPrecision) {
  struct Case {
    double euros, step;
    const char* label;
  };
  // The step, not the value, sets the decimals: 0.05 needs two, 0.2 one and 50 none. Rounding
  // comes with it, so 99.999 at step 1 reads "100". A zero never carries a sign, negative amounts
  // use the typographic minus and not a hyphen, and NaN gives an empty label.
  const Case cases[] = {
      {774.4, 0.2, "774,4"},
      {774.4, 0.1, "774,4"},
      {774.45, 0.05, "774,45"},
      {800, 50, "800"},
      {1250, 250, "1 250"},
      {1234567, 500000, "1 234 567"},
      {0, 200, "0"},
      {-0.0, 1, "0"},
      {0.04, 0.1, "0,0"},
      {-200, 100, "−200"},
      {99.999, 1, "100"},
      {std::numeric_limits<double>::quiet_NaN(), 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(price_tick_label(c.euros, c.step), c.label) << c.euros << " by " << c.step;
  EXPECT_DOUBLE_EQ(axis_tick_step({475, 525}, 5), 10);
  EXPECT_DOUBLE_EQ(axis_tick_step({5, 5}, 5), 0);
}

TEST(ChartViewTest, ScreenMappingAndNearestPoint) {
  const std::vector<PriceTrend> trends = {
      trend_of(OfferCondition::New, {day_at(0, 10'000, 3), day_at(10, 20'000)}),
      trend_of(OfferCondition::Used, {day_at(5, 15'000, 2)}),
  };
  const PriceChartModel model = build_price_chart(trends);
  // The frame's corners are given as left, top, right, bottom, followed by the visible ranges. Day
  // 5 of 0..10 therefore falls halfway between 100 and 300, and the lowest price lies on the
  // bottom edge, 150.
  ChartFrame frame{100, 50, 300, 150, {{0, 10}, {100, 200}}};
  EXPECT_DOUBLE_EQ(frame.to_screen_x(5), 200);
  EXPECT_DOUBLE_EQ(frame.to_screen_y(100), 150) << "y grows upwards";
  EXPECT_DOUBLE_EQ(frame.to_screen_y(200), 50);
  EXPECT_DOUBLE_EQ(frame.to_plot_x(frame.to_screen_x(7.5)), 7.5);
  EXPECT_DOUBLE_EQ(frame.to_plot_y(frame.to_screen_y(133)), 133);

  // The cursor is 3 pixels across and 2 up from the point, about 3.6 in all, inside the radius of
  // 8. Distance is measured on screen, since days and euros share no scale.
  const auto used = nearest_point(model, frame, 203, 98, 8);  // (5, 150 €) is at (200, 100)
  ASSERT_TRUE(used);
  EXPECT_EQ(used->series, 1u);
  EXPECT_EQ(used->point, 0u);
  EXPECT_EQ(point_readout(model.series[used->series], used->point), "Occasion · 1970-01-06 · 150,00 € · 2 annonce(s)");

  const auto first = nearest_point(model, frame, 101, 149, 8);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->series, 0u);
  EXPECT_EQ(first->point, 0u);
  // The closest point, day 10 at 200 €, is drawn at (300, 50), some 51 pixels away, so the result
  // is empty and must be tested before use.
  EXPECT_FALSE(nearest_point(model, frame, 250, 60, 8)) << "nothing within the radius";
}

// The window keeps the chart built by its reload, next to the trends it comes from.
TEST_F(GuiAppFixture, EachReloadRebuildsTheChartFromTheTrends) {
  std::unique_ptr<GuiApp> app = start();
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->price_chart.has_points);
  EXPECT_EQ(app->price_chart.trend_lines.size(), 3u) << "one line per condition, even without readings";

  // Listing "1" appears on two days at different prices and listing "2" only on the later one.
  // That makes two daily points, the newest counting 2 listings.
  const std::vector<Offer> rows = {listed_offer("1", 100'000, fixtures::stamp(-86'400)),
                                   listed_offer("1", 102'000, fixtures::stamp(-60)),
                                   listed_offer("2", 98'000, fixtures::stamp(-60))};
  ASSERT_TRUE(other().insert_offers(rows));
  // The rows are inserted through other() and not through the app, so the chart reflects them only
  // once this reload has run.
  ASSERT_TRUE(app->reload_local_data());
  ASSERT_TRUE(app->price_chart.has_points);
  ASSERT_EQ(app->price_chart.series.size(), 1u);
  EXPECT_EQ(app->price_chart.series[0].name, "Neuf");
  EXPECT_EQ(app->price_chart.series[0].points.size(), 2u);
  EXPECT_EQ(app->price_chart.last_readings,
            (std::vector<std::string>{"Neuf : dernier relevé 2025-01-31, 2 annonce(s)"}));
  EXPECT_EQ(app->price_chart.scope_note, app->trends[0].scope);
}

}  // namespace
}  // namespace bw
