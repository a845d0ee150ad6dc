// What the Marché tab shows of a family's past prices, decided without a display: the local
// band per condition, the newest lowest prices of the aggregated history, and the price chart
// (trend lines, the daily-median series, fitted axes, ticks, zoom and the last readings).
//
// The views in src/ui/price_history_view.h only draw these values. The chart model is built
// once from the reloaded trends and kept; per frame the view only maps the kept points through
// the current view range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market/statistics.h"

namespace bw {

// --- Local band --------------------------------------------------------------------------------

inline constexpr std::string_view BAND_FOOTNOTE =
    "Indicateur local sur les annonces admissibles. Un prix hors bande n'est pas une preuve d'arnaque.";

// One band as the section shows it: the figures line (plain) with its optional outside-band
// warning (small, orange), or, without a median and bounds, the condition and the band's note
// (small, grey).
struct BandLine {
  bool has_figures = false;
  std::string text;
  std::optional<std::string> outside;  // "Hors bande : …", only with figures
};

// The lines of the bands, in list order.
std::vector<BandLine> band_lines(std::span<const PriceBand> bands);

// --- Aggregated history ------------------------------------------------------------------------

inline constexpr std::string_view HISTORY_CAPTION = "Minimum par date, toutes sources. Pas des ventes conclues.";
// How many of the newest price points the history lists.
inline constexpr std::size_t HISTORY_ROWS = 30;

struct HistoryRow {
  std::string observed_at;  // as stored
  std::string price;        // format_eur of the lowest price
  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

// The newest HISTORY_ROWS points of an oldest-first series, newest first; only those are
// formatted, however long the series.
std::vector<HistoryRow> history_rows(std::span<const LowestPrice> points);

// --- Price chart -------------------------------------------------------------------------------

inline constexpr std::string_view CHART_EMPTY_TEXT =
    "Pas encore de relevés. Aucune courbe ni hausse historique inventée.";
inline constexpr std::string_view CHART_X_LABEL = "Date du relevé";
inline constexpr std::string_view CHART_Y_LABEL = "EUR hors port";
// Only the first trends of the list get a curve, one colour per position.
inline constexpr std::size_t CHART_MAX_SERIES = 3;

inline constexpr double SECONDS_PER_DAY = 86'400.0;

struct ChartPoint {
  double x = 0;  // days since 1970-01-01
  double y = 0;  // euros
  friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

// The curve of one trend: `position` is its place in the trend list, which picks its colour.
struct ChartSeries {
  std::size_t position = 0;
  std::string name;  // the condition label, for the legend
  std::vector<ChartPoint> points;  // one per day, oldest first
  std::vector<DailyPrice> days;    // the day behind each point, for the read-out
};

struct AxisRange {
  double min = 0;
  double max = 1;
  double span() const { return max - min; }
  friend bool operator==(const AxisRange&, const AxisRange&) = default;
};

struct ChartView {
  AxisRange x;
  AxisRange y;
  friend bool operator==(const ChartView&, const ChartView&) = default;
};

struct PriceChartModel {
  std::vector<std::string> trend_lines;  // one per trend, in list order
  bool has_points = false;               // false: the empty text instead of a plot
  std::vector<ChartSeries> series;       // the trends among the first three that have days
  ChartView fitted;                      // bounds of the drawn points, padded
  std::string scope_note;                // scope of the first trend (empty without trends)
  std::vector<std::string> last_readings;  // one per trend with days, in list order
};

// "{condition} : {direction}" and, with a change, " (+4.2 %)".
std::string trend_line_text(const PriceTrend& trend);

// Everything the chart shows of the trends.
PriceChartModel build_price_chart(std::span<const PriceTrend> trends);

// The range [lo, hi] with a margin of 5 % of its span on each side; a single value (lo == hi)
// gets `single_half_span` on each side instead, so that no axis is ever empty.
AxisRange padded_range(double lo, double hi, double single_half_span);

// Tick values inside `range` at a step of 1, 2 or 5 times a power of ten (never under
// `min_step`), about `target` of them; empty for a range that is not finite or not increasing.
std::vector<double> axis_ticks(AxisRange range, int target, double min_step = 0);
// The step between the ticks axis_ticks gives for the same arguments; 0 when it gives none.
double axis_tick_step(AxisRange range, int target, double min_step = 0);

// A price tick in euros written as the window writes amounts: whole euros grouped by three
// digits with spaces, a decimal comma and as many decimals as `step` needs (none for a step of
// a euro or more, at most two), a minus sign (U+2212) below zero; such as "1 250" or "774,4".
// Empty for a value that is not a number.
std::string price_tick_label(double euros, double step);

// The x tick text: the UTC date of `days` × 86,400 seconds (truncated toward zero, clamped to
// 64 bits, not-a-number as 0) as "%d/%m"; empty beyond the years ±32767.
std::string day_axis_label(double days);

// Zoom by `factor` (> 1 zooms out) around `anchor`, which keeps its place on screen.
AxisRange zoom_range(AxisRange range, double anchor, double factor);
// Moves the range by `delta` plot units.
AxisRange pan_range(AxisRange range, double delta);
// The range between two values in either order; nothing when they are too close to zoom into.
std::optional<AxisRange> box_range(double a, double b, AxisRange current);

// How far the view of one axis may go from its data.
struct AxisLimits {
  double min_span;      // the narrowest view
  double max_zoom_out;  // the widest view, in spans of the fitted range
  double floor;         // the lowest value a view shows, unless the data go lower
};

// Time: a day at the closest, and at the widest the data's own span and a margin, so that the
// "%d/%m" dates of the ticks stay within the months the data cover and read in order.
inline constexpr double CHART_MIN_DAYS = 1;
inline constexpr double CHART_MAX_TIME_ZOOM_OUT = 1.5;
inline constexpr AxisLimits CHART_TIME_LIMITS{CHART_MIN_DAYS, CHART_MAX_TIME_ZOOM_OUT,
                                              -std::numeric_limits<double>::infinity()};
// Prices: a euro at the closest, four fitted spans at the widest, never below zero.
inline constexpr double CHART_MIN_EUROS = 1;
inline constexpr double CHART_MAX_ZOOM_OUT = 4;
inline constexpr AxisLimits CHART_PRICE_LIMITS{CHART_MIN_EUROS, CHART_MAX_ZOOM_OUT, 0};

// A zoom `factor` of `range` (> 1 zooms out) limited so that the zoomed span stays between
// the narrowest and the widest view `limits` allow around `fitted`.
double bounded_zoom_factor(AxisRange range, double factor, AxisRange fitted, const AxisLimits& limits);
// `range` within the limits of an axis fitted to `fitted`: its span between the narrowest and
// the widest view (resized about its middle when outside), and the range itself inside the
// widest view centred on the data, raised above the floor (moved back when outside). A range
// that is not finite and increasing gives `fitted`.
AxisRange bound_range(AxisRange range, AxisRange fitted, const AxisLimits& limits);
// Both axes of `view` within the limits of `fitted`: time on x, prices on y.
ChartView bound_view(const ChartView& view, const ChartView& fitted);

// The mapping between plot units and the screen rectangle of the plot area (y grows upwards).
struct ChartFrame {
  double left = 0, top = 0, right = 1, bottom = 1;
  ChartView view;
  double to_screen_x(double x) const;
  double to_screen_y(double y) const;
  double to_plot_x(double sx) const;
  double to_plot_y(double sy) const;
};

// The point of any series nearest the screen position, within `radius` pixels.
struct ChartHit {
  std::size_t series = 0;  // index into PriceChartModel::series
  std::size_t point = 0;
};
std::optional<ChartHit> nearest_point(const PriceChartModel& model, const ChartFrame& frame, double sx, double sy,
                                      double radius);

// The hover read-out of one point: "Neuf · 2026-03-07 · 1 234,56 € · 3 annonce(s)".
std::string point_readout(const ChartSeries& series, std::size_t point);

}  // namespace bw
