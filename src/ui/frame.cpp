#include "ui/frame.h"

#include <cmath>

#include "app/bars.h"
#include "ui/widgets.h"

namespace bw::ui {

float screen_width() { return screen_max().x - screen_min().x; }

bool is_compact(float width) { return width < COMPACT_BELOW; }

float family_panel_width(bool compact) { return compact ? 175.0f : 210.0f; }

bool shows_project_panel(float width) { return width >= PROJECT_PANEL_FROM; }

void header_bar(PanelLayout& layout, bool compact, AppTab& tab) {
  layout.begin_top("##header", HEADER_HEIGHT, false, HEADER_FRAME);
  if (const auto clicked = header_and_tabs(compact, static_cast<std::uint8_t>(tab), BW_VERSION)) {
    tab = static_cast<AppTab>(*clicked);
  }
  layout.end();
}

void central_panel(PanelLayout& layout, const std::optional<std::string>& notice,
                   const std::vector<std::string>& source_results, bool tab_enabled,
                   const std::function<void()>& tab_view) {
  // The panel's own window is the scroll area: one fixed id, so its scroll position outlives a
  // change of tab.
  layout.begin_central("##central", CENTRAL_FRAME);
  if (notice) {
    label(*notice, {Face::Proportional, size_of(TextStyle::Body), colour::SAND, true});
    if (!source_results.empty()) {
      const bool open = ImGui::CollapsingHeader("Résultats des sources");
      trace_item("Résultats des sources");
      if (open) {
        for (std::string_view note : distinct_notes(source_results)) {
          label(note, {Face::Proportional, size_of(TextStyle::Body), 0, true});
        }
      }
    }
    ImGui::Separator();
  }
  // A composition waiting for a job greys the whole tab view; the lines above stay usable.
  ImGui::BeginDisabled(!tab_enabled);
  ImGui::BeginGroup();
  if (tab_view) tab_view();
  ImGui::EndGroup();
  ImGui::EndDisabled();
  layout.end();
}

void tab_title_view(AppTab tab) { label(tab_label(tab), look(TextStyle::Heading)); }

}  // namespace bw::ui
