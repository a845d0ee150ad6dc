// The due rule and the automatic watch's local state: which products are followed and in what
// order, which one is next, and the state the sources and the settings give.
#include "market/automation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "market/pending_completion.h"
#include "records/pending.h"
#include "records/project.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using Json = nlohmann::json;
using fixtures::at;
using fixtures::slot;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

class AutomationTest : public StoreFixture {
 protected:
  void check(const std::string& product_id, std::int64_t checked_at, std::uint64_t usable) {
    ASSERT_TRUE(store().record_collection_check(product_id, checked_at, usable));
  }
  void watch(const std::string& product_id, bool enabled) {
    ASSERT_TRUE(store().execute("INSERT INTO watches(product_id,max_cents,enabled,armed,updated_at) VALUES('" +
                                product_id + "',50000," + (enabled ? "1" : "0") +
                                ",0,'2025-01-31T12:00:00.000Z')"));
  }
  void cooldown(const std::string& host, std::int64_t retry_at, int status) {
    ASSERT_TRUE(store().execute("INSERT INTO source_cooldowns(host,retry_at,status) VALUES('" + host + "'," +
                                std::to_string(retry_at) + "," + std::to_string(status) + ")"));
  }
  // Saves the tower and makes it the last project.
  void save(Project& project) { ASSERT_TRUE(store().save_project(project, at(0))); }

  Json status(std::int64_t now) {
    auto answer = automation_status_handler(store(), timeutil::Instant{now, 500'000'000});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }

  static constexpr std::int64_t kNow = 1'800'000'000;
};

