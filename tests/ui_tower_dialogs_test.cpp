// Headless frames of the dialogs of "Ma tour" and "Marché" and of the budget bar: what each
// window shows, and what a click on each of its controls does to the window state.
#include "ui/tower_dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>

#include "app/tower_dialogs.h"
#include "records/hardware.h"
#include "records/offer_checks.h"
#include "support/gui_app_fixture.h"
#include "support/tower_fixtures.h"
#include "support/ui/headless.h"
#include "ui/style.h"
#include "ui/update.h"

namespace bw::ui {
namespace {

using fixtures::slot;

class TowerDialogsUiTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
    app_->offline = true;  // a composition request says so instead of starting a job
    // A central view whose items do not mix with the dialogs' (Ma tour lists the same offers).
    app_->tab = AppTab::Sources;
  }
  HeadlessUi::Draw frame() {
    return [this] { update(*app_); };
  }
  // The view drawn alone in a window of `width` points at the top left corner.
  HeadlessUi::Draw alone(std::function<void()> body, float width = 900) {
    return [body, width] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 700));
      ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoSavedSettings);
      body();
      ImGui::End();
    };
  }
  void click(HeadlessUi& ui, std::string_view text, const HeadlessUi::Draw& draw) {
    const auto at = ui.item(text);
    ASSERT_TRUE(at) << text;
    ui.click(at->centre(), draw);
  }
  int count(const HeadlessUi& ui, std::string_view text) const {
    int n = 0;
    for (const TracedItem& t : ui.items()) n += t.text == text;
    return n;
  }
  std::string toast() const { return app_->toast.text.value_or(""); }
  // Fails unless `item` lies across the window's width, inside its left and right margins.
  static void expect_within_width(const Rect& window, const std::optional<Rect>& item, std::string_view what) {
    ASSERT_TRUE(item) << what;
    const float margin = ImGui::GetStyle().WindowPadding.x;
    EXPECT_GE(item->min.x, window.min.x + margin - 0.5f) << what;
    EXPECT_LE(item->max.x, window.max.x - margin + 0.5f) << what;
  }
  void store(const std::vector<Offer>& offers) {
    const Status inserted = app_->store.insert_offers(std::span<const Offer>(offers));
    ASSERT_TRUE(inserted) << inserted.error();
    const Status reloaded = app_->reload_local_data();
    ASSERT_TRUE(reloaded) << reloaded.error();
    ASSERT_EQ(app_->latest_offers.size(), offers.size());
  }
  std::unique_ptr<GuiApp> app_;
};

TEST_F(TowerDialogsUiTest, BudgetBarButtonAndWrapping) {
  HeadlessUi ui;
  app_->tab = AppTab::Market;
  app_->selected_family = "rtx-3090";
  ui.frames(2, alone([this] { budget_and_completion_bar(*app_); }));
  for (const char* text : {"Budget", "##budget", "€", "Neuf + occasion", "Composer autour de RTX 3090"}) {
    ASSERT_TRUE(ui.item(text)) << text;
  }
  EXPECT_EQ(ui.item("Composer autour de RTX 3090")->min.y, ui.item("##budget")->min.y) << "one row when wide";
  EXPECT_NEAR(ui.item("##budget")->width(), 85, 1);

  // The check box edits the mix; the button asks for a composition (offline: refused at once).
  const bool used = app_->allow_used;
  click(ui, "Neuf + occasion", alone([this] { budget_and_completion_bar(*app_); }));
  EXPECT_EQ(app_->allow_used, !used);
  click(ui, "Composer autour de RTX 3090", alone([this] { budget_and_completion_bar(*app_); }));
  EXPECT_EQ(app_->notice, "Mode hors ligne : aucune collecte ni reprise automatique.");

  // While a composition is queued the button says so, and still asks (which does nothing more).
  app_->queued_composition.emplace();
  app_->notice.reset();
  ui.frames(2, alone([this] { budget_and_completion_bar(*app_); }));
  click(ui, "Recherche en cours", alone([this] { budget_and_completion_bar(*app_); }));
  EXPECT_TRUE(app_->queued_composition);

  // Narrow: the button goes to a line of its own.
  app_->queued_composition.reset();
  app_->tab = AppTab::MyTower;
  app_->start_family.clear();
  ui.frames(2, alone([this] { budget_and_completion_bar(*app_); }, 300));
  ASSERT_TRUE(ui.item("Chercher et compléter ma tour"));
  EXPECT_GT(ui.item("Chercher et compléter ma tour")->min.y, ui.item("##budget")->max.y);
}

