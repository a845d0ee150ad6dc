/*
 * Draws the tab of preset towers and the body of the window that details one of them.
 * configurations_tab brings the list up to date, draws the options and the header row, then splits
 * a copy of the list into two groups and lays each one out in rows of cards. What lasts between
 * frames (selector, budget, owned board, sourcing) lives in GuiApp and is changed there while the
 * controls are drawn. Choosing a tower is put off: the card writes its recipe id into the `chosen`
 * passed down to it, and the tab acts on it once the drawing is done. tower_card_body likewise
 * raises flags for its caller to act on.
 */
#include "ui/configurations_view.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstddef>

#include "app/configurations_tab.h"
#include "projects/reader_texts.h"
#include "records/catalog.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace bw::ui {

namespace {

constexpr ImU32 CARD_OUTLINE = IM_COL32(52, 58, 65, 255);
constexpr float CARD_MARGIN = 12;
// Side of the square tile and also the height of the parts list beside it, so the two stay level.
constexpr float TILE_SIZE = 88;

const TextLook SMALL_GREY = look(TextStyle::Small, colour::GREY);
const TextLook SMALL_MINT = look(TextStyle::Small, colour::MINT);

bool check_box(const char* text, bool& value) {
  const bool changed = ImGui::Checkbox(text, &value);
  trace_item(text);
  return changed;
}

// The explicit size keeps the item as wide as its text; by default a Selectable takes the width
// left, and the header could not put several on one line.
bool selectable(const char* text, bool selected) {
  const bool clicked = ImGui::Selectable(text, selected, 0, ImGui::CalcTextSize(text));
  trace_item(text);
  return clicked;
}

// Turns wrapping on whatever the look says. The look is taken by value, so the shared constants
// are not altered.
void wrapped(std::string_view text, TextLook look) {
  look.wrap = true;
  label(text, look);
}

// A card's text, wrapped at the card's inner edge (the wrap position configuration_card
// pushes): a label's own wrapping goes to the table cell's edge, which is the card's border.
void card_wrapped(std::string_view text, TextLook look) {
  // Overrides the wrap flag of the look passed in: with the label's own wrapping off, the pushed
  // wrap position is the one that applies.
  look.wrap = false;
  label(text, look);
}

// The illustration's third for the tier, when the texture is there, then the main parts up to
// `inner_right`, the card's inner edge in screen coordinates.
void tower_illustration_tile(const GuiApp& app, const PresetConfiguration& configuration, const CardTexts& texts,
                             float inner_right) {
  // Grouped so that the tile and the parts count as one item and the next line of the card starts
  // below both.
  ImGui::BeginGroup();
  if (app.tower_texture && app.tower_texture->id) {
    // The texture holds three tiles side by side. Index 1 gives k = 1, so the image shows the part
    // from 1/3 to 2/3 across, over the full height.
    const float k = static_cast<float>(tower_tile_index(configuration.tier));
    ImGui::Image(static_cast<ImTextureID>(app.tower_texture->id), ImVec2(TILE_SIZE, TILE_SIZE), ImVec2(k / 3, 0),
                 ImVec2((k + 1) / 3, 1));
    trace_item("##tower_tile");
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s", "Illustration générée, pas une photo du montage proposé ou d'une annonce");
    }
    // Skipped along with the image: without a texture the parts start at the card's inner left
    // edge and take its whole width.
    ImGui::SameLine();
  }
  // Measured from the cursor, so it fits with or without the tile: with 300 points to
  // `inner_right`, an 88-point tile and a spacing of 8, 204 remain. The floor of 40 also keeps the
  // width above zero, since BeginChild reads zero or less as "fill what is left".
  const float width = std::max(40.0f, inner_right - ImGui::GetCursorScreenPos().x);
  // The height is fixed whatever the number of parts. NoScrollbar hides the bar, but lines past
  // the bottom can still be reached with the mouse wheel.
  ImGui::BeginChild("##parts", ImVec2(width, TILE_SIZE), false, ImGuiWindowFlags_NoScrollbar);
  // Inside the child the right edge is the child's own, so the label's own wrapping suits here,
  // unlike in the body of the card.
  for (const std::string& line : texts.part_lines) wrapped(line, {Face::Proportional, 12, 0, true});
  if (texts.storage) wrapped(*texts.storage, SMALL_GREY);
  ImGui::EndChild();
  ImGui::EndGroup();
}

