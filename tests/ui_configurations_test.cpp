// The "Configs auto" tab drawn in headless frames: the columns at each width, the groups and
// their titles, the card lines and the two card actions.
#include "ui/configurations_view.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <set>
#include <span>

#include "app/configurations_tab.h"
#include "projects/presets.h"
#include "records/catalog.h"
#include "support/gui_app_fixture.h"
#include "support/tower_fixtures.h"
#include "support/ui/cut_text.h"
#include "support/ui/headless.h"
#include "ui/update.h"

namespace bw::ui {
namespace {

class ConfigurationsViewTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
    ASSERT_EQ(app_->configurations.size(), 6u) << app_->configuration_error.value_or("");
  }
  // The tab alone, in a borderless window whose whole width is available to it.
  HeadlessUi::Draw draw(float width) {
    return [this, width] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 3000));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::Begin("##tab", nullptr, ImGuiWindowFlags_NoDecoration);
      configurations_tab(*app_);
      ImGui::End();
      ImGui::PopStyleVar();
    };
  }
  std::vector<Rect> all(const HeadlessUi& ui, std::string_view text) {
    std::vector<Rect> found;
    for (const TracedItem& t : ui.items()) {
      if (t.text == text) found.push_back({t.min, t.max});
    }
    return found;
  }
  std::vector<std::string> group_titles(const HeadlessUi& ui) {
    std::vector<std::string> titles;
    for (const TracedItem& t : ui.items()) {
      if ((t.text == "Neuf" || t.text == "Occasion" || t.text == "Mixte") && t.min.y > ui.item("Les 6 tours")->max.y) {
        titles.push_back(t.text);
      }
    }
    return titles;
  }
  std::unique_ptr<GuiApp> app_;
};

TEST_F(ConfigurationsViewTest, ColumnsFollowTheWidth) {
  const std::pair<float, std::size_t> cases[] = {{840, 3}, {839, 2}, {570, 2}, {569, 1}};
  for (const auto& [width, columns] : cases) {
    SCOPED_TRACE(width);
    HeadlessUi ui(ImVec2(1400, 3000));
    ui.frames(2, draw(width));
    const auto buttons = all(ui, "Choisir");
    ASSERT_EQ(buttons.size(), 6u);
    std::set<float> lefts;
    for (const Rect& r : buttons) lefts.insert(r.min.x);
    EXPECT_EQ(lefts.size(), columns);
    for (const Rect& r : buttons) EXPECT_LE(r.max.x, width);
  }
}

TEST_F(ConfigurationsViewTest, GroupsFollowTheSelectorAndTheSourcing) {
  HeadlessUi ui(ImVec2(1400, 3000));
  ui.frames(2, draw(1000));
  EXPECT_EQ(group_titles(ui), (std::vector<std::string>{"Neuf", "Occasion"}));

  app_->configuration_selector = 0;
  ui.frames(2, draw(1000));
  EXPECT_EQ(group_titles(ui), (std::vector<std::string>{"Neuf"}));
  EXPECT_EQ(all(ui, "Choisir").size(), 3u);

  // The check box switches the sourcing: the used group and its selector label read "Mixte".
  app_->configuration_selector = 4;
  ui.frames(1, draw(1000));
  ui.click(ui.item("GPU seconde main, reste neuf")->centre(), draw(1000));
  ui.frames(2, draw(1000));
  EXPECT_TRUE(app_->mixed_sourcing);
  EXPECT_EQ(*app_->store.read_setting("configuration_sourcing"), "mixed");
  EXPECT_EQ(group_titles(ui), (std::vector<std::string>{"Neuf", "Mixte"}));
  EXPECT_EQ(all(ui, "Choisir").size(), 6u);
  ui.click(ui.item("Neuf")->centre(), draw(1000));
  EXPECT_EQ(app_->configuration_selector, 0);
}