TEST_F(TowerDialogsUiTest, PartFactsOfADocumentedAndOfAnUndocumentedProduct) {
  HeadlessUi ui;
  ui.frames(2, alone([] { part_facts_block("rtx-3090"); }));
  EXPECT_TRUE(ui.item("GeForce RTX 3090"));
  EXPECT_TRUE(ui.item("24 Go VRAM"));
  for (const std::string& limit : hardware_fact_sheet("rtx-3090").limits) EXPECT_TRUE(ui.item(limit));
  ASSERT_TRUE(ui.item(kFactsSourceLink));
  std::optional<std::string> opened;
  ui.click(ui.item(kFactsSourceLink)->centre(), alone([&opened] {
    if (auto url = part_facts_block("rtx-3090")) opened = url;
  }));
  EXPECT_EQ(opened, hardware_fact_sheet("rtx-3090").source_url);

  // No sheet values: the title and the caution, no facts line, no link.
  ui.frames(2, alone([] { part_facts_block("case-atx"); }));
  const std::vector<std::string> expected = {"Boîtier ATX", hardware_fact_sheet("case-atx").limits.at(0)};
  std::vector<std::string> drawn;
  for (const TracedItem& t : ui.items()) drawn.push_back(t.text);
  EXPECT_EQ(drawn, expected);
  // An id outside the catalog is its own title.
  ui.frames(2, alone([] { part_facts_block("piece-inconnue"); }));
  EXPECT_TRUE(ui.item("piece-inconnue"));
}

TEST_F(TowerDialogsUiTest, OwnedPartWindowIdentifiesAndForgets) {
  HeadlessUi ui;
  app_->open_owned_part_editor(std::string_view("rtx-3090"));
  ui.frames(3, frame());
  ASSERT_TRUE(ui.window_rect(owned_part_window_name(*app_).c_str()));
  EXPECT_EQ(owned_part_window_name(*app_), "Pièce conservée : Carte graphique###owned_part");
  // Listed among the matches, selected, and its facts shown instead of the warning.
  EXPECT_EQ(count(ui, "GeForce RTX 3090"), 2) << "the selected match and the facts title";
  EXPECT_TRUE(ui.item("24 Go VRAM"));
  const char* warning = "Référence non identifiée : conservée à coût zéro, compatibilité non vérifiée.";
  EXPECT_FALSE(ui.item(warning));

  // One character typed in the reference forgets the product.
  click(ui, "##owned_label", frame());
  ui.type("x");
  ui.frames(2, frame());
  ASSERT_TRUE(app_->owned_part_window);
  EXPECT_EQ(app_->owned_part_window->reference, "GeForce RTX 3090x");
  EXPECT_EQ(app_->owned_part_window->product_id, "");
  EXPECT_TRUE(ui.item(warning));
  EXPECT_FALSE(ui.item("24 Go VRAM"));

  // A click on a match identifies it again and takes its name; the search stays as typed.
  click(ui, "GeForce RTX 3090", frame());
  EXPECT_EQ(app_->owned_part_window->product_id, "rtx-3090");
  EXPECT_EQ(app_->owned_part_window->reference, "GeForce RTX 3090");
  EXPECT_TRUE(ui.item("24 Go VRAM"));

  // The maker's page of the facts opens in the browser.
  click(ui, kFactsSourceLink, frame());
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].argv.at(0), "xdg-open");
  EXPECT_TRUE(launched_[0].argv.at(1).starts_with("https://")) << launched_[0].argv.at(1);
  EXPECT_FALSE(app_->toast.text);
}