// The link sets the tower to open at once, while "Choisir" just records the id in `chosen`:
// choosing may change the list the cards of this frame come from.
void configuration_card_actions(GuiApp& app, const PresetConfiguration& configuration, ImU32 accent,
                                std::optional<std::string>& chosen) {
  if (link("8 composants & liens")) app.open_tower_card = configuration.recipe_id;
  ImGui::SameLine();
  ImGui::BeginDisabled(!can_choose_configuration(app, configuration));
  // Button, hovered and active share the accent, so the button keeps one colour under the mouse.
  // The four pushes are matched by PopStyleColor(4).
  ImGui::PushStyleColor(ImGuiCol_Text, colour::INK);
  ImGui::PushStyleColor(ImGuiCol_Button, accent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, accent);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, accent);
  if (ImGui::Button("Choisir")) chosen = configuration.recipe_id;
  trace_item("Choisir");
  ImGui::PopStyleColor(4);
  ImGui::EndDisabled();
}

// Draws the body first, reads its height from the group it is wrapped in, then paints the frame
// underneath and leaves the cursor below the card. The accent tells the groups apart: mint for
// group 0, sand for the other.
void configuration_card(GuiApp& app, const PresetConfiguration& configuration, int group,
                        std::optional<std::string>& chosen) {
  const ImU32 accent = group == 0 ? colour::MINT : colour::SAND;
  const CardTexts texts = card_texts(configuration);
  // The cards reuse the same names ("##parts", "##focus", "Choisir"); the recipe id in the id
  // stack keeps them distinct.
  ImGui::PushID(configuration.recipe_id.c_str());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The frame goes behind the body, whose height is known only once it is drawn.
  draw->ChannelsSplit(2);
  // Channel 1 takes the body and channel 0 is kept for the frame; ChannelsMerge puts channel 0
  // first, hence underneath.
  draw->ChannelsSetCurrent(1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float outer = ImGui::GetContentRegionAvail().x;
  // A card 400 points wide leaves 376 inside its two margins. The floor of 1 keeps the width
  // positive in a very narrow column.
  const float inner = std::max(1.0f, outer - 2 * CARD_MARGIN);
  ImGui::SetCursorScreenPos(ImVec2(top.x + CARD_MARGIN, top.y + CARD_MARGIN));
  // Tightens the vertical spacing to 4 inside the card and keeps the horizontal one. It is popped
  // after the group is closed.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(inner);
  // Wrap positions are in window coordinates, hence GetCursorPosX here and not the screen position
  // used for the frame.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
  // An item without height that makes the group at least `inner` wide, even when its texts are
  // short.
  ImGui::Dummy(ImVec2(inner, 0));

  label(texts.title, {Face::Strong, 16, 0, false});
  label(texts.targets, {Face::Proportional, 12, accent, false});
  // The last argument is the card's right edge less its margin, in screen coordinates, as the tile
  // compares it with the screen cursor.
  tower_illustration_tile(app, configuration, texts, top.x + CARD_MARGIN + inner);
  // A fixed 24 points: a focus text that wraps beyond them is cut instead of pushing the rest of
  // the card down.
  ImGui::BeginChild("##focus", ImVec2(inner, 24), false, ImGuiWindowFlags_NoScrollbar);
  wrapped(readable_text(configuration.focus), SMALL_GREY);
  ImGui::EndChild();
  card_wrapped(texts.headline, {Face::Strong, 14, colour::SAND, true});
  label(texts.completeness, SMALL_GREY);
  if (texts.caveat) card_wrapped(*texts.caveat, SMALL_GREY);
  // Blockers appear on the card only together with the kept line; tower_card_body lists them in
  // either case.
  if (texts.kept_line) {
    label(*texts.kept_line, SMALL_MINT);
    for (const std::string& blocker : configuration.blockers) {
      card_wrapped(readable_text(blocker), look(TextStyle::Body, colour::ORANGE));
    }
  }
  // ImGui takes the fill of a progress bar from the histogram colour.
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, accent);
  ImGui::ProgressBar(texts.progress, ImVec2(std::max(96.0f, inner), 3), "");
  trace_item("##progress");
  ImGui::PopStyleColor();
  ImGui::Separator();
  configuration_card_actions(app, configuration, accent, chosen);

  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  // The last item is still the group just closed, so this is the bottom of the body. An item added
  // between EndGroup and this line would give the frame a wrong height.
  const float bottom = ImGui::GetItemRectMax().y + CARD_MARGIN;
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(top, ImVec2(top.x + outer, bottom), colour::SLATE, 6);
  draw->AddRect(top, ImVec2(top.x + outer, bottom), CARD_OUTLINE, 6, 0, 1);
  draw->ChannelsMerge();
  // Moving the cursor does not by itself enlarge the cell; the empty item that follows makes the
  // bottom margin and the full width count in its layout.
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
  ImGui::Dummy(ImVec2(outer, 0));
  ImGui::PopID();
}

