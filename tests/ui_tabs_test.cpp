// The "Sources" and "Mes projets" tabs in whole frames without a display, at the narrowest and
// a wide window: their lines, colours, wrapping and what their buttons do.
#include <gtest/gtest.h>

#include <memory>

#include "support/gui_app_fixture.h"
#include "support/ui/headless.h"
#include "ui/frame.h"
#include "ui/style.h"
#include "ui/update.h"

namespace bw::ui {
namespace {

class TabsTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
  }
  HeadlessUi::Draw draw() {
    return [this] { update(*app_); };
  }
  std::vector<TracedItem> traced(const HeadlessUi& ui, std::string_view text) {
    std::vector<TracedItem> found;
    for (const TracedItem& t : ui.items()) {
      if (t.text == text) found.push_back(t);
    }
    return found;
  }
  std::unique_ptr<GuiApp> app_;
};

constexpr float kWidths[] = {999, 1380};

TEST_F(TabsTest, SourcesLinesCountDownAndNotesWrap) {
  const std::int64_t now = clock_.now().seconds;
  app_->source_plan.statuses = {
      {"LDLC", {}, now + 61, 503},
      {"eBay", {}, now + 60, 403},
      {"IPCZEN (RTX 3090)", {}, now, 429},
  };
  app_->source_results = {"eBay : 3 annonces", "eBay : 3 annonces"};
  app_->tab = AppTab::Sources;
  for (float width : kWidths) {
    SCOPED_TRACE(width);
    HeadlessUi ui(ImVec2(width, 880));
    ui.frames(2, draw());
    for (const char* line : {"LDLC : indisponible (503), prochain essai dans 2 min",
                             "eBay : indisponible (403), prochain essai dans 1 min",
                             "IPCZEN (RTX 3090) : indisponible (429), prochain essai dans 0 min"}) {
      const auto item = ui.item(line);
      ASSERT_TRUE(item) << line;
      EXPECT_TRUE(ui.colours_in(*item).contains(colour::ORANGE)) << line;
    }
    // Suspended, no try comes when the hold ends: the line tells the hold and why.
    app_->auto_refresh = false;
    app_->tracking_suspension = "Base de données " + db_path_ + " : disque plein";
    ui.frames(1, draw());
    const auto held = ui.item("LDLC : indisponible (503) encore 2 min, suivi automatique suspendu après une erreur");
    ASSERT_TRUE(held);
    EXPECT_TRUE(ui.colours_in(*held).contains(colour::ORANGE));
    EXPECT_LE(held->max.x, ui.window_rect("##central")->max.x);
    app_->set_auto_refresh(true);
    ui.frames(1, draw());
    // Repeats of a note stay repeated here.
    EXPECT_EQ(traced(ui, "eBay : 3 annonces").size(), 2u);
    EXPECT_TRUE(ui.item(app_->database_path));
    const auto central = ui.window_rect("##central");
    const auto magic = ui.item("Baguette magique");
    ASSERT_TRUE(central && magic);
    for (const TracedItem& t : ui.items()) {
      if (t.min.y >= magic->min.y && t.min.y < magic->min.y + 200) {
        EXPECT_LE(t.max.x, central->max.x) << t.text;
      }
    }
  }
}

// Products whose page reader failed wait though no source is held back: the Sources tab says
// why and when the next try is, in orange like a held source, and the status bar links to it.
TEST_F(TabsTest, SourcesSayThatThePageReaderFailsAndWhenItIsTriedAgain) {
  app_->tab = AppTab::MyTower;
  app_->source_plan.statuses = {{"LDLC", {}, std::nullopt, std::nullopt}};
  HeadlessUi ui;
  ui.frames(2, draw());
  EXPECT_FALSE(ui.item("État des sources"));

  // Another process's collection failed on the GPU's pages twice.
  const std::int64_t now = clock_.now().seconds;
  ASSERT_TRUE(other().record_failed_attempt("rtx-3090", now - 10));
  ASSERT_TRUE(other().record_failed_attempt("rtx-3090", now - 5));
  ASSERT_TRUE(app_->reload_local_data());
  ui.frames(1, draw());
  ui.click(ui.item("État des sources")->centre(), draw());
  EXPECT_EQ(app_->tab, AppTab::Sources);
  ui.frames(1, draw());
  const auto line = ui.item("Lecteur de pages en échec pour GeForce RTX 3090 : prochain essai dans 2 min");
  ASSERT_TRUE(line);
  EXPECT_TRUE(ui.colours_in(*line).contains(colour::ORANGE));
  EXPECT_TRUE(ui.item("LDLC : aucun délai de blocage enregistré"));

  // Paused, or offline, no try comes by itself: the line says why in place of a time.
  app_->set_auto_refresh(false);
  ui.frames(1, draw());
  const auto paused =
      ui.item("Lecteur de pages en échec pour GeForce RTX 3090 : aucun essai prévu, suivi automatique en pause");
  ASSERT_TRUE(paused);
  EXPECT_TRUE(ui.colours_in(*paused).contains(colour::ORANGE));
  app_->set_auto_refresh(true);
  app_->offline = true;
  ui.frames(1, draw());
  EXPECT_TRUE(ui.item("Lecteur de pages en échec pour GeForce RTX 3090 : aucun essai prévu, mode hors ligne"));
  app_->offline = false;

  // A collection that reads its pages again ends it.
  ASSERT_TRUE(other().record_collection_check("rtx-3090", now, 0));
  ASSERT_TRUE(app_->reload_local_data());
  app_->tab = AppTab::MyTower;
  ui.frames(1, draw());
  EXPECT_FALSE(ui.item("État des sources"));
}