TEST_F(TowerDialogsUiTest, OwnedPartSearchListsTheRoleOnly) {
  HeadlessUi ui;
  app_->open_owned_part_editor(std::size_t{0});
  ui.frames(3, frame());
  // An empty search lists the graphics cards, and nothing else.
  for (const CatalogEntry* gpu : catalog_entries_of_category(ProductCategory::Gpu)) {
    EXPECT_TRUE(ui.item(gpu->name)) << gpu->name;
  }
  EXPECT_FALSE(ui.item("AMD Ryzen 5 7600"));
  click(ui, "##owned_search", frame());
  ui.type("4090");
  ui.frames(2, frame());
  EXPECT_EQ(app_->owned_part_window->search, "4090");
  EXPECT_TRUE(ui.item("GeForce RTX 4090"));
  EXPECT_FALSE(ui.item("GeForce RTX 3090"));
}

TEST_F(TowerDialogsUiTest, OwnedPartKeepButtons) {
  HeadlessUi ui;
  app_->tab = AppTab::Market;
  app_->start_family = "rtx-4090";
  app_->open_owned_part_editor(std::size_t{5});  // Alimentation
  ui.frames(3, frame());
  EXPECT_EQ(owned_part_window_name(*app_), "Pièce conservée : Alimentation###owned_part");
  // An empty reference: refused, the window stays.
  click(ui, "Conserver seulement", frame());
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_EQ(toast(), "Référence ou description requise (300 caractères maximum)");
  ASSERT_TRUE(app_->owned_part_window);
  EXPECT_EQ(app_->tab, AppTab::Market);

  // With a reference: saved, "Ma tour", closed, no composition.
  click(ui, "##owned_label", frame());
  ui.type("Seasonic 750 W");
  ui.frames(2, frame());
  click(ui, "Conserver seulement", frame());
  EXPECT_EQ(toast(), "Pièce conservée, exclue du budget d'achat.");
  EXPECT_FALSE(app_->owned_part_window);
  EXPECT_EQ(app_->tab, AppTab::MyTower);
  EXPECT_EQ(app_->start_family, "rtx-4090");
  ASSERT_TRUE(slot(app_->project, SlotRole::Psu).choice.owned());
  EXPECT_EQ(slot(app_->project, SlotRole::Psu).choice.owned()->label, "Seasonic 750 W");
  EXPECT_TRUE(slot(app_->project, SlotRole::Psu).locked);

  // "Conserver et compléter ma tour" also empties the starting point and asks for a composition.
  app_->open_owned_part_editor(std::string_view("ryzen-9950x"));
  ui.frames(3, frame());
  click(ui, "Conserver et compléter ma tour", frame());
  EXPECT_FALSE(app_->owned_part_window);
  EXPECT_EQ(app_->start_family, "");
  EXPECT_EQ(app_->notice, "Mode hors ligne : aucune collecte ni reprise automatique.");
  EXPECT_EQ(slot(app_->project, SlotRole::Cpu).choice.owned()->product_id, "ryzen-9950x");
}

TEST_F(TowerDialogsUiTest, OwnedPartWindowClosedByItsTitleBar) {
  HeadlessUi ui;
  app_->open_owned_part_editor(std::size_t{2});
  ui.frames(3, frame());
  const auto window = ui.window_rect(owned_part_window_name(*app_).c_str());
  ASSERT_TRUE(window);
  // The close button fills the right end of the title bar.
  const float size = ImGui::GetFontSize();
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  ui.click(ImVec2(window->max.x - pad.x - size / 2, window->min.y + pad.y + size / 2), frame());
  EXPECT_FALSE(app_->owned_part_window);
  EXPECT_FALSE(app_->toast.text);
}

