// The dialogs and shared rows of "Ma tour" and "Marché": the budget and completion bar, the
// facts of a catalog product, the owned-part window's body, the replacement search window's
// body, the wand preview with its compatibility section, and the replacement confirmation.
//
// Immediate mode: each function draws into the current ImGui window for this frame. The bodies
// of the dialogs only edit the texts and flags they are given; the frame acts on them right
// after the window (app/frame_actions.h). The decisions are in app/tower_dialogs.h.
// Interface thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui_app.h"
#include "app/tower_dialogs.h"
#include "projects/evaluation.h"
#include "records/catalog.h"
#include "records/offer.h"
#include "records/project.h"

namespace bw::ui {

// "Budget" [budget] "€" [x] "Neuf + occasion" [Composer autour de … / Chercher et compléter
// ma tour / Recherche en cours], wrapping onto more lines when narrow. The button asks for a
// composition in the frame it is clicked, whatever its text.
void budget_and_completion_bar(GuiApp& app);

// The title, facts line, limits and maker's page link of a catalog product (or of an id that
// is not in the catalog: its title is the id). Returns the maker's page when its link was
// clicked this frame; the caller opens it.
std::optional<std::string> part_facts_block(std::string_view product_id);
// The same, opening a clicked maker's page with the user's browser.
void part_facts_block(GuiApp& app, std::string_view product_id);

// The body of "Pièce conservée : {role}": the reference, the catalog search (at most 12
// products of the role), the identified product's facts or the zero-cost warning, and the two
// keep buttons. Typing in either field forgets the identification; a click on a match sets it.
// Returns the maker's page clicked in the facts, if any.
std::optional<std::string> identify_owned_part_view(std::string& label, std::string& product_id, std::string& search,
                                                    std::optional<SlotRole> role, bool& keep_and_complete,
                                                    bool& keep_only);

// The details under a replacement row's title on two lines of at most `width` points in `f`,
// so that the status, which says why a row has no "Choisir", reads whole: the details wrapped
// at a blank outside parentheses when two lines hold them, else the condition and shop on the
// first line and the status alone on the second, each cut with "…" only when wider than the
// line (`cut`: the whole text then goes in a tooltip). The second line may be empty.
struct ReplacementDetailLines {
  std::string first;
  std::string second;
  bool cut = false;
};
ReplacementDetailLines replacement_detail_lines(const ReplacementDetails& parts, float width, ImFont* f);

// The body of "Remplacer — {role}": the family buttons, "Chercher les dispo", and the stored
// offers of `family` (admissible first, cheapest delivered first) with "Choisir" and "Voir".
// Writes `family`, `search_requested` and `chosen_offer`; "Voir" opens the offer's page.
void replacement_search_view(const std::vector<const CatalogEntry*>& families, std::string& family,
                             bool& search_requested, std::optional<Offer>& chosen_offer, GuiApp& app);

// The priced summary, budget badge, optional lines and the collapsed list of points to check
// of one evaluation.
void compatibility_section(const ProjectEvaluation& evaluation);

// The body of "Baguette / prévisualisation".
void wand_preview_view(const std::vector<ProjectSlot>& slots, const ProjectEvaluation& evaluation,
                       std::uint64_t combinations_examined, bool limited_search, std::string_view explanation,
                       bool& apply_clicked, bool& keep_clicked);

// The body of "Remplacer cette pièce ?".
void role_replace_confirm(std::string_view title, bool& replace_clicked, bool& cancel_clicked);

}  // namespace bw::ui
