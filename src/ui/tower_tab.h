// The "Ma tour" tab: the edited tower and every control that acts on it (starting point, needs,
// evaluation, cheaper offers, tower actions, one row per slot). Interface thread only, inside
// the central panel; everything that decides is a GuiApp operation (src/app/tower_edits.cpp).
#pragma once

#include <cstddef>

#include "app/gui_app.h"

namespace bw::ui {

void my_tower_tab(GuiApp& app);

// The row of one slot: its summary line, then "Changer", "Je possède", "Garder", "Options".
void slot_row(SlotRole role, const ProjectSlot& slot, GuiApp& app, std::size_t index);
// The entries of a slot's "Options" menu (inside an open popup).
void change_part_menu(const ProjectSlot& slot, GuiApp& app, std::size_t index);
// "Enregistrer", "Annuler la dernière composition", "Exporter".
void tower_actions(GuiApp& app);
// The header of the best prices: its title and the three counts.
void best_prices_section(std::uint64_t tracked, std::uint64_t unknown, std::uint64_t locked);
// One cheaper offer for a part already chosen, with "Choisir cette offre" and "Voir l'annonce".
void slot_offers(const BasketOpportunity& opportunity, GuiApp& app);
// "Point de départ" and "Je possède cette pièce".
void starting_point_picker(GuiApp& app);
// The body of "Ajuster mes besoins".
void needs_section(GuiApp& app);

}  // namespace bw::ui