TEST_F(TowerDialogsUiTest, ReplacementWindowOrderFamilyAndChoice) {
  Offer stale = fixtures::offer("rtx-3090", 1, 10000, 0, OfferCondition::Used, "eBay");
  stale.title = "RTX 3090 ancienne";
  stale.observed_at = fixtures::stamp(-5 * 24 * 3600);
  Offer dear = fixtures::offer("rtx-3090", 2, 90000, 1500);
  dear.title = "RTX 3090 chère";
  Offer cheap = fixtures::offer("rtx-3090", 3, 70000, std::nullopt);
  cheap.title = "RTX 3090 port inconnu";
  Offer other = fixtures::offer("rtx-4090", 4, 150000, 0);
  other.title = "RTX 4090 seule";
  store({stale, dear, cheap, other});
  if (HasFatalFailure()) return;

  HeadlessUi ui;
  app_->open_replace_window(0);  // an empty slot: the first graphics card, without offers
  ui.frames(3, frame());
  EXPECT_EQ(replace_window_name(*app_), "Remplacer — Carte graphique###replace");
  EXPECT_TRUE(ui.item("RTX 5060 Ti 16 Go")) << "the family buttons read without GeForce";
  EXPECT_TRUE(ui.item("Pas encore d'offre en base. Cliquez Chercher les dispo."));

  // Another family: listed in the frame of the click, and selected everywhere from then on.
  click(ui, "RTX 3090", frame());
  EXPECT_EQ(app_->replace_window->family, "rtx-3090");
  EXPECT_EQ(app_->selected_family, "rtx-3090");
  // Admissible first and cheapest delivered first, the stale one last.
  const auto y = [&ui](const char* title) { return ui.item(title)->min.y; };
  ASSERT_TRUE(ui.item("RTX 3090 ancienne") && ui.item("RTX 3090 chère") && ui.item("RTX 3090 port inconnu"));
  EXPECT_LT(y("RTX 3090 port inconnu"), y("RTX 3090 chère"));
  EXPECT_LT(y("RTX 3090 chère"), y("RTX 3090 ancienne"));
  EXPECT_EQ(count(ui, "Choisir"), 2) << "no Choisir for the stale offer";
  EXPECT_EQ(count(ui, "Voir"), 3);
  EXPECT_FALSE(ui.item("RTX 4090 seule"));

  click(ui, "RTX 4090", frame());
  EXPECT_TRUE(ui.item("RTX 4090 seule"));
  EXPECT_FALSE(ui.item("RTX 3090 chère"));

  // "Chercher les dispo" selects the searched family for its collection.
  app_->selected_family = "case-atx";
  click(ui, "Chercher les dispo", frame());
  EXPECT_EQ(app_->selected_family, "rtx-4090");

  // "Voir" opens the listing in the browser, through the merchant address check.
  click(ui, "Voir", frame());
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].argv, (std::vector<std::string>{"xdg-open", other.url}));

  // "Choisir" puts the offer in the slot, saves and closes.
  click(ui, "Choisir", frame());
  EXPECT_EQ(toast(), "Pièce sélectionnée ; vérifiez les points de compatibilité.");
  EXPECT_FALSE(app_->replace_window);
  const Offer* chosen = slot(app_->project, SlotRole::Gpu).choice.offer();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->title, "RTX 4090 seule");
  EXPECT_TRUE(slot(app_->project, SlotRole::Gpu).locked);
}

TEST_F(TowerDialogsUiTest, ReplacementWindowLaysOutOnlyTheRowsInView) {
  std::vector<Offer> many;
  for (int i = 0; i < 80; ++i) {
    Offer o = fixtures::offer("rtx-3090", i + 1, 100000 - i * 100, 0);  // the last stored is the cheapest
    o.title = "RTX 3090 n°" + std::to_string(i);
    many.push_back(o);
  }
  store(many);
  if (HasFatalFailure()) return;
  slot(app_->project, SlotRole::Gpu).choice = Choice::chosen_offer(many[0]);
  HeadlessUi ui;
  app_->open_replace_window(0);
  ui.frames(3, frame());
  ASSERT_TRUE(ui.item("RTX 3090 n°79")) << "the cheapest first";
  EXPECT_LT(ui.item("RTX 3090 n°79")->min.y, ui.item("RTX 3090 n°78")->min.y);
  EXPECT_FALSE(ui.item("RTX 3090 n°0")) << "the dearest is far below, not laid out";
  EXPECT_GT(count(ui, "Voir"), 3);
  EXPECT_LT(count(ui, "Voir"), 40);
}