TEST_F(ConfigurationsViewTest, CardActions) {
  HeadlessUi ui(ImVec2(1400, 3000));
  ui.frames(2, draw(1000));
  const std::string first = app_->configurations.front().recipe_id;
  ui.click(all(ui, "8 composants & liens").front().centre(), draw(1000));
  EXPECT_EQ(app_->open_tower_card, first);

  // While a composition waits, "Choisir" does nothing; the link stays usable.
  app_->queued_composition.emplace();
  const Project before = app_->project;
  ui.frames(1, draw(1000));
  ui.click(all(ui, "Choisir").front().centre(), draw(1000));
  EXPECT_EQ(app_->project.id, before.id);
  EXPECT_EQ(app_->project.revision, before.revision);
  EXPECT_FALSE(app_->toast.text);
  app_->open_tower_card.reset();
  ui.click(all(ui, "8 composants & liens").back().centre(), draw(1000));
  EXPECT_EQ(app_->open_tower_card, app_->configurations.back().recipe_id);

  app_->queued_composition.reset();
  ui.frames(1, draw(1000));
  ui.click(all(ui, "Choisir").front().centre(), draw(1000));
  EXPECT_NE(app_->project.id, before.id);
  EXPECT_FALSE(app_->toast.is_error) << app_->toast.text.value_or("");
}

TEST_F(ConfigurationsViewTest, BlockersShowOnlyOnPersonalisedCardsAndDisableChoosing) {
  HeadlessUi ui(ImVec2(1400, 3000));
  // A hand-made list with one short card, kept by making its key current.
  PresetConfiguration c = app_->configurations.front().clone();
  c.blockers = {"Carte mère conservée incompatible"};
  c.components.resize(1);
  app_->configurations = {c};
  app_->configuration_context = app_->configuration_context_key();
  ui.frames(2, draw(1000));
  EXPECT_FALSE(ui.item("Carte mère conservée incompatible"));
  EXPECT_FALSE(ui.item("5/8 pièces · 0 conservée(s)"));

  c.personalized = true;
  c.covered_components = 5;
  app_->configurations = {c};
  ui.frames(2, draw(1000));
  ASSERT_TRUE(ui.item("Carte mère conservée incompatible"));
  EXPECT_TRUE(ui.item("5/8 pièces · 0 conservée(s)"));
  EXPECT_TRUE(ui.colours_in(*ui.item("Carte mère conservée incompatible")).contains(colour::ORANGE));
  const std::string before = app_->project.id;
  ui.click(ui.item("Choisir")->centre(), draw(1000));
  EXPECT_EQ(app_->project.id, before);
  EXPECT_FALSE(app_->toast.text);
}

TEST_F(ConfigurationsViewTest, PersonalisationRowAndKeptLinesOnlyWhilePersonalised) {
  HeadlessUi ui(ImVec2(1400, 3000));
  app_->owned_board_id = "plus-au-catalogue";
  ui.frames(2, draw(1000));
  EXPECT_FALSE(ui.item("Je la possède"));
  ui.click(ui.item("Adapter à mes pièces et mon budget")->centre(), draw(1000));
  ui.frames(1, draw(1000));
  EXPECT_TRUE(app_->personalized_configurations);
  EXPECT_EQ(*app_->store.read_setting("personalized_configurations"), "enabled");
  ASSERT_TRUE(ui.item("Je la possède"));
  ui.click(ui.item("Je la possède")->centre(), draw(1000));
  EXPECT_EQ(app_->toast.text, "Carte inconnue");

  app_->owned_board_id = "";
  Project kept = app_->project;
  ASSERT_TRUE(set_slot_owned(kept.slots, SlotRole::Cpu, "Mon processeur", std::nullopt));
  ASSERT_TRUE(set_slot_owned(kept.slots, SlotRole::Gpu, "Ma carte", std::nullopt));
  ASSERT_TRUE(app_->commit_project(kept));
  ui.frames(2, draw(1000));
  const auto gpu = ui.item("Conservé : Ma carte");
  const auto cpu = ui.item("Conservé : Mon processeur");
  ASSERT_TRUE(gpu && cpu);
  EXPECT_LT(gpu->min.y, cpu->min.y);

  ui.click(ui.item("Adapter à mes pièces et mon budget")->centre(), draw(1000));
  ui.frames(1, draw(1000));
  EXPECT_EQ(*app_->store.read_setting("personalized_configurations"), "disabled");
  EXPECT_FALSE(ui.item("Conservé : Ma carte"));
  EXPECT_FALSE(ui.item("Je la possède"));
}

