/*
 * Draws the edited tower from GuiApp from top to bottom, once per frame, and turns a click into a
 * GuiApp operation at once. my_tower_tab sets the order: starting point, budget, needs,
 * evaluation, cheaper offers, tower actions, then one row per slot. Since an operation can change
 * the project while the tab is still being drawn, lists are walked on copies, and `index` is what
 * links a copied slot to the live one. Little is kept here between frames beyond the place where
 * an "Options" menu popped up, which lives in the toolkit's storage.
 */
#include "ui/tower_tab.h"

#include <imgui.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/tower_tab.h"
#include "projects/evaluation.h"
#include "records/catalog.h"
#include "ui/cards.h"
#include "ui/style.h"
#include "ui/tower_dialogs.h"
#include "ui/widgets.h"

namespace bw::ui {
namespace {

// In these looks a colour of 0 keeps the text colour in force, and the last field says whether the
// label wraps.
const TextLook SMALL_GREY{Face::Proportional, 11, colour::GREY, false};
const TextLook STRONG_MINT{Face::Strong, 14, colour::MINT, false};
const TextLook SAND_TEXT{Face::Proportional, 14, colour::SAND, false};
// Texts of listings, shops and errors can be of any length: they wrap at the panel's edge.
const TextLook WRAPPED{Face::Proportional, 14, 0, true};
const TextLook SMALL_GREY_WRAPPED{Face::Proportional, 11, colour::GREY, true};
const TextLook ORANGE_TEXT{Face::Proportional, 14, colour::ORANGE, true};

// trace_item records the rectangle of the last item, so it has to come straight after the
// checkbox.
bool check_box(const char* text, bool& value) {
  const bool changed = ImGui::Checkbox(text, &value);
  trace_item(text);
  return changed;
}

// The flag keeps the popup open after a choice, so several policies can be tried in a row; a plain
// Selectable would close it.
bool selectable(const char* text, bool selected) {
  const bool clicked = ImGui::Selectable(text, selected, ImGuiSelectableFlags_DontClosePopups);
  trace_item(text);
  return clicked;
}

void separator_line() {
  vertical_space(6);
  ImGui::Separator();
  vertical_space(6);
}

// Each label stays on the line while it fits and otherwise starts a new one, so a long product
// name pushes the price down instead of off the panel.
void slot_summary_line(SlotRole role, const ProjectSlot& slot) {
  FlowRow row(true);
  label(row, role_label(role), STRONG_MINT);
  if (const Offer* offer = slot.choice.offer()) {
    label(row, slot_product_text(*offer), WRAPPED);
    label(row, slot_price_text(*offer), SAND_TEXT);
    label(row, condition_label(offer->condition), SMALL_GREY);
  } else {
    label(row, slot_choice_text(slot.choice), WRAPPED);
  }
}

// The "Options" button and its menu. The menu stays where it popped up while it acts on its
// own slot, so it closes once its row has moved (the blocks above laid out again after a
// policy, the page scrolled) rather than sit beside another row; and on Escape.
void options_menu(GuiApp& app, std::size_t index, const ProjectSlot& slot) {
  // Storage and ids are taken before BeginPopup: inside the popup they would be the popup's own.
  // The ids also depend on the row's PushID, so each row has its own anchor.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID anchor_x = ImGui::GetID("##options_x");
  const ImGuiID anchor_y = ImGui::GetID("##options_y");
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (plain_button("Options")) {
    ImGui::OpenPopup("##options");
    storage->SetFloat(anchor_x, at.x);
    storage->SetFloat(anchor_y, at.y);
  }
  if (!ImGui::BeginPopup("##options")) return;
  // Half a point of tolerance absorbs rounding. An anchor that was never stored defaults to the
  // current position and so counts as not moved.
  const bool moved = std::fabs(storage->GetFloat(anchor_x, at.x) - at.x) > 0.5f ||
                     std::fabs(storage->GetFloat(anchor_y, at.y) - at.y) > 0.5f;
  if (moved || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    ImGui::CloseCurrentPopup();
  } else {
    change_part_menu(slot, app, index);
  }
  // Reached only when BeginPopup returned true, the one case in which the toolkit expects
  // EndPopup.
  ImGui::EndPopup();
}

// `slot` is the tab's copy and serves for display; `index` designates the live slot and is what
// the operations receive.
void slot_controls(GuiApp& app, std::size_t index, const ProjectSlot& slot) {
  if (plain_button("Changer")) app.open_replace_window(index);
  ImGui::SameLine();
  if (plain_button("Je possède")) app.open_owned_part_editor(index);
  // An owned part is locked already; a slot gone since the tab's copy has nothing to lock.
  if (!slot.choice.owned() && index < app.project.slots.size()) {
    ImGui::SameLine();
    // Bound to the live slot: a tick written to the copy would be lost at the end of the frame.
    check_box("Garder", app.project.slots[index].locked);
  }
  ImGui::SameLine();
  options_menu(app, index, slot);
}

// The evaluation of the form project, or its error in place of the section.
void evaluation_block(GuiApp& app) {
  const TowerEvaluation& evaluated = app.tower_evaluation();
  if (evaluated.evaluation) {
    compatibility_section(*evaluated.evaluation);  // draws only: the cache stays as it is
  } else {
    label(evaluated.error, ORANGE_TEXT);
  }
}

// The best prices of the parts already chosen, from a copy of the cached comparison.
void best_prices_block(GuiApp& app) {
  // On failure the old comparison is dropped with its project, so neither this block nor the
  // status bar's savings link goes on showing outdated offers.
  if (const Status refreshed = app.refresh_basket_opportunities(); !refreshed) {
    app.opportunities.reset();
    app.opportunities_project.reset();
    label("Comparaison du panier indisponible : " + app.told(refreshed.error()), ORANGE_TEXT);
    return;
  }
  if (!app.opportunities) return;
  // The buttons in the loop below call GuiApp operations while the list is being walked; the copy
  // keeps the loop valid whatever they do to app.opportunities.
  const BasketOpportunities copy = *app.opportunities;
  // With all three counts at zero the block leaves no trace, not even its separators.
  if (copy.tracked_parts == 0 && copy.unknown_delivered_prices == 0 && copy.locked_parts == 0) return;
  separator_line();
  best_prices_section(copy.tracked_parts, copy.unknown_delivered_prices, copy.locked_parts);
  if (copy.opportunities.empty()) {
    label("Aucun prix livré inférieur dans les annonces admissibles enregistrées.", SMALL_GREY_WRAPPED);
  } else {
    // A block out of sight takes the height of the last one drawn instead of being laid out.
    float block_height = 0;
    for (const BasketOpportunity& opportunity : copy.opportunities) {
      // Every block has buttons with the same texts, so the role's label scopes their ids.
      const std::string id(role_label(opportunity.role));
      ImGui::PushID(id.c_str());
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // The height is 0 until one block has been laid out, so the first is always drawn in full.
      // The substitute height is an estimate, as titles can wrap to different heights.
      if (block_height > 0 &&
          !ImGui::IsRectVisible(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + block_height))) {
        ImGui::Dummy(ImVec2(0.0f, block_height));
      } else {
        const float top = at.y;
        slot_offers(opportunity, app);
        // The cursor already stands one item spacing below the block, and the Dummy will add that
        // spacing again. With top 100, cursor 178 and spacing 4, the height kept is 74, and a
        // Dummy of 74 advances by the same 78.
        block_height = ImGui::GetCursorScreenPos().y - top - ImGui::GetStyle().ItemSpacing.y;
      }
      ImGui::PopID();
    }
  }
  separator_line();
}

}  // namespace