TEST_F(TowerDialogsUiTest, ReplacementWindowOnASlotThatIsGone) {
  store({fixtures::offer("rtx-3090", 1, 70000, 0)});
  HeadlessUi ui;
  app_->open_replace_window(30);
  ui.frames(3, frame());
  EXPECT_EQ(replace_window_name(*app_), "Remplacer — Carte graphique###replace");
  EXPECT_TRUE(ui.item("RTX 3090"));
  click(ui, "Choisir", frame());
  EXPECT_EQ(toast(), "Emplacement absent");
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_TRUE(app_->replace_window) << "stays open";
}

TEST_F(TowerDialogsUiTest, WandPreviewRowsAndButtons) {
  BasketSearchResult proposal;
  proposal.project = fixtures::tower(true);
  proposal.project.name = "Proposition";
  const Offer used = fixtures::offer("rtx-3090", 1, 70000, 0, OfferCondition::Used);
  store({used});  // a saved project only holds stored offers
  slot(proposal.project, SlotRole::Gpu).choice = Choice::chosen_offer(used);
  if (HasFatalFailure()) return;
  proposal.report.budget_status = "non_renseigne";
  proposal.combinations_examined = 1234;
  proposal.limited_search = false;
  proposal.explanation = "Panier le moins cher trouvé.";
  app_->wand_preview = proposal;

  HeadlessUi ui;
  ui.frames(3, frame());
  ASSERT_TRUE(ui.window_rect(WAND_WINDOW_NAME));
  EXPECT_TRUE(ui.item("Panier le moins cher trouvé."));
  EXPECT_TRUE(ui.item("1234 combinaison(s) · bornage : non"));
  EXPECT_TRUE(ui.item("Compatibilité et points à vérifier"));
  EXPECT_FALSE(ui.item("Dans le budget chiffré"));
  EXPECT_FALSE(ui.item("Budget dépassé"));
  int rows = 0;
  for (const ProjectSlot& s : proposal.project.slots) rows += ui.item(wand_slot_line(s).text).has_value();
  EXPECT_EQ(rows, 9);
  EXPECT_TRUE(ui.item("Deuxième GPU · manquant"));
  EXPECT_TRUE(ui.item("Carte graphique · Occasion · GeForce RTX 3090 · 700,00 €"));

  click(ui, "Garder mon panier", frame());
  EXPECT_FALSE(app_->wand_preview);
  EXPECT_NE(app_->project.name, "Proposition");

  app_->wand_preview = proposal;
  ui.frames(2, frame());
  click(ui, "Appliquer au projet", frame());
  EXPECT_EQ(toast(), "Configuration appliquée.");
  EXPECT_FALSE(app_->wand_preview);
  EXPECT_EQ(app_->project.name, "Proposition");
}

// A listing title as merchants write them: the catalog name and a long sales pitch.
std::string long_title(std::string_view product_id) {
  return product_title(product_id) +
         " — édition 2026 garantie constructeur trois ans, expédiée depuis un entrepôt en France sous 48 heures "
         "ouvrées, facture et emballage d'origine";
}

