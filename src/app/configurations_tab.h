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

// The tab's line when the six towers cannot be adapted because the edited tower (named
// `tower_name`) does not validate: the tower, `error` (which names the slot or the field at
// fault) and the two ways out: mend it (a slot in "Ma tour" when `slot_at_fault`, else the
// budget or name as typed), or untick the adaptation.
std::string personalization_refusal(std::string_view tower_name, std::string_view error, bool slot_at_fault);

// "Choisir" acts only without blockers and while no composition is queued or waiting.
bool can_choose_configuration(const GuiApp& app, const PresetConfiguration& configuration);
// The labels of the two refresh buttons, which a failed job of theirs names.
inline constexpr std::string_view kRefreshSixLabel = "Actualiser les 6";
inline constexpr std::string_view kRefreshTowerLabel = "Actualiser cette tour";

// "Actualiser les 6" needs no running job and an online window.
bool can_refresh_six(const GuiApp& app);

// The check boxes of the tab: each writes its setting first and changes the state only once it
// is stored; a failed write is an error toast and leaves the switch as it was.
void set_personalized_configurations(GuiApp& app, bool enabled);
void set_mixed_sourcing(GuiApp& app, bool mixed);

// "Actualiser les 6": collects the parts of the six towers that are due, as automatic work.
// With none due, a toast says why: a part's last try did not read its prices (unread_parts_line
// of those parts), or the prices were read (already_collected_text).
void refresh_six_prices(GuiApp& app);

// --- The tower window -------------------------------------------------------------------------

// What the tower window shows of one component, in drawing order.
struct TowerComponentView {
  enum class Kind { Owned, Search, Offer };
  Kind kind = Kind::Search;
  std::string role;   // the role label: "Carte graphique", ...
  std::string label;  // the product's display name, or the owner's label
  std::string link_url;
  // Search: the note saying why no offer was retained, and "Dernière collecte : {}" (or,
  // without a check, "Dernière observation : {}") when a date is known.
  std::string note;
  std::optional<std::string> date_line;
  // Offer: its title, its price ("" when unknown), "{shop} · {condition}", and
  // "Port : {shipping or inconnu} · {origin} · {observed_at}".
  std::string title;
  std::string price;
  std::string shop_condition;
  std::string port_line;
};

// The texts of the tower window of one configuration.
struct TowerWindowTexts {
  std::string targets;  // "{} Go VRAM · {} Go RAM · {priced}/8 offres relevées"
  EvaluationSummary summary;
  std::vector<TowerComponentView> components;  // those the configuration has, in its order
};
TowerWindowTexts tower_window_texts(const PresetConfiguration& configuration);

// The caution at the foot of the tower window.
inline constexpr std::string_view kTowerCaution =
    "Compatibilité du montage et vendeur non certifiés. Dimensions, BIOS, refroidissement, câbles et état des "
    "pièces à vérifier.";

// "Actualiser cette tour" needs an online window, tracking on and no running job.
bool can_refresh_tower(const GuiApp& app);

// The toast of a successful export.
inline constexpr std::string_view kExportDoneText = "Dossier HTML et Markdown exporté.";
// "Exporter les 6": the six configurations computed afresh, written as
// "exports/six-configurations-{UTC time}.md" and ".html" beside the database, with the tower
// illustration they show. Stops at the first failure, keeping the files already written; the
// outcome is a toast, and `last_configurations_export` names the HTML page only after a
// complete export.
void export_six_configurations(GuiApp& app);
// "Ouvrir le dossier": the HTML page of the last export, opened as a "file://" URL in the
// default browser; a page gone meanwhile is an error toast with the system's text.
void open_export_folder(GuiApp& app);

// "Je la possède" needs a chosen board and no composition queued or waiting.
bool can_keep_owned_board(const GuiApp& app);
// Marks the chosen catalog board as owned in the form's project and saves it; the outcome is
// a toast.
void keep_owned_board(GuiApp& app);

}  // namespace bw