// Personalised on an edited tower that does not validate (a used card under "Neuf
// uniquement"): in the whole window, at the normal and the compact width, the tab says which
// tower, what is wrong and the ways out, wrapped whole inside the central panel, over the
// group titles without cards; unticking the option brings the six back.
TEST_F(ConfigurationsViewTest, ATowerThatDoesNotValidateIsNamedWithTheWayOut) {
  const Offer used = fixtures::offer("rtx-3090", 1, 50'000, 0, OfferCondition::Used);
  ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(&used, 1)));
  fixtures::slot(app_->project, SlotRole::Gpu).choice = Choice::chosen_offer(used);
  app_->set_slot_policy(0, SlotPolicy::NewOnly);
  set_personalized_configurations(*app_, true);
  ASSERT_TRUE(app_->configuration_error);
  const std::string message = *app_->configuration_error;
  for (const char* part : {"« Ma configuration IA »", "Carte graphique : état de l'offre incompatible avec la préférence",
                           "Corrigez cet emplacement dans « Ma tour »", "décochez « Adapter à mes pièces et mon budget »"}) {
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  }

  const HeadlessUi::Draw frame = [this] { update(*app_); };
  for (const float width : {1380.0f, 999.0f}) {
    SCOPED_TRACE(width);
    HeadlessUi ui(ImVec2(width, 880));
    ui.frames(2, frame);
    const auto central = ui.window_rect("##central");
    const auto line = ui.item(message);
    ASSERT_TRUE(central && line);
    EXPECT_GE(line->min.x, central->min.x);
    EXPECT_LE(line->max.x, central->max.x - 12) << "wrapped inside the panel";
    EXPECT_GT(line->height(), 1.5f * ImGui::GetTextLineHeight()) << "on several lines";
    EXPECT_EQ(group_titles(ui), (std::vector<std::string>{"Neuf", "Occasion"}));
    EXPECT_TRUE(all(ui, "Choisir").empty());
  }

  HeadlessUi ui(ImVec2(1380, 880));
  ui.frames(2, frame);
  ui.click(ui.item("Adapter à mes pièces et mon budget")->centre(), frame);
  ui.frames(1, frame);
  EXPECT_FALSE(app_->configuration_error);
  EXPECT_EQ(all(ui, "Choisir").size(), 6u);
}

TEST_F(ConfigurationsViewTest, HeaderRowWrapsInsideTheTab) {
  app_->last_configurations_export = "/dossier/export/six-configurations.html";
  const char* header[] = {"Les 6 tours", "GPU seconde main, reste neuf", "Actualiser les 6", "Exporter les 6",
                          "Ouvrir le dossier", "Tours seules · hors OS et périphériques"};
  for (const float width : {1200.0f, 600.0f}) {
    SCOPED_TRACE(width);
    HeadlessUi ui(ImVec2(1400, 3000));
    ui.frames(2, draw(width));
    float top = FLT_MAX, bottom = 0;
    for (const char* text : header) {
      const auto item = ui.item(text);
      ASSERT_TRUE(item) << text;
      EXPECT_LE(item->max.x, width) << text;
      top = std::min(top, item->min.y);
      bottom = std::max(bottom, item->max.y);
    }
    // One line when it fits, more when it does not.
    EXPECT_EQ(bottom - top > 40, width < 1000);
  }
}