TEST_F(TowerDialogsUiTest, WandPreviewWrapsItsTextsWithinTheWindow) {
  std::vector<Offer> offers;
  int listing = 1;
  for (const char* id : {"rtx-3090", "ryzen-9950x", "msi-x870e-tomahawk", "ram-64-ddr5", "ssd-nvme-2tb", "psu-1000",
                         "case-atx", "cooling-am5"}) {
    Offer o = fixtures::offer(id, listing++, 47'790, 990, OfferCondition::New, "Boutique partenaire du Grand Est");
    o.title = long_title(id);
    offers.push_back(o);
  }
  store(offers);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app_->preview_magic_wand()) << toast();
  const BasketSearchResult proposal = *app_->wand_preview;

  HeadlessUi ui;
  ui.frames(3, frame());
  const auto window = ui.window_rect(WAND_WINDOW_NAME);
  ASSERT_TRUE(window);
  EXPECT_NEAR(window->width(), 720, 0.5) << "the texts wrap instead of widening the window";
  // The explanation, as the proposal writes it, is several times the window's width.
  const auto explanation = ui.item(proposal.explanation);
  expect_within_width(*window, explanation, "explanation");
  EXPECT_GT(explanation->height(), ImGui::GetTextLineHeightWithSpacing()) << "wrapped over several lines";
  expect_within_width(*window, ui.item(wand_search_line(proposal.combinations_examined, proposal.limited_search)),
                      "search line");
  for (const ProjectSlot& slot : proposal.project.slots) {
    const std::string text = wand_slot_line(slot).text;
    expect_within_width(*window, ui.item(text), text);
  }
  for (const char* button : {"Appliquer au projet", "Garder mon panier"}) {
    expect_within_width(*window, ui.item(button), button);
  }
}

// Long titles and a long shop name, at the normal and the compact window size: every row fits
// the window, its title cut on one line, and its details wrap onto a second line so that the
// status, which says why a row has no "Choisir", reads whole; the rows keep one height.
TEST_F(TowerDialogsUiTest, ReplacementRowsFitTheWindowWithLongTitles) {
  std::vector<Offer> offers;
  for (int i = 0; i < 3; ++i) {
    Offer o = fixtures::offer("rtx-5060ti-16", i + 1, 1'234'500 + i, 2'500, OfferCondition::Refurbished,
                              "Boutique officielle partenaire Île-de-France Occitanie");
    o.title = long_title("rtx-5060ti-16") + " n°" + std::to_string(i);
    offers.push_back(o);
  }
  offers[2].observed_at = fixtures::stamp(-5 * 24 * 3600);  // stale: no "Choisir" on its row
  store(offers);
  if (HasFatalFailure()) return;
  const std::string stale_reason = "Observation périmée ou date invalide (> 72 h)";
  const std::string admissible = offer_status_label(offers[0], app_->clock->now());

  for (const float width : {1380.0f, 999.0f}) {
    SCOPED_TRACE(width);
    HeadlessUi ui(ImVec2(width, 880));
    app_->open_replace_window(0);  // an empty slot: the first graphics card
    ui.frames(3, frame());
    const auto window = ui.window_rect(replace_window_name(*app_).c_str());
    ASSERT_TRUE(window);
    EXPECT_NEAR(window->width(), 640, 0.5);
    std::vector<Rect> see, choose, titles;
    int stale_reasons = 0, admissible_lines = 0;
    for (const TracedItem& t : ui.items()) {
      const Rect r{t.min, t.max};
      if (t.text == "Voir") see.push_back(r);
      if (t.text == "Choisir") choose.push_back(r);
      if (t.text.starts_with(product_title("rtx-5060ti-16") + " — ")) {
        EXPECT_TRUE(t.text.ends_with("…")) << t.text;
        titles.push_back(r);
      }
      // The details' lines: the shop may be cut, never the status.
      if (t.text.find("Occitanie") != std::string::npos || t.text.find(stale_reason) != std::string::npos ||
          t.text.find(admissible) != std::string::npos) {
        expect_within_width(*window, r, t.text);
      }
      stale_reasons += t.text.find(stale_reason) != std::string::npos;
      admissible_lines += t.text.find(admissible) != std::string::npos;
    }
    EXPECT_EQ(stale_reasons, 1) << "the stale row's reason, whole";
    EXPECT_EQ(admissible_lines, 2);
    ASSERT_EQ(see.size(), 3u);
    EXPECT_EQ(choose.size(), 2u);
    ASSERT_EQ(titles.size(), 3u);
    for (std::size_t i = 0; i < see.size(); ++i) {
      expect_within_width(*window, see[i], "Voir");
      expect_within_width(*window, titles[i], "title");
      EXPECT_NEAR(see[i].max.x, see[0].max.x, 0.5) << "the buttons form a column at the right end";
      EXPECT_LE(titles[i].max.x, see[i].min.x);
      if (i > 0) {
        EXPECT_NEAR(titles[i].min.y - titles[i - 1].min.y, titles[1].min.y - titles[0].min.y, 0.5)
            << "rows of one height";
      }
    }
    for (const Rect& r : choose) {
      expect_within_width(*window, r, "Choisir");
      EXPECT_LE(r.max.x, see[0].min.x);
    }
    expect_within_width(*window, ui.item("12 345,00 €"), "price");

    // The whole title in a tooltip while the pointer rests on the cut one.
    ui.mouse_to(titles[0].centre());
    ui.frames(2, frame());
    EXPECT_TRUE(ui.item(offers[0].title));
    app_->replace_window.reset();
  }
}

