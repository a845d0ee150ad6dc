// The Marché tab's price history blocks in headless frames: which sections show, what they
// hold and in which look, and the chart's curves, zoom, drag, box zoom, reset and read-out.
#include "ui/price_history_view.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/ui/headless.h"

namespace bw::ui {
namespace {

// Wraps the body in one borderless 900 by 700 window, so sizes and positions are the same in each
// test that uses it. The returned lambda keeps a copy of the body, but whatever the body captured
// by reference must outlive every frame drawn with it. Tests rely on that: they change a captured
// variable between two frames and the next frame shows it.
HeadlessUi::Draw in_window(const std::function<void()>& body) {
  return [body] {
    // Position and size apply to the next Begin, so both calls have to come before it.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 700));
    ImGui::Begin("Essai", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
  };
}

ImVec2 vec2(double x, double y) { return ImVec2(static_cast<float>(x), static_cast<float>(y)); }

// 56 years of 365 days make 20,440, and the 14 leap days from 1972 to 2024 bring it to 20,454.
constexpr std::int64_t kJan1st2026 = 20'454;  // days since 1970-01-01

// Builds one day's reading with its timestamp and its printed date derived from the same day
// number, so the two cannot disagree. Day 20,454 gives the timestamp 1,767,225,600 (midnight UTC)
// and the date "2026-01-01".
DailyPrice day_at(std::int64_t day, std::int64_t cents, std::uint64_t listings = 1) {
  DailyPrice d;
  d.timestamp = day * 86'400;
  std::int64_t y = 0;
  unsigned m = 0, dd = 0;
  timeutil::civil_from_days(day, y, m, dd);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, dd);
  d.date = buf;
  d.median_cents = cents;
  d.listings = listings;
  return d;
}

// The direction and the scope are fixed texts that the tests look up again on screen, as in "Neuf
// : Stable"; changing them here breaks those lookups.
PriceTrend trend_of(OfferCondition condition, std::vector<DailyPrice> days) {
  PriceTrend t;
  t.condition = condition;
  t.direction = "Stable";
  t.days = std::move(days);
  t.scope = "Médianes quotidiennes des annonces locales.";
  return t;
}

// Readings spread from 1 to 26 January 2026 and from 650 € to 1 040 €. The order matters: a
// trend's place decides its curve's colour, and the read-out test takes Used as series 1.
// Refurbished has a single day, which covers a curve of one point.
std::vector<PriceTrend> three_conditions() {
  return {
      trend_of(OfferCondition::New, {day_at(kJan1st2026, 100'000, 3), day_at(kJan1st2026 + 20, 104'000, 5)}),
      trend_of(OfferCondition::Used, {day_at(kJan1st2026 + 5, 70'000), day_at(kJan1st2026 + 25, 65'000, 2)}),
      trend_of(OfferCondition::Refurbished, {day_at(kJan1st2026 + 10, 85'000, 4)}),
  };
}

bool drawn(const HeadlessUi& ui, std::string_view text) { return ui.item(text).has_value(); }

// Compares whole texts and counts each occurrence, which a lookup through item() cannot do for a
// text drawn twice.
int count_of(const HeadlessUi& ui, std::string_view text) {
  int n = 0;
  for (const TracedItem& t : ui.items()) n += t.text == text ? 1 : 0;
  return n;
}

// The points are handed over oldest first, so finding the newest on top proves that the view
// reverses them. The two notes are identical on purpose, to show that neither is dropped nor
// merged.
TEST(PriceHistorySectionsTest, WhichSectionsShowAndWhichStartOpen) {
  const PriceChartModel chart = build_price_chart(three_conditions());
  const std::vector<LowestPrice> points = {{"2026-01-01T08:00:00Z", 99'000}, {"2026-01-02T08:00:00Z", 98'500}};
  const std::vector<std::string> notes = {"LDLC : 3 annonce(s)", "LDLC : 3 annonce(s)"};
  std::vector<PriceBand> bands(1);
  bands[0].condition = OfferCondition::New;
  bands[0].scope = "peu d'annonces";

  struct Case {
    const char* what;
    bool with_bands, with_notes;
  };
  for (const Case c : {Case{"nothing optional", false, false}, Case{"bands and notes", true, true}}) {
    // Built anew for each case: the clicks below open sections, and the next case again expects
    // them closed at first.
    HeadlessUi ui;
    // The bands, points and notes are passed as spans, which own nothing; the vectors above must
    // stay alive and unresized while frames are drawn. An empty span stands for an optional
    // section without content.
    PriceHistoryData data{"rtx-3090", &chart, c.with_bands ? std::span<const PriceBand>(bands) : std::span<const PriceBand>(),
                          points, c.with_notes ? std::span<const std::string>(notes) : std::span<const std::string>()};
    const auto draw = in_window([&] { price_history_sections(data); });
    // One frame has to be drawn before any lookup or click, since positions come from the items
    // that frame recorded.
    ui.frame(draw);
    EXPECT_TRUE(drawn(ui, SECTION_CHART)) << c.what;
    EXPECT_TRUE(drawn(ui, "Neuf : Stable")) << c.what << ": the chart section starts open";
    EXPECT_TRUE(drawn(ui, "##price_chart")) << c.what;
    EXPECT_EQ(drawn(ui, SECTION_BANDS), c.with_bands) << c.what;
    EXPECT_TRUE(drawn(ui, SECTION_HISTORY)) << c.what << ": shown even without bands";
    EXPECT_EQ(drawn(ui, SECTION_NOTES), c.with_notes) << c.what;
    EXPECT_FALSE(drawn(ui, HISTORY_CAPTION)) << c.what << ": the other sections start closed";

    ui.click(ui.item(SECTION_HISTORY)->centre(), draw);
    ASSERT_TRUE(drawn(ui, HISTORY_CAPTION)) << c.what;
    const auto newest = ui.item("2026-01-02T08:00:00Z");
    const auto oldest = ui.item("2026-01-01T08:00:00Z");
    ASSERT_TRUE(newest && oldest) << c.what;
    EXPECT_LT(newest->min.y, oldest->min.y) << c.what << ": newest first";
    // The newest point's 98,500 cents; the older one would read 990,00 €.
    const auto price = ui.item("985,00 €");
    ASSERT_TRUE(price) << c.what;
    EXPECT_EQ(price->min.y, newest->min.y) << c.what << ": the price on the date's row";
    EXPECT_GT(price->min.x, newest->max.x) << c.what;
    EXPECT_TRUE(ui.colours_in(*price).contains(colour::SAND)) << c.what;

    if (c.with_notes) {
      ui.click(ui.item(SECTION_NOTES)->centre(), draw);
      EXPECT_EQ(count_of(ui, "LDLC : 3 annonce(s)"), 2) << "a repeated note is shown twice";
    }
  }
}

// The null chart pointer stands for a family without any trend. Bands and notes are empty too, so
// no later section can appear under the history's caption and blur the check at the end.
TEST(PriceHistorySectionsTest, AHistoryWithoutPointsShowsItsCaptionAlone) {
  HeadlessUi ui;
  const std::vector<std::string> notes;
  PriceHistoryData data{"rtx-3090", nullptr, {}, {}, notes};
  const auto draw = in_window([&] { price_history_sections(data); });
  ui.frame(draw);
  EXPECT_TRUE(drawn(ui, CHART_EMPTY_TEXT)) << "no trend at all: the sentence, no plot";
  EXPECT_FALSE(drawn(ui, "##price_chart"));
  ui.click(ui.item(SECTION_HISTORY)->centre(), draw);
  EXPECT_TRUE(drawn(ui, HISTORY_CAPTION));
  const auto caption = ui.item(HISTORY_CAPTION);
  // Anything starting below the caption's lower edge would be a stray row or table header, and the
  // failure names its text.
  for (const TracedItem& t : ui.items()) {
    if (t.min.y > caption->max.y) ADD_FAILURE() << "drawn under the empty history: " << t.text;
  }
}

TEST(LocalBandLinesTest, FiguresPlainWarningSmallOrangeNoteSmallGrey) {
  std::vector<PriceBand> bands(2);
  bands[0].condition = OfferCondition::New;
  bands[0].sample = 12;
  bands[0].median_cents = 50'000;
  bands[0].band_low_cents = 40'000;
  bands[0].band_high_cents = 60'000;
  // Only the number of offers counts here: two blank ones above the band and none below give "0
  // sous, 2 au-dessus".
  bands[0].above_band.resize(2);
  bands[1].condition = OfferCondition::Used;
  bands[1].sample = 4;
  // This band has no median or bounds, only a sample and a scope, so its line shows the scope in
  // place of figures.
  bands[1].scope = "Échantillon insuffisant";
  HeadlessUi ui;
  ui.frame(in_window([&] { local_band_lines(bands); }));

  const auto figures = ui.item("Neuf : médiane 500,00 € · bande 400,00 € à 600,00 € · 12 annonce(s)");
  const auto warning = ui.item("Hors bande : 0 sous, 2 au-dessus — à vérifier.");
  const auto note = ui.item("Occasion : Échantillon insuffisant");
  const auto footnote = ui.item(BAND_FOOTNOTE);
  ASSERT_TRUE(figures && warning && note && footnote);
  EXPECT_TRUE(ui.colours_in(*figures).contains(colour::LIGHT));
  EXPECT_TRUE(ui.colours_in(*warning).contains(colour::ORANGE));
  EXPECT_TRUE(ui.colours_in(*note).contains(colour::GREY));
  EXPECT_TRUE(ui.colours_in(*footnote).contains(colour::GREY));
  EXPECT_LT(warning->height(), figures->height()) << "the warning is in the small style";
  EXPECT_LT(figures->min.y, warning->min.y);
  EXPECT_LT(warning->min.y, note->min.y);
  EXPECT_LT(note->min.y, footnote->min.y) << "the footnote comes last";
}

TEST(PriceHistoryChartTest, TextsAroundThePlotInOrder) {
  std::vector<PriceTrend> trends = three_conditions();
  // The change appears in the first line as "(+4.2 %)", with its sign; the trends without a change
  // show their direction alone.
  trends[0].change_percent = 4.2;
  // A fourth trend, of unknown condition, is expected as text only: its direction above, and under
  // the plot its last reading, two days after 1 January, hence 2026-01-03.
  trends.push_back(trend_of(OfferCondition::Unknown, {day_at(kJan1st2026 + 2, 10'000, 9)}));
  const PriceChartModel chart = build_price_chart(trends);
  HeadlessUi ui;
  ui.frame(in_window([&] { price_history_chart("rtx-3090", chart); }));
  const auto first_line = ui.item("Neuf : Stable (+4.2 %)");
  const auto plot = ui.item("##price_chart");
  const auto scope = ui.item("Médianes quotidiennes des annonces locales.");
  const auto last = ui.item("État non renseigné : dernier relevé 2026-01-03, 9 annonce(s)");
  ASSERT_TRUE(first_line && plot && scope && last);
  EXPECT_TRUE(drawn(ui, "État non renseigné : Stable"));
  EXPECT_LT(first_line->max.y, plot->min.y);
  EXPECT_LT(plot->max.y, scope->min.y);
  EXPECT_LT(scope->max.y, last->min.y);
  EXPECT_EQ(plot->height(), CHART_HEIGHT);
  // The window's 900 less its padding on both sides: with a padding of 8, the plot is 884 wide.
  // The style belongs to the toolkit's current context, so it is read while the headless UI is
  // alive.
  EXPECT_EQ(plot->width(), ImGui::GetStyle().WindowPadding.x * -2 + 900) << "the full available width";
  EXPECT_EQ(count_of(ui, CHART_EMPTY_TEXT), 0);
}

TEST(PriceHistoryChartTest, EachCurveInThePositionsColour) {
  struct Case {
    const char* what;
    std::vector<PriceTrend> trends;
    std::vector<ImU32> present, absent;
  };
  // Emptying the first and third trends leaves one curve in second place. It must keep the second
  // colour; numbering only the curves that have data would give it the first.
  std::vector<PriceTrend> only_second = three_conditions();
  only_second[0].days.clear();
  only_second[2].days.clear();
  const Case cases[] = {
      {"three conditions", three_conditions(), {SERIES_COLOURS[0], SERIES_COLOURS[1], SERIES_COLOURS[2]}, {}},
      {"only the second has days", only_second, {SERIES_COLOURS[1]}, {SERIES_COLOURS[0], SERIES_COLOURS[2]}},
  };
  for (const Case& c : cases) {
    const PriceChartModel chart = build_price_chart(c.trends);
    HeadlessUi ui;
    DrawnChart out;
    ui.frame(in_window([&] { price_history_chart("rtx-3090", chart, &out); }));
    // The search is limited to the plot's frame, because texts around it may use the same colours
    // and would hide a missing curve.
    const Rect plot{vec2(out.frame.left, out.frame.top), vec2(out.frame.right, out.frame.bottom)};
    const std::set<ImU32> colours = ui.colours_in(plot);
    for (ImU32 col : c.present) EXPECT_TRUE(colours.contains(col)) << c.what << std::hex << " " << col;
    for (ImU32 col : c.absent) EXPECT_FALSE(colours.contains(col)) << c.what << std::hex << " " << col;
    EXPECT_EQ(out.frame.view, chart.fitted) << c.what << ": fitted bounds before any input";
  }
}

// One long session in which each step starts from the view the previous one left, so the order of
// the steps matters. The family's name is captured by reference: assigning it between frames
// switches the chart to another family.
TEST(PriceHistoryChartTest, WheelDragBoxAndDoubleClickPerFamily) {
  const PriceChartModel chart = build_price_chart(three_conditions());
  HeadlessUi ui;
  std::string family = "rtx-3090";
  DrawnChart out;
  const auto draw = in_window([&] { price_history_chart(family, chart, &out); });
  ui.frame(draw);
  const ChartView fitted = out.frame.view;
  // Whole points: the toolkit floors the pointer's position.
  const ImVec2 centre(std::floor((out.frame.left + out.frame.right) / 2), std::floor((out.frame.top + out.frame.bottom) / 2));

  // Ctrl + wheel forwards at the centre: both spans shrink, the point under the pointer stays.
  ui.mouse_to(centre);
  ImGui::GetIO().KeyCtrl = true;
  // A frame without any wheel turn lets the new pointer position and Ctrl take effect, so the
  // anchor read next belongs to the view just before the zoom.
  ui.frame(draw);
  const double anchor_x = out.frame.to_plot_x(centre.x);
  // The toolkit clears the wheel at the end of a frame, so one assignment is one notch. A forward
  // notch multiplies both spans by 0.85: 20 days become 17.
  ImGui::GetIO().MouseWheel = 1;
  ui.frame(draw);
  ImGui::GetIO().KeyCtrl = false;
  EXPECT_TRUE(out.zoomed);
  EXPECT_NEAR(out.frame.view.x.span(), fitted.x.span() * 0.85, 1e-9);
  EXPECT_NEAR(out.frame.view.y.span(), fitted.y.span() * 0.85, 1e-9);
  EXPECT_NEAR(out.frame.to_plot_x(centre.x), anchor_x, 1e-6);
  ui.frame(draw);
  const ChartView zoomed = out.frame.view;
  EXPECT_EQ(zoomed, out.frame.view) << "the zoom stays from frame to frame";

  // Another family has its own view; coming back finds the zoom again.
  family = "rx-7900-xtx";
  ui.frame(draw);
  EXPECT_FALSE(out.zoomed);
  EXPECT_EQ(out.frame.view, fitted);
  family = "rtx-3090";
  ui.frame(draw);
  EXPECT_EQ(out.frame.view, zoomed);

  // A left drag of 50 points to the right shows earlier days.
  ui.mouse_down(true);
  ui.frame(draw);
  const double plot_width = out.frame.right - out.frame.left;
  ui.mouse_to(ImVec2(centre.x + 50, centre.y));
  ui.frame(draw);
  ui.mouse_down(false);
  ui.frame(draw);
  // Screen distance turns into days through the plot's width: on a plot 800 wide showing 20 days,
  // 50 points are 1.25 days. The content follows the pointer, so dragging right lowers the left
  // bound.
  EXPECT_NEAR(out.frame.view.x.min, zoomed.x.min - 50 / plot_width * zoomed.x.span(), 1e-6);
  EXPECT_NEAR(out.frame.view.y.min, zoomed.y.min, 1e-9) << "a level drag keeps the prices";

  // A right drag zooms into its box.
  const ChartView before_box = out.frame.view;
  const ImVec2 a(out.frame.left + 20, out.frame.top + 10), b(out.frame.left + 120, out.frame.top + 60);
  // The corners are converted before the drag, since the release changes the view and with it the
  // mapping from screen to plot.
  const double ax = out.frame.to_plot_x(a.x), bx = out.frame.to_plot_x(b.x);
  const double ay = out.frame.to_plot_y(a.y), by = out.frame.to_plot_y(b.y);
  ui.mouse_to(a);
  // The pointer gets a frame at the first corner before the button goes down, so that the press is
  // recorded there and not at the previous position.
  ui.frame(draw);
  ui.mouse_down(true, 1);
  ui.frame(draw);
  ui.mouse_to(b);
  ui.frame(draw);
  EXPECT_EQ(out.frame.view, before_box) << "nothing moves while the box is drawn";
  EXPECT_TRUE(ui.colours_in({a, b}).contains(colour::SAND)) << "the box's outline";
  ui.mouse_down(false, 1);
  ui.frame(draw);
  EXPECT_NEAR(out.frame.view.x.min, ax, 1e-6);
  EXPECT_NEAR(out.frame.view.x.max, bx, 1e-6);
  // Screen y grows downwards while prices grow upwards, so the box's lower corner b gives the
  // minimum and its upper corner a the maximum.
  EXPECT_NEAR(out.frame.view.y.min, by, 1e-6);
  EXPECT_NEAR(out.frame.view.y.max, ay, 1e-6);

  // A double click goes back to the fitted bounds.
  ui.click(centre, draw);
  // The second click at the same place completes the double click.
  ui.click(centre, draw);
  EXPECT_FALSE(out.zoomed);
  EXPECT_EQ(out.frame.view, fitted);
}

// The page's wheel scroll passes over the chart; Ctrl + wheel zooms it instead, and however far
// the wheel turns, the view stays within a few spans of the data and no closer than a day and
// a euro.
TEST(PriceHistoryChartTest, WheelScrollsThePageUnlessCtrlAndZoomStaysNearTheData) {
  const PriceChartModel chart = build_price_chart(three_conditions());
  HeadlessUi ui;
  DrawnChart out;
  // The window is named so that its scroll can be looked up, and its content is far taller than
  // its 700 points so that there is something to scroll.
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 700));
    ImGui::Begin("Page", nullptr, ImGuiWindowFlags_NoDecoration);
    price_history_chart("rtx-3090", chart, &out);
    ImGui::Dummy(ImVec2(10, 3000));  // a page taller than its window
    ImGui::End();
  };
  // The lookup yields null until the window has been drawn once, so this is called only after a
  // first frame.
  const auto page_scroll = [&] { return ImGui::FindWindowByName("Page")->Scroll.y; };
  ui.frame(draw);
  const ChartView fitted = out.frame.view;
  const ImVec2 centre(std::floor((out.frame.left + out.frame.right) / 2),
                      std::floor((out.frame.top + out.frame.bottom) / 2));
  ui.mouse_to(centre);
  ui.frames(2, draw);

  // A plain wheel turn backwards over the chart: the page scrolls down, the chart keeps still.
  ImGui::GetIO().MouseWheel = -1;
  ui.frames(2, draw);
  EXPECT_GT(page_scroll(), 0.0f);
  EXPECT_FALSE(out.zoomed);
  EXPECT_EQ(out.frame.view, fitted);

  // Back at the top, with Ctrl held: the chart zooms out and the page keeps still; forty notches
  // later the view is no wider than four fitted spans and still frames the data.
  ImGui::SetScrollY(ImGui::FindWindowByName("Page"), 0);
  ImGui::GetIO().KeyCtrl = true;
  ui.frames(2, draw);
  // The count is meant to overshoot: the spans must then equal the limits exactly, which shows
  // that the view is held there and not merely near.
  for (int i = 0; i < 40; ++i) {
    ImGui::GetIO().MouseWheel = -1;
    ui.frame(draw);
  }
  EXPECT_EQ(page_scroll(), 0.0f);
  EXPECT_TRUE(out.zoomed);
  // Time and price have separate limits, each a multiple of the fitted span on its own axis.
  EXPECT_NEAR(out.frame.view.x.span(), fitted.x.span() * CHART_MAX_TIME_ZOOM_OUT, 1e-6);
  EXPECT_NEAR(out.frame.view.y.span(), fitted.y.span() * CHART_MAX_ZOOM_OUT, 1e-6);
  EXPECT_LE(out.frame.view.x.min, fitted.x.min);
  EXPECT_GE(out.frame.view.x.max, fitted.x.max);
  EXPECT_GE(out.frame.view.y.min, 0) << "no price below zero";
  // Forty notches forwards: a day and a euro at the closest.
  for (int i = 0; i < 80; ++i) {
    ImGui::GetIO().MouseWheel = 1;
    ui.frame(draw);
  }
  // At 0.85 a notch, eighty notches would shrink a span to about two millionths of itself, so
  // ending on the minimum shows the limit at work.
  EXPECT_NEAR(out.frame.view.x.span(), CHART_MIN_DAYS, 1e-6);
  EXPECT_NEAR(out.frame.view.y.span(), CHART_MIN_EUROS, 1e-6);
  ImGui::GetIO().KeyCtrl = false;

  // A long drag cannot take the view away from the data either.
  ui.frames(1, draw);
  ui.mouse_down(true);
  ui.frame(draw);
  for (int i = 0; i < 30; ++i) {
    // The pointer jumps from one side of the centre to the other, 600 points at a time after the
    // first move, while staying 200 below it.
    ui.mouse_to(ImVec2(centre.x + ((i % 2) != 0 ? 300.0f : -300.0f), centre.y + 200));
    ui.frame(draw);
  }
  ui.mouse_down(false);
  ui.frame(draw);
  const double widest_y = fitted.y.span() * CHART_MAX_ZOOM_OUT;
  // The widest allowed price range is centred on the middle of the data, then moved up if it would
  // start below zero. With data from 600 to 1 100 and a factor of 4, it would run from -150 to 1
  // 850, so it becomes 0 to 2 000.
  const double lowest_y = std::max(0.0, fitted.y.min + fitted.y.span() / 2 - widest_y / 2);
  EXPECT_GE(out.frame.view.y.min, lowest_y - 1e-6);
  EXPECT_LE(out.frame.view.y.max, lowest_y + widest_y + 1e-6);
}

// The tick labels the plot drew in the last frame: on the price axis (left of the plot) and
// on the time axis (under it).
struct TickLabels {
  std::vector<std::string> prices;  // top to bottom
  std::vector<std::string> dates;   // left to right
};
// Sorts the last frame's texts into axis labels by where they lie, since the items carry no mark
// of being labels. Each text is paired with its coordinate, so sorting the pairs puts it in
// reading order whatever the order of drawing.
TickLabels tick_labels(const HeadlessUi& ui, const DrawnChart& out) {
  std::vector<std::pair<float, std::string>> prices, dates;
  for (const TracedItem& t : ui.items()) {
    // The margin of 8 lets in labels centred on a tick at the very edge of the plot, which stick
    // out above or below it.
    if (t.max.x <= out.frame.left && t.min.y >= out.frame.top - 8 && t.max.y <= out.frame.bottom + 8) {
      prices.emplace_back(t.min.y, t.text);
    } else if (t.min.y >= out.frame.bottom && t.text.size() == 5 && t.text[2] == '/') {
      // The sentences under the plot lie in the same area; the five-character shape with a slash
      // in third place, as in "15/03", keeps them out.
      dates.emplace_back(t.min.x, t.text);
    }
  }
  std::sort(prices.begin(), prices.end());
  std::sort(dates.begin(), dates.end());
  TickLabels labels;
  for (auto& [at, text] : prices) labels.prices.push_back(std::move(text));
  for (auto& [at, text] : dates) labels.dates.push_back(std::move(text));
  return labels;
}

// A price label back to euros: "1 250" is 1250, "774,4" is 774.4; nothing for another text.
std::optional<double> euros_of(std::string text) {
  std::erase(text, ' ');
  // std::stod reads a dot as the decimal sign in the default C locale.
  std::replace(text.begin(), text.end(), ',', '.');
  // A sign or any letter gives nothing instead of a number, so "-5" is not read as 5 and the
  // caller can report the label itself.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  return std::stod(text);
}

// Dates "%d/%m" read left to right: each after the one before, all within one year.
void expect_dates_in_order(const std::vector<std::string>& dates) {
  // A fatal assertion in a helper leaves only the helper; the calling test goes on, already marked
  // as failed.
  ASSERT_GE(dates.size(), 2u);
  int travelled = 0;
  for (std::size_t i = 1; i < dates.size(); ++i) {
    // Not a true day of the year, but it keeps dates in order by counting each month as 31 days:
    // "15/03" gives 3 * 31 + 15 = 108.
    const auto ordinal = [](const std::string& d) { return std::stoi(d.substr(3, 2)) * 31 + std::stoi(d.substr(0, 2)); };
    // Adding a year of 372 before the remainder carries the step over New Year: from "20/12" (392)
    // to "10/01" (41) is -351 + 372 = 21. A repeated date gives 0 and fails at once; a step
    // backwards wraps to a large one, 367 for five days back, and weighs on the total below.
    const int step = (ordinal(dates[i]) - ordinal(dates[i - 1]) + 12 * 31) % (12 * 31);
    EXPECT_GT(step, 0) << dates[i - 1] << " then " << dates[i];
    travelled += step;
  }
  EXPECT_LT(travelled, 12 * 31) << "the dates of more than a year: " << ::testing::PrintToString(dates);
}

// Prices between 400 € and 1 500 € over four months. Close in, the price ticks carry a decimal
// comma; zoomed fully out, the price axis stops at zero and the dates still read in order.
TEST(PriceHistoryChartTest, TickLabelsReadAsPricesAndDatesAtEveryZoom) {
  const std::int64_t start = kJan1st2026 + 59;  // 1 March 2026
  std::vector<DailyPrice> days;
  // The remainder scatters the prices without randomness, from 400 € up to just under 1 500 €: day
  // 10 gives 40,000 + 91,730 cents, day 20 gives 40,000 + 73,460 because 183,460 passes 110,000.
  for (int d = 0; d <= 120; d += 10) days.push_back(day_at(start + d, 40'000 + (d * 9'173) % 110'000));
  days.push_back(day_at(start + 125, 77'440));
  days.push_back(day_at(start + 126, 77'480));
  const PriceChartModel chart = build_price_chart(std::vector<PriceTrend>{trend_of(OfferCondition::New, days)});
  HeadlessUi ui;
  DrawnChart out;
  const auto draw = in_window([&] { price_history_chart("rtx-3090", chart, &out); });
  ui.frames(2, draw);

  // Two days in, close to two prices 40 cents apart: tenths of a euro, with a comma.
  const ChartPoint close = chart.series[0].points.back();
  // Zooming keeps the point under the pointer in place, so resting on the last reading makes the
  // view close in on it and not on an empty part of the plot.
  ui.mouse_to(vec2(out.frame.to_screen_x(close.x), out.frame.to_screen_y(close.y)));
  ImGui::GetIO().KeyCtrl = true;
  for (int i = 0; i < 60; ++i) {
    ImGui::GetIO().MouseWheel = 1;
    ui.frame(draw);
  }
  // One more frame without a wheel turn, so the labels are read from a view that has come to rest.
  ui.frame(draw);
  TickLabels labels = tick_labels(ui, out);
  // Without a minimum count, the loop below would pass on an axis that drew no labels at all.
  ASSERT_GE(labels.prices.size(), 2u);
  for (const std::string& price : labels.prices) {
    EXPECT_NE(price.find(','), std::string::npos) << price;
    EXPECT_EQ(price.find('.'), std::string::npos) << price;
  }

  // All the way out.
  for (int i = 0; i < 120; ++i) {
    ImGui::GetIO().MouseWheel = -1;
    ui.frame(draw);
  }
  ImGui::GetIO().KeyCtrl = false;
  ui.frame(draw);
  EXPECT_GE(out.frame.view.y.min, 0);
  labels = tick_labels(ui, out);
  ASSERT_GE(labels.prices.size(), 3u);
  // Infinity lets the first label pass whatever its price.
  double previous = std::numeric_limits<double>::infinity();
  for (const std::string& price : labels.prices) {
    // Both the typographic minus sign and the plain hyphen are looked for, since a negative price
    // could be written with either.
    EXPECT_EQ(price.find("−"), std::string::npos) << price;
    EXPECT_EQ(price.find('-'), std::string::npos) << price;
    EXPECT_EQ(price.find('.'), std::string::npos) << price;
    const std::optional<double> read = euros_of(price);
    ASSERT_TRUE(read) << price;
    const double euros = *read;
    EXPECT_GE(euros, 0) << price;
    // Strictly less, so two ticks rounded to the same text fail as well as ticks in the wrong
    // order.
    EXPECT_LT(euros, previous) << "decreasing down the axis";
    previous = euros;
  }
  expect_dates_in_order(labels.dates);
}

TEST(PriceHistoryChartTest, HoveringAPointReadsItOut) {
  const PriceChartModel chart = build_price_chart(three_conditions());
  HeadlessUi ui;
  DrawnChart out;
  const auto draw = in_window([&] { price_history_chart("rtx-3090", chart, &out); });
  ui.frame(draw);
  // The second reading of the Used trend: 25 days after 1 January, 65,000 cents, 2 listings, which
  // are the figures in the expected text.
  const ChartPoint used = chart.series[1].points[1];
  // Two points off on both axes: the read-out has to appear near a marker, not only exactly on it.
  ui.mouse_to(vec2(out.frame.to_screen_x(used.x) + 2, out.frame.to_screen_y(used.y) - 2));
  ui.frames(2, draw);
  EXPECT_TRUE(drawn(ui, "Occasion · 2026-01-26 · 650,00 € · 2 annonce(s)"));

  ui.mouse_to(ImVec2(static_cast<float>(out.frame.right) + 40, 5));
  ui.frames(2, draw);
  EXPECT_FALSE(drawn(ui, "Occasion · 2026-01-26 · 650,00 € · 2 annonce(s)")) << "outside the plot, no read-out";
}

}  // namespace
}  // namespace bw::ui
