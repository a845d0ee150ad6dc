// One frame of the window: the background, the bars, the side panels of the Marché tab, the
// central panel with the current tab, the dialog windows each followed at once by what its
// buttons asked for, the toast, the six configurations' refresh and the tower card.
//
// Everything is drawn from GuiApp and every decision is a GuiApp operation or a frame action
// (app/frame_actions.h); nothing here keeps state between frames. Interface thread only.
#pragma once

#include <string_view>

#include "app/gui_app.h"

namespace bw::ui {

// The whole frame, between ImGui::NewFrame and ImGui::Render.
void update(GuiApp& app);

// The status bar's contents: tracking switch and state, the sources link, the status notice,
// the savings link, the composition's state and "Annuler la complétion".
void status_bar(GuiApp& app);
// The activity bar's contents while a job runs: "Arrêter", the stop notice, a spinner and
// `text`.
void activity_bar(std::string_view text, GuiApp& app);
// The view of the current tab.
void main_view(GuiApp& app);

// The ImGui window names (title and stable id) of the dialogs, for the frame and its tests.
std::string owned_part_window_name(const GuiApp& app);
std::string replace_window_name(const GuiApp& app);
inline constexpr const char* OFFER_WINDOW_NAME = "Enregistrer une offre###offer";
inline constexpr const char* CONFIRM_WINDOW_NAME = "Remplacer cette pièce ?###confirm";
inline constexpr const char* WAND_WINDOW_NAME = "Baguette / prévisualisation###wand";
// "{size} tour · {sourcing}".
std::string tower_card_window_name(const PresetConfiguration& configuration);

}  // namespace bw::ui