// Whatever the room and the shop's name, a parenthesis of the details reads whole on one line,
// "(> 72 h)" above all: the details wrap at the blanks outside parentheses (unless the line is
// too narrow for the status, which is then cut with "…").
TEST(ReplacementDetailLines, AParenthesisIsNeverCutAcrossTheLineBreak) {
  HeadlessUi ui;
  const char* const shops[] = {"eBay", "Boutique Alpha", "Boutique officielle partenaire (Île-de-France)"};
  int inside_status = 0;
  ui.frame([&] {
    ImFont* f = font(Face::Proportional, 11);
    for (const char* shop : shops) {
      const ReplacementDetails parts{"Reconditionné · " + std::string(shop),
                                     "Observation périmée ou date invalide (> 72 h)"};
      for (float width = 60; width < 640; width += 0.5f) {
        const ReplacementDetailLines lines = replacement_detail_lines(parts, width, f);
        if (lines.cut) continue;  // a status wider than the line is cut with "…"
        for (const std::string& line : {lines.first, lines.second}) {
          ASSERT_EQ(std::count(line.begin(), line.end(), '('), std::count(line.begin(), line.end(), ')'))
              << shop << " at " << width << " points: \"" << lines.first << "\" / \"" << lines.second << "\"";
        }
        // The second line begins inside the status: a break the parenthesis could have cut.
        inside_status += lines.second.find("72 h") != std::string::npos && !lines.second.starts_with("Observation");
      }
    }
  });
  EXPECT_GT(inside_status, 0);
}

TEST_F(TowerDialogsUiTest, OwnedPartWindowGrowsToItsContentsWithinTheScreen) {
  const std::string board = product_title("msi-x870e-tomahawk");
  const std::vector<std::string> limits = hardware_fact_sheet("msi-x870e-tomahawk").limits;
  ASSERT_FALSE(limits.empty());
  // A screen lower than the identified part's contents: the window fills its height.
  for (const float height : {880.0f, 300.0f}) {
    SCOPED_TRACE(height);
    HeadlessUi ui(ImVec2(1380, height));
    app_->open_owned_part_editor(std::size_t{2});  // Carte mère, nothing identified yet
    ui.frames(3, frame());
    const std::string name = owned_part_window_name(*app_);
    const auto before = ui.window_rect(name.c_str());
    ASSERT_TRUE(before);

    // Identifying the board adds its facts and limits above the keep buttons.
    click(ui, board, frame());
    ASSERT_EQ(app_->owned_part_window->product_id, "msi-x870e-tomahawk");
    ui.frames(4, frame());
    const auto window = ui.window_rect(name.c_str());
    ASSERT_TRUE(window);
    EXPECT_NEAR(window->width(), 560, 0.5) << "only the height follows the contents";
    EXPECT_GE(window->min.y, 0);
    EXPECT_LE(window->max.y, height);
    for (const std::string& limit : limits) expect_within_width(*window, ui.item(limit), limit);
    if (height == 880) {
      EXPECT_GT(window->height(), before->height());
      for (const char* button : {"Conserver et compléter ma tour", "Conserver seulement"}) {
        const auto at = ui.item(button);
        ASSERT_TRUE(at) << button;
        EXPECT_LE(at->max.y, window->max.y) << button << " in view";
      }
    } else {
      EXPECT_GT(window->height(), height - 20) << "as high as the screen allows";
    }
    app_->owned_part_window.reset();
    ui.frames(1, frame());
  }
}

