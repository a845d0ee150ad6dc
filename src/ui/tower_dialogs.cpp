#include "ui/tower_dialogs.h"

#include <algorithm>
#include <cfloat>

#include "app/tower_dialogs.h"
#include "projects/evaluation.h"
#include "projects/reader_texts.h"
#include "records/hardware.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace bw::ui {

namespace {

// The dialogs may be narrowed by the user and their texts come from listings and catalog sheets
// of any length: every label wraps at the window's edge.
const TextLook WRAPPED{Face::Proportional, 14, 0, true};
const TextLook SMALL_GREY{Face::Proportional, 11, colour::GREY, true};
const TextLook GREY_TEXT{Face::Proportional, 14, colour::GREY, true};
const TextLook ORANGE_TEXT{Face::Proportional, 14, colour::ORANGE, true};
const TextLook STRONG{Face::Strong, 14, 0, true};

// A selectable label traced under its text, so tests can find it.
bool selectable(std::string_view text, bool selected, const char* id_suffix = "") {
  const std::string id = std::string(text) + id_suffix;
  const bool clicked = ImGui::Selectable(id.c_str(), selected, 0, ImVec2(0, 0));
  trace_item(text);
  return clicked;
}

void open_link(GuiApp& app, const std::optional<std::string>& url) {
  if (url) app.open_listing_url(*url);
}

}  // namespace

// --- Budget bar -------------------------------------------------------------------------------

void budget_and_completion_bar(GuiApp& app) {
  FlowRow row;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::AlignTextToFramePadding();
  row.next(text_width("Budget", ImGui::GetFont()));
  label("Budget");
  row.next(85);
  text_field("##budget", app.budget_text, "Libre", 85);
  row.next(text_width("€", ImGui::GetFont()));
  ImGui::AlignTextToFramePadding();
  label("€");
  {
    const char* text = "Neuf + occasion";
    row.next(ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + text_width(text, ImGui::GetFont()));
    ImGui::Checkbox(text, &app.allow_used);
    trace_item(text);
  }
  const std::string button = composition_button_text(app);
  row.next(button_width(button, 120, font(TextStyle::Button)));
  if (primary_button(button)) app.request_composition();
}

// --- Part facts -------------------------------------------------------------------------------

std::optional<std::string> part_facts_block(std::string_view product_id) {
  const HardwareFacts facts = hardware_fact_sheet(product_id);
  label(product_title(product_id), STRONG);
  if (const auto line = facts_line(facts)) label(*line, WRAPPED);
  for (const std::string& limit : facts.limits) label(readable_text(limit), SMALL_GREY);
  std::optional<std::string> clicked;
  if (facts.source_url) {
    ImGui::PushID(facts.source_url->c_str());
    if (link(kFactsSourceLink)) clicked = *facts.source_url;
    ImGui::PopID();
  }
  return clicked;
}

void part_facts_block(GuiApp& app, std::string_view product_id) { open_link(app, part_facts_block(product_id)); }

// --- Owned-part window ------------------------------------------------------------------------

std::optional<std::string> identify_owned_part_view(std::string& label_text, std::string& product_id,
                                                    std::string& search, std::optional<SlotRole> role,
                                                    bool& keep_and_complete, bool& keep_only) {
  label("Votre référence", WRAPPED);
  if (text_field("##owned_label", label_text, "Ex. MSI MAG X870E TOMAHAWK WIFI", 440)) product_id.clear();
  label("Identifier dans le catalogue", WRAPPED);
  if (text_field("##owned_search", search, "Modèle exact", ImGui::CalcItemWidth())) product_id.clear();

  for (const HardwareFacts& match : owned_part_matches(search, role)) {
    const std::string name = product_title(match.product_id);
    if (selectable(name, match.product_id == product_id, ("##match-" + match.product_id).c_str())) {
      product_id = match.product_id;
      label_text = name;
    }
  }

  std::optional<std::string> clicked;
  if (!product_id.empty()) {
    clicked = part_facts_block(product_id);
  } else {
    label("Référence non identifiée : conservée à coût zéro, compatibilité non vérifiée.", ORANGE_TEXT);
  }
  if (primary_button("Conserver et compléter ma tour")) keep_and_complete = true;
  ImGui::SameLine();
  if (plain_button("Conserver seulement")) keep_only = true;
  return clicked;
}

// --- Replacement search window ----------------------------------------------------------------

