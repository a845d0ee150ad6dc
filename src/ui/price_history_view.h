// The price history blocks at the bottom of the Marché tab: the chart of the daily medians per
// condition, the local band lines, the aggregated history and the collection notes.
//
// Each function draws into the current ImGui window for this frame, from the values the last
// reload produced (see app/price_history.h), and keeps nothing of its own: the sections' open
// state and each family's zoom live in the toolkit's per-window storage. Interface thread only.
#pragma once

#include <imgui.h>

#include <span>
#include <string>
#include <string_view>

#include "app/gui_app.h"
#include "app/price_history.h"

namespace bw::ui {

// The curve colours, by position in the trend list (not by condition), told apart at a glance:
// mint, sand and lilac.
inline constexpr ImU32 SERIES_COLOURS[CHART_MAX_SERIES] = {
    IM_COL32(141, 220, 187, 255),
    IM_COL32(225, 193, 127, 255),
    IM_COL32(183, 148, 246, 255),
};
// The whole plot's height, axes and labels included.
inline constexpr float CHART_HEIGHT = 185;

// What the plot drew in the last frame, for tests and the probe program.
struct DrawnChart {
  ChartFrame frame;  // the plot area on screen and the view range shown
  bool zoomed = false;  // the view is the user's, not the fitted one
};

// Body of "Courbes et tendances par état": the trend lines, then the plot (or the sentence that
// there is no reading), the scope note and the last reading per condition. The plot keeps a
// zoom and position per `family_id`, within the limits of bound_view; Ctrl + wheel zooms around
// the pointer (the plain wheel scrolls the page), a left drag moves, a right drag zooms into
// its box, a double click goes back to the fitted bounds.
void price_history_chart(std::string_view family_id, const PriceChartModel& model, DrawnChart* drawn = nullptr);

// Adds the curves of `model` to the draw list, clipped to the frame: for each series a line of
// width 1.5 and a filled circle of radius 3 on each point, in its position's colour.
void plot_price_series(ImDrawList* draw, const PriceChartModel& model, const ChartFrame& frame);

// Body of "Bande de prix locale (neuf / occasion / reconditionné)".
void local_band_lines(std::span<const PriceBand> bands);
// Body of "Ancien historique agrégé": its caption and the 30 newest points, newest first.
void aggregated_history_section(std::span<const LowestPrice> points);
// Body of "Notes de collecte": every note, in order, repeats included.
void collection_notes_list(std::span<const std::string> notes);

// What the history sections show of the selected family.
struct PriceHistoryData {
  std::string_view family_id;
  const PriceChartModel* chart = nullptr;  // built from the reloaded trends; null: no trend
  std::span<const PriceBand> bands;
  std::span<const LowestPrice> price_points;
  std::span<const std::string> source_results;
};

// The Marché tab's closing blocks, top to bottom: space, then "Courbes et tendances par état"
// (open when first shown), "Bande de prix locale (neuf / occasion / reconditionné)" when there
// are bands, "Ancien historique agrégé" always, "Notes de collecte" when there are notes; all
// but the first closed when first shown.
void price_history_sections(const PriceHistoryData& data, DrawnChart* drawn = nullptr);

// The same blocks for the window state: the selected family, the chart built by the last
// reload, its bands, lowest prices and collection notes.
void price_history_sections(const GuiApp& app, DrawnChart* drawn = nullptr);

// The section titles.
inline constexpr const char* SECTION_CHART = "Courbes et tendances par état";
inline constexpr const char* SECTION_BANDS = "Bande de prix locale (neuf / occasion / reconditionné)";
inline constexpr const char* SECTION_HISTORY = "Ancien historique agrégé";
inline constexpr const char* SECTION_NOTES = "Notes de collecte";

}  // namespace bw::ui