// The personalisation row: budget, the owned motherboard and "Je la possède".
void owned_motherboard_picker(GuiApp& app) {
  ImGui::AlignTextToFramePadding();
  label("Budget d'achat");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(95);
  // The buffer starts zeroed and at most 63 bytes are copied, which keeps the terminator that
  // std::string::copy does not write. A longer text is cut in the field, but budget_text keeps its
  // full value until the field is edited.
  char budget[64] = {};
  app.budget_text.copy(budget, sizeof budget - 1);
  // An edit updates the text and the configurations at once, so the cards follow the typing.
  if (ImGui::InputTextWithHint("##budget", "Libre", budget, sizeof budget)) {
    app.budget_text = budget;
    app.refresh_configurations();
  }
  trace_item("##budget");
  // True once, when the field is left after a change: the budget is committed then and not at each
  // keystroke, and a failure is shown as a toast.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    if (const Status saved = app.commit_budget_field(); !saved) app.show_error_toast(saved.error());
  }
  ImGui::SameLine();
  label("€");
  ImGui::SameLine();
  // Null when no board is picked or its id is not found; the combo then shows its prompt and no
  // entry is marked.
  const CatalogEntry* chosen = app.owned_board_id.empty() ? nullptr : find_catalog_product(app.owned_board_id);
  const std::string preview = chosen ? std::string(chosen->name) : std::string("Ma carte mère exacte...");
  ImGui::SetNextItemWidth(265);
  if (ImGui::BeginCombo("##owned_board", preview.c_str())) {
    for (const CatalogEntry* entry : catalog_entries_of_category(ProductCategory::Motherboard)) {
      const std::string name(entry->name);
      // Picking a board records just its id; "Je la possède" is what keeps it. The mark compares
      // pointers, so it relies on both catalogue lookups giving out the same records.
      if (ImGui::Selectable(name.c_str(), entry == chosen)) app.owned_board_id = std::string(entry->id);
      trace_item(name);
    }
    ImGui::EndCombo();
  }
  trace_item("##owned_board");
  ImGui::SameLine();
  ImGui::BeginDisabled(!can_keep_owned_board(app));
  if (plain_button("Je la possède")) keep_owned_board(app);
  ImGui::EndDisabled();
}

}  // namespace

namespace {

const TextLook TOWER_SMALL_GREY = look(TextStyle::Small, colour::GREY);
const TextLook TOWER_SMALL_ORANGE = look(TextStyle::Small, colour::ORANGE);
const TextLook TOWER_SMALL_MINT = look(TextStyle::Small, colour::MINT);

// A component without an offer: why, and the merchant search page.
void merchant_search_row(GuiApp& app, const TowerComponentView& part) {
  FlowRow row(true);
  label(row, part.note, {face_of(TextStyle::Body), size_of(TextStyle::Body), colour::ORANGE, true});
  // FlowRow is told the width of an item before it is drawn, so the text and font measured here
  // must match those of the link below.
  row.next(text_width("Recherche marchand", ImGui::GetFont()));
  if (link("Recherche marchand")) app.open_listing_url(part.link_url);
}

// A component with its offer: the price, the seller and condition, and the listing.
void listing_link_row(GuiApp& app, const TowerComponentView& part) {
  FlowRow row(true);
  label(row, part.price, look(TextStyle::Body, colour::SAND));
  label(row, part.shop_condition, {face_of(TextStyle::Body), size_of(TextStyle::Body), 0, true});
  row.next(text_width("Ouvrir l'annonce", ImGui::GetFont()));
  if (link("Ouvrir l'annonce")) app.open_listing_url(part.link_url);
}

bool choose_tower_button(bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = primary_button("Choisir cette tour");
  ImGui::EndDisabled();
  // Testing `enabled` again makes the result false for a disabled button, whatever primary_button
  // returns.
  return clicked && enabled;
}

}  // namespace

