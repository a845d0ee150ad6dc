// The side panels of the Marché tab: on the left the families to follow, with their lowest
// delivered price; on the right the edited tower kept in sight. Interface thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui_app.h"

namespace bw::ui {

// The left panel's contents; a family clicked is applied after the list is drawn.
void family_filter_panel(GuiApp& app);
// The family list for the lowered filter; a click sets `chosen` to the family's id.
void family_list(std::string_view lowered_filter, std::string_view selected_family, const FamilyPrices& prices,
                 std::optional<std::string>& chosen);

// The right panel's contents.
void project_side_panel(GuiApp& app);
// Where the right panel's summary would be, over the error, while the edited tower does not
// validate.
inline constexpr std::string_view INVALID_TOWER_HEADLINE = "Tour à corriger";
// The command field; Enter submits it to the command interpreter.
void command_box(GuiApp& app);
// "Voix locale" and "Lire" on one row.
void briefing_panel(GuiApp& app);
void project_slot_list(const std::vector<ProjectSlot>& slots);

}  // namespace bw::ui
