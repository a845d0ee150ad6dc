// The local data reload: what it renews, where it stops, the retry pause after failures, and
// the ceiling text of the selected family's watch.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/gui_app.h"
#include "market/comparison.h"
#include "market/statistics.h"
#include "records/offer_key.h"
#include "market/pending_completion.h"
#include "records/pending.h"
#include "records/watch.h"
#include "support/gui_app_fixture.h"
#include "support/run_process.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

// A started window on a store with one listing of each of two families.
class ReloadTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    gpu_ = fixtures::offer("rtx-3090", 1, 70'000, 1'000);
    psu_ = fixtures::offer("psu-850", 2, 12'000, 0);
    ASSERT_TRUE(other().insert_offers(std::vector<Offer>{gpu_, psu_}));
    Project tower = fixtures::tower();
    ASSERT_TRUE(other().save_project(tower, fixtures::at(0)));
    app_ = start();
    ASSERT_TRUE(app_);
  }

  // Marks every field the reload writes, so that a test sees which ones it renewed, and forgets
  // what its steps were computed at, so that each is computed again.
  void mark_fields() {
    app_->reload_inputs = GuiApp::ReloadInputs();
    Offer marker;
    marker.product_id = "marque";
    app_->latest_offers = {marker};
    app_->lowest_prices = {LowestPrice{"marque", 1}};
    app_->family_offers = OffersSummary{};
    app_->family_offers->product_id = "marque";
    app_->trends.clear();
    app_->bands.clear();
    app_->projects.clear();
    app_->evaluation.budget_status = "marque";
    app_->alerts = {Alert{}};
    app_->alerts[0].title = "marque";
    app_->last_reload = app_->last_version_check = MonotonicInstant(std::chrono::seconds(1));
    now_ += std::chrono::seconds(5);
  }
  bool latest_renewed() const { return app_->latest_offers.size() == 2; }
  bool lowest_renewed() const { return app_->lowest_prices.empty() || app_->lowest_prices[0].observed_at != "marque"; }
  bool summary_renewed() const { return app_->family_offers->product_id != "marque"; }
  bool trends_renewed() const { return app_->trends.size() == 3; }
  bool bands_renewed() const { return app_->bands.size() == 3; }
  bool projects_renewed() const { return !app_->projects.empty() || app_->projects_error; }
  bool evaluation_renewed() const { return app_->evaluation.budget_status != "marque"; }
  bool alerts_renewed() const { return app_->alerts.empty() || app_->alerts[0].title != "marque"; }
  bool stamped() const { return app_->last_reload == now_ && app_->last_version_check == now_; }

  Offer gpu_, psu_;
  std::unique_ptr<GuiApp> app_;
};

