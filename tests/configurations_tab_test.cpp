// The decisions of the "Configs auto" tab without a display: the column rule, the card texts
// and the settings switches with their failures.
#include "app/configurations_tab.h"

#include <gtest/gtest.h>

#include "records/catalog.h"
#include "support/gui_app_fixture.h"

namespace bw {
namespace {

ConfigurationComponent component(std::string label, bool offered, bool owned = false) {
  ConfigurationComponent c;
  c.label = std::move(label);
  if (offered) c.offer = fixtures::offer("rtx-3090", 1, 70000, 0);
  c.owned = owned;
  return c;
}

TEST(ConfigurationsTab, ColumnsAndTiles) {
  const std::pair<float, int> widths[] = {{1200, 3}, {840, 3}, {839.9f, 2}, {570, 2}, {569, 1}, {0, 1}};
  for (const auto& [width, columns] : widths) EXPECT_EQ(configuration_column_count(width), columns) << width;
  EXPECT_EQ(tower_tile_index("Petite"), 0);
  EXPECT_EQ(tower_tile_index("Moyenne"), 1);
  EXPECT_EQ(tower_tile_index("Grosse"), 2);
  EXPECT_EQ(tower_tile_index("petite"), 2);
  EXPECT_EQ(used_group_title(true), "Mixte");
  EXPECT_EQ(used_group_title(false), "Occasion");
}

TEST(ConfigurationsTab, CardTextsOfAFullPersonalisedTower) {
  PresetConfiguration c;
  c.tier = "Moyenne";
  c.condition_label = "Mixte";
  c.vram_gb = 24;
  c.ram_gb = 64;
  c.personalized = true;
  c.components = {component("RTX 3090", true),   component("Ryzen 7", false, true), component("B650", false),
                  component("DDR5 64", true),    component("SSD 2 To", true),       component("850 W", true),
                  component("Boîtier", true),    component("Ventirad", true)};
  c.covered_components = 5;
  c.priced_components = 6;
  c.report.owned_roles = {"Processeur"};
  const CardTexts t = card_texts(c);
  EXPECT_EQ(t.title, "Moyenne · Mixte");
  EXPECT_EQ(t.targets, "24 Go VRAM · 64 Go RAM visés");
  EXPECT_EQ(t.part_lines, (std::vector<std::string>{"RTX 3090", "Ryzen 7 · conservé"}));
  EXPECT_EQ(t.storage, "SSD 2 To");
  EXPECT_EQ(t.kept_line, "5/8 pièces · 1 conservée(s)");
  EXPECT_FLOAT_EQ(t.progress, 0.625f);
  // No total: the completeness says so.
  EXPECT_TRUE(t.completeness.ends_with(" · total inconnu")) << t.completeness;
}

TEST(ConfigurationsTab, CardTextsOfAShortUnpersonalisedTower) {
  PresetConfiguration c;
  c.tier = "Petite";
  c.condition_label = "Neuf";
  c.components = {component("RTX 3060", false)};
  c.covered_components = 9;
  c.report.priced_total_cents = 100000;
  const CardTexts t = card_texts(c);
  EXPECT_EQ(t.targets, "0 Go VRAM · 0 Go RAM");
  // Fewer components than the card reads: only what exists.
  EXPECT_EQ(t.part_lines, (std::vector<std::string>{"RTX 3060 · à trouver"}));
  EXPECT_FALSE(t.storage);
  EXPECT_FALSE(t.kept_line);
  EXPECT_FLOAT_EQ(t.progress, 1.0f);
  EXPECT_TRUE(t.completeness.ends_with(" · total chiffré")) << t.completeness;
}

class ConfigurationsTabApp : public GuiAppFixture {};

TEST_F(ConfigurationsTabApp, SwitchesWriteTheirSettingsAndAFailedWriteKeepsTheState) {
  auto app = start();
  ASSERT_TRUE(app);
  set_mixed_sourcing(*app, true);
  EXPECT_TRUE(app->mixed_sourcing);
  EXPECT_EQ(*app->store.read_setting("configuration_sourcing"), "mixed");
  set_personalized_configurations(*app, true);
  EXPECT_TRUE(app->personalized_configurations);
  EXPECT_EQ(*app->store.read_setting("personalized_configurations"), "enabled");
  set_mixed_sourcing(*app, false);
  EXPECT_EQ(*app->store.read_setting("configuration_sourcing"), "strict");
  EXPECT_FALSE(app->toast.text);

  ASSERT_TRUE(other().connection().execute(
      "CREATE TRIGGER refuse BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT,'refus du test'); END;"));
  set_personalized_configurations(*app, false);
  EXPECT_TRUE(app->personalized_configurations);
  ASSERT_TRUE(app->toast.text);
  EXPECT_TRUE(app->toast.is_error);
  EXPECT_NE(app->toast.text->find("refus du test"), std::string::npos) << *app->toast.text;
  set_mixed_sourcing(*app, true);
  EXPECT_FALSE(app->mixed_sourcing);
}

TEST_F(ConfigurationsTabApp, RefreshOfTheSix) {
  options_.offline = true;
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_FALSE(can_refresh_six(*app));
  app->offline = false;
  EXPECT_TRUE(can_refresh_six(*app));
  std::vector<std::vector<std::string>> launched;
  app->launch_job = [&launched](CollectJob job) {
    launched.push_back(job.product_ids);
    return true;
  };
  // Every source cooling down: no job starts, and none is left marked as automatic.
  for (const MerchantSource& source : merchant_sources()) {
    ASSERT_TRUE(other().connection().execute("INSERT INTO source_cooldowns(host,retry_at,status) VALUES('" +
                                             std::string(source.host) + "'," +
                                             std::to_string(app->clock->now().seconds + 600) + ",429)"));
  }
  refresh_six_prices(*app);
  EXPECT_TRUE(launched.empty());
  EXPECT_FALSE(app->job_receiver);
  EXPECT_FALSE(app->automatic_job);
  ASSERT_TRUE(other().connection().execute("DELETE FROM source_cooldowns"));

  refresh_six_prices(*app);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_FALSE(launched[0].empty());
  EXPECT_TRUE(app->automatic_job);
  EXPECT_EQ(app->refresh_button, "Actualiser les 6") << "a failure names the button";
  app->job_receiver.reset();
  app->automatic_job = false;

  // Every product read a moment ago: nothing starts, and the answer says what tracking does.
  const std::int64_t now = app->clock->now().seconds;
  for (const std::string& id : recipe_product_ids()) ASSERT_TRUE(other().record_collection_check(id, now - 5, 2));
  struct Answer {
    bool auto_refresh;
    std::optional<std::string> suspension;
    const char* toast;
  };
  const Answer answers[] = {
      {true, std::nullopt, "Prix déjà relevés ; suivi automatique actif selon vos réglages."},
      {false, std::nullopt, "Prix déjà relevés ; suivi automatique en pause."},
      {false, "Base de données " + db_path_ + " : connexion à la base fermée",
       "Prix déjà relevés ; suivi automatique suspendu après une erreur."},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.toast);
    app->auto_refresh = a.auto_refresh;
    app->tracking_suspension = a.suspension;
    refresh_six_prices(*app);
    EXPECT_EQ(launched.size(), 1u);
    EXPECT_EQ(app->toast.text, a.toast);
    EXPECT_FALSE(app->toast.is_error);
  }