TEST_F(AutomationTest, DueRule) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> checked_at;  // none: never checked
    std::uint64_t usable;
    std::int64_t now;
    bool due;
    std::int64_t interval = kDueIntervalWithOffers;
    std::optional<FailedAttempt> failed = std::nullopt;  // recorded after the check
  };
  const auto failed = [](std::int64_t at, std::int64_t failures) {
    return std::optional<FailedAttempt>(FailedAttempt{"rtx-3090", at, failures});
  };
  const Case cases[] = {
      {"never checked", std::nullopt, 0, kNow, true},
      {"offers, 900 s ago", kNow - 900, 3, kNow, true},
      {"offers, 899 s ago", kNow - 899, 3, kNow, false},
      {"no offers, 900 s ago", kNow - 900, 0, kNow, false},
      {"no offers, 1799 s ago", kNow - 1799, 0, kNow, false},
      {"no offers, 1800 s ago", kNow - 1800, 0, kNow, true},
      {"elapsed above the limit saturates", kMin, 0, kMax, true},
      // A check ahead of the clock by at most its interval waits for its own date plus the
      // interval; further ahead, the date cannot be right and the product is due at once.
      {"offers, 600 s ahead", kNow + 600, 3, kNow, false},
      {"offers, 600 s ahead, 1499 s later", kNow + 600, 3, kNow + 1499, false},
      {"offers, 600 s ahead, 1500 s later", kNow + 600, 3, kNow + 1500, true},
      {"offers, 900 s ahead", kNow + 900, 3, kNow, false},
      {"offers, 901 s ahead", kNow + 901, 3, kNow, true},
      {"offers, a day ahead", kNow + 86400, 3, kNow, true},
      {"no offers, 1800 s ahead", kNow + 1800, 0, kNow, false},
      {"no offers, a year ahead", kNow + 365 * 86400, 0, kNow, true},
      {"offers, 3000 s ahead, asked every 3600 s", kNow + 3000, 3, kNow, false, 3600},
      {"offers, 3601 s ahead, asked every 3600 s", kNow + 3601, 3, kNow, true, 3600},
      {"checked at the end of time, now at the start", kMax, 3, kMin, true},
      {"negative check, positive now", -10, 3, kMax, true},
      // The caller's interval, raised to 60 s after offers and to 1800 s without.
      {"offers, 180 s ago, asked every 180 s", kNow - 180, 3, kNow, true, 180},
      {"offers, 179 s ago, asked every 180 s", kNow - 179, 3, kNow, false, 180},
      {"offers, 59 s ago, asked every 10 s", kNow - 59, 3, kNow, false, 10},
      {"offers, 60 s ago, asked every 10 s", kNow - 60, 3, kNow, true, 10},
      {"no offers, 1799 s ago, asked every 180 s", kNow - 1799, 0, kNow, false, 180},
      {"offers, 2000 s ago, asked every 3600 s", kNow - 2000, 3, kNow, false, 3600},
      // After failed attempts only the pause counts, from the last failure: 60 s, doubled at
      // each further failure, at most 1800 s; whatever the interval.
      {"failed once, 59 s ago", kNow - 5000, 3, kNow, false, kDueIntervalWithOffers, failed(kNow - 59, 1)},
      {"failed once, 60 s ago", kNow - 5000, 3, kNow, true, kDueIntervalWithOffers, failed(kNow - 60, 1)},
      {"failed once, 60 s ago, asked every 3600 s", kNow - 100, 3, kNow, true, 3600, failed(kNow - 60, 1)},
      {"failed once, never checked, 59 s ago", std::nullopt, 0, kNow, false, kDueIntervalWithOffers,
       failed(kNow - 59, 1)},
      {"failed twice, 119 s ago", kNow - 5000, 0, kNow, false, kDueIntervalWithOffers, failed(kNow - 119, 2)},
      {"failed twice, 120 s ago", kNow - 5000, 0, kNow, true, kDueIntervalWithOffers, failed(kNow - 120, 2)},
      {"failed 4 times, 479 s ago", std::nullopt, 0, kNow, false, kDueIntervalWithOffers, failed(kNow - 479, 4)},
      {"failed 4 times, 480 s ago", std::nullopt, 0, kNow, true, kDueIntervalWithOffers, failed(kNow - 480, 4)},
      {"failed 6 times, 1799 s ago", std::nullopt, 0, kNow, false, kDueIntervalWithOffers, failed(kNow - 1799, 6)},
      {"failed 6 times, 1800 s ago", std::nullopt, 0, kNow, true, kDueIntervalWithOffers, failed(kNow - 1800, 6)},
      {"failed without end, 1800 s ago", std::nullopt, 0, kNow, true, kDueIntervalWithOffers,
       failed(kNow - 1800, kMax)},
      {"a failure count of 0 by hand, 59 s ago", std::nullopt, 0, kNow, false, kDueIntervalWithOffers,
       failed(kNow - 59, 0)},
      // A failure dated ahead of the clock by at most its pause waits that pause from its date;
      // further ahead, as a check, the date cannot be right and it is due now.
      {"failed 400 s ahead, 4 times: next try 880 s away", std::nullopt, 0, kNow, false, kDueIntervalWithOffers,
       failed(kNow + 400, 4)},
      {"failed 400 s ahead, 4 times, 880 s later", std::nullopt, 0, kNow + 880, true, kDueIntervalWithOffers,
       failed(kNow + 400, 4)},
      {"failed 480 s ahead, 4 times", std::nullopt, 0, kNow, false, kDueIntervalWithOffers, failed(kNow + 480, 4)},
      {"failed 481 s ahead, 4 times", std::nullopt, 0, kNow, true, kDueIntervalWithOffers, failed(kNow + 481, 4)},
      {"failed 61 s ahead, once", std::nullopt, 0, kNow, true, kDueIntervalWithOffers, failed(kNow + 61, 1)},
      {"failed a day ahead, checked a day ahead", kNow + 86400, 3, kNow, true, kDueIntervalWithOffers,
       failed(kNow + 86400, 2)},
      {"failed a year ahead, 6 times", kNow - 100, 3, kNow, true, kDueIntervalWithOffers,
       failed(kNow + 365 * 86400, 6)},
      {"failed at the end of time", std::nullopt, 0, kNow, true, kDueIntervalWithOffers, failed(kMax, 1)},
      {"failed at the end of time, now at the start", std::nullopt, 0, kMin, true, kDueIntervalWithOffers,
       failed(kMax, 1)},
      {"failed long before the check", kNow - 100, 3, kNow, false, kDueIntervalWithOffers, failed(kNow - 5000, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store().execute("DELETE FROM collection_checks; DELETE FROM collection_attempts"));
    if (c.checked_at) check("rtx-3090", *c.checked_at, c.usable);
    if (c.failed) {
      ASSERT_TRUE(store().execute("INSERT INTO collection_attempts VALUES('rtx-3090'," +
                                  std::to_string(c.failed->failed_at) + "," + std::to_string(c.failed->failures) +
                                  ")"));
    }
    auto due = collection_due(store(), "rtx-3090", c.now, c.interval);
    ASSERT_TRUE(due) << due.error();
    EXPECT_EQ(*due, c.due);
    if (c.interval == kDueIntervalWithOffers) {
      EXPECT_EQ(*collection_due(store(), "rtx-3090", c.now), c.due);
    }
    // What the rule read, with the same answer: the product's check, if it was ever read, and
    // the failure whose pause counts (none dated before the check, which ended it).
    auto found = read_collection_due(store(), "rtx-3090", c.now, c.interval);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->due, c.due);
    EXPECT_EQ(found->check.has_value(), c.checked_at.has_value());
    if (found->check) EXPECT_EQ(found->check->checked_at, *c.checked_at);
    if (found->check && !found->failed) EXPECT_EQ(found->due, c.now >= next_check_at(*found->check, c.now, c.interval));
    const bool standing = c.failed && !(c.checked_at && c.failed->failed_at < *c.checked_at);
    EXPECT_EQ(found->failed, standing ? c.failed : std::nullopt);
  }
  EXPECT_EQ(next_attempt_at(FailedAttempt{"rtx-3090", 1000, 3}, 1000), 1240);
  EXPECT_EQ(next_attempt_at(FailedAttempt{"rtx-3090", kMax - 10, 1}, kMax - 50), kMax);
  EXPECT_EQ(next_attempt_at(FailedAttempt{"rtx-3090", kNow + 400, 4}, kNow), kNow + 880);
  EXPECT_EQ(next_attempt_at(FailedAttempt{"rtx-3090", kNow + 1000, 4}, kNow), kNow);
  EXPECT_EQ(next_attempt_at(FailedAttempt{"rtx-3090", kMax, 1}, kNow), kNow);

  // A watch's own schedule, by its last check and interval, at full precision. A last check
  // dated further ahead than its interval is not believed: the watch is read now, not at that date.
  struct WatchCase {
    const char* what;
    std::optional<std::string> last_check;
    std::int64_t interval;
    bool due;
  };
  const timeutil::Instant now{kNow, 500'000'000};
  const auto dated = [&](std::int64_t offset, std::uint32_t nanos = 500'000'000) {
    return std::optional<std::string>(timeutil::format_rfc3339_auto(timeutil::Instant{kNow + offset, nanos}));
  };
  const WatchCase watch_cases[] = {
      {"never checked", std::nullopt, 180, true},
      {"a last check that does not read", "hier", 180, true},
      {"10 s ago", dated(-10), 180, false},
      {"180 s ago", dated(-180), 180, true},
      {"179.9 s ago", dated(-180, 600'000'000), 180, false},
      {"180 s ahead", dated(180), 180, false},
      {"181 s ahead", dated(181), 180, true},
      {"a day ahead", dated(86400), 180, true},
      {"a year ahead", dated(365 * 86400), 180, true},
      {"a year ahead, asked once a year", dated(365 * 86400), 365 * 86400, false},
  };
  for (const WatchCase& c : watch_cases) {
    SCOPED_TRACE(c.what);
    Watch w = *Watch::create("rtx-3090", 50000);
    w.interval_secs = c.interval;
    w.last_check = c.last_check;
    EXPECT_EQ(watch_due(w, now), c.due);
  }
}

