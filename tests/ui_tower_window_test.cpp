// The tower window in whole headless frames: what each kind of component shows, when its two
// buttons act, and where its links go; and the export controls of the Configs auto header.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/configurations_tab.h"
#include "records/price.h"
#include "support/gui_app_fixture.h"
#include "support/ui/headless.h"
#include "ui/update.h"

namespace bw::ui {
namespace {

// Fixture holding one started app whose collection launches are recorded instead of run, with
// helpers to put a chosen tower on screen and to find what was drawn.
class TowerWindowTest : public GuiAppFixture {
 protected:
  // gtest skips the test body after a fatal failure in SetUp. The tests rely on that when they
  // dereference app_ or call front() on the configurations without a check of their own.
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
    ASSERT_FALSE(app_->configurations.empty()) << app_->configuration_error.value_or("");
    // Stands in for the real launch. It notes the product ids and returns true, so a click on the
    // refresh button runs its course while no collection starts.
    app_->launch_job = [this](CollectJob job) {
      jobs_.push_back(job.product_ids);
      return true;
    };
  }
  // The callable reads app_ when a frame runs, not when draw() is called, so a field changed
  // between two frames is seen by the next one.
  HeadlessUi::Draw draw() {
    return [this] { update(*app_); };
  }
  // A hand-made tower of four components (fewer than a real one), kept as the only
  // configuration by making its key current: an offer without shipping, an owned part, a part
  // searched with both dates, one with its observation date only and a local address.
  PresetConfiguration short_tower() {
    // Cloning a real configuration gives the fields not set here, such as recipe_id, vram_gb and
    // ram_gb, usable values. Only the components and their priced count are replaced.
    PresetConfiguration c = app_->configurations.front().clone();
    c.components.clear();
    ConfigurationComponent gpu;
    gpu.role = SlotRole::Gpu;
    gpu.label = "GeForce RTX 3090";
    // The price is in cents, so 70000 is 700 euros. The missing shipping cost is what the window
    // later reports as "Port : inconnu".
    gpu.offer = fixtures::offer("rtx-3090", 7, 70000, std::nullopt, OfferCondition::Used, "eBay");
    // As stored, not yet in its normalised form.
    gpu.link_url = "HTTPS://WWW.EBAY.FR/itm/7";
    // The kind decides the link's wording: "offer" gives "Ouvrir l'annonce" and "search" gives
    // "Recherche marchand". The owned part below has no address and gets neither.
    gpu.link_kind = "offer";
    ConfigurationComponent cpu;
    cpu.role = SlotRole::Cpu;
    cpu.label = "Mon Ryzen du grenier";
    cpu.owned = true;
    cpu.link_kind = "owned";
    ConfigurationComponent board;
    board.role = SlotRole::Motherboard;
    board.label = "B650 quelconque";
    board.link_url = "https://www.ldlc.com/recherche/b650/";
    board.link_kind = "search";
    board.price_diagnostics.message = "Aucune annonce admissible";
    // The two dates differ, so a test can tell which of them the window chose to show.
    board.price_diagnostics.last_checked_at = "2025-01-31T11:00:00Z";
    board.price_diagnostics.last_observed_at = "2025-01-30T10:00:00Z";
    ConfigurationComponent memory;
    memory.role = SlotRole::Ram;
    memory.label = "DDR5 64 Go";
    memory.link_url = "https://localhost:8080/recherche";
    memory.link_kind = "search";
    memory.price_diagnostics.message = "Annonces trop anciennes";
    memory.price_diagnostics.last_observed_at = "2025-01-29T09:00:00Z";
    c.components = {gpu, cpu, board, memory};
    // Set by hand to match the single offer above. It becomes the 1 in "1/8 offres relevées",
    // while the 8 does not follow the four components of this short tower.
    c.priced_components = 1;
    return c;
  }
  // The key is taken from the app's state at the time of the call, so a test that changes such
  // state does it before show(). With an outdated key the list would be recomputed and the
  // hand-made tower lost.
  void show(const PresetConfiguration& c) {
    app_->configurations = {c};
    app_->configuration_context = app_->configuration_context_key();
    app_->open_tower_card = c.recipe_id;
  }
  // Returns one rectangle per drawn item whose whole text matches, in the order they were traced.
  // Callers use the size to count repeated texts and the index to pick one, so for links [0] is
  // the motherboard's and [1] the memory's.
  std::vector<Rect> all(const HeadlessUi& ui, std::string_view text) {
    std::vector<Rect> found;
    for (const TracedItem& t : ui.items()) {
      if (t.text == text) found.push_back({t.min, t.max});
    }
    return found;
  }
  // The window is tall enough for the whole tower: every item can be clicked.
  const ImVec2 kDisplay{1380, 2000};
  std::unique_ptr<GuiApp> app_;
  // One entry per launch, each holding the product ids of that job.
  std::vector<std::vector<std::string>> jobs_;
};

TEST_F(TowerWindowTest, EachKindOfComponentShowsItsLines) {
  HeadlessUi ui(kDisplay);
  PresetConfiguration c = short_tower();
  c.blockers = {"Carte mère conservée incompatible"};
  c.explanations = {"Choix local expliqué"};
  show(c);
  // ImGui fits auto-sized layout to what the previous frame measured, so positions are read after
  // a second frame.
  ui.frames(2, draw());
  // ImGui builds a window's identity only from "###" onwards, so this finds the card whatever
  // title stands in front of it.
  const auto window = ui.window_rect("###tower_card");
  ASSERT_TRUE(window);

  const std::string targets = std::to_string(c.vram_gb) + " Go VRAM · " + std::to_string(c.ram_gb) +
                              " Go RAM · 1/8 offres relevées";
  ASSERT_TRUE(ui.item(targets));
  EXPECT_TRUE(ui.colours_in(*ui.item(targets)).contains(colour::MINT));
  ASSERT_TRUE(ui.item("Carte mère conservée incompatible"));
  EXPECT_TRUE(ui.colours_in(*ui.item("Carte mère conservée incompatible")).contains(colour::ORANGE));
  EXPECT_TRUE(ui.item("Choix local expliqué"));

  // The roles in the configuration's order, each followed by what it has.
  const auto gpu = ui.item("Carte graphique");
  const auto cpu = ui.item("Processeur");
  const auto board = ui.item("Carte mère");
  const auto memory = ui.item("Mémoire");
  ASSERT_TRUE(gpu && cpu && board && memory);
  // The vertical axis grows downwards, so a smaller y means higher in the window.
  EXPECT_LT(gpu->min.y, cpu->min.y);
  EXPECT_LT(cpu->min.y, board->min.y);
  EXPECT_LT(board->min.y, memory->min.y);
  EXPECT_FALSE(ui.item("Stockage")) << "a short tower shows what it has";

  const Offer& offer = *c.components[0].offer;
  EXPECT_TRUE(ui.item(offer.title));
  ASSERT_TRUE(ui.item(format_eur(70000)));
  EXPECT_TRUE(ui.colours_in(*ui.item(format_eur(70000))).contains(colour::SAND));
  EXPECT_TRUE(ui.item("eBay · Occasion"));
  EXPECT_TRUE(ui.item("Port : inconnu · " + std::string(origin_label(offer.origin)) + " · " + offer.observed_at));

  // The count shows that only the owned part carries this text. The y checks then place it between
  // the processor's heading and the motherboard's, that is, under the right role.
  const auto kept = all(ui, "Pièce conservée, aucun achat");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_GT(kept[0].min.y, cpu->min.y);
  EXPECT_LT(kept[0].min.y, board->min.y);

  EXPECT_TRUE(ui.item("Dernière collecte : 2025-01-31T11:00:00Z"));
  EXPECT_FALSE(ui.item("Dernière observation : 2025-01-30T10:00:00Z")) << "the check date wins";
  EXPECT_TRUE(ui.item("Dernière observation : 2025-01-29T09:00:00Z"));
  ASSERT_TRUE(ui.item("Aucune annonce admissible"));
  EXPECT_TRUE(ui.colours_in(*ui.item("Aucune annonce admissible")).contains(colour::ORANGE));
  // The motherboard and the memory each have a search link, and the graphics card has the only
  // offer link.
  EXPECT_EQ(all(ui, "Recherche marchand").size(), 2u);
  EXPECT_EQ(all(ui, "Ouvrir l'annonce").size(), 1u);
  // A row stays on one line: the note, then its link.
  const auto note = ui.item("Aucune annonce admissible");
  const auto search = all(ui, "Recherche marchand").front();
  // Starting to the right of the note's end, with a top edge above the note's bottom edge, means
  // the link shares the note's line instead of falling below it.
  EXPECT_GT(search.min.x, note->max.x);
  EXPECT_LT(search.min.y, note->max.y);

  EXPECT_TRUE(ui.item(std::string(kTowerCaution)));
  for (const TracedItem& t : ui.items()) {
    if (t.text == "Choisir cette tour" || t.text == "Actualiser cette tour") {
      EXPECT_LE(t.max.x, window->max.x) << t.text;
      EXPECT_LE(t.max.y, window->max.y) << t.text;
    }
  }
}

TEST_F(TowerWindowTest, LongListingTextsWrapWithinTheWindow) {
  HeadlessUi ui(kDisplay);
  PresetConfiguration c = short_tower();
  // A reference into c, so these long texts must be written before show() copies c into the app.
  Offer& offer = *c.components[0].offer;
  offer.title = "GeForce RTX 3090 Founders Edition 24 Go GDDR6X — édition 2026 garantie constructeur trois ans, "
                "expédiée depuis un entrepôt en France sous 48 heures ouvrées, facture et emballage d'origine";
  offer.shop = "Boutique officielle partenaire Île-de-France Occitanie Nouvelle-Aquitaine Bretagne Normandie";
  c.components[2].price_diagnostics.message =
      "Aucune annonce admissible : titres refusés, variantes non reconnues et pages de recherche sans prix lisible";
  c.explanations = {"Choix local : la carte graphique la moins chère parmi les annonces admissibles, le reste "
                    "composé autour d'elle dans le budget, pièces conservées comprises"};
  show(c);
  ui.frames(2, draw());
  const auto window = ui.window_rect("###tower_card");
  ASSERT_TRUE(window);
  EXPECT_NEAR(window->width(), 560, 0.5);
  // The second text is composed as the window does it, shop then condition, because items are
  // looked up by their full text.
  for (const std::string& text : {offer.title, offer.shop + " · Occasion", c.components[2].price_diagnostics.message,
                                  c.explanations[0]}) {
    const auto at = ui.item(text);
    ASSERT_TRUE(at) << text;
    // The limit is the inner edge, the window's right side less its padding. The extra half point
    // absorbs rounding in the layout.
    EXPECT_LE(at->max.x, window->max.x - ImGui::GetStyle().WindowPadding.x + 0.5f) << text;
  }
}

TEST_F(TowerWindowTest, LinksOpenOnlyCheckedAddressesInTheirNormalisedForm) {
  HeadlessUi ui(kDisplay);
  show(short_tower());
  ui.frames(2, draw());
  ui.click(ui.item("Ouvrir l'annonce")->centre(), draw());
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].argv, (std::vector<std::string>{"xdg-open", "https://www.ebay.fr/itm/7"}));
  EXPECT_FALSE(app_->toast.text);

  ui.click(all(ui, "Recherche marchand")[0].centre(), draw());
  ASSERT_EQ(launched_.size(), 2u);
  EXPECT_EQ(launched_[1].argv, (std::vector<std::string>{"xdg-open", "https://www.ldlc.com/recherche/b650/"}));

  // A local address is refused and never handed to the browser.
  ui.click(all(ui, "Recherche marchand")[1].centre(), draw());
  // The count still being 2 proves that nothing was launched for the third click.
  EXPECT_EQ(launched_.size(), 2u);
  EXPECT_EQ(app_->toast.text, "Adresse locale interdite");
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_TRUE(app_->open_tower_card) << "a link leaves the window open";

  // A browser that cannot be started is an error toast too.
  app_->toast = Toast{};
  // Makes the next launch fail. The toast was emptied just before, otherwise the refusal of the
  // local address would already satisfy the checks below.
  launch_result_ = AppError::Message("No such file or directory (os error 2)");
  ui.click(ui.item("Ouvrir l'annonce")->centre(), draw());
  ASSERT_TRUE(app_->toast.text);
  EXPECT_TRUE(app_->toast.is_error);
  // Only the system's reason is searched for, so the wording around it may change.
  EXPECT_NE(app_->toast.text->find("No such file or directory (os error 2)"), std::string::npos);
}

