#include "ui/price_history_view.h"

#include <imgui_internal.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "records/price.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace bw::ui {

namespace {

constexpr float TICK_POINTS = 11;     // tick labels, legend and axis labels
constexpr float PAD = 6;              // between the plot area and its labels
constexpr double HOVER_RADIUS = 8;    // how near the pointer a point is read out
constexpr double WHEEL_ZOOM = 0.85;   // view span factor per wheel notch forwards

// Vertical space of `height` points between the previous item and the next.
void space(float height) { ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, height - ImGui::GetStyle().ItemSpacing.y))); }

// Doubles kept in the window's storage as two 32-bit halves, so that a zoom into a few hours of
// a date some 20,000 days from 1970 keeps its precision.
double load_double(ImGuiStorage* storage, const char* key, double fallback) {
  const ImGuiID lo = ImGui::GetID(key);
  const ImGuiID hi = lo ^ 0x9e3779b9u;
  if (!storage->GetBool(lo ^ 0x7f4a7c15u, false)) return fallback;
  const auto bits = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(storage->GetInt(hi))) << 32) |
                    static_cast<std::uint32_t>(storage->GetInt(lo));
  return std::bit_cast<double>(bits);
}

void store_double(ImGuiStorage* storage, const char* key, double value) {
  const ImGuiID lo = ImGui::GetID(key);
  const ImGuiID hi = lo ^ 0x9e3779b9u;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  storage->SetInt(lo, static_cast<int>(static_cast<std::uint32_t>(bits)));
  storage->SetInt(hi, static_cast<int>(static_cast<std::uint32_t>(bits >> 32)));
  storage->SetBool(lo ^ 0x7f4a7c15u, true);
}

// A view range the mapping can divide by and the ticks can step through.
bool usable(AxisRange r) {
  return std::isfinite(r.min) && std::isfinite(r.max) && r.span() > 1e-6 && r.span() < 1e12;
}

// How many price ticks a view gets, about.
constexpr int Y_TICKS = 5;

ImVec2 vec(double x, double y) { return ImVec2(static_cast<float>(x), static_cast<float>(y)); }

// Text turned a quarter anticlockwise and centred on `centre`, reading upwards. It is laid out
// level at `level` first, where the clip rectangle keeps every glyph (glyphs are culled before
// they are turned).
void add_vertical_text(ImDrawList* draw, ImVec2 level, ImVec2 centre, ImU32 colour, const char* text) {
  const ImVec2 size = ImGui::CalcTextSize(text);
  const ImVec2 own(level.x + size.x / 2, level.y + size.y / 2);
  const int first = draw->VtxBuffer.Size;
  draw->AddText(level, colour, text);
  for (int i = first; i < draw->VtxBuffer.Size; ++i) {
    ImVec2& p = draw->VtxBuffer[i].pos;
    const ImVec2 d(p.x - own.x, p.y - own.y);
    p = ImVec2(centre.x + d.y, centre.y - d.x);
  }
}

// The legend in the line of the axis label, ending at `right`: a swatch and a name per curve,
// in list order. It lies outside the plot, so that no curve is ever under it. Returns its left
// edge.
float draw_legend(ImDrawList* draw, const PriceChartModel& model, float right, float y) {
  constexpr float swatch = 10, gap = 4, spacing = 12;
  const float line = ImGui::GetTextLineHeight();
  float width = 0;
  for (const ChartSeries& s : model.series) {
    if (s.position >= CHART_MAX_SERIES) continue;
    if (width > 0) width += spacing;
    width += swatch + gap + ImGui::CalcTextSize(s.name.c_str()).x;
  }
  const float left = right - width;
  float x = left;
  for (const ChartSeries& s : model.series) {
    if (s.position >= CHART_MAX_SERIES) continue;
    const ImVec2 sw(x, y + (line - swatch) / 2);
    draw->AddRectFilled(sw, ImVec2(sw.x + swatch, sw.y + swatch), SERIES_COLOURS[s.position]);
    const ImVec2 at(sw.x + swatch + gap, y);
    const float w = ImGui::CalcTextSize(s.name.c_str()).x;
    draw->AddText(at, colour::LIGHT, s.name.c_str());
    // Traced apart from the texts of the same words elsewhere on the page.
    trace_text("##legend/" + s.name, sw, ImVec2(at.x + w, at.y + line));
    x = at.x + w + spacing;
  }
  return left;
}

}  // namespace