TEST_F(AutomationTest, DueEntryOfAProduct) {
  check("rtx-3090", 1234, 2);
  auto entry = due_entry_for_product(store(), "rtx-3090", kActiveWatchReason, 1);
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ(**entry, (DueEntry{"rtx-3090", 1234, 1, "veille active"}));
  // Outside the catalog: none, before the store is read (a broken table does not matter).
  ASSERT_TRUE(store().execute("DROP TABLE collection_checks"));
  auto unknown = due_entry_for_product(store(), "RTX-3090", kActiveWatchReason, 1);
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_FALSE(*unknown);
  EXPECT_FALSE(due_entry_for_product(store(), "rtx-3090", kActiveWatchReason, 1));
}

TEST_F(AutomationTest, EntriesFollowProjectThenWatchesOnceEach) {
  Project p = fixtures::tower();
  slot(p, SlotRole::Gpu).product_ids = {"rtx-4090", "rtx-3090"};
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(fixtures::offer("rtx-5090", 1, 200000, 0));
  slot(p, SlotRole::Cpu).choice = Choice::owned_part("mon vieux CPU", "ryzen-9950x");
  slot(p, SlotRole::Psu).product_ids = {"not-a-product", "psu-1000"};
  check("rtx-4090", 500, 1);       // checked long ago
  check("psu-1000", 100, 1);       // checked even longer ago
  check("ryzen-9900x", 50, 1);   // a watched product checked earliest of all
  watch("ryzen-9900x", true);
  watch("rtx-3090", true);         // also a project part: stays one
  watch("rtx-5060ti-16", false);   // disabled: not followed
  watch("ram-64-ddr5", true);          // never checked, still after every project part

  auto entries = automation_due_entries(store(), p, kNow);
  ASSERT_TRUE(entries) << entries.error();
  const std::vector<DueEntry> expected = {
      {"rtx-3090", 0, 0, "pièce du projet"},   // never checked, slot order
      {"rtx-5090", 0, 0, "pièce du projet"},   // the chosen offer, after the slot's list
      {"psu-1000", 100, 0, "pièce du projet"},
      {"rtx-4090", 500, 0, "pièce du projet"},
      {"ram-64-ddr5", 0, 1, "veille active"},
      {"ryzen-9900x", 50, 1, "veille active"},
  };
  EXPECT_EQ(*entries, expected);
}