void starting_point_picker(GuiApp& app) {
  ImGui::AlignTextToFramePadding();
  label("Point de départ");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(320);
  const std::string closed = starting_point_text(app.start_family);
  if (ImGui::BeginCombo("##start_family", closed.c_str())) {
    const std::vector<const CatalogEntry*> entries = starting_point_entries();
    ImGuiListClipper clipper;
    // Row 0 is the choice of no starting point, hence one row more than entries: 40 entries make
    // 41 rows, and row 1 shows entries[0]. The clipper builds only the rows in view.
    clipper.Begin(static_cast<int>(entries.size()) + 1);
    while (clipper.Step()) {
      for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
        const std::string value = row == 0 ? std::string() : std::string(entries[row - 1]->id);
        const std::string text(row == 0 ? kNoStartingPoint : entries[row - 1]->name);
        const bool selected = value == app.start_family;
        ImGui::PushID(row);
        if (ImGui::Selectable(text.c_str(), selected) && !selected) app.start_family = value;
        trace_item(text);
        ImGui::PopID();
      }
    }
    ImGui::EndCombo();
  }
  trace_item("##start_family");
  ImGui::SameLine();
  ImGui::BeginDisabled(app.start_family.empty());
  if (plain_button("Je possède cette pièce")) {
    // The view passed on points into this copy, so it stays valid even if the call changes
    // app.start_family.
    const std::string family = app.start_family;
    app.open_owned_part_editor(std::string_view(family));
  }
  ImGui::EndDisabled();
}

void needs_section(GuiApp& app) {
  ImGui::AlignTextToFramePadding();
  label("Nom");
  ImGui::SameLine();
  text_field("##name", app.name_text, "", 220);
  ImGui::SameLine();
  // Read from the project in each frame: if set_dual_gpu does not change it, the box falls back to
  // the project's state in the next frame.
  bool dual = has_dual_gpu(app.project);
  if (check_box("Deux GPU", dual)) (void)app.set_dual_gpu(dual);
  ImGui::SameLine();
  label("VRAM par carte");
  ImGui::SameLine();
  // The bounds also hold for typed values, through AlwaysClamp. At a speed of 0.25, dragging by 40
  // pixels changes the value by 10. The toolkit writes through the pointer as ImGuiDataType_U32,
  // so the fields must stay 32-bit unsigned.
  const std::uint32_t zero = 0, max_vram = 256, max_ram = 4096;
  ImGui::SetNextItemWidth(90);
  ImGui::DragScalar("##vram", ImGuiDataType_U32, &app.project.needs.min_vram_gb, 0.25f, &zero, &max_vram, "%u Go",
                    ImGuiSliderFlags_AlwaysClamp);
  trace_item("##vram");
  ImGui::SameLine();
  label("RAM");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(90);
  ImGui::DragScalar("##ram", ImGuiDataType_U32, &app.project.needs.min_ram_gb, 0.25f, &zero, &max_ram, "%u Go",
                    ImGuiSliderFlags_AlwaysClamp);
  trace_item("##ram");
  ImGui::SameLine();
  check_box("Port connu uniquement", app.project.require_known_shipping);
  if (plain_button("Aperçu avec les prix déjà enregistrés")) (void)app.preview_magic_wand();
}

