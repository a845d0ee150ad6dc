// What the frame does right after each dialog window: the windows' bodies only edit copies
// and raise flags, and these functions carry the flags out on the window state, in the same
// frame. Every outcome reaches the user through the toast.
//
// Interface thread only, like GuiApp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/gui_app.h"
#include "records/offer.h"

namespace bw {

// The role label a dialog of slot `slot_index` is titled with; the first role's ("Carte
// graphique") when the index is past the end of the project's slots.
std::string_view dialog_role_label(const Project& project, std::size_t slot_index);

// The owned-part window's flags with its texts as edited this frame.
struct OwnedPartFlags {
  OwnedPartWindow edited;
  bool keep_and_complete = false;  // "Conserver et compléter ma tour"
  bool keep_only = false;          // "Conserver seulement"
  bool open = true;                // cleared by the close button
};
void act_on_owned_part_window(GuiApp& app, OwnedPartFlags flags);

// The replacement window's flags: the family as edited, "Chercher les dispo", the offer
// chosen with "Choisir".
struct ReplacementFlags {
  std::string given_family;   // the family the body was given
  std::string edited_family;  // the family it holds now
  bool search = false;
  std::optional<Offer> picked;
  bool open = true;
};
void act_on_replacement_window(GuiApp& app, ReplacementFlags flags);

// "Enregistrer" of the offer window; `open` is the close button's flag after the window.
void act_on_offer_window(GuiApp& app, bool save, bool open);

// "Remplacer" and "Annuler" of the replacement confirmation.
void act_on_replacement_confirmation(GuiApp& app, bool replace, bool cancel);

// "Appliquer au projet" and "Garder mon panier" of the wand preview.
void act_on_wand_preview(GuiApp& app, bool apply, bool keep, bool open);

// The tower card's flags for the configuration `recipe_id`.
struct TowerCardFlags {
  bool refresh = false;  // "Actualiser cette tour"
  bool choose = false;   // "Choisir cette tour"
  bool open = true;
  bool escape = false;   // Escape was pressed during the frame
};
void act_on_tower_card(GuiApp& app, const std::string& recipe_id, const TowerCardFlags& flags);

// What "Actualiser cette tour" does for the configuration `recipe_id`: the families it collects,
// its open slots' families leaving out those checked less than 900 s ago with usable offers or
// 1800 s ago without any (a check time in the future counts as recent); and, of those left out,
// the ones whose prices the last try did not read. Refused while offline or with tracking paused
// ("Collecte réseau désactivée"), while a job runs ("Une collecte est déjà en cours"), and for a
// configuration no longer listed ("Configuration indisponible").
struct TowerRefresh {
  std::vector<std::string> targets;
  UnreadParts unread;
  std::int64_t now = 0;
};
Result<TowerRefresh> tower_refresh_targets(GuiApp& app, const std::string& recipe_id);

}  // namespace bw