TEST_F(AutomationTest, StatusOfAnEmptyStore) {
  const Json sources = Json::parse(R"json([
    {"last_status": null, "name": "LDLC", "product_ids": [], "retry_at": null},
    {"last_status": null, "name": "eBay", "product_ids": [], "retry_at": null},
    {"last_status": null, "name": "IPCZEN (RTX 3090)", "product_ids": ["rtx-3090"], "retry_at": null}])json");
  const Json expected = {
      {"completion", nullptr},
      {"enabled", true},
      {"execution_location", "desktop_only"},
      {"next_action", "collecter aux échéances"},
      {"next_action_reason", "aucune source différée ; délais habituels respectés"},
      {"next_family", nullptr},
      {"next_source_retry_at", nullptr},
      {"note", std::string(kAutomationNote)},
      {"sources", sources},
      {"state", "enabled"},
      {"worker_state", "not_observed"},
  };
  EXPECT_EQ(status(kNow), expected);
  EXPECT_EQ(kAutomationNote.size(), 182u);
  // Reading the state writes nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 0);
}

TEST_F(AutomationTest, NextFamilyOfTheLastProject) {
  Project p = fixtures::tower();
  slot(p, SlotRole::Gpu).product_ids = {"rtx-3090"};
  slot(p, SlotRole::Psu).product_ids = {"psu-1000"};
  save(p);
  check("rtx-3090", kNow - 899, 4);
  check("psu-1000", kNow - 2000, 0);
  watch("psu-1000", true);

  // The longest unchecked part comes first; due is told, not used to choose.
  Json next = status(kNow)["next_family"];
  EXPECT_EQ(next, (Json{{"checked_at", kNow - 2000}, {"due", true}, {"name", "Alimentation 1000 W"},
                        {"product_id", "psu-1000"}, {"reason", "pièce du projet"}}));
  // A failed attempt 30 s ago: its kept check is told, and it is not due before its pause.
  ASSERT_TRUE(store().record_failed_attempt("psu-1000", kNow - 30));
  next = status(kNow)["next_family"];
  EXPECT_EQ(next["checked_at"], kNow - 2000);
  EXPECT_EQ(next["due"], false);
  EXPECT_EQ(status(kNow + 30)["next_family"]["due"], true);

  check("psu-1000", kNow - 10, 0);
  next = status(kNow)["next_family"];
  EXPECT_EQ(next["product_id"], "rtx-3090");
  EXPECT_EQ(next["due"], false);
  EXPECT_EQ(next["checked_at"], kNow - 899);

  // A check time of 0 or less reads as never checked.
  check("rtx-3090", -5, 4);
  EXPECT_EQ(status(kNow)["next_family"]["checked_at"], nullptr);

  // A check dated a year ahead is not believed: its product is due now, and next in line before
  // one checked a moment ago, as the window collects it. One only a little ahead keeps its date.
  check("rtx-3090", kNow - 5, 4);
  check("psu-1000", kNow + 365 * 86400, 0);
  EXPECT_EQ(status(kNow)["next_family"], (Json{{"checked_at", kNow + 365 * 86400}, {"due", true},
                                               {"name", "Alimentation 1000 W"}, {"product_id", "psu-1000"},
                                               {"reason", "pièce du projet"}}));
  check("psu-1000", kNow + 600, 0);
  next = status(kNow)["next_family"];
  EXPECT_EQ(next["product_id"], "rtx-3090");
  EXPECT_EQ(next["due"], false);
}

