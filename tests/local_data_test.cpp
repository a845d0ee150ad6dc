// The reload reads only what moved in the store since the previous one: whatever happened in
// between (rows added on either connection, archive flags, time passing, another family, edits
// by hand), what it shows must be exactly what a full reading of the store gives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/gui_app.h"
#include "app/local_data.h"
#include "app/price_history.h"
#include "market/briefing.h"
#include "market/comparison.h"
#include "projects/project_answers.h"
#include "market/statistics.h"
#include "records/offer_key.h"
#include "records/pending.h"
#include "support/gui_app_fixture.h"
#include "support/run_process.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

constexpr const char* kFamilies[] = {"rtx-3090", "rtx-4090", "psu-850"};
constexpr OfferCondition kConditions[] = {OfferCondition::New, OfferCondition::Used, OfferCondition::Refurbished};
// The changes of LocalDataTest::make_change that another connection makes, by their numbers.
constexpr unsigned kForeignChanges[] = {0, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The tower the random histories follow: the latest listing of two families in its slots.
Project tower_of(const std::vector<Offer>& latest) {
  Project project = fixtures::tower();
  for (const Offer& offer : latest) {
    if (offer.product_id == "rtx-3090") fixtures::slot(project, SlotRole::Gpu).choice = Choice::chosen_offer(offer);
    if (offer.product_id == "psu-850") fixtures::slot(project, SlotRole::Psu).choice = Choice::chosen_offer(offer);
  }
  return project;
}

class LocalDataTest : public GuiAppFixture {
 protected:
  // Seconds from the fixtures' base instant to the test clock's now.
  std::int64_t elapsed() const { return clock_.now().seconds - fixtures::base_instant().seconds; }

  void advance(std::int64_t seconds) {
    clock_.advance_nanos(seconds * 1'000'000'000);
    now_ += std::chrono::seconds(seconds);
  }

  // An observation of one of a few listings of the three families, in any state: ties on the
  // instant, times written with an offset, a few minutes ahead or days old, no price, no
  // shipping, unavailable, unmeasured, and addresses that differ only by a tracking parameter.
  Offer random_offer(std::mt19937& rng) {
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* shops[] = {"LDLC", "eBay", "Boutique"};
    const OfferCondition conditions[] = {OfferCondition::New, OfferCondition::Used, OfferCondition::Refurbished,
                                         OfferCondition::New, OfferCondition::Unknown};
    std::optional<std::int64_t> price;
    if (pick(10) != 0) price = 50'000 + pick(40) * 500;
    std::optional<std::int64_t> shipping;
    if (pick(3) != 0) shipping = pick(2) == 0 ? 0 : 990;
    Offer o = fixtures::offer(kFamilies[pick(3)], pick(6), price, shipping, conditions[pick(5)], shops[pick(3)]);
    if (pick(5) == 0) o.url += "?utm_source=lettre";
    // Instants on a ten-minute grid, so that a listing often has two rows at the same instant.
    std::int64_t at = elapsed() - pick(5 * 144) * 600;
    if (pick(20) == 0) at = elapsed() + 120;
    o.observed_at = fixtures::stamp(at);
    if (pick(8) == 0) {
      // The same instant written at +02:00.
      o.observed_at = timeutil::format_rfc3339_millis(fixtures::at(at + 7'200));
      o.observed_at.replace(o.observed_at.size() - 1, 1, "+02:00");
    }
    if (pick(15) == 0) o.availability = OfferAvailability::Unavailable;
    if (pick(15) == 0) o.measured = false;
    return o;
  }

  std::vector<Offer> random_offers(std::mt19937& rng, int count) {
    std::vector<Offer> offers;
    for (int i = 0; i < count; ++i) offers.push_back(random_offer(rng));
    return offers;
  }

  // Every field the reload fills from the offers, against the store-reading operations.
  void expect_full_reading(const GuiApp& app) {
    Store& store = other();
    auto latest = store.latest_offers(std::nullopt, true);
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(app.latest_offers, *latest);
    std::unordered_set<std::string> archived;
    for (const Offer& offer : *latest) {
      const std::string key = make_offer_key(offer);
      if (*store.listing_archived(key)) archived.insert(key);
    }
    EXPECT_EQ(app.archived_keys, archived);
    EXPECT_EQ(app.family_prices, family_lowest_prices(*latest, clock_.now()));
    const std::string& family = app.selected_family;
    EXPECT_EQ(app.lowest_prices, *latest_lowest_prices(store, family, HISTORY_ROWS));
    auto summary = compare_offers_by_family(store, family, std::nullopt, clock_);
    ASSERT_TRUE(summary);
    EXPECT_EQ(offers_summary_to_value(*app.family_offers), offers_summary_to_value(*summary));
    ASSERT_EQ(app.trends.size(), 3u);
    ASSERT_EQ(app.bands.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      auto trend = price_trend_summary(store, family, kConditions[i], clock_);
      ASSERT_TRUE(trend);
      EXPECT_EQ(price_trend_to_value(app.trends[i]), price_trend_to_value(*trend));
      auto band = fair_price_band(store, family, kConditions[i], clock_);
      ASSERT_TRUE(band);
      EXPECT_EQ(price_band_to_value(app.bands[i]), price_band_to_value(*band));
    }
  }

  // A window started afresh on the file, nothing kept, shows on the same family and tower what
  // `app` shows.
  void expect_as_fresh_start(const GuiApp& app) {
    std::unique_ptr<GuiApp> fresh = start();
    ASSERT_TRUE(fresh);
    fresh->selected_family = app.selected_family;
    fresh->project = app.project;
    fresh->name_text = app.name_text;
    fresh->budget_text = app.budget_text;
    // Its start showed the briefing of the project it opened with.
    fresh->briefing.reset();
    ASSERT_TRUE(fresh->reload_local_data());
    // When no briefing can be built (a tower that does not validate, a row whose time does not
    // read), each shows the last one it could build.
    if (fresh->briefing && validate_project(app.project)) {
      ASSERT_TRUE(app.briefing);
      EXPECT_EQ(briefing_to_value(*fresh->briefing), briefing_to_value(*app.briefing));
    }
    EXPECT_EQ(fresh->completion_status, app.completion_status);
    EXPECT_EQ(fresh->evaluation_error, app.evaluation_error);
    if (!app.evaluation_error) {
      EXPECT_EQ(fresh->evaluation, app.evaluation);
    }
    ASSERT_EQ(fresh->opportunities.has_value(), app.opportunities.has_value());
    if (app.opportunities) {
      EXPECT_EQ(project_status_to_value(*fresh->opportunities), project_status_to_value(*app.opportunities));
    }
    EXPECT_EQ(fresh->alerts, app.alerts);
    EXPECT_EQ(fresh->projects_error, app.projects_error);
    ASSERT_EQ(fresh->projects.size(), app.projects.size());
    for (std::size_t i = 0; i < app.projects.size(); ++i) EXPECT_TRUE(projects_equal(fresh->projects[i], app.projects[i]));
    EXPECT_EQ(fresh->latest_offers, app.latest_offers);
    EXPECT_EQ(fresh->archived_keys, app.archived_keys);
    EXPECT_EQ(fresh->family_prices, app.family_prices);
    EXPECT_EQ(fresh->lowest_prices, app.lowest_prices);
    ASSERT_TRUE(fresh->family_offers && app.family_offers);
    EXPECT_EQ(offers_summary_to_value(*fresh->family_offers), offers_summary_to_value(*app.family_offers));
    ASSERT_EQ(fresh->trends.size(), app.trends.size());
    for (std::size_t i = 0; i < app.trends.size(); ++i) {
      EXPECT_EQ(price_trend_to_value(fresh->trends[i]), price_trend_to_value(app.trends[i]));
    }
    ASSERT_EQ(fresh->bands.size(), app.bands.size());
    for (std::size_t i = 0; i < app.bands.size(); ++i) {
      EXPECT_EQ(price_band_to_value(fresh->bands[i]), price_band_to_value(app.bands[i]));
    }
  }

  // The changes a step makes before a reload, by number: the program's own writes (0-2), the
  // clock (3), an archive flag (4), the family and the tower chosen (5, 6), another
  // connection's hand edits of observations (7-10) and its writes of other data (11-15), and a
  // row whose time the store reads with the clock (16).
  static constexpr unsigned kChanges = 17;
  static bool edits_observations(unsigned kind) { return kind >= 7 && kind <= 10; }

  void make_change(unsigned kind, std::mt19937& rng, GuiApp& app) {
    SCOPED_TRACE("change " + std::to_string(kind));
    // A row of the file, the newest or any other.
    const auto some_row = [&]() -> std::string {
      return rng() % 3 == 0 ? "(SELECT max(id) FROM offers)"
                            : "(SELECT id FROM offers ORDER BY id LIMIT 1 OFFSET abs(" + std::to_string(rng()) +
                                  ")%(SELECT count(*) FROM offers))";
    };
    switch (kind) {
      case 0:
      case 1:
        ASSERT_TRUE(other().insert_offers(random_offers(rng, 1 + static_cast<int>(rng() % 6))));
        break;
      case 2:
        ASSERT_TRUE(app.store.insert_offers(random_offers(rng, 1 + static_cast<int>(rng() % 3))));
        break;
      case 3:
        // Time passes: offers age out of their 72 hours, rows ahead of the clock come in.
        advance(kClockStepMaxAgeSeconds + static_cast<std::int64_t>(rng() % (36 * 3'600)));
        break;
      case 4: {
        const std::vector<Offer>& latest = app.latest_offers;
        if (latest.empty()) break;
        const std::string key = make_offer_key(latest[rng() % latest.size()]);
        Store& writer = rng() % 2 == 0 ? other() : app.store;
        ASSERT_TRUE(writer.set_listing_archived(key, rng() % 3 != 0));
        break;
      }
      case 5:
        app.selected_family = kFamilies[rng() % 3];
        break;
      case 6:
        app.project = tower_of(app.latest_offers);
        break;
      case 7:
        ASSERT_TRUE(other().execute("UPDATE offers SET price_cents=" + std::to_string(40'000 + rng() % 40 * 500) +
                                    " WHERE id=" + some_row()));
        break;
      case 8: {
        const std::string at = "'" + fixtures::stamp(elapsed() - static_cast<std::int64_t>(rng() % 400) * 600) + "'";
        ASSERT_TRUE(other().execute("UPDATE offers SET observed_at=" + at + " WHERE id=" + some_row()));
        break;
      }
      case 9:
        ASSERT_TRUE(other().execute("DELETE FROM offers WHERE id=" + some_row()));
        break;
      case 10: {
        // Another observation written over an existing row id.
        Offer o = random_offer(rng);
        insert_by_hand(o, some_row());
        break;
      }
      case 11:
        ASSERT_TRUE(other().set_setting("auto_refresh", rng() % 2 == 0 ? "paused" : "enabled"));
        break;
      case 12:
        ASSERT_TRUE(upsert_watch(other(), *Watch::create(kFamilies[rng() % 3], 40'000 + rng() % 40 * 1'000)));
        break;
      case 13: {
        const std::vector<Offer>& latest = app.latest_offers;
        if (latest.empty()) break;
        const Offer& offer = latest[rng() % latest.size()];
        ASSERT_TRUE(other().connection().execute(
            "INSERT OR REPLACE INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at,seen) "
            "VALUES('" + offer.product_id + "','" + make_offer_key(offer) + "','Alerte','LDLC','" + offer.url +
            "'," + std::to_string(30'000 + rng() % 100) + ",'" + fixtures::stamp(elapsed()) + "'," +
            std::to_string(rng() % 2) + ")"));
        break;
      }
      case 14: {
        Project project = tower_of(other().latest_offers(std::nullopt, false).value());
        project.id = "p-" + std::to_string(rng() % 3);
        const auto stored = other().get_project(project.id);
        ASSERT_TRUE(stored);
        if (*stored) project.revision = (*stored)->revision;
        project.name = "Tour " + std::to_string(rng() % 100);
        (void)other().save_project(project, clock_.now());
        break;
      }
      case 15: {
        if (rng() % 3 == 0) {
          ASSERT_TRUE(other().delete_setting(kPendingCompletionKey));
          break;
        }
        Completion waiting;
        waiting.request.project = tower_of(app.latest_offers);
        fixtures::slot(waiting.request.project, SlotRole::Gpu).choice = Choice::missing();
        waiting.request.target = "rtx-3090";
        ASSERT_TRUE(other().set_setting(kPendingCompletionKey, completion_to_json_text(waiting)));
        break;
      }
      case 16: {
        Offer o = random_offer(rng);
        o.observed_at = rng() % 2 == 0 ? "now" : "hier";
        insert_by_hand(o);
        break;
      }
      default:
        break;
    }
  }

  // The file without the rows of the previous history, in one transaction: a commit for each
  // table would hold the test to the disk's syncs.
  void empty_the_file() {
    auto empty = sql::Transaction::begin(other().connection(), sql::Transaction::Kind::Immediate);
    ASSERT_TRUE(empty);
    ASSERT_TRUE(other().execute("DELETE FROM offers; DELETE FROM listing_flags; DELETE FROM settings; "
                                "DELETE FROM watches; DELETE FROM alerts; DELETE FROM projects"));
    ASSERT_TRUE(empty->commit());
  }

  // A row inserted by hand, as a shell would: any time text, no check; over the row of id
  // `over` (an SQL expression) when one is named.
  void insert_by_hand(const Offer& o, const std::string& over = "") {
    sql::Connection& db = other().connection();
    auto insert = db.prepare(
        over.empty() ? "INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured,"
                       "offer_key,payload) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,1,?9,?10)"
                     : "INSERT OR REPLACE INTO offers(id,product_id,source,shop,title,url,condition,price_cents,"
                       "observed_at,measured,offer_key,payload) VALUES(" + over + ",?1,?2,?3,?4,?5,?6,?7,?8,1,?9,?10)");
    ASSERT_TRUE(insert);
    const std::string condition(condition_column_text(o.condition));
    const std::string key = make_offer_key(o);
    const std::string payload = offer_to_json(o);
    ASSERT_TRUE(insert->bind(1, o.product_id));
    ASSERT_TRUE(insert->bind(2, o.source));
    ASSERT_TRUE(insert->bind(3, o.shop));
    ASSERT_TRUE(insert->bind(4, o.title));
    ASSERT_TRUE(insert->bind(5, o.url));
    ASSERT_TRUE(insert->bind(6, condition));
    ASSERT_TRUE(insert->bind(7, o.price_cents));
    ASSERT_TRUE(insert->bind(8, o.observed_at));
    ASSERT_TRUE(insert->bind(9, key));
    ASSERT_TRUE(insert->bind(10, payload));
    ASSERT_TRUE(insert->run());
  }
};

// Random histories on small files: after each step, the reload made from what the previous one
// kept equals a full reading, and now and then what a window started afresh shows. Besides the
// program's own writes, another connection edits, removes and replaces observations by hand and
// writes settings, watches, alerts, projects and a composition waiting, one or two of them
// before a reload. The last seeds add rows by hand whose time is the clock's ("now") or no date
// at all; without them, most reloads did not read every listing again. Each seed is a test of
// its own: every step commits, so a history takes as long as the disk's syncs.
class LocalDataHistoryTest : public LocalDataTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(LocalDataHistoryTest, ReloadAfterAnyStepEqualsAFullReading) {
  const unsigned seed = GetParam();
  const bool undated = seed > 6;
  std::mt19937 rng(seed);
  ASSERT_TRUE(other().insert_offers(random_offers(rng, 40)));
  std::unique_ptr<GuiApp> app = start();
  ASSERT_TRUE(app);
  app->project = tower_of(app->latest_offers);
  app->name_text = app->project.name;
  const std::uint64_t readings_at_start = app->local_data.full_readings();
  int reloads = 0;
  int edits = 0;
  for (int step = 0; step < 80; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int changes = rng() % 4 == 0 ? 2 : 1;
    for (int change = 0; change < changes; ++change) {
      const unsigned kind = rng() % (undated ? kChanges : kChanges - 1);
      edits += edits_observations(kind);
      make_change(kind, rng, *app);
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(app->reload_local_data());
    ++reloads;
    expect_full_reading(*app);
    expect_as_fresh_start(*app);
  }
  if (undated) return;
  // Edits by hand read everything again; the rest follows what moved.
  EXPECT_LT(app->local_data.full_readings() - readings_at_start, static_cast<std::uint64_t>(edits + reloads / 4));
}

INSTANTIATE_TEST_SUITE_P(Seeds, LocalDataHistoryTest, ::testing::Range(1u, 9u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "seed" + std::to_string(info.param);
                         });

// Every ordered pair of another connection's writes before one reload, from the same start:
// the kept reload equals a full reading and a window started afresh. The pairs with one first
// write are a test of their own, as each pair commits a few times.
class LocalDataPairTest : public LocalDataTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(LocalDataPairTest, AnyPairOfWritesBeforeOneReloadEqualsAFreshStart) {
  const unsigned first = GetParam();
  for (const unsigned second : kForeignChanges) {
    SCOPED_TRACE("changes " + std::to_string(first) + " then " + std::to_string(second));
    std::mt19937 rng(first * kChanges + second);
    empty_the_file();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(other().insert_offers(random_offers(rng, 30)));
    std::unique_ptr<GuiApp> app = start();
    ASSERT_TRUE(app);
    app->project = tower_of(app->latest_offers);
    app->name_text = app->project.name;
    ASSERT_TRUE(app->reload_local_data());
    make_change(first, rng, *app);
    make_change(second, rng, *app);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app->reload_local_data());
    expect_full_reading(*app);
    expect_as_fresh_start(*app);
  }
}

INSTANTIATE_TEST_SUITE_P(FirstWrites, LocalDataPairTest, ::testing::ValuesIn(kForeignChanges),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "change" + std::to_string(info.param);
                         });

// What makes the reload read every listing again: whatever it cannot trust to be only rows
// added since its last reading.
TEST_F(LocalDataTest, ReadsEverythingAgainWhenAddedRowsCannotBeTrusted) {
  struct Case {
    const char* name;
    std::function<void(GuiApp&)> change;
    bool full_reading;
  };
  Offer added = fixtures::offer("rtx-3090", 1, 61'000, 990);
  added.observed_at = fixtures::stamp(60);
  Offer older = fixtures::offer("rtx-3090", 2, 59'000, 990);
  older.observed_at = fixtures::stamp(-7'200);
  const Case cases[] = {
      {"nothing", [](GuiApp&) {}, false},
      {"rows added by another connection",
       [&](GuiApp&) { ASSERT_TRUE(other().insert_offers(std::vector<Offer>{added})); }, false},
      {"rows added on the window's connection",
       [&](GuiApp& app) { ASSERT_TRUE(app.store.insert_offers(std::vector<Offer>{added})); }, false},
      {"a row older than its listing's latest",
       [&](GuiApp&) { ASSERT_TRUE(other().insert_offers(std::vector<Offer>{older})); }, false},
      {"a flag archived on the window's connection",
       [&](GuiApp& app) { ASSERT_TRUE(app.store.set_listing_archived(make_offer_key(added), true)); }, false},
      {"a setting written by another connection",
       [&](GuiApp&) { ASSERT_TRUE(other().set_setting("briefing_voice", "enabled")); }, false},
      {"a watch written by another connection",
       [&](GuiApp&) { ASSERT_TRUE(upsert_watch(other(), *Watch::create("rtx-3090", 50'000))); }, false},
      {"a price changed by hand",
       [&](GuiApp&) { ASSERT_TRUE(other().execute("UPDATE offers SET price_cents=1000 WHERE id=(SELECT MIN(id) FROM offers)")); }, true},
      {"a price changed by hand, then rows added",
       [&](GuiApp&) {
         ASSERT_TRUE(other().execute("UPDATE offers SET price_cents=1000 WHERE id=(SELECT MIN(id) FROM offers)"));
         ASSERT_TRUE(other().insert_offers(std::vector<Offer>{added}));
       },
       true},
      {"a price changed in a shell, another process, then rows added",
       [&](GuiApp&) {
         const auto r = run_process("/usr/bin/sqlite3", {"-cmd", ".timeout 5000", db_path_,
                                                         "UPDATE offers SET price_cents=1000 WHERE id=(SELECT MIN(id) FROM offers)"});
         ASSERT_EQ(r.status, 0) << r.err;
         ASSERT_TRUE(other().insert_offers(std::vector<Offer>{added}));
       },
       true},
      {"the last row removed and rows added",
       [&](GuiApp&) {
         ASSERT_TRUE(other().execute("DELETE FROM offers WHERE id=(SELECT MAX(id) FROM offers)"));
         ASSERT_TRUE(other().insert_offers(std::vector<Offer>{added}));
       },
       true},
      {"a row whose time the store reads as the clock",
       [&](GuiApp&) {
         Offer now = added;
         now.observed_at = "now";
         insert_by_hand(now);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(other().execute("DELETE FROM offers; DELETE FROM listing_flags; DELETE FROM settings"));
    std::vector<Offer> offers;
    for (int i = 0; i < 6; ++i) offers.push_back(fixtures::offer("rtx-3090", i, 60'000 + 1'000 * i, 990));
    ASSERT_TRUE(other().insert_offers(offers));
    std::unique_ptr<GuiApp> app = start();
    ASSERT_TRUE(app);
    const std::uint64_t before = app->local_data.full_readings();
    c.change(*app);
    ASSERT_TRUE(app->reload_local_data());
    EXPECT_EQ(app->local_data.full_readings() - before, c.full_reading ? 1u : 0u);
    expect_full_reading(*app);
    // A reload after it with nothing new reads nothing again, unless the file holds rows
    // ordered by the clock.
    ASSERT_TRUE(app->reload_local_data());
    expect_full_reading(*app);
  }
}

}  // namespace
}  // namespace bw
