/*
 * Draws the market tab for the selected product family, and the form for an offer typed in by
 * hand. market_tab takes a shared model of the family's offers, draws prices, alert and filter
 * controls that edit GuiApp directly, then takes the model again so that the list reflects those
 * edits. The list draws the cards in view and notes clicks as indices, which are acted on after it
 * is finished. Card heights are kept in the model from one frame to the next, so that cards out of
 * view can be replaced by blank space.
 */
#include "ui/market_tab.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "collection/sources/ebay.h"
#include "collection/sources/ldlc.h"
#include "records/catalog.h"
#include "records/price.h"
#include "ui/cards.h"
#include "ui/price_history_view.h"
#include "ui/style.h"
#include "ui/tower_dialogs.h"
#include "ui/widgets.h"

namespace bw::ui {
namespace {

constexpr ImU32 CARD_OUTLINE = IM_COL32(52, 58, 65, 255);
// The height a card is taken to have until it has been drawn once.
constexpr float ESTIMATED_CARD_HEIGHT = 170;

const TextLook GREY_12{Face::Proportional, 12, colour::GREY, false};
const TextLook ORANGE_12{Face::Proportional, 12, colour::ORANGE, true};

// These three give the widths that FlowRow::next needs before a control is drawn; they have to
// agree with how that control is really drawn.
float plain_width(std::string_view text) { return button_width(text); }
float toggle_width(std::string_view text) { return button_width(text, 88, font(TextStyle::Button)); }
float check_width(std::string_view text) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + text_width(text, ImGui::GetFont());
}

bool check_box(const char* text, bool& value) {
  const bool changed = ImGui::Checkbox(text, &value);
  trace_item(text);
  return changed;
}

// A collapsing section traced under its title, closed when first shown.
bool section(const char* title, ImGuiTreeNodeFlags flags = 0) {
  const bool open = ImGui::CollapsingHeader(title, flags);
  trace_item(title);
  return open;
}

// Values below kAllConditions are OfferCondition numbers; from it upwards the filter means every
// condition.
std::string_view condition_filter_label(std::uint8_t value) {
  return value < kAllConditions ? condition_label(static_cast<OfferCondition>(value)) : "Tous les états";
}

// A field of the alert ceiling. The toolkit keeps the text of a field being edited as its own:
// one refilled from the store (app/market_view.h) while it has the focus becomes another field,
// so that it shows the new text at once rather than write the old one back.
void ceiling_field(const char* id, GuiApp& app, const char* hint, float width) {
  // The filled text is part of the field's id, so a refill gives a new id while typing, which
  // changes ceiling_text, does not.
  ImGui::PushID(app.ceiling_filled_text.data(), app.ceiling_filled_text.data() + app.ceiling_filled_text.size());
  text_field(id, app.ceiling_text, hint, width);
  ImGui::PopID();
}

// The cards of the list, only those on screen drawn; the others take the room they had when
// last drawn, so that the scroll bar stays true.
void listing_cards(GuiApp& app, MarketModel& model, ListingClicks& clicks) {
  // The limits are those of the current window, in screen coordinates like the cursor position
  // they are compared with.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float top = ImGui::GetWindowPos().y;
  const float bottom = top + ImGui::GetWindowHeight();
  float skipped = 0;
  // Turns a run of skipped cards into one blank item. ImGui adds the item spacing after it, so
  // that is taken off first: two cards of 170 with a spacing of 8 give a blank of 332, and the
  // cursor moves by 340.
  const auto flush = [&] {
    if (skipped > 0) ImGui::Dummy(ImVec2(1, std::max(0.0f, skipped - spacing)));
    skipped = 0;
  };
  for (const std::size_t index : model.shown) {
    MarketCard& card = model.cards[index];
    // A height of zero means the card has not been drawn yet.
    const float height = card.height > 0 ? card.height : ESTIMATED_CARD_HEIGHT;
    // The cursor has not moved for the cards skipped so far, so their height is added to find
    // where this one would start.
    const float y = ImGui::GetCursorScreenPos().y + skipped;
    // A card partly in view is drawn. With the top at 100, one of 170 points starting at -80 ends
    // at 90 and is skipped.
    if (y + height < top || y > bottom) {
      skipped += height;
      continue;
    }
    flush();
    // Taken before the warning line, so that the stored height covers the warning, the card and
    // the space under it.
    const float start = ImGui::GetCursorScreenPos().y;
    if (card.outside_band) {
      label("Prix hors de la bande locale — à vérifier (variante, lot, état, vendeur)", ORANGE_12);
    }
    const Offer& listing = app.latest_offers[card.offer];
    // Texts are prepared just for the cards about to be drawn, with the model's build time as
    // their time reference.
    format_card_texts(card, listing, model.built_at);
    {
      // The inner scope matters: the Card's destructor paints the frame and moves the cursor below
      // it, which must happen before the space is added and the height measured.
      Card frame(colour::SLATE, CARD_OUTLINE);
      listing_card(listing, card, index, clicks);
    }
    vertical_space(8);
    // The full distance the cursor moved, spacing included, which is what the blank space must
    // reproduce. It is measured again at each drawing, so opening a section in the card updates
    // it.
    card.height = ImGui::GetCursorScreenPos().y - start;
  }
  // The cards below the window are still pending here; without this the scroll range would end at
  // the last card drawn.
  flush();
}

}  // namespace