void plot_price_series(ImDrawList* draw, const PriceChartModel& model, const ChartFrame& frame) {
  // Reused from frame to frame: the interface thread draws a year of points without allocating.
  static std::vector<ImVec2> screen;
  const ImVec2 clip_min = draw->GetClipRectMin(), clip_max = draw->GetClipRectMax();
  for (const ChartSeries& series : model.series) {
    if (series.points.empty() || series.position >= CHART_MAX_SERIES) continue;
    const ImU32 colour = SERIES_COLOURS[series.position];
    screen.clear();
    for (const ChartPoint& p : series.points) screen.push_back(vec(frame.to_screen_x(p.x), frame.to_screen_y(p.y)));
    if (screen.size() >= 2) draw->AddPolyline(screen.data(), static_cast<int>(screen.size()), colour, 0, 1.5f);
    for (const ImVec2& p : screen) {
      // A marker wholly outside the clip would only add vertices.
      if (p.x < clip_min.x - 4 || p.x > clip_max.x + 4 || p.y < clip_min.y - 4 || p.y > clip_max.y + 4) continue;
      draw->AddCircleFilled(p, 3.0f, colour, 12);
    }
  }
}

namespace {

void draw_plot(std::string_view family_id, const PriceChartModel& model, DrawnChart* drawn) {
  ImGui::PushID("price_chart");
  ImGui::PushID(family_id.data(), family_id.data() + family_id.size());
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID zoom_key = ImGui::GetID("##zoomed");
  bool zoomed = storage->GetBool(zoom_key, false);
  ChartView view = model.fitted;
  if (zoomed) {
    view.x = {load_double(storage, "x_min", view.x.min), load_double(storage, "x_max", view.x.max)};
    view.y = {load_double(storage, "y_min", view.y.min), load_double(storage, "y_max", view.y.max)};
    if (!usable(view.x) || !usable(view.y)) {
      view = model.fitted;
      zoomed = false;
    } else {
      // The data may have moved since the view was kept: it stays within their limits.
      view = bound_view(view, model.fitted);
    }
  }

  ScopedFont tick_font(Face::Proportional, TICK_POINTS);
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 120.0f);
  ImGui::InvisibleButton("##plot", ImVec2(width, CHART_HEIGHT),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  trace_item("##price_chart");
  // The wheel scrolls the page, over the chart too; with Ctrl held it zooms the chart under the
  // pointer instead, and the page keeps still.
  const bool wheel_zooms = ImGui::GetIO().KeyCtrl;
  if (wheel_zooms) ImGui::SetItemUsingMouseWheel();
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const bool released = ImGui::IsItemDeactivated();

  // The margins hold the tick labels of the view as it stood before this frame's input; room
  // for seven characters keeps the plot area still while zooming through ordinary prices, so
  // the point under the pointer stays there.
  float y_tick_width = ImGui::CalcTextSize("0000000").x;
  const double y_step_before = axis_tick_step(view.y, Y_TICKS);
  for (double t : axis_ticks(view.y, Y_TICKS)) {
    y_tick_width = std::max(y_tick_width, ImGui::CalcTextSize(price_tick_label(t, y_step_before).c_str()).x);
  }
  ChartFrame frame;
  frame.left = origin.x + line + PAD + y_tick_width + PAD;
  frame.top = origin.y + PAD;
  frame.right = origin.x + width - 10;
  frame.bottom = origin.y + CHART_HEIGHT - (line + PAD + line + PAD);
  frame.view = view;
  const float plot_w = static_cast<float>(frame.right - frame.left);
  const float plot_h = static_cast<float>(frame.bottom - frame.top);

  const ImGuiIO& io = ImGui::GetIO();
  const bool pointer_in_plot = io.MousePos.x >= frame.left && io.MousePos.x <= frame.right &&
                               io.MousePos.y >= frame.top && io.MousePos.y <= frame.bottom;
  ChartView next = view;
  if (hovered && pointer_in_plot && wheel_zooms && io.MouseWheel != 0) {
    // Zoomed about the pointer, so far as the limits allow on each axis.
    const double factor = std::pow(WHEEL_ZOOM, static_cast<double>(io.MouseWheel));
    next.x = zoom_range(view.x, frame.to_plot_x(io.MousePos.x),
                        bounded_zoom_factor(view.x, factor, model.fitted.x, CHART_TIME_LIMITS));
    next.y = zoom_range(view.y, frame.to_plot_y(io.MousePos.y),
                        bounded_zoom_factor(view.y, factor, model.fitted.y, CHART_PRICE_LIMITS));
  }
  if (active && io.MouseDown[0] && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) && plot_w > 0 && plot_h > 0) {
    next.x = pan_range(view.x, -io.MouseDelta.x / plot_w * view.x.span());
    next.y = pan_range(view.y, io.MouseDelta.y / plot_h * view.y.span());
  }
  if (released && io.MouseReleased[1]) {
    const ImVec2 from = io.MouseClickedPos[1];
    if (auto x = box_range(frame.to_plot_x(from.x), frame.to_plot_x(io.MousePos.x), view.x)) next.x = *x;
    if (auto y = box_range(frame.to_plot_y(from.y), frame.to_plot_y(io.MousePos.y), view.y)) next.y = *y;
  }
  if (!(next == view)) next = bound_view(next, model.fitted);
  if (!(next == view) && usable(next.x) && usable(next.y)) {
    view = next;
    zoomed = true;
  }
  if (hovered && pointer_in_plot && ImGui::IsMouseDoubleClicked(0)) {
    view = model.fitted;
    zoomed = false;
  }
  storage->SetBool(zoom_key, zoomed);
  if (zoomed) {
    store_double(storage, "x_min", view.x.min);
    store_double(storage, "x_max", view.x.max);
    store_double(storage, "y_min", view.y.min);
    store_double(storage, "y_max", view.y.max);
  }
  frame.view = view;

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 plot_min = vec(frame.left, frame.top), plot_max = vec(frame.right, frame.bottom);
  draw->AddRectFilled(plot_min, plot_max, colour::EXTREME);

