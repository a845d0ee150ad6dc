// The frame's fixed layout: the bars stacked under the top edge, the side panels of the Marché
// tab, the central panel, where each sits, how it is framed, and the rules that choose them from
// the screen width. The contents come from the views; this file only places them.
//
// Interface thread only, inside a frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/gui_app.h"
#include "ui/panels.h"
#include "ui/style.h"

namespace bw::ui {

inline constexpr float HEADER_HEIGHT = 56;
inline constexpr float STATUS_MIN_HEIGHT = 20;
inline constexpr float ACTIVITY_MIN_HEIGHT = 36;
inline constexpr float ALERT_HEIGHT = 26;
inline constexpr float PROJECT_PANEL_WIDTH = 235;
// Below this width the layout is compact; from this width on the project panel fits.
inline constexpr float COMPACT_BELOW = 1000;
inline constexpr float PROJECT_PANEL_FROM = 1150;

inline const PanelFrame HEADER_FRAME{ImVec2(14, 8), colour::SLATE, 1.0f, colour::PINE};
inline const PanelFrame STATUS_FRAME{ImVec2(14, 3), colour::SLATE};
inline const PanelFrame ACTIVITY_FRAME{ImVec2(16, 5), colour::NIGHT_BLUE};
inline const PanelFrame ALERT_FRAME{ImVec2(16, 4), colour::AMBER_BROWN};
inline const PanelFrame SIDE_FRAME{ImVec2(12, 12), colour::SLATE, 1.0f, colour::PANEL_OUTLINE};
inline const PanelFrame CENTRAL_FRAME{ImVec2(16, 16), colour::BACKGROUND};

// The screen's width in points, its edges each rounded to 1/32 point first.
float screen_width();
// Compact below 1000 points; a width that is not a number is not compact.
bool is_compact(float width);
// The family panel: 210 points wide, 175 in the compact layout.
float family_panel_width(bool compact);
// The project panel is shown from 1150 points on (a width that is not a number shows none).
bool shows_project_panel(float width);

// The header bar: the logo, the product name unless compact, the tabs and the version. A click
// on another tab's label sets `tab`.
void header_bar(PanelLayout& layout, bool compact, AppTab& tab);

// The central panel: the notice line in sand when `notice` is present, then (with it only)
// "Résultats des sources" listing each distinct note once, and a separator; then the tab view,
// drawn disabled while `tab_enabled` is false. The panel scrolls vertically as one area.
void central_panel(PanelLayout& layout, const std::optional<std::string>& notice,
                   const std::vector<std::string>& source_results, bool tab_enabled,
                   const std::function<void()>& tab_view);

// A tab whose view is not written yet: its title as a heading.
void tab_title_view(AppTab tab);

}  // namespace bw::ui