// Policies are listed only for a part that is not owned. The current one is read from the live
// project, not from `slot`, so the mark follows a choice made while the menu stays open.
void change_part_menu(const ProjectSlot& slot, GuiApp& app, std::size_t index) {
  if (!slot.choice.owned()) {
    const bool present = index < app.project.slots.size();
    const SlotPolicy current = present ? app.project.slots[index].policy : SlotPolicy::Any;
    for (const SlotPolicy policy : MENU_SLOT_POLICIES) {
      const std::string text(policy_label(policy));
      const bool selected = present && current == policy;
      if (selectable(text.c_str(), selected) && !selected) app.set_slot_policy(index, policy);
    }
  }
  if (const Offer* offer = slot.choice.offer()) {
    label(offer->title);
    label(offer->shop);
    if (plain_button("Voir l'annonce")) app.open_listing_url(offer->url);
  }
  if (plain_button("Retirer")) {
    (void)app.remove_slot_part(index);
    // A button does not close its popup by itself, and after the removal `index` may no longer
    // designate this part.
    ImGui::CloseCurrentPopup();
  }
}

void tower_actions(GuiApp& app) {
  if (plain_button("Enregistrer")) (void)app.save_tower();
  ImGui::SameLine();
  // Called whether or not there is a snapshot, with the condition as its argument, so that
  // EndDisabled always has its pair.
  ImGui::BeginDisabled(!app.undo_snapshot.has_value());
  if (plain_button("Annuler la dernière composition")) (void)app.undo_last_composition();
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (plain_button("Exporter")) (void)app.export_tower();
}

void best_prices_section(std::uint64_t tracked, std::uint64_t unknown, std::uint64_t locked) {
  FlowRow row(true);
  label(row, "Meilleurs prix pour ma tour", {Face::Strong, 14, 0, false});
  for (const std::string& text : best_prices_counts(tracked, unknown, locked)) label(row, text);
}

// `opportunity` must not refer into app.opportunities: its shop and origin are still read after
// the choice button has run its operation.
void slot_offers(const BasketOpportunity& opportunity, GuiApp& app) {
  const Offer& alternative = opportunity.alternative;
  {
    FlowRow row;
    label(row, role_label(opportunity.role), {Face::Proportional, 14, colour::MINT, false});
    label(row, alternative_delivered_text(alternative));
    label(row, saving_text(opportunity.saving_cents), SAND_TEXT);
    label(row, condition_label(alternative.condition));
  }
  label(alternative.title, WRAPPED);
  label(reference_note(opportunity.same_declared_reference), SMALL_GREY_WRAPPED);
  // The first item of a FlowRow never joins what precedes it, so the buttons start a new line. The
  // width goes to next() before each button is drawn, since that is when the line is decided.
  FlowRow row(true);
  row.next(button_width("Choisir cette offre"));
  if (plain_button("Choisir cette offre")) (void)app.choose_cheaper_offer(opportunity);
  row.next(button_width("Voir l'annonce"));
  if (plain_button("Voir l'annonce")) app.open_listing_url(alternative.url);
  label(row, alternative.shop, WRAPPED);
  label(row, origin_label(alternative.origin), SMALL_GREY);
}

// Pass a copy as `slot`: it is read again after buttons that may have changed app.project.slots.
void slot_row(SlotRole role, const ProjectSlot& slot, GuiApp& app, std::size_t index) {
  separator_line();
  slot_summary_line(role, slot);
  slot_controls(app, index, slot);
}

void my_tower_tab(GuiApp& app) {
  label("Ma tour", look(TextStyle::Heading));
  vertical_space(8);
  starting_point_picker(app);
  budget_and_completion_bar(app);
  // The new tab shows from the next frame; the rest of this one is still drawn now.
  if (link("Comparer les 6 configurations automatiques")) app.tab = AppTab::Configurations;
  const bool needs_open = ImGui::CollapsingHeader("Ajuster mes besoins");
  trace_item("Ajuster mes besoins");
  if (needs_open) needs_section(app);
  evaluation_block(app);
  best_prices_block(app);
  tower_actions(app);
  // Taken after the tower actions, so the rows show what they changed in this frame.
  const std::vector<ProjectSlot> slots = app.project.slots;
  // Id and index are positions in the copy. If the live list has become shorter, the rows still to
  // come find their index out of range and leave out "Garder".
  for (std::size_t i = 0; i < slots.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    slot_row(slots[i].role, slots[i], app, i);
    ImGui::PopID();
  }
}

}  // namespace bw::ui