TEST_F(ReloadTest, RenewsEveryListAndStampsTheInstants) {
  mark_fields();
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_TRUE(latest_renewed());
  ASSERT_EQ(app_->lowest_prices.size(), 1u);
  EXPECT_EQ(app_->lowest_prices[0].price_cents, 70'000);
  EXPECT_EQ(app_->family_offers->product_id, "rtx-3090");
  EXPECT_EQ(app_->family_offers->eligible_offers, 1u);
  ASSERT_EQ(app_->trends.size(), 3u);
  EXPECT_EQ(app_->trends[1].condition, OfferCondition::Used);
  ASSERT_EQ(app_->bands.size(), 3u);
  EXPECT_EQ(app_->bands[2].condition, OfferCondition::Refurbished);
  ASSERT_EQ(app_->projects.size(), 1u);
  EXPECT_TRUE(evaluation_renewed());
  EXPECT_TRUE(app_->briefing);
  EXPECT_TRUE(stamped());
}

// Where each failure stops the reload: fields of earlier steps renewed, later ones untouched,
// the instants not stamped; neither one unreadable stored project nor an edited tower that
// does not validate stops it.
TEST_F(ReloadTest, PartialFailures) {
  struct Case {
    const char* name;
    std::function<void(GuiApp&, Store&)> break_it;
    const char* error;  // nullptr: the reload succeeds
    bool latest, lowest, summary, trends, bands, projects, evaluation, alerts;
  };
  const Case cases[] = {
      {"latest offers unreadable",
       [](GuiApp&, Store& s) { ASSERT_TRUE(s.execute("UPDATE offers SET payload='{'")); }, "",
       false, false, false, false, false, false, false, false},
      {"family outside the catalog",
       [](GuiApp& a, Store&) { a.selected_family = "famille-inconnue"; }, "Famille inconnue",
       true, true, false, false, false, false, false, false},
      // The edited tower is the user's to mend: no evaluation, but the reload goes through.
      {"current project invalid",
       [](GuiApp& a, Store&) { a.project.slots.clear(); }, nullptr,
       true, true, true, true, true, true, false, true},
      {"an alert unreadable",
       [](GuiApp&, Store& s) {
         ASSERT_TRUE(s.execute("INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at) "
                               "VALUES('rtx-3090','k','t','s','u','cher','2025-01-31T12:00:00Z')"));
       },
       "", true, true, true, true, true, true, true, false},
      {"one stored project unreadable",
       [](GuiApp&, Store& s) { ASSERT_TRUE(s.execute("UPDATE projects SET body='{'")); }, nullptr,
       true, true, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.reset();
    ASSERT_TRUE(other().execute("DELETE FROM projects; DELETE FROM offers; DELETE FROM settings; DELETE FROM alerts"));
    SetUp();
    c.break_it(*app_, other());
    mark_fields();
    const Status result = app_->reload_local_data();
    if (c.error) {
      ASSERT_FALSE(result);
      if (*c.error) {
        EXPECT_EQ(result.error().display(), c.error);
      }
      EXPECT_FALSE(stamped());
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(stamped());
    }
    EXPECT_EQ(latest_renewed(), c.latest);
    EXPECT_EQ(lowest_renewed(), c.lowest);
    EXPECT_EQ(summary_renewed(), c.summary);
    EXPECT_EQ(trends_renewed(), c.trends);
    EXPECT_EQ(bands_renewed(), c.bands);
    EXPECT_EQ(projects_renewed(), c.projects);
    EXPECT_EQ(evaluation_renewed(), c.evaluation);
    EXPECT_EQ(alerts_renewed(), c.alerts);
  }
}

// A used card kept under "Neuf uniquement": the tower does not validate, which the reload
// records in place of its evaluation while it renews everything else, alerts included, and
// reports no failure; mended, the evaluation comes back.
TEST_F(ReloadTest, AnEditedTowerThatDoesNotValidateLetsTheReloadFinish) {
  const Offer used = fixtures::offer("rtx-3090", 7, 50'000, 0, OfferCondition::Used);
  ASSERT_TRUE(other().insert_offers(std::vector<Offer>{used}));
  fixtures::slot(app_->project, SlotRole::Gpu).choice = Choice::chosen_offer(used);
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_FALSE(app_->evaluation_error);
  const std::int64_t priced = app_->evaluation.parts_subtotal_cents;
  EXPECT_EQ(priced, 50'000);

  app_->set_slot_policy(0, SlotPolicy::NewOnly);
  ASSERT_TRUE(other().execute(
      "INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at,seen) VALUES"
      "('rtx-3090','k1','nouvelle','s','u',1,'2025-01-31T12:00:00Z',0)"));
  mark_fields();
  for (int reload = 0; reload < 2; ++reload) {
    SCOPED_TRACE(reload);
    ASSERT_TRUE(app_->reload_local_data());
    EXPECT_TRUE(stamped());
    EXPECT_EQ(app_->reload_failures, 0u);
    EXPECT_EQ(app_->evaluation_error, "Carte graphique : état de l'offre incompatible avec la préférence");
    EXPECT_EQ(app_->evaluation.budget_status, "marque") << "no evaluation of a tower that does not validate";
    EXPECT_EQ(app_->latest_offers.size(), 3u);
    EXPECT_TRUE(projects_renewed());
    ASSERT_EQ(app_->alerts.size(), 1u);
    EXPECT_EQ(app_->alerts[0].title, "nouvelle");
    EXPECT_FALSE(app_->status_notice.starts_with(kReloadFailedPrefix)) << app_->status_notice;
  }

  app_->set_slot_policy(0, SlotPolicy::UsedOnly);
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_FALSE(app_->evaluation_error);
  EXPECT_EQ(app_->evaluation.parts_subtotal_cents, priced);
}

// The briefing of the last reload stays while later ones fail, as the other data do, and is
// renewed by the next one that builds it.
TEST_F(ReloadTest, TheLastBriefingStaysWhileReloadsFail) {
  ASSERT_TRUE(app_->briefing);
  const std::string line = app_->briefing->status_line;
  EXPECT_NE(line.find("0 alerte(s) non lue(s)"), std::string::npos) << line;
  // An alert whose price does not read: the briefing and the alerts' step both fail on it.
  ASSERT_TRUE(other().execute(
      "INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at) "
      "VALUES('rtx-3090','k','t','s','u','cher','2025-01-31T12:00:00Z')"));
  for (int reload = 0; reload < 2; ++reload) {
    ASSERT_FALSE(app_->reload_local_data());
    ASSERT_TRUE(app_->briefing) << "kept through failure " << reload;
    EXPECT_EQ(app_->briefing->status_line, line);
  }
  ASSERT_TRUE(other().execute("UPDATE alerts SET price_cents=100"));
  ASSERT_TRUE(app_->reload_local_data());
  ASSERT_TRUE(app_->briefing);
  EXPECT_NE(app_->briefing->status_line.find("1 alerte(s) non lue(s)"), std::string::npos)
      << app_->briefing->status_line;
}

TEST_F(ReloadTest, UnreadableStoredProjectShowsItsErrorInPlaceOfTheList) {
  ASSERT_TRUE(other().execute("UPDATE projects SET body='{'"));
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_TRUE(app_->projects.empty());
  ASSERT_TRUE(app_->projects_error);
  EXPECT_EQ(*app_->projects_error, other().list_projects().error().display());
  ASSERT_TRUE(other().execute("DELETE FROM projects"));
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_FALSE(app_->projects_error);
}

// The basket savings are recomputed by every reload for the project as the form holds it; a
// form that does not read leaves the cache empty without failing the reload.
TEST_F(ReloadTest, BasketSavingsFollowTheForm) {
  ASSERT_TRUE(app_->reload_local_data());
  ASSERT_TRUE(app_->opportunities);
  ASSERT_TRUE(app_->opportunities_project);
  EXPECT_EQ(app_->opportunities->project_id, "p-test");
  app_->budget_text = "0";
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_FALSE(app_->opportunities);
  EXPECT_FALSE(app_->opportunities_project);
  app_->budget_text = "2000";
  ASSERT_TRUE(app_->refresh_basket_opportunities());
  EXPECT_EQ(app_->opportunities_project->budget_cents, 200'000);
}

// With a tower and a composition waiting, each step of the reload is computed again only when
// what it reads moved: a timed reload with nothing new computes none of them, a write computes
// those that read its kind of data, the clock those that read it once a minute has gone by.
TEST_F(ReloadTest, EachStepIsComputedAgainOnlyWhenWhatItReadsMoved) {
  struct Renewed {
    bool briefing, evaluation, completion, opportunities, projects, alerts;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    Renewed renewed;
  };
  const Offer cheaper = fixtures::offer("rtx-3090", 3, 65'000, 1'000);
  const Case cases[] = {
      {"nothing", [] {}, {}},
      {"half a minute", [&] { clock_.advance_nanos(30'000'000'000); }, {}},
      {"a minute", [&] { clock_.advance_nanos(kClockStepMaxAgeSeconds * 1'000'000'000); },
       {true, true, true, true, false, false}},
      {"a setting", [&] { ASSERT_TRUE(other().set_setting("auto_refresh", "paused")); },
       {true, false, true, false, false, false}},
      {"a watch", [&] { ASSERT_TRUE(upsert_watch(other(), *Watch::create("psu-850", 10'000))); },
       {true, false, false, false, false, false}},
      {"an alert",
       [&] {
         ASSERT_TRUE(other().execute("INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at) "
                                     "VALUES('rtx-3090','k','t','s','u',1,'2025-01-31T12:00:00Z')"));
       },
       {true, false, false, false, false, true}},
      {"a project saved elsewhere",
       [&] {
         Project elsewhere = fixtures::tower();
         elsewhere.id = "p-ailleurs";
         ASSERT_TRUE(other().save_project(elsewhere, fixtures::at(0)));
       },
       {true, false, true, false, true, false}},
      {"a listing archived", [&] { ASSERT_TRUE(other().set_listing_archived(make_offer_key(psu_), true)); },
       {true, true, true, true, false, false}},
      {"an observation added", [&] { ASSERT_TRUE(other().insert_offers(std::vector<Offer>{cheaper})); },
       {true, true, true, true, false, false}},
      {"a price edited by hand", [&] { ASSERT_TRUE(other().execute("UPDATE offers SET price_cents=69000 WHERE id=(SELECT min(id) FROM offers)")); },
       {true, true, true, true, false, false}},
      {"the tower edited", [&] { app_->budget_text = "3000"; app_->project.budget_cents = 300'000; },
       {true, true, false, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.reset();
    ASSERT_TRUE(other().execute("DELETE FROM projects; DELETE FROM offers; DELETE FROM settings; DELETE FROM alerts;"
                                "DELETE FROM watches; DELETE FROM listing_flags"));
    SetUp();
    fixtures::slot(app_->project, SlotRole::Gpu).choice = Choice::chosen_offer(gpu_);
    fixtures::slot(app_->project, SlotRole::Psu).choice = Choice::chosen_offer(psu_);
    Completion waiting;
    waiting.request.project = app_->project;
    fixtures::slot(waiting.request.project, SlotRole::Psu).choice = Choice::missing();
    waiting.stored_base = other().get_project(app_->project.id).value();
    ASSERT_TRUE(other().set_setting(kPendingCompletionKey, completion_to_json_text(waiting)));
    ASSERT_TRUE(app_->reload_local_data());
    ASSERT_TRUE(app_->briefing);
    ASSERT_TRUE(app_->completion_status) << pending_completion_status(app_->store, clock_).error();
    ASSERT_TRUE(app_->opportunities) << app_->refresh_basket_opportunities().error();
    ASSERT_FALSE(app_->evaluation_error);

    c.change();
    app_->briefing->headline = "marque";
    app_->evaluation.budget_status = "marque";
    app_->completion_status->name = "marque";
    app_->opportunities->scope = "marque";
    app_->projects.clear();
    app_->alerts = {Alert{}};
    app_->alerts[0].title = "marque";
    ASSERT_TRUE(app_->reload_local_data());
    const Renewed renewed{app_->briefing->headline != "marque",
                          evaluation_renewed(),
                          !app_->completion_status || app_->completion_status->name != "marque",
                          !app_->opportunities || app_->opportunities->scope != "marque",
                          projects_renewed(),
                          alerts_renewed()};
    EXPECT_EQ(renewed.briefing, c.renewed.briefing);
    EXPECT_EQ(renewed.evaluation, c.renewed.evaluation);
    EXPECT_EQ(renewed.completion, c.renewed.completion);
    EXPECT_EQ(renewed.opportunities, c.renewed.opportunities);
    EXPECT_EQ(renewed.projects, c.renewed.projects);
    EXPECT_EQ(renewed.alerts, c.renewed.alerts);
  }
}

TEST_F(ReloadTest, UnseenAlertsNewestFirst) {
  ASSERT_TRUE(other().execute(
      "INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at,seen) VALUES"
      "('rtx-3090','k1','vue','s','u',1,'2025-01-31T12:00:00Z',1),"
      "('rtx-3090','k2','ancienne','s','u',1,'2025-01-31T12:00:00Z',0),"
      "('rtx-3090','k3','récente','s','u',1,'2025-01-31T12:00:00Z',0)"));
  ASSERT_TRUE(app_->reload_local_data());
  ASSERT_EQ(app_->alerts.size(), 2u);
  EXPECT_EQ(app_->alerts[0].title, "récente");
  EXPECT_EQ(app_->alerts[1].title, "ancienne");
}

// The summary and the bands are worked out from the listings the reload has just read; they
// must be what the store-reading operations give, archived listings and other products left out.
TEST_F(ReloadTest, FamilyStatisticsMatchTheStoreReadingOnes) {
  std::vector<Offer> offers;
  for (int i = 0; i < 9; ++i) {
    offers.push_back(fixtures::offer("rtx-3090", 10 + i, 60'000 + 1'000 * (i % 4), i % 3 == 0 ? std::nullopt
                                                                                         : std::optional<std::int64_t>(990),
                                     i % 2 == 0 ? OfferCondition::New : OfferCondition::Used));
  }
  offers.push_back(fixtures::offer("psu-850", 30, 10'000, 0));
  ASSERT_TRUE(other().insert_offers(offers));
  ASSERT_TRUE(other().set_listing_archived(make_offer_key(offers[0]), true));
  ASSERT_TRUE(other().set_listing_archived(make_offer_key(offers[3]), true));
  ASSERT_TRUE(app_->reload_local_data());
  auto summary = compare_offers_by_family(other(), "rtx-3090", std::nullopt, clock_);
  ASSERT_TRUE(summary);
  EXPECT_EQ(offers_summary_to_value(*app_->family_offers), offers_summary_to_value(*summary));
  EXPECT_EQ(app_->family_offers->eligible_offers, 8u);  // ten listings, two archived
  const OfferCondition conditions[] = {OfferCondition::New, OfferCondition::Used, OfferCondition::Refurbished};
  for (std::size_t i = 0; i < 3; ++i) {
    auto band = fair_price_band(other(), "rtx-3090", conditions[i], clock_);
    ASSERT_TRUE(band);
    EXPECT_EQ(price_band_to_value(app_->bands[i]), price_band_to_value(*band));
  }
  EXPECT_EQ(app_->bands[0].sample, 5u);  // six new listings, one archived: a band
  EXPECT_TRUE(app_->bands[0].median_cents);
}

TEST_F(ReloadTest, ArchivedKeysFollowTheFlagsSetElsewhere) {
  const std::string key = make_offer_key(gpu_);
  ASSERT_TRUE(other().set_listing_archived(key, true));
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_EQ(app_->archived_keys, (std::unordered_set<std::string>{key}));
  EXPECT_EQ(app_->latest_offers.size(), 2u);  // archived listings stay in the list
  ASSERT_TRUE(other().set_listing_archived(key, false));
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_TRUE(app_->archived_keys.empty());
}

TEST_F(ReloadTest, AnotherFamilyRenewsThePerFamilyFieldsOnly) {
  app_->selected_family = "psu-850";
  ASSERT_TRUE(app_->reload_local_data());
  ASSERT_EQ(app_->lowest_prices.size(), 1u);
  EXPECT_EQ(app_->lowest_prices[0].price_cents, 12'000);
  EXPECT_EQ(app_->family_offers->product_id, "psu-850");
  EXPECT_EQ(app_->trends[0].product_id, "psu-850");
  EXPECT_EQ(app_->bands[0].product_id, "psu-850");
  EXPECT_EQ(app_->latest_offers.size(), 2u);
}

// The history section's points are the tail of the family's whole series, read from the
// newest rows only.
TEST_F(ReloadTest, HistoryPointsAreTheTailOfTheWholeSeries) {
  std::vector<Offer> offers;
  for (int i = 0; i < 45; ++i) {
    offers.push_back(fixtures::offer("rtx-3090", 100 + i % 7, 50'000 + (i * 7919) % 9'000, 1'000));
    offers.back().observed_at = fixtures::stamp(-3'600 * (i % 40));
  }
  ASSERT_TRUE(other().insert_offers(offers));
  ASSERT_TRUE(app_->reload_local_data());
  auto series = daily_lowest_prices(other(), "rtx-3090");
  ASSERT_TRUE(series) << series.error();
  ASSERT_GT(series->size(), HISTORY_ROWS);
  EXPECT_EQ(app_->lowest_prices, std::vector<LowestPrice>(series->end() - HISTORY_ROWS, series->end()));
}

// A reload computes the six configurations again only when their key, the store's content or
// (after a minute) the clock moved since they were computed.
TEST_F(ReloadTest, SixConfigurationsFollowTheirInputsAcrossReloads) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool recomputed;
  };
  const Case cases[] = {
      {"nothing moved", [] {}, false},
      {"59 s later", [&] { clock_.advance_nanos(59'000'000'000); }, false},
      {"60 s later", [&] { clock_.advance_nanos(60'000'000'000); }, true},
      {"clock set back", [&] { clock_.advance_nanos(-1'000'000'000); }, true},
      {"written by another connection",
       [&] { ASSERT_TRUE(other().set_listing_archived(make_offer_key(psu_), true)); }, true},
      {"written by the window's own connection",
       [&] { ASSERT_TRUE(app_->store.set_listing_archived(make_offer_key(gpu_), true)); }, true},
      {"key changed", [&] { app_->mixed_sourcing = !app_->mixed_sourcing; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(app_->reload_local_data());
    app_->configurations.clear();
    app_->configuration_error = "marque";
    c.change();
    ASSERT_TRUE(app_->reload_local_data());
    EXPECT_EQ(app_->configuration_error != "marque", c.recomputed);
    EXPECT_EQ(app_->configurations.empty(), !c.recomputed);
  }
}

// A reload that keeps failing is tried again after a growing pause, not every second.
TEST_F(ReloadTest, FailuresInARowSpaceTheRetries) {
  app_->selected_family = "famille-inconnue";
  const std::chrono::milliseconds expected[] = {std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                                                std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};
  for (const auto delay : expected) {
    ASSERT_FALSE(app_->reload_local_data());
    ASSERT_TRUE(app_->reload_retry_at);
    EXPECT_EQ(*app_->reload_retry_at, now_ + delay);
    EXPECT_FALSE(app_->reload_retry_allowed(now_ + delay - std::chrono::milliseconds(1)));
    EXPECT_TRUE(app_->reload_retry_allowed(now_ + delay));
  }
  EXPECT_EQ(reload_retry_delay(7), std::chrono::milliseconds(60'000));
  EXPECT_EQ(reload_retry_delay(1000), std::chrono::milliseconds(60'000));
  app_->selected_family = "rtx-3090";
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_EQ(app_->reload_failures, 0u);
  EXPECT_FALSE(app_->reload_retry_at);
  EXPECT_TRUE(app_->reload_retry_allowed(now_));
}

TEST_F(ReloadTest, CeilingTextOfTheSelectedFamilysWatch) {
  struct Case {
    std::optional<std::int64_t> ceiling;
    const char* text;
  };
  const Case cases[] = {{std::nullopt, "800"}, {80'000, "800.00"}, {123'456, "1234.56"}, {5, "0.05"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(other().execute("DELETE FROM watches"));
    if (c.ceiling) {
      ASSERT_TRUE(other().execute("INSERT INTO watches(product_id,max_cents,updated_at) VALUES('rtx-3090'," +
                                  std::to_string(*c.ceiling) + ",'2025-01-31T12:00:00Z')"));
    }
    app_->ceiling_text = "typed";
    app_->load_watch_ceiling_text();
    EXPECT_EQ(app_->ceiling_text, c.text);
  }
  // Another family's watch is not this one's.
  app_->selected_family = "psu-850";
  app_->load_watch_ceiling_text();
  EXPECT_EQ(app_->ceiling_text, "800");
}

// Counts spoilt by hand (a real where an integer was) leave the window reading anew what may
// have moved instead of failing every reload; once another opening has made them again, the
// reload goes on following the file.
TEST_F(ReloadTest, CountsSpoiltByHandNeverStopTheReload) {
  const auto shell = [&](const std::string& sql) {
    const auto r = run_process("/usr/bin/sqlite3", {"-cmd", ".timeout 5000", db_path_, sql});
    ASSERT_EQ(r.status, 0) << r.err;
  };
  shell("UPDATE change_counts SET n=9223372036854775807; UPDATE settings SET value=value");
  ASSERT_TRUE(other().insert_offers(std::vector<Offer>{fixtures::offer("rtx-3090", 3, 69'000, 1'000)}));
  for (int round = 0; round < 2; ++round) {
    auto reloaded = app_->reload_local_data();
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_EQ(app_->latest_offers.size(), 3u);
  }
  // An agent's call opens the file: the counts are made again.
  ASSERT_TRUE(Store::open(db_path_));
  ASSERT_TRUE(other().insert_offers(std::vector<Offer>{fixtures::offer("rtx-3090", 4, 68'000, 1'000)}));
  auto reloaded = app_->reload_local_data();
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(app_->latest_offers.size(), 4u);
}

}  // namespace
}  // namespace bw