TEST_F(TowerDialogsUiTest, CompatibilitySectionLinesAndWarnings) {
  ProjectEvaluation e;
  e.budget_status = "depasse";
  e.missing_roles = {"Processeur"};
  e.unknown_shipping_roles = {"Carte graphique"};
  e.warnings = {"Vérifier la longueur de la carte"};
  HeadlessUi ui;
  ui.frames(2, alone([&e] { compatibility_section(e); }));
  const EvaluationSummary summary = summarize_evaluation(e, std::nullopt);
  EXPECT_TRUE(ui.item(summary.headline));
  EXPECT_TRUE(ui.item("Budget dépassé"));
  ASSERT_TRUE(summary.missing_line && summary.unknown_shipping_line);
  EXPECT_TRUE(ui.item(*summary.missing_line));
  EXPECT_TRUE(ui.item(*summary.unknown_shipping_line));
  EXPECT_FALSE(ui.item("Vérifier la longueur de la carte")) << "closed until opened";
  click(ui, "Compatibilité et points à vérifier", alone([&e] { compatibility_section(e); }));
  EXPECT_TRUE(ui.item("Vérifier la longueur de la carte"));

  // Nothing missing, no shipping unknown, nothing stale or owned, a complete cost: no line.
  ProjectEvaluation clean;
  clean.budget_status = "dans_budget_chiffre";
  clean.cost_complete = true;
  clean.parts_complete = true;
  clean.priced_total_cents = 100000;
  ui.frames(2, alone([&clean] { compatibility_section(clean); }));
  const EvaluationSummary s = summarize_evaluation(clean, std::nullopt);
  std::vector<std::string> expected = {s.headline, s.progress, "Dans le budget chiffré"};
  if (s.subtotal_line) expected.push_back(*s.subtotal_line);
  expected.push_back("Compatibilité et points à vérifier");
  std::vector<std::string> drawn;
  for (const TracedItem& t : ui.items()) drawn.push_back(t.text);
  EXPECT_EQ(drawn, expected);
}

TEST_F(TowerDialogsUiTest, ReplacementConfirmationYesAndNo) {
  const Offer offer = fixtures::offer("rtx-3090", 2, 70000, 0, OfferCondition::New);
  store({offer});
  app_->pending_replacement = offer;
  HeadlessUi ui;
  ui.frames(5, frame());
  ASSERT_TRUE(ui.window_rect(CONFIRM_WINDOW_NAME)) << "stays without a click";
  EXPECT_TRUE(ui.item("Ce rôle a déjà une pièce. Rien n'est changé sans votre clic."));
  EXPECT_TRUE(ui.item(offer.title));
  click(ui, "Annuler", frame());
  EXPECT_FALSE(app_->pending_replacement);
  EXPECT_EQ(slot(app_->project, SlotRole::Gpu).choice.kind(), Choice::Kind::Missing);

  app_->pending_replacement = offer;
  ui.frames(2, frame());
  click(ui, "Remplacer", frame());
  EXPECT_FALSE(app_->pending_replacement);
  EXPECT_FALSE(app_->toast.is_error) << toast();
  EXPECT_EQ(slot(app_->project, SlotRole::Gpu).choice.kind(), Choice::Kind::Offer);
}

}  // namespace
}  // namespace bw::ui
