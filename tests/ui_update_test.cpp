// Whole frames of the window on a start-up state, without a display: where the bars and panels
// sit at 999, 1000, 1150 and 1380 points, when each bar shows, and what clicks and Escape do.
#include "ui/update.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <memory>

#include "support/gui_app_fixture.h"
#include "support/ui/headless.h"
#include "ui/frame.h"

namespace bw::ui {
namespace {

// Fixture for whole frames on the state the app has just after starting. Each test gets its own
// app, and sets the fields it needs directly before drawing.
class UpdateTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
  }
  // The app is reached through this at each frame, so tests can change its fields between frames
  // without making a new callable.
  HeadlessUi::Draw draw() {
    return [this] { update(*app_); };
  }
  // Counts exact matches, each comparison adding 0 or 1. It serves where a text must appear a
  // given number of times, which finding one item cannot show.
  int count_items(const HeadlessUi& ui, std::string_view text) {
    int n = 0;
    for (const TracedItem& t : ui.items()) n += t.text == text;
    return n;
  }
  std::unique_ptr<GuiApp> app_;
};

TEST_F(UpdateTest, PanelsAtEachWidth) {
  // One window width and the layout expected for it. The families field is the width of the left
  // panel, and project_panel tells whether the right one is drawn.
  struct Case {
    float width;
    bool compact;
    float families;
    bool project_panel;
  };
  // 999 and 1000 lie on either side of the compact limit: one point more widens the left panel
  // from 175 to 210 and brings back the "BRICK" text. The project panel is still absent at 1000
  // and present at 1150.
  const Case cases[] = {
      {999, true, 175, false},
      {1000, false, 210, false},
      {1150, false, 210, true},
      {1380, false, 210, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // A new context for each width, so ImGui remembers no window position or size from the
    // previous one.
    HeadlessUi ui(ImVec2(c.width, 880));
    // Needed on each pass, because the loop at the end of the body leaves the app on another tab.
    app_->tab = AppTab::Market;
    ui.frames(2, draw());
    const auto header = ui.window_rect("##header");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->min.y, 0);
    EXPECT_EQ(header->height(), HEADER_HEIGHT);
    EXPECT_EQ(header->width(), c.width);
    EXPECT_EQ(ui.item("BRICK").has_value(), !c.compact);
    const auto status = ui.window_rect("##status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->min.y, HEADER_HEIGHT);
    // Only a lower bound, as this bar grows when its contents wrap. What lies below is therefore
    // compared with its measured bottom edge and not with a constant.
    EXPECT_GE(status->height(), 20);

    const auto families = ui.window_rect("##families");
    ASSERT_TRUE(families);
    EXPECT_EQ(families->width(), c.families);
    EXPECT_EQ(families->min.y, status->max.y);
    EXPECT_EQ(families->max.y, 880);
    const auto project = ui.window_rect("##project");
    EXPECT_EQ(project.has_value(), c.project_panel);
    if (project) {
      EXPECT_EQ(project->width(), PROJECT_PANEL_WIDTH);
      EXPECT_EQ(project->max.x, c.width);
    }
    const auto central = ui.window_rect("##central");
    ASSERT_TRUE(central);
    EXPECT_EQ(central->min.x, c.families);
    // The central area takes what the side panels leave. At 1000 it runs from 210 to 1000, and at
    // 1150 it ends where the project panel begins.
    EXPECT_EQ(central->max.x, c.width - (c.project_panel ? PROJECT_PANEL_WIDTH : 0));
    EXPECT_EQ(central->min.y, status->max.y);

    // No side panel on any other tab.
    for (AppTab tab : {AppTab::Configurations, AppTab::MyTower, AppTab::MyProjects, AppTab::Sources}) {
      app_->tab = tab;
      ui.frames(2, draw());
      EXPECT_FALSE(ui.window_rect("##families"));
      EXPECT_FALSE(ui.window_rect("##project"));
      // With the side panels gone, the central area must take back the full width and not keep the
      // gap they left.
      EXPECT_EQ(ui.window_rect("##central")->min.x, 0);
      EXPECT_EQ(ui.window_rect("##central")->max.x, c.width);
      // Configs auto and Sources draw their own views; the others still show their title.
      if (tab != AppTab::Configurations && tab != AppTab::Sources) {
        EXPECT_EQ(count_items(ui, std::string(tab_label(tab))), 2) << "the header's label and the tab's title";
      }
    }
  }
}

TEST_F(UpdateTest, ActivityBarWhileAJobRunsAndTheNewestAlertInTheBanner) {
  HeadlessUi ui;
  ui.frames(2, draw());
  EXPECT_FALSE(ui.window_rect("##activity"));
  EXPECT_FALSE(ui.window_rect("##alert"));

  // An empty queue is enough for the app to count a job as running, which is what brings up the
  // activity bar.
  app_->job_receiver.emplace(std::make_shared<CollectorQueue>());
  Alert newest, older;
  newest.title = "RTX 3090 FE";
  newest.shop = "LDLC";
  newest.price_cents = 65000;
  older.title = "RTX 3090 Strix";
  // The newest alert comes first in the list, and the banner shows that first entry only.
  app_->alerts = {newest, older};
  ui.frames(2, draw());
  const auto status = ui.window_rect("##status");
  const auto activity = ui.window_rect("##activity");
  const auto alert = ui.window_rect("##alert");
  ASSERT_TRUE(status && activity && alert);
  // The bars are stacked without gaps: status, activity, alert, then the central area, each
  // starting where the one above ends. The activity bar may grow past its minimum, while the alert
  // has a fixed height.
  EXPECT_EQ(activity->min.y, status->max.y);
  EXPECT_GE(activity->height(), ACTIVITY_MIN_HEIGHT);
  EXPECT_EQ(alert->min.y, activity->max.y);
  EXPECT_EQ(alert->height(), ALERT_HEIGHT);
  EXPECT_EQ(ui.window_rect("##central")->min.y, alert->max.y);
  EXPECT_TRUE(ui.item("Recherche des offres… neuf, occasion et reconditionné.")) << "the label when the job has none";
  // The price is stored in cents, so 65000 reads "650,00 €".
  EXPECT_TRUE(ui.item("ALERTE · RTX 3090 FE · 650,00 € · LDLC · pas une vente"));

  app_->activity_label = "Collecte : rtx-4090";
  // One frame is enough here, since the bar is already laid out and only its text changes.
  ui.frame(draw());
  EXPECT_TRUE(ui.item("Collecte : rtx-4090"));
}

TEST_F(UpdateTest, ALongAlertTitleIsCutSoThePriceAndShopStayInTheBanner) {
  Alert alert;
  alert.title = "GeForce RTX 3090 Founders Edition 24 Go GDDR6X — édition 2026 garantie constructeur trois ans, "
                "expédiée depuis un entrepôt en France sous 48 heures ouvrées, facture et emballage d'origine";
  alert.shop = "Boutique partenaire du Grand Est";
  alert.price_cents = 65000;
  app_->alerts = {alert};
  // The narrowest window and the usual one.
  for (const float width : {1040.0f, 1380.0f}) {
    SCOPED_TRACE(width);
    HeadlessUi ui(ImVec2(width, 880));
    ui.frames(2, draw());
    const auto banner = ui.window_rect("##alert");
    ASSERT_TRUE(banner);
    const TracedItem* line = nullptr;
    for (const TracedItem& t : ui.items()) {
      // The line is found by its opening words, because where the title is cut depends on the
      // width and the full text is not known beforehand.
      if (t.text.starts_with("ALERTE · ")) line = &t;
    }
    ASSERT_TRUE(line);
    // The ellipsis directly before the price shows that the title alone was shortened, and that
    // price, shop and closing words are whole.
    EXPECT_TRUE(line->text.ends_with("… · 650,00 € · Boutique partenaire du Grand Est · pas une vente")) << line->text;
    // The text must stop 16 points before the banner's right edge, with half a point allowed for
    // rounding.
    EXPECT_LE(line->max.x, banner->max.x - 16 + 0.5f);
  }
}

TEST_F(UpdateTest, StopButtonCancelsTheJobAndSaysSoInTheSameFrame) {
  HeadlessUi ui;
  app_->job_receiver.emplace(std::make_shared<CollectorQueue>());
  // The flag is what the button sets to ask the job to stop. It starts false, so a true value
  // afterwards can only come from the click.
  app_->cancel_flag = std::make_shared<std::atomic<bool>>(false);
  ui.frames(2, draw());
  EXPECT_FALSE(ui.item("Arrêt demandé, attente de la requête en cours"));
  ui.click(ui.item("Arrêter")->centre(), draw());
  EXPECT_TRUE(app_->cancel_flag->load());
  // No frame is drawn after the click, so the message must already be in the last frame that the
  // click itself ran.
  EXPECT_TRUE(ui.item("Arrêt demandé, attente de la requête en cours"));
  // Stopping also pauses automatic tracking, and the pause is stored as a setting as well as kept
  // in the app's field.
  EXPECT_FALSE(app_->auto_refresh);
  EXPECT_EQ(*other().read_setting("auto_refresh"), std::optional<std::string>("paused"));
}

TEST_F(UpdateTest, StatusBarSwitchLinksAndCompositionButton) {
  HeadlessUi ui;
  // A tab other than Sources, so that following the link below is a visible change.
  app_->tab = AppTab::MyTower;
  app_->source_plan.statuses = {{"ldlc", {}, clock_.now().seconds + 61, 429},
                                {"ebay", {}, clock_.now().seconds + 600, 429}};
  app_->source_plan.waiting_until = clock_.now().seconds + 61;
  ui.frames(2, draw());
  // Minutes are rounded up: 61 seconds gives 2 min, not 1. The wait shown comes from
  // waiting_until, not from the 600 seconds of the second source.
  EXPECT_TRUE(ui.item("Sources indisponibles · prochain essai dans 2 min"));
  EXPECT_EQ(count_items(ui, "État des sources"), 1) << "one link however many sources cool down";
  ui.click(ui.item("État des sources")->centre(), draw());
  EXPECT_EQ(app_->tab, AppTab::Sources);

  // Offline: ticked but disabled.
  app_->offline = true;
  ui.frame(draw());
  EXPECT_TRUE(ui.item("Hors ligne"));
  // The click falls on a disabled switch, so tracking must stay on. The same click once back
  // online turns it off.
  ui.click(ui.item("Suivi automatique des prix")->centre(), draw());
  EXPECT_TRUE(app_->auto_refresh);
  app_->offline = false;
  ui.click(ui.item("Suivi automatique des prix")->centre(), draw());
  EXPECT_FALSE(app_->auto_refresh);
  EXPECT_TRUE(ui.item("En pause"));
  EXPECT_EQ(*other().read_setting("auto_refresh"), std::optional<std::string>("paused"));

  // Suspended by a failure: the state says so, why and how to take it up again, and the
  // message of the suspension is not said a second time beside it.
  app_->tracking_suspension = "Base de données " + db_path_ + " : disque plein";
  // The notice is the prefix followed by the reason, the same text the state line begins with.
  // That is why the notice must not be found as an item of its own below.
  app_->tell_status(std::string(kTrackingSuspendedPrefix) + *app_->tracking_suspension, NoticeSubject::Tracking);
  ui.frame(draw());
  EXPECT_TRUE(ui.item(app_->tracking_state_line())) << app_->tracking_state_line();
  EXPECT_TRUE(app_->tracking_state_line().starts_with(app_->status_notice + " — une fois la cause levée"));
  EXPECT_FALSE(ui.item(app_->status_notice));
  EXPECT_FALSE(ui.item("En pause"));
  // Turning tracking back on clears the suspension and its notice together. If either stayed, the
  // bar would go on announcing a failure already dealt with.
  ui.click(ui.item("Suivi automatique des prix")->centre(), draw());
  EXPECT_TRUE(app_->auto_refresh);
  EXPECT_FALSE(app_->tracking_suspension);
  EXPECT_EQ(app_->status_notice, "");
  app_->set_auto_refresh(false);

  // Savings: a link for some opportunities, none for zero.
  app_->opportunities = BasketOpportunities{};
  ui.frame(draw());
  EXPECT_FALSE(ui.item("0 meilleur(s) prix pour ma tour"));
  // Only the number of entries matters to the link, so default ones will do.
  app_->opportunities->opportunities.resize(2);
  ui.frame(draw());
  // The tab is still Sources from the earlier click, so landing on MyTower proves that this link
  // works.
  ui.click(ui.item("2 meilleur(s) prix pour ma tour")->centre(), draw());
  EXPECT_EQ(app_->tab, AppTab::MyTower);

  EXPECT_FALSE(ui.item("Annuler la complétion"));
  app_->pending_completion = Completion{BuildRequest{app_->project, std::nullopt, SlotPolicy::Any}, std::nullopt};
  app_->resume_notice = "Configuration en attente des pièces manquantes";
  ui.frame(draw());
  EXPECT_TRUE(ui.colours_in(*ui.item("Configuration en attente des pièces manquantes")).count(colour::MINT));
  ui.click(ui.item("Annuler la complétion")->centre(), draw());
  EXPECT_FALSE(app_->pending_completion);
  // The button can still be among the items of the frame that handled the click, so its absence is
  // checked one frame later.
  ui.frame(draw());
  EXPECT_FALSE(ui.item("Annuler la complétion"));
}

TEST_F(UpdateTest, AFullStatusBarWrapsInsideTheNarrowestWindow) {
  HeadlessUi ui(ImVec2(999, 700));
  // From here the state is filled until every optional part of the bar has something to show, at a
  // width in the compact range.
  app_->source_plan.statuses = {{"ldlc", {}, clock_.now().seconds + 61, 429}};
  app_->status_notice = "Actualisation locale impossible : database: database disk image is malformed";
  app_->opportunities = BasketOpportunities{};
  app_->opportunities->opportunities.resize(3);
  app_->resume_notice = "Configuration en attente des pièces manquantes";
  app_->pending_completion = Completion{BuildRequest{app_->project, std::nullopt, SlotPolicy::Any}, std::nullopt};
  // The same with tracking suspended, whose state tells a long reason.
  for (const bool suspended : {false, true}) {
    SCOPED_TRACE(suspended);
    if (suspended) {
      app_->auto_refresh = false;
      app_->tracking_suspension = "Base de données " + db_path_ + " : base de données verrouillée par un autre programme";
    }
    ui.frames(2, draw());
    const auto status = ui.window_rect("##status");
    ASSERT_TRUE(status);
    EXPECT_GT(status->height(), 50) << "more than one line";
    int in_bar = 0;
    for (const TracedItem& t : ui.items()) {
      // Keeps only items lying wholly within the bar's height, which leaves out the header above
      // and the panels below.
      if (t.min.y < status->min.y || t.max.y > status->max.y) continue;
      ++in_bar;
      EXPECT_LE(t.max.x, status->max.x - 14 + 0.5f) << t.text;
    }
    // The count is the same in both passes. The notice set above is not the suspension's own
    // message, so it stays beside the state line instead of being dropped as a repeat.
    EXPECT_EQ(in_bar, 7) << "switch, state, sources, notice, savings, composition state, cancel";
  }
}

TEST_F(UpdateTest, DialogsOpenWithTheirTitlesAndEscapeClosesOnlyTheTowerCard) {
  HeadlessUi ui;
  // Fills the list before front() is used. The reference card points into that list and would
  // dangle if the list were replaced while the test still reads it.
  app_->refresh_configurations_if_changed();
  ASSERT_FALSE(app_->configurations.empty());
  const PresetConfiguration& card = app_->configurations.front();
  // A slot index past the end (the project was replaced meanwhile) still opens the window.
  app_->owned_part_window = OwnedPartWindow{"", "", "", 99, {}, {}};
  app_->offer_window_open = true;
  app_->open_tower_card = card.recipe_id;
  ui.frames(2, draw());
  // Returns the full title of a window drawn in the latest frame, or an empty string. ImGui keeps
  // its record of a window after it closes, hence the Active test, and it searches the current
  // context, which must be this one.
  const auto name_of = [&](const char* id) -> std::string {
    ImGui::SetCurrentContext(ui.context());
    const ImGuiWindow* w = ImGui::FindWindowByName(id);
    return w != nullptr && w->Active ? w->Name : "";
  };
  // With slot 99 there is no slot to name, and the title still reads "Carte graphique".
  EXPECT_EQ(name_of("###owned_part"), "Pièce conservée : Carte graphique###owned_part");
  EXPECT_EQ(name_of("###offer"), OFFER_WINDOW_NAME);
  EXPECT_EQ(name_of("###tower_card"), card.tier + " tour · " + card.condition_label + "###tower_card");
  EXPECT_NEAR(ui.window_rect("###offer")->width(), 560, 0.5f);

  ui.press_key(ImGuiKey_Escape, draw());
  // Escape reaches the tower card alone, and the two other windows stay open although they were
  // drawn in the same frames.
  EXPECT_FALSE(app_->open_tower_card);
  EXPECT_TRUE(app_->offer_window_open);
  EXPECT_TRUE(app_->owned_part_window);

  // The close button in the title bar's right end.
  const auto offer = ui.window_rect("###offer");
  ASSERT_TRUE(offer);
  ImGui::SetCurrentContext(ui.context());
  // The dialogs may overlap, and a click goes to the window in front. Focusing the offer window
  // first makes sure that its close button receives it.
  ImGui::FocusWindow(ImGui::FindWindowByName("###offer"));
  // A point inside the title bar, 19 points in from the right edge and 13 down from the top, where
  // the close button sits.
  ui.click(ImVec2(offer->max.x - 19, offer->min.y + 13), draw());
  EXPECT_FALSE(app_->offer_window_open);
  EXPECT_TRUE(app_->owned_part_window);

  // A card whose configuration is gone is not drawn and stays asked for.
  app_->open_tower_card = "recette-disparue";
  ui.frames(2, draw());
  EXPECT_TRUE(name_of("###tower_card").empty());
  // The request outlives the missing configuration: drawing without a match must not clear the id.
  EXPECT_EQ(app_->open_tower_card, std::optional<std::string>("recette-disparue"));
}

}  // namespace
}  // namespace bw::ui