  // Grid and ticks.
  const int x_target = std::max(2, static_cast<int>(plot_w / 90));
  for (double t : axis_ticks(view.x, x_target, 1.0)) {
    const float sx = static_cast<float>(frame.to_screen_x(t));
    draw->AddLine(ImVec2(sx, plot_min.y), ImVec2(sx, plot_max.y), colour::FAINT);
    const std::string text = day_axis_label(t);
    const float w = ImGui::CalcTextSize(text.c_str()).x;
    const ImVec2 at(sx - w / 2, plot_max.y + PAD / 2);
    draw->AddText(at, colour::GREY, text.c_str());
    trace_text(text, at, ImVec2(at.x + w, at.y + line));
  }
  const double y_step = axis_tick_step(view.y, Y_TICKS);
  for (double t : axis_ticks(view.y, Y_TICKS)) {
    const float sy = static_cast<float>(frame.to_screen_y(t));
    draw->AddLine(ImVec2(plot_min.x, sy), ImVec2(plot_max.x, sy), colour::FAINT);
    const std::string text = price_tick_label(t, y_step);
    const float w = ImGui::CalcTextSize(text.c_str()).x;
    const ImVec2 at(plot_min.x - PAD - w, sy - line / 2);
    draw->AddText(at, colour::GREY, text.c_str());
    trace_text(text, at, ImVec2(at.x + w, at.y + line));
  }
  draw->AddRect(plot_min, plot_max, colour::PANEL_OUTLINE);

  // The legend at the right end of the axis label's line, the label centred under the plot
  // unless the legend needs that room.
  const float label_y = plot_max.y + PAD / 2 + line + PAD / 2;
  const float legend_left = draw_legend(draw, model, plot_max.x, label_y);
  const std::string x_label(CHART_X_LABEL), y_label(CHART_Y_LABEL);
  const float x_label_w = ImGui::CalcTextSize(x_label.c_str()).x;
  const float x_label_x = std::max(plot_min.x, std::min((plot_min.x + plot_max.x - x_label_w) / 2,
                                                       legend_left - 2 * PAD - x_label_w));
  draw->AddText(ImVec2(x_label_x, label_y), colour::LIGHT, x_label.c_str());
  add_vertical_text(draw, plot_min, ImVec2(origin.x + line / 2 + 1, (plot_min.y + plot_max.y) / 2), colour::LIGHT,
                    y_label.c_str());