void family_price_header(GuiApp& app, const MarketModel& model) {
  FlowRow row(true);
  // The headline price wins over the cheapest one, and the words after it follow the same order,
  // so a price without shipping is not shown as delivered.
  const std::optional<std::int64_t> amount = model.headline ? model.headline : model.cheapest;
  const TextLook big{Face::Strong, 23, colour::SAND, false};
  label(row, amount ? format_eur(*amount) : std::string("Pas de prix reçu"), big);
  if (model.headline) {
    label(row, "livré");
  } else if (model.cheapest) {
    label(row, "hors port");
  }
  row.next(plain_width("Actualiser les prix"));
  // Greyed while a job is running or when the application is offline.
  ImGui::BeginDisabled(app.job_receiver.has_value() || app.offline);
  if (plain_button("Actualiser les prix")) app.collect_selected_family();
  ImGui::EndDisabled();
}

void condition_price_lines(const MarketModel& model, std::string_view scope_note) {
  // The group makes the lines a single item, so hovering over one of them shows the note.
  ImGui::BeginGroup();
  FlowRow row(true);
  for (std::size_t i = 0; i < std::size(CONDITION_LINE_ORDER); ++i) {
    // condition_values is read by position and must follow CONDITION_LINE_ORDER.
    label(row, std::string(condition_label(CONDITION_LINE_ORDER[i])) + " : " + model.condition_values[i]);
  }
  ImGui::EndGroup();
  if (ImGui::IsItemHovered()) text_tooltip(scope_note);
}

void alert_threshold_editor(GuiApp& app) {
  FlowRow row(true);
  // A copy for the box to flip; toggle_family_watch changes the real state, which is read again
  // below and in the next frame.
  bool enabled = family_watch_enabled(app);
  row.next(check_width("Alerte sous"));
  if (check_box("Alerte sous", enabled)) toggle_family_watch(app);
  row.next(65);
  ceiling_field("##ceiling", app, "", 65);
  label(row, "€ livré");
  // The watch as the last reload (or the last change here) read it.
  if (family_watch_enabled(app)) {
    row.next(plain_width("Modifier le seuil"));
    if (plain_button("Modifier le seuil")) change_watch_threshold(app);
  }
  if (app.family_watch_error) label(row, *app.family_watch_error, ORANGE_12);
}

