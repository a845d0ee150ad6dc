// The file's change counts: every writer (the program, a shell in another process, a file an
// earlier release left) moves the count of what it wrote and no other, and the program's own
// way of adding observations moves none.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "records/offer_key.h"
#include "records/pending.h"
#include "records/project.h"
#include "records/watch.h"
#include "store/change_counts.h"
#include "store/store.h"
#include "support/run_process.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

class ChangeCountsTest : public StoreFixture {
 protected:
  ChangeCounts counts() {
    auto read = store().change_counts();
    EXPECT_TRUE(read && *read) << (read ? "none" : read.error().display());
    return read && *read ? **read : ChangeCounts{};
  }

  // Runs statements in the sqlite3 shell, another process.
  void shell(const std::string& sql) {
    const auto r = run_process("/usr/bin/sqlite3", {"-cmd", ".timeout 5000", db_path_, sql});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  void add_offers(int first, int count) {
    std::vector<Offer> offers;
    for (int i = first; i < first + count; ++i) offers.push_back(fixtures::offer("rtx-3090", i, 60'000 + i, 990));
    ASSERT_TRUE(store().insert_offers(offers));
  }
};

TEST_F(ChangeCountsTest, EachWriteMovesTheCountOfItsKindAndNoOther) {
  struct Case {
    const char* name;
    std::function<void()> write;
    std::vector<ChangeKind> moved;
  };
  const std::string key = make_offer_key(fixtures::offer("rtx-3090", 0, 60'000, 990));
  const Case cases[] = {
      {"observations added by the program", [&] { add_offers(10, 3); }, {}},
      {"a row added at the end by hand", [&] { shell("INSERT INTO offers(product_id,source,shop,title,url,condition,"
                                                    "price_cents,observed_at,measured) SELECT product_id,source,shop,"
                                                    "title,url,condition,1,observed_at,1 FROM offers LIMIT 1"); }, {}},
      {"a price edited by hand", [&] { shell("UPDATE offers SET price_cents=1 WHERE id=2"); }, {ChangeKind::Observations}},
      {"a row removed by hand", [&] { shell("DELETE FROM offers WHERE id=3"); }, {ChangeKind::Observations}},
      {"a row written over an existing id",
       [&] { shell("INSERT OR REPLACE INTO offers SELECT * FROM offers WHERE id=1"); }, {ChangeKind::Observations}},
      {"a row put in a gap", [&] { shell("INSERT INTO offers SELECT 3,product_id,source,shop,title,url,condition,"
                                         "price_cents,observed_at,measured,offer_key,payload FROM offers WHERE id=1"); },
       {ChangeKind::Observations}},
      {"a row given a negative id", [&] { shell("INSERT INTO offers SELECT -5,product_id,source,shop,title,url,"
                                                "condition,price_cents,observed_at,measured,offer_key,payload FROM "
                                                "offers WHERE id=1"); },
       {ChangeKind::Observations}},
      {"a listing archived", [&] { ASSERT_TRUE(store().set_listing_archived(key, true)); }, {ChangeKind::ListingFlags}},
      {"a setting", [&] { ASSERT_TRUE(store().set_setting("briefing_voice", "enabled")); }, {ChangeKind::Settings}},
      {"a setting removed by hand", [&] { shell("DELETE FROM settings"); }, {ChangeKind::Settings}},
      {"a watch", [&] { ASSERT_TRUE(upsert_watch(store(), *Watch::create("rtx-3090", 50'000))); }, {ChangeKind::Watches}},
      {"an alert", [&] { shell("INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at) "
                               "VALUES('rtx-3090','k','t','s','u',1,'2025-01-01T00:00:00Z')"); },
       {ChangeKind::Alerts}},
      {"a project", [&] {
         Project project = fixtures::tower();
         ASSERT_TRUE(store().save_project(project, fixtures::at(0)));
       },
       {ChangeKind::Projects, ChangeKind::Settings}},
      {"a collection check", [&] { ASSERT_TRUE(store().record_collection_check("rtx-3090", 1, 2)); },
       {ChangeKind::Sources}},
      {"a failed attempt", [&] { ASSERT_TRUE(store().record_failed_attempt("rtx-3090", 3)); }, {ChangeKind::Sources}},
      {"a failed attempt cleared by hand", [&] { shell("DELETE FROM collection_attempts"); }, {ChangeKind::Sources}},
      {"a source's cooldown", [&] { shell("INSERT INTO source_cooldowns VALUES('www.ldlc.com',1,429)"); },
       {ChangeKind::Sources}},
  };
  add_offers(0, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChangeCounts before = counts();
    c.write();
    const ChangeCounts after = counts();
    for (int kind = 0; kind < kChangeKinds; ++kind) {
      const bool expected = std::find(c.moved.begin(), c.moved.end(), static_cast<ChangeKind>(kind)) != c.moved.end();
      EXPECT_EQ(after.n[kind] != before.n[kind], expected) << "kind " << kind;
    }
  }
}

// The counts come with the opening, like the kept latest rows: a file of the current version
// without them gets them, its version unchanged; one whose counts lost a row by hand has none,
// which its readers take for "anything may have moved", until the next opening mends them. (A
// file that can only be read is left as it is: see the store's opening tests.)
TEST_F(ChangeCountsTest, AFileWithoutThemGetsThemAtOpening) {
  add_offers(0, 2);
  std::string drop;
  for (const std::string& trigger : change_counts::trigger_names()) drop += "DROP TRIGGER " + trigger + ";";
  ASSERT_TRUE(store().execute(drop + "DROP TABLE change_counts"));
  const auto reopen = [&] {
    store_.reset();
    auto opened = Store::open(db_path_);
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(std::move(opened).value());
  };
  reopen();
  EXPECT_EQ(count("PRAGMA user_version"), kSchemaVersion);
  const ChangeCounts before = counts();
  shell("UPDATE offers SET price_cents=2");
  EXPECT_NE(counts()[ChangeKind::Observations], before[ChangeKind::Observations]);

  shell("DELETE FROM change_counts WHERE kind=2");
  auto lost = store().change_counts();
  ASSERT_TRUE(lost) << lost.error();
  EXPECT_FALSE(*lost);
  reopen();
  counts();
}

// Counts spoilt by hand in the shell: each leaves the readers without counts (anything may
// have moved), never with an error, and the next opening makes them again from the clock, in
// the table's own shape, moved by every write as before.
TEST_F(ChangeCountsTest, CountsSpoiltByHandAreMadeAgainAtTheNextOpening) {
  struct Case {
    const char* name;
    std::string edit;
  };
  const Case cases[] = {
      // The next write turns the largest integer into a real.
      {"the largest count, then a write",
       "UPDATE change_counts SET n=9223372036854775807; INSERT INTO settings VALUES('after','edit')"},
      {"a real count", "UPDATE change_counts SET n=2.5 WHERE kind=2"},
      {"a text count", "UPDATE change_counts SET n='abc' WHERE kind=2"},
      {"the table remade without its count",
       "DROP TABLE change_counts; CREATE TABLE change_counts(kind INTEGER PRIMARY KEY,m INTEGER)"},
      {"a view in place of the table", "DROP TABLE change_counts; CREATE VIEW change_counts AS SELECT 0 AS kind,0 AS n"},
  };
  add_offers(0, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell(c.edit);
    auto spoilt = store().change_counts();
    ASSERT_TRUE(spoilt) << spoilt.error();
    EXPECT_FALSE(*spoilt);

    store_.reset();
    auto opened = Store::open(db_path_);
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(std::move(opened).value());
    const ChangeCounts made = counts();
    for (int kind = 0; kind < kChangeKinds; ++kind) EXPECT_GT(made.n[kind], 1'000'000'000'000) << "kind " << kind;
    {
      auto table = store().connection().prepare("SELECT sql FROM sqlite_master WHERE name='change_counts'");
      ASSERT_TRUE(table && table->step().value());
      EXPECT_EQ(table->text(0).value(), change_counts::kTableSql);
    }
    shell("INSERT OR REPLACE INTO settings VALUES('moved','" + std::string(c.name) + "')");
    EXPECT_EQ(counts()[ChangeKind::Settings], made[ChangeKind::Settings] + 1);
  }
}

}  // namespace
}  // namespace bw
