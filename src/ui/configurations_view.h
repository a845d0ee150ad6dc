// The "Configs auto" tab: the header row, the six tower cards in their groups and the cautions.
//
// Interface thread only, inside a frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/gui_app.h"
#include "projects/presets.h"

namespace bw::ui {

// The whole tab; "Choisir" takes effect once every card of the frame is drawn.
void configurations_tab(GuiApp& app);

// The row of controls above the cards.
void configurations_header(GuiApp& app);

// One row of cards, one per column, in the tab's current drawing area. A click on "Choisir"
// records the card's recipe id in `chosen`.
void configuration_cards(GuiApp& app, const std::vector<const PresetConfiguration*>& row, int columns, int group,
                         std::optional<std::string>& chosen);

// The two cautions under the cards.
void configuration_disclaimers();

}  // namespace bw::ui