void sources_and_alerts_panel(GuiApp& app, std::string_view search_query) {
  FlowRow row(true);
  // Announces the width to the row, then draws the button and returns its click, so a button
  // skipped by a condition takes no room.
  const auto toggle = [&](std::string_view text, bool active) {
    row.next(toggle_width(text));
    return toggle_button(text, active);
  };
  if (toggle("LDLC", false)) app.open_listing_url(ldlc_search_url(search_query));
  if (toggle("eBay occasion", false)) app.open_listing_url(ebay_search_url(search_query));
  if (toggle("Saisir une offre", false)) open_manual_offer_form(app);
  // Both labels run the same toggle; the text tells which way it will go.
  if (toggle(family_watch_enabled(app) ? "Stopper la veille" : "Surveiller ≤ plafond", true)) {
    toggle_family_watch(app);
  }
  row.next(56);
  // Edits the same ceiling_text as the field in alert_threshold_editor, under another id as both
  // can be on screen together.
  ceiling_field("##ceiling_sources", app, "800", 56);
  label(row, "€", {Face::Proportional, size_of(TextStyle::Body), colour::GREY, false});
  // The job test comes first, so during a job the button is not drawn at all, whereas the one in
  // family_price_header is greyed.
  if (!app.job_receiver && toggle("Lire les pages", false)) app.collect_selected_family();
  if (!app.alerts.empty() && toggle("Alertes lues", true)) mark_alerts_seen(app);
}

// Changes the filter in place; market_tab takes its model again afterwards, so the list of the
// same frame follows.
void listing_filter_controls(ListingFilter& filter) {
  FlowRow row(true);
  row.next(180);
  text_field("##listing_title", filter.title_filter, "Filtrer les titres…", 180);
  // Copied into a string because the combo needs null-terminated text, which a string_view does
  // not promise.
  const std::string preview(condition_filter_label(filter.condition));
  row.next(150);
  ImGui::SetNextItemWidth(150);
  if (ImGui::BeginCombo("##listing_condition", preview.c_str())) {
    static constexpr std::uint8_t order[] = {kAllConditions, 0, 1, 2, 3};
    for (const std::uint8_t value : order) {
      const std::string text(condition_filter_label(value));
      if (ImGui::Selectable(text.c_str(), value == filter.condition)) filter.condition = value;
      trace_item(text);
    }
    ImGui::EndCombo();
  }
  trace_item("##listing_condition");
  label(row, "Max €");
  row.next(70);
  text_field("##listing_max", filter.max_price_text, "", 70);
  row.next(check_width("Moins de 72 h"));
  check_box("Moins de 72 h", filter.recent_only);
  row.next(check_width("Archives"));
  check_box("Archives", filter.show_archived);
}

void used_gpu_checklist() {
  label("Identité et historique du vendeur sur la plateforme");
  label("Photos réelles, référence et numéro de série");
  label("Test GPU / VRAM récent, facture et garantie");
  label("Paiement protégé, retour et coût livré confirmé");
  label("Prix bas ne signifie pas vendeur fiable. Aucun achat automatique.",
        {Face::Proportional, 14, colour::ORANGE, false});
}

// `index` is the position in model.cards, not the place in the filtered list, and the clicks carry
// it back to market_tab.
void listing_card(const Offer& listing, const MarketCard& card, std::size_t index, ListingClicks& clicks) {
  // The fold-out's open state follows the listing, whatever its place in the list.
  ImGui::PushID(card.key.data(), card.key.data() + card.key.size());
  label(card.price, {Face::Strong, 16, colour::SAND, false});
  vertical_space(10);
  label(listing.title, {Face::Proportional, 14, 0, false});
  label(card.meta, GREY_12);
  {
    FlowRow row(true);
    row.next(toggle_width("Voir"));
    if (toggle_button("Voir", false)) clicks.open = index;
    if (card.can_put_in_config) {
      row.next(button_width("Mettre dans la config", 100, font(TextStyle::Button)));
      if (secondary_button("Mettre dans la config")) clicks.put = index;
    }
  }
  if (card.status) label(*card.status, {Face::Proportional, 14, colour::ORANGE, false});
  label(card.details, look(TextStyle::Small, colour::GREY));
  if (section(SECTION_CHECKS)) used_gpu_checklist();
  ImGui::PopID();
}

