#include "ui/side_panels.h"

#include <algorithm>

#include "app/command_box.h"
#include "app/side_panels.h"
#include "market/briefing.h"
#include "platform/text.h"
#include "records/price.h"
#include "ui/cards.h"
#include "ui/widgets.h"

namespace bw::ui {
namespace {

TextLook small(ImU32 colour = 0) { return {face_of(TextStyle::Small), size_of(TextStyle::Small), colour, false}; }

void spaced_separator() {
  vertical_space(6);
  ImGui::Separator();
  vertical_space(6);
}

// One row of the family list, `width` points wide: the price whole at the right end, the name
// cut with "…" before it when both do not fit (keeping the words that tell it from the other
// families), the whole name in a tooltip. True when clicked.
bool family_list_row(const CatalogEntry& entry, const FamilyPrices& prices, bool selected, float width) {
  const FamilyRow row = family_row(entry, prices);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Selectable("##family", selected, 0, ImVec2(width, 0));
  trace_item(row.name + "  " + row.price);
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 next = ImGui::GetCursorScreenPos();
  // The texts are laid over the selectable, which takes the clicks.
  const float price = text_width(row.price, ImGui::GetFont());
  ImGui::SetCursorScreenPos(ImVec2(start.x + width - price, start.y));
  label(row.price);
  ImGui::SetCursorScreenPos(start);
  const float room = width - price - ImGui::CalcTextSize("  ").x;
  // Cut in the middle when need be: the words that tell the families apart stay in view.
  const std::string name = elide_keeping(row.name, row.keep_from, room, ImGui::GetFont());
  label(name);
  ImGui::SetCursorScreenPos(next);
  if (hovered && name != row.name) text_tooltip(entry.name);
  return clicked;
}

}  // namespace

void family_list(std::string_view lowered_filter, std::string_view selected_family, const FamilyPrices& prices,
                 std::optional<std::string>& chosen) {
  for (const FamilyGroup& group : matching_families(lowered_filter)) {
    vertical_space(8);
    label(category_label(group.category), {Face::Monospace, 10, colour::GREY, false});
    for (const CatalogEntry* entry : group.entries) {
      // A row out of the scroll area's sight keeps its place without being laid out.
      const ImVec2 row(ImGui::GetContentRegionAvail().x, ImGui::GetTextLineHeight());
      if (!ImGui::IsRectVisible(row)) {
        ImGui::Dummy(row);
        continue;
      }
      // The id keeps two rows apart whatever their texts.
      ImGui::PushID(entry->id.data(), entry->id.data() + entry->id.size());
      if (family_list_row(*entry, prices, entry->id == selected_family, row.x)) chosen = std::string(entry->id);
      ImGui::PopID();
    }
  }
}

void family_filter_panel(GuiApp& app) {
  label("MATÉRIEL", {Face::Monospace, 11, colour::MINT, false});
  vertical_space(8);
  text_field("##family_filter", app.family_filter_text, "Filtrer une famille…", ImGui::GetContentRegionAvail().x);
  vertical_space(8);
  const std::string lowered = text::to_lower(app.family_filter_text);
  std::optional<std::string> chosen;
  ImGui::BeginChild("##family_list", ImVec2(0, 0), false);
  family_list(lowered, app.selected_family, app.family_prices, chosen);
  ImGui::EndChild();
  if (chosen) app.choose_family(std::move(*chosen));
}

void project_slot_list(const std::vector<ProjectSlot>& slots) {
  // Names on one line each, cut with "…" like the family list's, keeping the model in view.
  const float width = ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    spaced_separator();
    const SlotLine line = slot_line(slots[i]);
    label(line.role, small(colour::GREY));
    switch (line.kind) {
      case SlotLine::Kind::Offer:
        elided_label(line.text, width, {}, line.keep_from);
        label(line.price, {Face::Proportional, size_of(TextStyle::Body), colour::SAND, false});
        break;
      case SlotLine::Kind::Owned:
        elided_label(line.text, width, {Face::Proportional, size_of(TextStyle::Body), colour::MINT, false});
        break;
      case SlotLine::Kind::Missing:
        label(line.text);
        break;
    }
    ImGui::PopID();
  }
}

void command_box(GuiApp& app) {
  // Enter both submits and leaves the field; leaving it otherwise submits nothing.
  if (text_field("##command", app.command_text, "ex. combien pour une 3090 ?",
                 std::min(200.0f, ImGui::GetContentRegionAvail().x), ImGuiInputTextFlags_EnterReturnsTrue)) {
    submit_command(app);
  }
}

void briefing_panel(GuiApp& app) {
  bool voice = app.briefing_voice;
  if (ImGui::Checkbox("Voix locale", &voice)) set_briefing_voice(app, voice);
  trace_item("Voix locale");
  // "Lire" beside the box when it fits, under it in a narrower panel.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float button = std::max(ImGui::CalcTextSize("Lire").x + 2 * style.FramePadding.x, MIN_INTERACT_SIZE.x);
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < button) ImGui::NewLine();
  if (plain_button("Lire")) read_briefing_aloud(app);
}

void project_side_panel(GuiApp& app) {
  // Texts wrap at the panel's edge: names and status lines may be long.
  ImGui::PushTextWrapPos(0.0f);
  label("Ma tour", look(TextStyle::Heading));
  if (app.briefing) {
    const Briefing& briefing = *app.briefing;
    label(app.told_briefing_status_line(), small(briefing.unread_alerts > 0 ? colour::SAND : colour::GREY));
    if (!briefing.items.empty()) {
      label(std::string(briefing.items.front().kind_label) + " — " + briefing.items.front().title,
            small(colour::MINT));
    }
    spaced_separator();
  }
  if (app.completion_status) {
    label("Mission : " + app.completion_status->progress_label, small(colour::MINT));
    if (app.completion_status->state == "superseded") {
      label("Objectif dépassé : projet modifié depuis.", small(colour::ORANGE));
    }
  }
  command_box(app);
  briefing_panel(app);
  spaced_separator();
  if (app.evaluation_error) {
    // A tower that does not validate has no figures: why, in their place.
    label(INVALID_TOWER_HEADLINE, {Face::Proportional, 21, colour::ORANGE, false});
    label(*app.evaluation_error, small(colour::ORANGE));
  } else {
    const EvaluationSummary summary = summarize_evaluation(app.evaluation, priced_slot_counts(app.project));
    label(summary.headline, {Face::Proportional, 21, colour::SAND, false});
    label(summary.progress, small(colour::GREY));
    if (summary.subtotal_line) label(*summary.subtotal_line, small(colour::GREY));
    if (summary.missing_line) label(*summary.missing_line, small(colour::MINT));
  }
  if (plain_button("Modifier ma tour")) app.tab = AppTab::MyTower;
  ImGui::BeginChild("##slots", ImVec2(0, 0), false);
  project_slot_list(app.project.slots);
  ImGui::EndChild();
  ImGui::PopTextWrapPos();
}

}  // namespace bw::ui