namespace {

void replacement_family_buttons(const std::vector<const CatalogEntry*>& families, std::string& family) {
  FlowRow row;
  for (const CatalogEntry* entry : families) {
    const std::string text = short_product_name(entry->name);
    row.next(text_width(text, ImGui::GetFont()) + ImGui::GetStyle().FramePadding.x * 2);
    const std::string suffix = "##family-" + std::string(entry->id);
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    const bool clicked =
        ImGui::Selectable((text + suffix).c_str(), entry->id == family, 0,
                          ImVec2(text_width(text, ImGui::GetFont()) + ImGui::GetStyle().FramePadding.x * 2, 0));
    ImGui::PopStyleVar();
    trace_item(text);
    if (clicked) family = std::string(entry->id);
  }
}

// The bytes of a no-break space: a blank the toolkit's wrapping does not break at.
constexpr std::string_view NO_BREAK_SPACE = "\u00a0";

// `text` with the blanks inside parentheses made no-break, so that "(> 72 h)" is never cut
// across two lines.
std::string glued_parentheses(std::string_view text) {
  std::string glued;
  int depth = 0;
  for (const char c : text) {
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ' ' && depth > 0) {
      glued += NO_BREAK_SPACE;
    } else {
      glued += c;
    }
  }
  return glued;
}

// The blanks glued_parentheses made no-break, plain again.
std::string unglued(std::string_view line) {
  std::string plain;
  for (std::size_t at = 0; at < line.size();) {
    if (line.substr(at).starts_with(NO_BREAK_SPACE)) {
      plain += ' ';
      at += NO_BREAK_SPACE.size();
    } else {
      plain += line[at++];
    }
  }
  return plain;
}

}  // namespace

ReplacementDetailLines replacement_detail_lines(const ReplacementDetails& parts, float width, ImFont* f) {
  const std::string whole = parts.lead + " · " + parts.status;
  std::vector<std::string> lines = wrap_lines(glued_parentheses(whole), width, f);
  for (std::string& line : lines) line = unglued(line);
  bool cut = false;
  if (lines.size() > 2) {
    lines = {elide(parts.lead, width, f), elide(parts.status, width, f)};
    cut = lines[0] != parts.lead || lines[1] != parts.status;
  }
  lines.resize(2);
  // A line break between two parts stands for their separator.
  if (lines[0].ends_with(" ·")) lines[0].resize(lines[0].size() - std::string_view(" ·").size());
  if (lines[1].starts_with("· ")) lines[1].erase(0, std::string_view("· ").size());
  return {std::move(lines[0]), std::move(lines[1]), cut};
}

namespace {

// The details under a row's title on two lines of at most `width` points, so that the status,
// which says why a row has no "Choisir", reads whole (replacement_detail_lines). Always two
// lines high, so that every row has the same height.
void replacement_details_lines(const Offer& offer, timeutil::Instant now, float width) {
  const TextLook look{Face::Proportional, 11, colour::GREY, false};
  const ReplacementDetails parts = replacement_offer_detail_parts(offer, now);
  const ReplacementDetailLines lines = replacement_detail_lines(parts, width, font(look.face, look.points));
  // A wrap position pushed around the dialog must not fold the lines again.
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::BeginGroup();
  label(lines.first, look);
  if (lines.second.empty()) {
    ScopedFont line_font(look.face, look.points);
    ImGui::Dummy(ImVec2(0.0f, ImGui::GetTextLineHeight()));
  } else {
    label(lines.second, look);
  }
  ImGui::EndGroup();
  ImGui::PopTextWrapPos();
  if (lines.cut && ImGui::IsItemHovered()) text_tooltip(parts.lead + " · " + parts.status);
}

// The title on one line of at most `width` points (cut with "…", whole in a tooltip), the
// details on two under it, so that every row has the same height and the buttons stay in view.
void replacement_offer_text(const Offer& offer, timeutil::Instant now, float width) {
  ImGui::BeginGroup();
  elided_label(offer.title, width);
  replacement_details_lines(offer, now, width);
  ImGui::EndGroup();
}

void replacement_offer_row(const Offer& offer, bool admissible, std::optional<Offer>& chosen_offer, GuiApp& app,
                           timeutil::Instant now) {
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float row_x = ImGui::GetCursorPosX();
  const float row_width = ImGui::GetContentRegionAvail().x;
  const std::string price = offer_price_text(offer);
  const TextLook price_look{Face::Strong, 14, colour::SAND, false};
  // "Voir" at the right end of every row, "Choisir" just before it; the texts take what is left.
  const float see = button_width("Voir", 88, font(TextStyle::Button));
  const float choose = button_width("Choisir", 100, font(TextStyle::Monospace));
  const float buttons = see + gap + choose;
  const float texts = std::max(1.0f, row_width - text_width(price, font(price_look.face, price_look.points)) -
                                         buttons - 2 * gap);
  ImGui::AlignTextToFramePadding();
  label(price, price_look);
  ImGui::SameLine();
  replacement_offer_text(offer, now, texts);
  const float buttons_x = std::max(ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX() + gap,
                                   row_x + row_width - buttons);
  if (admissible) {
    ImGui::SameLine();
    ImGui::SetCursorPosX(buttons_x);
    if (secondary_button("Choisir")) chosen_offer = offer;
  }
  ImGui::SameLine();
  ImGui::SetCursorPosX(buttons_x + choose + gap);
  if (toggle_button("Voir", false)) app.open_listing_url(offer.url);
}

}  // namespace