  // Curves, the hovered point and the zoom box, inside the plot area only.
  draw->PushClipRect(plot_min, plot_max, true);
  plot_price_series(draw, model, frame);
  std::optional<ChartHit> hit;
  if (hovered && pointer_in_plot && !active) hit = nearest_point(model, frame, io.MousePos.x, io.MousePos.y, HOVER_RADIUS);
  if (hit) {
    const ChartPoint& p = model.series[hit->series].points[hit->point];
    draw->AddCircle(vec(frame.to_screen_x(p.x), frame.to_screen_y(p.y)), 5.5f, colour::LIGHT, 16, 1.5f);
  }
  if (active && io.MouseDown[1]) {
    const ImVec2 from = io.MouseClickedPos[1];
    const ImVec2 a(std::min(from.x, io.MousePos.x), std::min(from.y, io.MousePos.y));
    const ImVec2 b(std::max(from.x, io.MousePos.x), std::max(from.y, io.MousePos.y));
    draw->AddRectFilled(a, b, IM_COL32(225, 193, 127, 40));
    draw->AddRect(a, b, colour::SAND);
  }
  draw->PopClipRect();

  if (hit) {
    ImGui::BeginTooltip();
    label(point_readout(model.series[hit->series], hit->point));
    ImGui::EndTooltip();
  }
  if (drawn != nullptr) *drawn = DrawnChart{frame, zoomed};
  ImGui::PopID();
  ImGui::PopID();
}

// A collapsing section traced under its title, so that tests can find and open it.
bool section(const char* title, ImGuiTreeNodeFlags flags) {
  const bool open = ImGui::CollapsingHeader(title, flags);
  trace_item(title);
  return open;
}

}  // namespace

void price_history_chart(std::string_view family_id, const PriceChartModel& model, DrawnChart* drawn) {
  for (const std::string& line : model.trend_lines) label(line);
  if (!model.has_points) {
    label(CHART_EMPTY_TEXT);
    return;
  }
  draw_plot(family_id, model, drawn);
  TextLook note = look(TextStyle::Small, colour::GREY);
  note.wrap = true;
  label(model.scope_note, note);
  for (const std::string& reading : model.last_readings) label(reading);
}

void local_band_lines(std::span<const PriceBand> bands) {
  const TextLook small_orange = look(TextStyle::Small, colour::ORANGE);
  const TextLook small_grey = look(TextStyle::Small, colour::GREY);
  for (const BandLine& line : band_lines(bands)) {
    if (!line.has_figures) {
      label(line.text, small_grey);
      continue;
    }
    label(line.text);
    if (line.outside) label(*line.outside, small_orange);
  }
  label(BAND_FOOTNOTE, small_grey);
}

void aggregated_history_section(std::span<const LowestPrice> points) {
  label(HISTORY_CAPTION, look(TextStyle::Small, colour::GREY));
  const TextLook date_look = look(TextStyle::Monospace);
  const TextLook price_look = look(TextStyle::Body, colour::SAND);
  for (const HistoryRow& row : history_rows(points)) {
    label(row.observed_at, date_look);
    ImGui::SameLine();
    label(row.price, price_look);
  }
}

void collection_notes_list(std::span<const std::string> notes) {
  const TextLook note_look{Face::Proportional, 12, colour::GREY, false};
  for (const std::string& note : notes) label(note, note_look);
}

void price_history_sections(const PriceHistoryData& data, DrawnChart* drawn) {
  static const PriceChartModel no_trend;
  space(8);
  if (section(SECTION_CHART, ImGuiTreeNodeFlags_DefaultOpen)) {
    price_history_chart(data.family_id, data.chart != nullptr ? *data.chart : no_trend, drawn);
  }
  if (!data.bands.empty() && section(SECTION_BANDS, 0)) local_band_lines(data.bands);
  if (section(SECTION_HISTORY, 0)) aggregated_history_section(data.price_points);
  if (!data.source_results.empty() && section(SECTION_NOTES, 0)) collection_notes_list(data.source_results);
}

void price_history_sections(const GuiApp& app, DrawnChart* drawn) {
  price_history_sections(PriceHistoryData{app.selected_family, &app.price_chart, app.bands, app.lowest_prices,
                                          app.source_results},
                         drawn);
}

}  // namespace bw::ui