TEST_F(TowerWindowTest, ButtonsActOnlyWhenAllowed) {
  HeadlessUi ui(kDisplay);
  // Kept apart from the app because show() replaces the list on each pass. Every case starts from
  // a fresh clone of this one.
  const PresetConfiguration tower = app_->configurations.front().clone();
  const std::string recipe = tower.recipe_id;
  // The setup may alter the app, the tower or both, and runs before the tower is shown. The two
  // flags are the expected effect of each button, which are independent: a blocker stops choosing
  // but not refreshing, while being offline does the reverse.
  struct Case {
    const char* name;
    std::function<void(GuiApp&, PresetConfiguration&)> setup;
    bool refresh_enabled;
    bool choose_enabled;
  };
  const Case cases[] = {
      // Those that choose come last: the saved project makes the next reload recompute the list.
      {"a blocker", [](GuiApp&, PresetConfiguration& c) { c.blockers = {"Bloqué"}; }, true, false},
      {"a composition waits",
       [](GuiApp& a, PresetConfiguration&) { a.composition_awaiting_job.emplace(); }, true, false},
      {"offline", [](GuiApp& a, PresetConfiguration&) { a.offline = true; }, false, true},
      {"tracking paused", [](GuiApp& a, PresetConfiguration&) { a.auto_refresh = false; }, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Undoes what an earlier case set up, so that each one differs from the normal state by its
    // own setup alone.
    app_->offline = false;
    app_->auto_refresh = true;
    app_->composition_awaiting_job.reset();
    app_->automatic_job = false;
    app_->toast = Toast{};
    jobs_.clear();
    PresetConfiguration c = tower.clone();
    k.setup(*app_, c);
    show(c);
    // Read again in each case, since choosing replaces the project: the last case must be compared
    // with the project left by the one before it.
    const std::string project_before = app_->project.id;
    ui.frames(2, draw());
    ui.click(ui.item("Actualiser cette tour")->centre(), draw());
    // An enabled refresh either launches a job or answers with a toast, and both count. A disabled
    // button must do neither.
    EXPECT_EQ(!jobs_.empty() || app_->toast.text.has_value(), k.refresh_enabled);
    // Clears what the refresh click may have left behind, so the second button is judged on the
    // case's own state.
    app_->job_receiver.reset();
    app_->toast = Toast{};
    ui.frames(1, draw());
    ASSERT_TRUE(ui.item("Choisir cette tour"));
    ui.click(ui.item("Choisir cette tour")->centre(), draw());
    // Choosing has two effects, closing the window and changing the project. Both must happen
    // together or not at all.
    EXPECT_EQ(!app_->open_tower_card.has_value(), k.choose_enabled);
    EXPECT_EQ(app_->project.id != project_before, k.choose_enabled);
  }

  // Online with tracking on: the tower's due parts are collected as automatic work.
  app_->offline = false;
  app_->auto_refresh = true;
  app_->composition_awaiting_job.reset();
  jobs_.clear();
  show(tower.clone());
  app_->configurations = {tower.clone()};
  ui.frames(2, draw());
  ui.click(ui.item("Actualiser cette tour")->centre(), draw());
  // Stricter than in the loop: here a toast is not enough and exactly one job must be launched.
  // The toast's text is printed on failure because it may say why nothing started.
  ASSERT_EQ(jobs_.size(), 1u) << app_->toast.text.value_or("");
  EXPECT_FALSE(jobs_[0].empty());
  EXPECT_TRUE(app_->automatic_job);
  EXPECT_EQ(app_->refresh_button, "Actualiser cette tour") << "a failure names the button";
  EXPECT_EQ(app_->open_tower_card, recipe) << "refreshing leaves the window open";
}

TEST_F(TowerWindowTest, ExportControlsOfTheHeader) {
  HeadlessUi ui(kDisplay);
  // No tab is selected first, so the export controls have to be on the tab the app starts with.
  ui.frames(2, draw());
  EXPECT_FALSE(ui.item("Ouvrir le dossier")) << "before any export";
  ASSERT_TRUE(ui.item("Exporter les 6"));
  ASSERT_TRUE(ui.item("Tours seules · hors OS et périphériques"));
  ui.click(ui.item("Exporter les 6")->centre(), draw());
  EXPECT_EQ(app_->toast.text, std::string(kExportDoneText));
  ui.frames(1, draw());
  ASSERT_TRUE(ui.item("Ouvrir le dossier"));
  // The image is looked for beside the recorded export path, in the same parent folder.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(*app_->last_configurations_export).parent_path() /
                                      "configuration-towers-v1.png"));
  ui.click(ui.item("Ouvrir le dossier")->centre(), draw());
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].argv,
            (std::vector<std::string>{"xdg-open",
                                      "file://" + std::filesystem::canonical(*app_->last_configurations_export).string()}));
}

}  // namespace
}  // namespace bw::ui