void replacement_search_view(const std::vector<const CatalogEntry*>& families, std::string& family,
                             bool& search_requested, std::optional<Offer>& chosen_offer, GuiApp& app) {
  label("Choisissez la famille (ex. 4090 → 3090), cherchez, puis cliquez une offre.", WRAPPED);
  replacement_family_buttons(families, family);
  ImGui::Dummy(ImVec2(0, 6));
  if (primary_button("Chercher les dispo")) search_requested = true;
  ImGui::Dummy(ImVec2(0, 8));

  std::vector<Offer> offers = replacement_offers(app.latest_offers, family);
  if (offers.empty()) {
    label("Pas encore d'offre en base. Cliquez Chercher les dispo.", GREY_TEXT);
    return;
  }
  // One instant and one admissibility test per offer: the order and the "Choisir" buttons agree.
  const timeutil::Instant now = app.clock->now();
  const std::vector<bool> admissible = sort_offers_admissible_then_cost(offers, now);
  // A family may have hundreds of listings: only the rows in view are laid out (their status
  // texts are costly), the others only take their height.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(offers.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const auto at = static_cast<std::size_t>(i);
      ImGui::PushID(i);
      replacement_offer_row(offers[at], admissible[at], chosen_offer, app, now);
      ImGui::PopID();
      ImGui::Separator();
    }
  }
}

// --- Wand preview and confirmation ------------------------------------------------------------

void compatibility_section(const ProjectEvaluation& evaluation) {
  const EvaluationSummary summary = summarize_evaluation(evaluation, std::nullopt);
  {
    FlowRow row;
    ImFont* headline = font(Face::Strong, 21);
    row.next(text_width(summary.headline, headline));
    label(summary.headline, {Face::Strong, 21, colour::SAND, false});
    row.next(text_width(summary.progress, ImGui::GetFont()));
    label(summary.progress);
    if (const auto badge = budget_badge_of(evaluation.budget_status)) {
      row.next(text_width(badge->text, ImGui::GetFont()));
      label(badge->text, {Face::Proportional, 14, badge->positive ? colour::MINT : colour::ORANGE, false});
    }
  }
  if (summary.subtotal_line) label(*summary.subtotal_line, GREY_TEXT);
  if (summary.owned_line) label(*summary.owned_line, GREY_TEXT);
  if (summary.missing_line) label(*summary.missing_line, ORANGE_TEXT);
  if (summary.unknown_shipping_line) label(*summary.unknown_shipping_line, GREY_TEXT);
  if (summary.stale_line) label(*summary.stale_line, ORANGE_TEXT);
  const char* heading = "Compatibilité et points à vérifier";
  const bool open = ImGui::CollapsingHeader(heading);
  trace_item(heading);
  if (open) {
    for (const std::string& warning : evaluation.warnings) label(warning, WRAPPED);
  }
}

void wand_preview_view(const std::vector<ProjectSlot>& slots, const ProjectEvaluation& evaluation,
                       std::uint64_t combinations_examined, bool limited_search, std::string_view explanation,
                       bool& apply_clicked, bool& keep_clicked) {
  label(explanation, WRAPPED);
  label(wand_search_line(combinations_examined, limited_search), GREY_TEXT);
  compatibility_section(evaluation);
  ImGui::Dummy(ImVec2(0, 8));
  for (const ProjectSlot& slot : slots) {
    const WandSlotLine line = wand_slot_line(slot);
    label(line.text, line.missing ? ORANGE_TEXT : WRAPPED);
  }
  ImGui::Dummy(ImVec2(0, 8));
  if (primary_button("Appliquer au projet")) apply_clicked = true;
  ImGui::SameLine();
  if (secondary_button("Garder mon panier")) keep_clicked = true;
}

void role_replace_confirm(std::string_view title, bool& replace_clicked, bool& cancel_clicked) {
  // The window takes the width of its first sentence; the listing's title wraps within it.
  label("Ce rôle a déjà une pièce. Rien n'est changé sans votre clic.");
  label(title, WRAPPED);
  if (primary_button("Remplacer")) replace_clicked = true;
  ImGui::SameLine();
  if (secondary_button("Annuler")) cancel_clicked = true;
}

}  // namespace bw::ui