TEST_F(AutomationTest, StateFromSettingAndCooldowns) {
  Project p = fixtures::tower();
  slot(p, SlotRole::Gpu).product_ids = {"rtx-4090", "rtx-3090"};
  save(p);

  // Paused whatever the sources; the next family is still told.
  ASSERT_TRUE(store().set_setting("auto_refresh", "paused"));
  Json s = status(kNow);
  EXPECT_EQ(s["state"], "paused");
  EXPECT_EQ(s["enabled"], false);
  EXPECT_EQ(s["next_action"], "reprendre la veille");
  EXPECT_EQ(s["next_action_reason"], "veille en pause");
  EXPECT_EQ(s["next_family"]["product_id"], "rtx-4090");
  ASSERT_TRUE(store().set_setting("auto_refresh", "enabled"));

  // The two general sources cooling down: IPCZEN still serves the 3090 only.
  cooldown("www.ldlc.com", kNow + 600, 429);
  cooldown("www.ebay.fr", kNow + 300, 503);
  cooldown("www.ipczen.com", kNow, 403);  // ends at this second: not cooling down
  s = status(kNow);
  EXPECT_EQ(s["state"], "enabled");
  EXPECT_EQ(s["next_source_retry_at"], nullptr);
  EXPECT_EQ(s["next_family"]["product_id"], "rtx-3090");
  EXPECT_EQ(s["sources"][0]["retry_at"], kNow + 600);
  EXPECT_EQ(s["sources"][0]["last_status"], 429);
  EXPECT_EQ(s["sources"][1]["last_status"], 503);
  EXPECT_EQ(s["sources"][2]["retry_at"], nullptr);

  // Every source cooling down: wait for the earliest, no next family.
  ASSERT_TRUE(store().execute("UPDATE source_cooldowns SET retry_at=" + std::to_string(kNow + 900) +
                              " WHERE host='www.ipczen.com'"));
  s = status(kNow);
  EXPECT_EQ(s["state"], "waiting_for_sources");
  EXPECT_EQ(s["next_action"], "attendre la reprise des sources");
  EXPECT_EQ(s["next_action_reason"], "au moins une source est différée");
  EXPECT_EQ(s["next_source_retry_at"], kNow + 300);
  EXPECT_EQ(s["next_family"], nullptr);
}

TEST_F(AutomationTest, PendingCompositionState) {
  Project p = fixtures::tower();
  save(p);
  Completion c;
  c.request.project = p;
  c.request.target = "rtx-3090";
  c.stored_base = p;
  ASSERT_TRUE(write_pending_completion(store(), c));
  EXPECT_EQ(status(kNow)["completion"],
            (Json{{"project_id", p.id}, {"state", "pending"}, {"target", "rtx-3090"}}));

  // The stored project moved on: the request no longer applies.
  p.name = "Autre nom";
  save(p);
  EXPECT_EQ(status(kNow)["completion"]["state"], "superseded");

  c.request.target.reset();
  c.request.project = p;
  c.stored_base = p;
  ASSERT_TRUE(write_pending_completion(store(), c));
  EXPECT_EQ(status(kNow)["completion"], (Json{{"project_id", p.id}, {"state", "pending"}, {"target", nullptr}}));
}

TEST_F(AutomationTest, FailuresEndTheCall) {
  ASSERT_TRUE(store().set_setting("pending_completion_v1", "{pas du json"));
  auto unreadable = automation_status_handler(store(), timeutil::Instant{kNow, 0});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().display(), "Demande de completion illisible");

  ASSERT_TRUE(store().execute("DELETE FROM settings"));
  ASSERT_TRUE(store().execute("DROP TABLE source_cooldowns"));
  EXPECT_FALSE(automation_status_handler(store(), timeutil::Instant{kNow, 0}));
}

}  // namespace
}  // namespace bw