// The flags are raised and not lowered here, so the caller must clear them once it has acted.
void tower_card_body(GuiApp& app, const PresetConfiguration& configuration, TowerCardFlags& flags) {
  const TowerWindowTexts texts = tower_window_texts(configuration);
  // Titles, notes and summaries of any length wrap at the window's edge.
  ImGui::BeginDisabled(!can_refresh_tower(app));
  if (plain_button(kRefreshTowerLabel)) flags.refresh = true;
  ImGui::EndDisabled();
  wrapped(texts.targets, look(TextStyle::Body, colour::MINT));
  wrapped(texts.summary.headline, {Face::Strong, 18, colour::SAND, true});
  const EvaluationSummary& s = texts.summary;
  if (s.subtotal_line) wrapped(*s.subtotal_line, TOWER_SMALL_GREY);
  if (s.missing_line) wrapped(*s.missing_line, TOWER_SMALL_ORANGE);
  if (s.unknown_shipping_line) wrapped(*s.unknown_shipping_line, TOWER_SMALL_GREY);
  if (s.stale_line) wrapped(*s.stale_line, TOWER_SMALL_ORANGE);
  if (s.owned_line) wrapped(*s.owned_line, TOWER_SMALL_MINT);
  for (const std::string& text : configuration.explanations) wrapped(readable_text(text), TOWER_SMALL_GREY);
  for (const std::string& text : configuration.blockers) {
    wrapped(readable_text(text), look(TextStyle::Body, colour::ORANGE));
  }

  for (std::size_t i = 0; i < texts.components.size(); ++i) {
    const TowerComponentView& part = texts.components[i];
    // Every component has links of the same names.
    ImGui::PushID(static_cast<int>(i));
    ImGui::Separator();
    label(part.role, TOWER_SMALL_GREY);
    wrapped(part.label, {Face::Strong, size_of(TextStyle::Body), 0, true});
    // The kind decides what can be bought: an owned part has no link, a search has a note and the
    // merchant search page, and an offer has its title, price and listing.
    switch (part.kind) {
      case TowerComponentView::Kind::Owned:
        label("Pièce conservée, aucun achat", look(TextStyle::Body, colour::MINT));
        break;
      case TowerComponentView::Kind::Search:
        merchant_search_row(app, part);
        if (part.date_line) wrapped(*part.date_line, TOWER_SMALL_GREY);
        break;
      case TowerComponentView::Kind::Offer:
        wrapped(part.title, look(TextStyle::Body));
        listing_link_row(app, part);
        wrapped(part.port_line, TOWER_SMALL_GREY);
        break;
    }
    ImGui::PopID();
  }
  ImGui::Separator();
  wrapped(kTowerCaution, TOWER_SMALL_GREY);
  if (choose_tower_button(can_choose_configuration(app, configuration))) flags.choose = true;
}

void configuration_cards(GuiApp& app, const std::vector<const PresetConfiguration*>& row, int columns, int group,
                         std::optional<std::string>& chosen) {
  // A table needs at least one column.
  if (columns < 1) return;
  // Each row is a table named "##cards"; the first recipe id tells them apart. The test avoids
  // calling front() on an empty row.
  ImGui::PushID(row.empty() ? "" : row.front()->recipe_id.c_str());
  if (ImGui::BeginTable("##cards", columns, ImGuiTableFlags_SizingStretchSame)) {
    // Entries beyond the column count are not drawn. Two cards in three columns leave the third
    // cell empty and keep the width of a full row.
    const std::size_t shown = std::min(row.size(), static_cast<std::size_t>(columns));
    ImGui::TableNextRow();
    for (std::size_t i = 0; i < shown; ++i) {
      ImGui::TableSetColumnIndex(static_cast<int>(i));
      configuration_card(app, *row[i], group, chosen);
    }
    ImGui::EndTable();
  }
  ImGui::PopID();
}

void configuration_disclaimers() {
  wrapped("Assemblages proposés, pas montages certifiés : BIOS, kit RAM/QVL, dimensions GPU/boîtier, capacité du "
          "refroidissement et câbles d'alimentation à vérifier sur les références exactes.",
          look(TextStyle::Body));
  wrapped("Occasion : aucun remplacement silencieux par du neuf ou du reconditionné. Vérifier l'état du SSD, les "
          "câbles de l'alimentation, les fixations et les tests du vendeur. Les prix ne garantissent ni stock ni "
          "fiabilité.",
          look(TextStyle::Body));
}

