// The decisions behind the dialogs and shared rows of "Ma tour" and "Marché": the owned-part
// window's catalog matches, the facts line of a product, the text of the composition button,
// the replacement window's families and offer order, and the lines of the wand preview.
//
// Pure functions of their arguments (the window state is only read); the views in
// ui/tower_dialogs.h draw what these return. Interface thread only where GuiApp is involved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui_app.h"
#include "records/catalog.h"
#include "records/hardware.h"
#include "records/offer.h"
#include "records/project.h"

namespace bw {

// The owned-part window lists at most this many catalog matches.
inline constexpr std::size_t kOwnedPartMatchLimit = 12;

// The owned-part window's notices.
inline constexpr std::string_view kOwnedPartKept = "Pièce conservée, exclue du budget d'achat.";
inline constexpr std::string_view kOwnedPartSlotGone = "Pièce absente du projet";
// The slot at the window's index no longer holds the role the window was opened for (the
// slots moved, for instance when "Deux GPU" was unticked): nothing is kept.
inline constexpr std::string_view kOwnedPartSlotMoved =
    "Les emplacements du projet ont changé depuis l'ouverture de la fenêtre : pièce non conservée. "
    "Fermez la fenêtre et rouvrez-la depuis la bonne ligne.";

// The text shown for an amount that is unknown or could not be added up.
inline constexpr std::string_view kUnknownAmount = "—";

// The first kOwnedPartMatchLimit catalog products matching `search` that fill `role`, in
// catalog order.
std::vector<HardwareFacts> owned_part_matches(std::string_view search, std::optional<SlotRole> role);

// The display name of the catalog product, or the id itself when it is not in the catalog.
std::string product_title(std::string_view product_id);
// The display name with every "GeForce " removed, so a graphics card reads by its chip.
std::string short_product_name(std::string_view name);

// The present facts of a sheet joined by " · ": socket, VRAM, RAM, unified memory, the largest
// unified memory of the family, architecture. None when none is present.
std::optional<std::string> facts_line(const HardwareFacts& facts);
// The fixed label of the maker's page link.
inline constexpr std::string_view kFactsSourceLink = "Source constructeur · vérifiée 2026-09-19";

// The text of the budget bar's primary button for the window state of this frame.
std::string composition_button_text(const GuiApp& app);

// The catalog category a role's replacements are searched in (both GPU roles: graphics cards).
ProductCategory category_for_role(SlotRole role);
// The family buttons of the replacement window for the slot at `slot_index`; a slot that no
// longer exists gets the graphics cards.
std::vector<const CatalogEntry*> replacement_families(const Project& project, std::size_t slot_index);
// Copies of the offers of `latest_offers` of the family, in their order, archived included.
std::vector<Offer> replacement_offers(const std::vector<Offer>& latest_offers, std::string_view family);

// The delivered cost an offer is ordered by: price plus shipping, the price alone when the
// shipping is unknown, the largest value without a price or when the sum overflows.
std::int64_t delivered_cost_for_order(const Offer& offer);
// Admissible at `now` first, then the lower delivered cost; ties keep their order. Each key is
// computed once per offer before sorting, at the one instant given. Returns whether each offer,
// in its new place, is admissible, so the rows agree with the order.
std::vector<bool> sort_offers_admissible_then_cost(std::vector<Offer>& offers, timeutil::Instant now);

// The price of a replacement row: format_eur of the price, or "—" without one.
std::string offer_price_text(const Offer& offer);
// The details under a replacement row's title, in two parts: "{condition} · {shop}", and the
// status (offer_status_label), which says why a row has no "Choisir".
struct ReplacementDetails {
  std::string lead;
  std::string status;
};
ReplacementDetails replacement_offer_detail_parts(const Offer& offer, timeutil::Instant now);
// "{condition} · {shop} · {status}": the two parts as one line.
std::string replacement_offer_details(const Offer& offer, timeutil::Instant now);

// "{n} combinaison(s) · bornage : oui" (the search was cut short) or "… bornage : non".
std::string wand_search_line(std::uint64_t combinations_examined, bool limited_search);
// One line of the wand preview per slot, and whether it is a warning (a missing part).
struct WandSlotLine {
  std::string text;
  bool missing = false;
};
WandSlotLine wand_slot_line(const ProjectSlot& slot);

// The badge of an evaluation's budget verdict: its text and whether it is good news; none for
// "non_renseigne", "indetermine" or anything else.
struct BudgetBadge {
  std::string_view text;
  bool positive = false;
};
std::optional<BudgetBadge> budget_badge_of(std::string_view budget_status);

}  // namespace bw