void market_tab(GuiApp& app) {
  const CatalogEntry* entry = find_catalog_product(app.selected_family);
  // A family that is not in the catalogue leaves the tab empty.
  if (entry == nullptr) return;
  // Held for the frame: an action below may rebuild the kept model.
  std::shared_ptr<MarketModel> model = current_market_model(app);
  const std::string family(entry->id);
  const std::string query(entry->query);
  // A category without a role in a project is taken as a complete machine, which hides the budget
  // bar and the button for an owned part.
  const bool complete_machine = !role_for_category(entry->category).has_value();

  label(entry->name, {Face::Strong, 26, colour::LIGHT, true});
  family_price_header(app, *model);
  if (!complete_machine) {
    budget_and_completion_bar(app);
    if (plain_button("Je possède déjà cette pièce")) app.open_owned_part_editor(family);
  }
  alert_threshold_editor(app);
  if (app.family_offers) condition_price_lines(*model, app.family_offers->scope);
  vertical_space(8);

  if (section(SECTION_DETAILS)) {
    ImGui::Indent();
    if (section(SECTION_FACTS)) part_facts_block(app, family);
    if (section(SECTION_ALERTS)) sources_and_alerts_panel(app, query);
    vertical_space(8);
    if (section(SECTION_FILTER)) listing_filter_controls(app.listing_filter);
    ImGui::Unindent();
  }

  // The filter edited above, or an action that reloaded, applies to this frame's list.
  model = current_market_model(app);
  vertical_space(6);
  label(model->count_text, GREY_12);
  vertical_space(8);
  ListingClicks clicks;
  if (model->shown.empty()) {
    Card frame(colour::SLATE, CARD_OUTLINE);
    label("Aucune offre pour cette famille.", {Face::Strong, 14, 0, false});
    label("Aucune annonce collectée pour le moment.");
  } else {
    listing_cards(app, *model, clicks);
  }
  // Carried out once the list is drawn: both may reload the data the cards point into.
  if (clicks.open) app.open_listing_url(app.latest_offers[model->cards[*clicks.open].offer].url);
  if (clicks.put) {
    // A copy, since putting the offer in the project may reload latest_offers and leave a
    // reference into it dangling.
    const Offer listing = app.latest_offers[model->cards[*clicks.put].offer];
    put_listing_in_project(app, listing);
  }

  // The sections open with their own space of 8 under the last card.
  price_history_sections(app);
}

// Edits the form in place and raises `save_requested` on "Enregistrer"; the flag is not lowered
// here, and saving is up to the caller.
void offer_entry_view(OfferForm& form, bool& save_requested) {
  const CatalogEntry* entry = find_catalog_product(form.product_id);
  label(entry != nullptr ? entry->name : std::string_view("Famille"));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 4));
  if (ImGui::BeginTable("##offer_fields", 2, ImGuiTableFlags_SizingFixedFit)) {
    // Draws one table row, the name on the left and the text field on the right, and edits the
    // form's string directly.
    const auto field = [](const char* name, const char* id, std::string& text) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      label(name);
      ImGui::TableNextColumn();
      text_field(id, text, "", 320);
    };
    field("Titre exact", "##offer_title", form.title);
    field("Vendeur", "##offer_shop", form.shop);
    field("URL", "##offer_url", form.url);
    field("Prix EUR", "##offer_price", form.price);
    field("Livraison (vide = inconnue)", "##offer_shipping", form.shipping);
    field("Référence", "##offer_reference", form.reference);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    label("État");
    ImGui::TableNextColumn();
    // The form holds a plain number: one above Unknown is read as Unknown instead of being cast to
    // a value the type does not name.
    const OfferCondition current = form.condition <= static_cast<std::uint8_t>(OfferCondition::Unknown)
                                       ? static_cast<OfferCondition>(form.condition)
                                       : OfferCondition::Unknown;
    // With an unknown condition the preview still shows its label, although no entry of the list
    // matches it, until a choice is made.
    const std::string preview(condition_label(current));
    ImGui::SetNextItemWidth(320);
    if (ImGui::BeginCombo("##offer_condition", preview.c_str())) {
      // An offer typed in states its condition: "État non renseigné" is not offered.
      for (const OfferCondition choice : {OfferCondition::New, OfferCondition::Used, OfferCondition::Refurbished}) {
        const std::string text(condition_label(choice));
        if (ImGui::Selectable(text.c_str(), choice == current)) form.condition = static_cast<std::uint8_t>(choice);
        trace_item(text);
      }
      ImGui::EndCombo();
    }
    trace_item("##offer_condition");
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  if (primary_button("Enregistrer")) save_requested = true;
}

}  // namespace bw::ui
