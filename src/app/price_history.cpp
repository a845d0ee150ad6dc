#include "app/price_history.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/time.h"
#include "records/price.h"

namespace bw {

std::vector<BandLine> band_lines(std::span<const PriceBand> bands) {
  std::vector<BandLine> lines;
  lines.reserve(bands.size());
  for (const PriceBand& band : bands) {
    BandLine line;
    const std::string_view condition = condition_label(band.condition);
    if (band.median_cents && band.band_low_cents && band.band_high_cents) {
      line.has_figures = true;
      line.text = std::string(condition) + " : médiane " + format_eur(*band.median_cents) + " · bande " +
                  format_eur(*band.band_low_cents) + " à " + format_eur(*band.band_high_cents) + " · " +
                  std::to_string(band.sample) + " annonce(s)";
      if (!band.below_band.empty() || !band.above_band.empty()) {
        line.outside = "Hors bande : " + std::to_string(band.below_band.size()) + " sous, " +
                       std::to_string(band.above_band.size()) + " au-dessus — à vérifier.";
      }
    } else {
      line.text = std::string(condition) + " : " + band.scope;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<HistoryRow> history_rows(std::span<const LowestPrice> points) {
  const std::size_t count = std::min(points.size(), HISTORY_ROWS);
  std::vector<HistoryRow> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const LowestPrice& p = points[points.size() - 1 - i];
    rows.push_back({p.observed_at, format_eur(p.price_cents)});
  }
  return rows;
}

std::string trend_line_text(const PriceTrend& trend) {
  std::string text = std::string(condition_label(trend.condition)) + " : " + trend.direction;
  // A percentage that is not a number says nothing; it is left out like an absent one.
  if (trend.change_percent && std::isfinite(*trend.change_percent)) {
    // A negative zero would read "-0.0".
    const double change = *trend.change_percent == 0 ? 0.0 : *trend.change_percent;
    char buf[64];
    std::snprintf(buf, sizeof buf, " (%+.1f %%)", change);
    text += buf;
  }
  return text;
}

AxisRange padded_range(double lo, double hi, double single_half_span) {
  if (!(hi > lo)) return {lo - single_half_span, lo + single_half_span};
  const double margin = (hi - lo) * 0.05;
  return {lo - margin, hi + margin};
}

namespace {

// Extends [lo, hi] over the points' coordinates.
void extend(std::span<const ChartPoint> points, double& x_lo, double& x_hi, double& y_lo, double& y_hi) {
  for (const ChartPoint& p : points) {
    x_lo = std::min(x_lo, p.x);
    x_hi = std::max(x_hi, p.x);
    y_lo = std::min(y_lo, p.y);
    y_hi = std::max(y_hi, p.y);
  }
}

ChartPoint point_of(const DailyPrice& day) {
  return {static_cast<double>(day.timestamp) / SECONDS_PER_DAY, static_cast<double>(day.median_cents) / 100.0};
}

}  // namespace

PriceChartModel build_price_chart(std::span<const PriceTrend> trends) {
  PriceChartModel model;
  model.trend_lines.reserve(trends.size());
  for (const PriceTrend& trend : trends) model.trend_lines.push_back(trend_line_text(trend));
  if (!trends.empty()) model.scope_note = trends.front().scope;

  double x_lo = std::numeric_limits<double>::infinity(), x_hi = -x_lo, y_lo = x_lo, y_hi = -x_lo;
  for (std::size_t i = 0; i < trends.size(); ++i) {
    const PriceTrend& trend = trends[i];
    if (trend.days.empty()) continue;
    model.has_points = true;
    const DailyPrice& last = trend.days.back();
    model.last_readings.push_back(std::string(condition_label(trend.condition)) + " : dernier relevé " + last.date +
                                  ", " + std::to_string(last.listings) + " annonce(s)");
    if (i >= CHART_MAX_SERIES) continue;
    ChartSeries series;
    series.position = i;
    series.name = std::string(condition_label(trend.condition));
    series.days = trend.days;
    series.points.reserve(trend.days.size());
    for (const DailyPrice& day : trend.days) series.points.push_back(point_of(day));
    extend(series.points, x_lo, x_hi, y_lo, y_hi);
    model.series.push_back(std::move(series));
  }
  if (!model.has_points) return model;
  if (model.series.empty()) {
    // Only trends beyond the curves have days: the axes still span their period.
    for (const PriceTrend& trend : trends) {
      for (const DailyPrice& day : trend.days) {
        const ChartPoint p = point_of(day);
        extend(std::span(&p, 1), x_lo, x_hi, y_lo, y_hi);
      }
    }
  }
  model.fitted.x = padded_range(x_lo, x_hi, 1.0);
  model.fitted.y = padded_range(y_lo, y_hi, std::max(1.0, std::fabs(y_lo) * 0.05));
  // The margin under the lowest price stops at zero: no axis shows a price below it.
  if (y_lo >= 0 && model.fitted.y.min < 0) model.fitted.y.min = 0;
  // Prices a few cents apart still show at least a euro, the narrowest a zoom may go.
  model.fitted = bound_view(model.fitted, model.fitted);
  return model;
}

double axis_tick_step(AxisRange range, int target, double min_step) {
  const double span = range.span();
  if (!std::isfinite(range.min) || !std::isfinite(range.max) || !(span > 0) || target < 1) return 0;
  const double raw = std::max(span / target, min_step);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double step = magnitude * 10;
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (magnitude * m >= raw * (1 - 1e-9)) {
      step = magnitude * m;
      break;
    }
  }
  return step > 0 && std::isfinite(step) ? step : 0;
}

std::vector<double> axis_ticks(AxisRange range, int target, double min_step) {
  std::vector<double> ticks;
  const double step = axis_tick_step(range, target, min_step);
  if (step == 0) return ticks;
  const double first = std::ceil(range.min / step);
  const double last = std::floor(range.max / step);
  // The step is at least span / target, so this stays near target; the cap guards rounding.
  for (double k = first; k <= last && ticks.size() < static_cast<std::size_t>(target) * 2 + 2; ++k) {
    ticks.push_back(k * step);
  }
  return ticks;
}

std::string price_tick_label(double euros, double step) {
  if (std::isnan(euros)) return {};
  // Decimals enough to tell two ticks apart: a tenth for steps under a euro, a hundredth under
  // a tenth (a view is never narrower than a euro, so two are the most it needs).
  const int decimals = step >= 1 - 1e-9 ? 0 : step >= 0.1 - 1e-12 ? 1 : 2;
  const double unit = decimals == 0 ? 1 : decimals == 1 ? 10 : 100;
  // Views stay within a few spans of stored prices; the clamp only keeps the cast defined.
  const double scaled = std::min(std::round(std::fabs(euros) * unit), 9e15);
  const auto units = static_cast<std::int64_t>(scaled);
  const std::int64_t whole = units / static_cast<std::int64_t>(unit);
  const std::int64_t fraction = units % static_cast<std::int64_t>(unit);
  const std::string digits = std::to_string(whole);
  std::string out;
  if (euros < 0 && units != 0) out += "\u2212";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  if (decimals > 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ",%0*lld", decimals, static_cast<long long>(fraction));
    out += buf;
  }
  return out;
}

std::string day_axis_label(double days) {
  // The widest years a calendar date type of the language holds.
  constexpr std::int64_t kYearLimit = 32767;
  const std::int64_t seconds = saturating_truncate(days * SECONDS_PER_DAY);
  std::int64_t day = seconds / 86'400;
  if (seconds % 86'400 < 0) --day;  // the second before midnight belongs to the day before
  std::int64_t year = 0;
  unsigned month = 0, mday = 0;
  timeutil::civil_from_days(day, year, month, mday);
  if (year < -kYearLimit || year > kYearLimit) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u", mday, month);
  return buf;
}

AxisRange zoom_range(AxisRange range, double anchor, double factor) {
  return {anchor + (range.min - anchor) * factor, anchor + (range.max - anchor) * factor};
}

AxisRange pan_range(AxisRange range, double delta) { return {range.min + delta, range.max + delta}; }

std::optional<AxisRange> box_range(double a, double b, AxisRange current) {
  const double lo = std::min(a, b), hi = std::max(a, b);
  // A box under a thousandth of the view is a click, not a zoom.
  if (!(hi - lo > current.span() * 1e-3)) return std::nullopt;
  return AxisRange{lo, hi};
}

namespace {

// The widest span an axis fitted to `fitted` may show.
double widest_span(AxisRange fitted, const AxisLimits& limits) {
  return std::max(fitted.span() * limits.max_zoom_out, limits.min_span);
}

}  // namespace

double bounded_zoom_factor(AxisRange range, double factor, AxisRange fitted, const AxisLimits& limits) {
  const double span = range.span();
  if (!(span > 0) || !std::isfinite(span) || !std::isfinite(factor) || !(factor > 0)) return 1;
  return std::clamp(factor, limits.min_span / span, widest_span(fitted, limits) / span);
}

AxisRange bound_range(AxisRange range, AxisRange fitted, const AxisLimits& limits) {
  if (!std::isfinite(range.min) || !std::isfinite(range.max) || !(range.max > range.min)) return fitted;
  const double widest = widest_span(fitted, limits);
  const double span = range.span();
  if (span < limits.min_span || span > widest) {
    const double middle = range.min + span / 2;
    const double bounded = std::clamp(span, limits.min_span, widest);
    range = {middle - bounded / 2, middle + bounded / 2};
  }
  // The widest view centred on the data, raised above the floor (data below it keep theirs).
  const double centre = fitted.min + fitted.span() / 2;
  const double lowest = std::max(centre - widest / 2, std::min(limits.floor, fitted.min));
  const double highest = lowest + widest;
  if (range.min < lowest) range = {lowest, lowest + range.span()};
  if (range.max > highest) range = {highest - range.span(), highest};
  return range;
}

ChartView bound_view(const ChartView& view, const ChartView& fitted) {
  return {bound_range(view.x, fitted.x, CHART_TIME_LIMITS), bound_range(view.y, fitted.y, CHART_PRICE_LIMITS)};
}

double ChartFrame::to_screen_x(double x) const {
  return left + (x - view.x.min) / view.x.span() * (right - left);
}
double ChartFrame::to_screen_y(double y) const {
  return bottom - (y - view.y.min) / view.y.span() * (bottom - top);
}
double ChartFrame::to_plot_x(double sx) const {
  return view.x.min + (sx - left) / (right - left) * view.x.span();
}
double ChartFrame::to_plot_y(double sy) const {
  return view.y.min + (bottom - sy) / (bottom - top) * view.y.span();
}

std::optional<ChartHit> nearest_point(const PriceChartModel& model, const ChartFrame& frame, double sx, double sy,
                                      double radius) {
  std::optional<ChartHit> hit;
  double best = radius * radius;
  for (std::size_t s = 0; s < model.series.size(); ++s) {
    const std::vector<ChartPoint>& points = model.series[s].points;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double dx = frame.to_screen_x(points[i].x) - sx;
      const double dy = frame.to_screen_y(points[i].y) - sy;
      const double d = dx * dx + dy * dy;
      if (d <= best) {
        best = d;
        hit = ChartHit{s, i};
      }
    }
  }
  return hit;
}

std::string point_readout(const ChartSeries& series, std::size_t point) {
  const DailyPrice& day = series.days.at(point);
  return series.name + " · " + day.date + " · " + format_eur(day.median_cents) + " · " + std::to_string(day.listings) +
         " annonce(s)";
}

}  // namespace bw