// "Actualiser les 6" in the whole window while a part never read waits out its pause after a
// failure and every other part was read a moment ago: the toast drawn says so, whole and inside
// the window, never that the prices were read.
TEST_F(ConfigurationsViewTest, RefreshOfTheSixToldWhileAPartNeverReadWaitsAfterAFailure) {
  const std::vector<std::string> ids = recipe_product_ids();
  const std::int64_t now = app_->clock->now().seconds;
  for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_TRUE(other().record_collection_check(ids[i], now - 5, 2));
  ASSERT_TRUE(other().record_failed_attempt(ids[0], now - 10));
  app_->tab = AppTab::Configurations;
  const HeadlessUi::Draw frame = [this] { update(*app_); };
  HeadlessUi ui(ImVec2(1150, 880));
  ui.frames(2, frame);
  const auto button = ui.item("Actualiser les 6");
  ASSERT_TRUE(button);
  ui.click(button->centre(), frame);
  ui.frames(2, frame);
  EXPECT_TRUE(started_jobs_.empty());
  std::string text = "Lecteur de pages en échec pour " + std::string(find_catalog_product(ids[0])->name) +
                     " : prochain essai dans 1 min";
  std::string drawn;
  for (const std::string& line : ui.drawn_lines_of("##toast")) drawn += line;
  std::erase(text, ' ');
  EXPECT_EQ(drawn, text);
  const auto toast = ui.window_rect("##toast");
  ASSERT_TRUE(toast);
  EXPECT_GE(toast->min.x, 0);
}

// In the whole window at 1040 px, whose scroll bar leaves three narrow columns, every line of
// every card ends inside the card's margin, however long its subtotal line, and no amount is
// cut across two lines; one component found is said in the singular.
TEST_F(ConfigurationsViewTest, CardsFitAt1040Pixels) {
  struct Case {
    const char* what;
    std::size_t families;  // of each recipe, from its first, given an offer in each condition
    const char* subtotal;  // a card's subtotal line
    std::int64_t cents = 123'456;  // the price of each offer
  };
  const Case cases[] = {
      {"one family", 1, "Sous-total du composant trouvé, pas de la tour : 1 234,56 €"},
      {"three families", 3, "Sous-total des 3 composants trouvés, pas de la tour : 3 703,68 €"},
      {"two families", 2, "Sous-total des 2 composants trouvés, pas de la tour : 1 946,98 €", 97'349},
  };
  const HeadlessUi::Draw frame = [this] { update(*app_); };
  int listing = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(app_->store.execute("DELETE FROM offers"));
    std::set<std::string_view> ids;
    for (const PresetRecipe& recipe : preset_recipes()) {
      ids.insert(recipe.families.begin(), recipe.families.begin() + c.families);
    }
    std::vector<Offer> offers;
    for (std::string_view id : ids) {
      offers.push_back(fixtures::offer(id, listing++, c.cents, 0));
      offers.push_back(fixtures::offer(id, listing++, c.cents, 0, OfferCondition::Used));
    }
    ASSERT_TRUE(app_->store.insert_offers(offers));
    ASSERT_TRUE(app_->reload_local_data());
    app_->refresh_configurations();

    HeadlessUi ui(ImVec2(1040, 880));
    ui.frames(3, frame);
    ASSERT_FALSE(all(ui, c.subtotal).empty());
    // Each card's progress bar spans its inner width, margin to margin.
    const std::vector<Rect> bars = all(ui, "##progress");
    ASSERT_EQ(bars.size(), 6u);
    ASSERT_LT(bars[0].width(), 310) << "three narrow columns";
    const float cards_top = ui.item("Les 6 tours")->max.y;
    std::size_t checked = 0;
    std::size_t amounts = 0;
    for (const TracedItem& t : ui.items()) {
      if (t.min.y <= cards_top) continue;
      for (const Rect& bar : bars) {
        if (t.min.x < bar.min.x || t.min.x >= bar.max.x) continue;
        EXPECT_LE(t.max.x, bar.max.x) << t.text;
        ++checked;
        // An amount is drawn whole on one line, wherever the text around it wraps.
        if (t.max.y > 880) continue;  // below the window
        const std::vector<std::string> lines = ui.drawn_lines({t.min, t.max});
        for (const std::string& amount : amounts_in(t.text)) {
          EXPECT_EQ(count_of(lines, amount), count_of({without_blanks(t.text)}, amount))
              << amount << " in " << t.text << " drawn as " << testing::PrintToString(lines);
          ++amounts;
        }
      }
    }
    EXPECT_GT(checked, 6u * 6u);
    EXPECT_GE(amounts, 6u);
  }
}

}  // namespace
}  // namespace bw::ui
