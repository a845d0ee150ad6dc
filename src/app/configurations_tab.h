// What the "Configs auto" tab decides, apart from its drawing: how many columns of cards fit,
// what each card says, and the tab's settings switches and price refresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui_app.h"
#include "projects/presets.h"

namespace bw {

// Three columns of cards from 840 points on, two from 570, else one.
int configuration_column_count(float width);

// The third of the towers illustration a tier shows: 0 "Petite", 1 "Moyenne", 2 anything else.
int tower_tile_index(std::string_view tier);

// The group title of the used towers: "Mixte" under mixed sourcing, else "Occasion".
std::string_view used_group_title(bool mixed_sourcing);

// The texts of one card, in drawing order.
struct CardTexts {
  std::string title;    // "{tier} · {condition}"
  std::string targets;  // "{} Go VRAM · {} Go RAM", " visés" when personalised
  // The first two components ("· conservé" when owned, "· à trouver" without an offer); a
  // configuration with fewer components gives fewer lines.
  std::vector<std::string> part_lines;
  std::optional<std::string> storage;  // the fifth component's label, when there is one
  std::string headline;
  std::string completeness;  // "{progress} · total chiffré|inconnu"
  std::optional<std::string> caveat;
  std::optional<std::string> kept_line;  // "{}/8 pièces · {} conservée(s)", personalised only
  float progress = 0;                    // covered components out of eight, at most 1
};
CardTexts card_texts(const PresetConfiguration& configuration);

// "Choisir" acts only without blockers and while no composition is queued or waiting.
bool can_choose_configuration(const GuiApp& app, const PresetConfiguration& configuration);
// "Actualiser les 6" needs no running job and an online window.
bool can_refresh_six(const GuiApp& app);

// The check boxes of the tab: each writes its setting first and changes the state only once it
// is stored; a failed write is an error toast and leaves the switch as it was.
void set_personalized_configurations(GuiApp& app, bool enabled);
void set_mixed_sourcing(GuiApp& app, bool mixed);

// "Actualiser les 6": collects the parts of the six towers that are due, as automatic work.
void refresh_six_prices(GuiApp& app);

// "Je la possède" needs a chosen board and no composition queued or waiting.
bool can_keep_owned_board(const GuiApp& app);
// Marks the chosen catalog board as owned in the form's project and saves it; the outcome is
// a toast.
void keep_owned_board(GuiApp& app);

}  // namespace bw