// An automatic job that failed: the status bar says what failed and links to the Sources tab,
// which says it too, in orange, wrapped inside the panel however long the reason.
TEST_F(TabsTest, SourcesSayWhyTheAutomaticJobFailed) {
  const std::string why =
      "Collecte automatique échouée : Lecteur de pages impossible à lancer : /un/dossier/assez/long/pour/que/la/"
      "ligne/passe/à/la/ligne/brickwarden-page-reader (fichier absent). Collecte arrêtée : aucune page marchande "
      "ne peut être lue.";
  app_->job_failure = why;
  app_->tell_status(why);
  for (float width : kWidths) {
    SCOPED_TRACE(width);
    app_->tab = AppTab::MyTower;
    HeadlessUi ui(ImVec2(width, 880));
    ui.frames(2, draw());
    const auto status = ui.item(why);
    ASSERT_TRUE(status) << "the status bar";
    EXPECT_LE(status->max.x, ui.window_rect("##status")->max.x) << "wrapped inside the bar";
    ui.click(ui.item("État des sources")->centre(), draw());
    EXPECT_EQ(app_->tab, AppTab::Sources);
    ui.frames(1, draw());
    const auto central = ui.window_rect("##central");
    std::optional<Rect> line;
    for (const TracedItem& t : traced(ui, why)) {
      if (t.min.y > central->min.y) line = Rect{t.min, t.max};
    }
    ASSERT_TRUE(line);
    EXPECT_TRUE(ui.colours_in(*line).contains(colour::ORANGE));
    EXPECT_LE(line->max.x, central->max.x);
  }
}

TEST_F(TabsTest, SourcesWithoutPollNorCollectionAndTheReload) {
  app_->tab = AppTab::Sources;
  app_->source_plan.statuses.clear();  // as before the first poll
  app_->source_results.clear();
  HeadlessUi ui;
  ui.frames(2, draw());
  EXPECT_FALSE(ui.item("LDLC : aucun délai de blocage enregistré"));
  const auto last_fixed = ui.item(
      "Relevés automatiques espacés ; source refusée mise en attente. Pause mémorisée. Alertes locales "
      "seulement, aucun expéditeur mail configuré.");
  ASSERT_TRUE(last_fixed);

  app_->source_plan.statuses = {{"LDLC", {}, std::nullopt, std::nullopt}};
  ui.frames(1, draw());
  const auto free = ui.item("LDLC : aucun délai de blocage enregistré");
  ASSERT_TRUE(free);
  EXPECT_FALSE(ui.colours_in(*free).contains(colour::ORANGE));

  // A project saved elsewhere appears only after the local reload.
  Project project = Project::create("Ailleurs");
  ASSERT_TRUE(other().save_project(project, clock_.now()));
  const std::size_t before = app_->projects.size();
  ui.click(ui.item("Relire la base locale")->centre(), draw());
  EXPECT_EQ(app_->projects.size(), before + 1);
  EXPECT_EQ(app_->toast.text, "Base relue, sans réseau.");
  EXPECT_FALSE(app_->toast.is_error);
}

TEST_F(TabsTest, ProjectsListEmptyThenOpenAStoredOne) {
  app_->tab = AppTab::MyProjects;
  app_->projects.clear();
  HeadlessUi ui;
  ui.frames(2, draw());
  EXPECT_TRUE(ui.item("Aucun projet. Ajoutez une pièce ou lancez la baguette."));
  EXPECT_TRUE(traced(ui, "Ouvrir").empty());

  Project older = Project::create("Ancienne tour");
  older.budget_cents = 80000;
  ASSERT_TRUE(other().save_project(older, clock_.now()));
  clock_.advance_nanos(1'000'000'000);
  Project newer = Project::create("Nouvelle tour");
  ASSERT_TRUE(other().save_project(newer, clock_.now()));
  ASSERT_TRUE(app_->reload_local_data());

  for (float width : kWidths) {
    SCOPED_TRACE(width);
    ui.set_display(ImVec2(width, 880));
    app_->tab = AppTab::MyProjects;
    ui.frames(2, draw());
    EXPECT_FALSE(ui.item("Aucun projet. Ajoutez une pièce ou lancez la baguette."));
    const auto buttons = traced(ui, "Ouvrir");
    ASSERT_EQ(buttons.size(), 2u);
    const auto first_name = ui.item("Nouvelle tour");
    const auto second_name = ui.item("Ancienne tour");
    ASSERT_TRUE(first_name && second_name);
    EXPECT_LT(first_name->min.y, second_name->min.y);
    const auto central = ui.window_rect("##central");
    EXPECT_LE(buttons[1].max.x, central->max.x);

    // The second card's button opens the older project.
    ui.click(Rect{buttons[1].min, buttons[1].max}.centre(), draw());
    EXPECT_EQ(app_->project.id, older.id);
    EXPECT_EQ(app_->budget_text, "800.00");
    EXPECT_EQ(app_->tab, AppTab::MyTower);
    EXPECT_EQ(app_->toast.text, "Projet rechargé.");
  }
}


TEST_F(TabsTest, NewConfigurationButtonCreatesAndShowsMaTour) {
  app_->tab = AppTab::MyProjects;
  HeadlessUi ui;
  ui.frames(2, draw());
  const std::size_t before = app_->projects.size();
  ui.click(ui.item("+ Nouvelle configuration")->centre(), draw());
  EXPECT_EQ(app_->projects.size(), before + 1);
  EXPECT_EQ(app_->project.name, "Nouvelle configuration");
  EXPECT_EQ(app_->tab, AppTab::MyTower);
}

}  // namespace
}  // namespace bw::ui
