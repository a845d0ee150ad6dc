// The "Configs auto" tab: the header row, the six tower cards in their groups and the cautions.
//
// Interface thread only, inside a frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/frame_actions.h"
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

// The body of the tower window of `configuration`: its summary, its components with their
// links, the caution and "Choisir cette tour". The two buttons raise their flag in `flags`;
// the links open their address through GuiApp::open_listing_url.
void tower_card_body(GuiApp& app, const PresetConfiguration& configuration, TowerCardFlags& flags);

}  // namespace bw::ui