// Before each control the row is given the width it will take, so a changed label or font must be
// changed in both places.
void configurations_header(GuiApp& app) {
  struct Choice {
    const char* text;
    // The value stored in configuration_selector: 0 and 1 are the group numbers of
    // configurations_tab, and 4 shows both groups.
    std::uint8_t value;
  };
  // Only the pointer of the group title is kept, so its text must be null-terminated and outlast
  // the loop.
  const Choice choices[] = {{"Les 6 tours", 4}, {"Neuf", 0}, {used_group_title(app.mixed_sourcing).data(), 1}};
  const ImGuiStyle& style = ImGui::GetStyle();
  FlowRow row;
  ImGui::AlignTextToFramePadding();
  for (const Choice& c : choices) {
    row.next(text_width(c.text, ImGui::GetFont()));
    if (selectable(c.text, app.configuration_selector == c.value)) app.configuration_selector = c.value;
  }
  row.next(text_width("|", ImGui::GetFont()));
  ImGui::TextDisabled("|");
  const char* mixed_text = "GPU seconde main, reste neuf";
  // A checkbox is a square of the frame height, an inner spacing and its text: 20 + 4 + 180 makes
  // 204 points.
  row.next(ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + text_width(mixed_text, ImGui::GetFont()));
  // The box edits a copy, and set_mixed_sourcing makes the change in the application.
  bool mixed = app.mixed_sourcing;
  if (check_box(mixed_text, mixed)) set_mixed_sourcing(app, mixed);
  row.next(text_width("|", ImGui::GetFont()));
  ImGui::TextDisabled("|");
  row.next(button_width(kRefreshSixLabel));
  ImGui::BeginDisabled(!can_refresh_six(app));
  if (plain_button(kRefreshSixLabel)) refresh_six_prices(app);
  ImGui::EndDisabled();
  row.next(button_width("Exporter les 6"));
  if (plain_button("Exporter les 6")) export_six_configurations(app);
  if (app.last_configurations_export) {
    row.next(text_width("Ouvrir le dossier", ImGui::GetFont()));
    if (link("Ouvrir le dossier")) open_export_folder(app);
  }
  const char* reminder = "Tours seules · hors OS et périphériques";
  // Measured in the small font, as the label is drawn in it and not in the current font.
  row.next(text_width(reminder, font(SMALL_GREY.face, SMALL_GREY.points)));
  label(reminder, SMALL_GREY);
}

void configurations_tab(GuiApp& app) {
  // Comes first so that the error, the header and the cards below read the same refreshed state.
  app.refresh_configurations_if_changed();
  label("Configurations IA", look(TextStyle::Heading));
  bool personalized = app.personalized_configurations;
  if (check_box("Adapter à mes pièces et mon budget", personalized)) set_personalized_configurations(app, personalized);
  if (app.personalized_configurations) {
    owned_motherboard_picker(app);
    for (const ProjectSlot& slot : app.project.slots) {
      if (const OwnedPart* owned = slot.choice.owned()) {
        wrapped("Conservé : " + owned->label, SMALL_MINT);
      }
    }
  }
  if (app.configuration_error) wrapped(*app.configuration_error, look(TextStyle::Body, colour::ORANGE));
  configurations_header(app);
  ImGui::Dummy(ImVec2(0, 8));

  const int columns = configuration_column_count(ImGui::GetContentRegionAvail().x);
  // The cards draw from a copy: their buttons may change the list.
  const std::vector<PresetConfiguration> shown = app.configurations;
  std::optional<std::string> chosen;
  for (int group = 0; group < 2; ++group) {
    if (app.configuration_selector != 4 && app.configuration_selector != group) continue;
    label(group == 0 ? std::string_view("Neuf") : used_group_title(app.mixed_sourcing), {Face::Strong, 16, 0, false});
    std::vector<const PresetConfiguration*> members;
    // The pointers lead into `shown`, which is const and lives to the end of the function, so a
    // change to app.configurations does not affect them.
    for (const PresetConfiguration& c : shown) {
      // Group 0 takes the new towers and group 1 every other condition, so no configuration is
      // left out or drawn twice.
      if ((c.condition != OfferCondition::New) == (group == 1)) members.push_back(&c);
    }
    // Cuts the group into rows: three members in two columns give [0, 2) then [2, 3). The column
    // count must be at least 1, as a step of zero would never end the loop.
    for (std::size_t start = 0; start < members.size(); start += static_cast<std::size_t>(columns)) {
      const auto end = members.begin() + static_cast<std::ptrdiff_t>(
                                             std::min(members.size(), start + static_cast<std::size_t>(columns)));
      const std::vector<const PresetConfiguration*> row(members.begin() + static_cast<std::ptrdiff_t>(start), end);
      configuration_cards(app, row, columns, group, chosen);
      ImGui::Dummy(ImVec2(0, 12));
    }
  }
  if (ImGui::CollapsingHeader("Compatibilité et vérifications avant achat")) configuration_disclaimers();
  trace_item("Compatibilité et vérifications avant achat");
  if (chosen) {
    if (const Status done = app.choose_preset_tower(*chosen); !done) app.show_error_toast(done.error());
  }
}

}  // namespace bw::ui