  // A check dated a year ahead is not believed: its product is read.
  const std::string ahead = recipe_product_ids().back();
  ASSERT_TRUE(other().record_collection_check(ahead, now + 365 * 86400, 2));
  refresh_six_prices(*app);
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[1], std::vector<std::string>{ahead});
}

// With nothing due, "Actualiser les 6" calls the prices read only when every part was read:
// a part never read that waits out its pause after a failure is told by the Sources tab's line
// of its failure, in the state tracking is in, by the same due rule that starts nothing for it
// until its pause is over, and that believes no failure dated further ahead of the clock than
// its pause. So is a part read before whose new try failed.
TEST_F(ConfigurationsTabApp, RefreshOfTheSixWithAPartNeverReadWaitingAfterAFailure) {
  auto app = start();
  ASSERT_TRUE(app);
  std::vector<std::vector<std::string>> launched;
  app->launch_job = [&launched](CollectJob job) {
    launched.push_back(job.product_ids);
    return true;
  };
  const std::vector<std::string> ids = recipe_product_ids();
  ASSERT_GE(ids.size(), 3u);
  const std::string& never = ids[0];
  const std::string& second_never = ids[1];
  const std::string& read_before = ids[2];
  const std::string name(find_catalog_product(never)->name);
  std::int64_t now = app->clock->now().seconds;
  for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_TRUE(other().record_collection_check(ids[i], now - 5, 2));
  ASSERT_TRUE(other().record_failed_attempt(never, now - 10));  // one failure: tried again 60 s after it

  struct Answer {
    bool auto_refresh;
    std::optional<std::string> suspension;
    std::string toast;
  };
  const Answer answers[] = {
      {true, std::nullopt, "Lecteur de pages en échec pour " + name + " : prochain essai dans 1 min"},
      {false, std::nullopt, "Lecteur de pages en échec pour " + name + " : aucun essai prévu, suivi automatique en pause"},
      {false, "Base de données " + db_path_ + " : disque plein",
       "Lecteur de pages en échec pour " + name + " : aucun essai prévu, suivi automatique suspendu après une erreur"},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.toast);
    app->auto_refresh = a.auto_refresh;
    app->tracking_suspension = a.suspension;
    app->toast = {};
    refresh_six_prices(*app);
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(app->toast.text, a.toast);
    EXPECT_FALSE(app->toast.is_error);
  }
  app->auto_refresh = true;
  app->tracking_suspension.reset();

  // Two parts never read: counted, with the earlier of their next tries.
  ASSERT_TRUE(other().execute("DELETE FROM collection_checks WHERE product_id='" + second_never + "'"));
  ASSERT_TRUE(other().record_failed_attempt(second_never, now - 5));
  ASSERT_TRUE(other().record_failed_attempt(second_never, now - 4));  // two failures: 120 s
  refresh_six_prices(*app);
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(app->toast.text, "Lecteur de pages en échec pour 2 produits : prochain essai dans 1 min");
  ASSERT_TRUE(other().execute("DELETE FROM collection_attempts WHERE product_id='" + second_never + "'"));
  ASSERT_TRUE(other().record_collection_check(second_never, now - 5, 2));

  // Read before, long ago, its new try failed: its prices are not called read either.
  ASSERT_TRUE(other().execute("DELETE FROM collection_attempts"));
  ASSERT_TRUE(other().record_collection_check(never, now - 5, 2));
  ASSERT_TRUE(other().record_collection_check(read_before, now - 1000, 2));
  ASSERT_TRUE(other().record_failed_attempt(read_before, now - 10));
  refresh_six_prices(*app);
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(app->toast.text, "Lecteur de pages en échec pour " + std::string(find_catalog_product(read_before)->name) +
                                 " : prochain essai dans 1 min");

  // A failure dated a day ahead of the clock is not believed: the part never read is due.
  ASSERT_TRUE(other().record_collection_check(read_before, now - 5, 2));
  ASSERT_TRUE(other().execute("DELETE FROM collection_checks WHERE product_id='" + never + "'"));
  ASSERT_TRUE(other().record_failed_attempt(never, now + 86'400));
  app->toast = {};
  refresh_six_prices(*app);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], std::vector<std::string>{never});
  EXPECT_FALSE(app->toast.text);
  app->job_receiver.reset();
  app->automatic_job = false;

  // Once its pause is over, the part never read is read.
  ASSERT_TRUE(other().execute("DELETE FROM collection_attempts"));
  ASSERT_TRUE(other().record_failed_attempt(never, now - 10));
  clock_.advance_nanos(50'000'000'000);
  refresh_six_prices(*app);
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[1], std::vector<std::string>{never});
}

TEST_F(ConfigurationsTabApp, KeepingTheOwnedBoard) {
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_FALSE(can_keep_owned_board(*app));
  app->owned_board_id = "plus-au-catalogue";
  EXPECT_TRUE(can_keep_owned_board(*app));
  keep_owned_board(*app);
  EXPECT_EQ(app->toast.text, "Carte inconnue");
  EXPECT_TRUE(app->toast.is_error);

  const CatalogEntry* board = catalog_entries_of_category(ProductCategory::Motherboard).front();
  app->owned_board_id = std::string(board->id);
  keep_owned_board(*app);
  EXPECT_EQ(app->toast.text, "Carte mère conservée, exclue des achats.");
  const OwnedPart* owned = fixtures::slot(app->project, SlotRole::Motherboard).choice.owned();
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->label, board->name);
  EXPECT_EQ(owned->product_id, std::string(board->id));

  app->queued_composition.emplace();
  EXPECT_FALSE(can_keep_owned_board(*app));
}

}  // namespace
}  // namespace bw
