// The watch, alert and briefing tools: through the call frame on a fresh file, and on a store
// seeded through the store's own functions, at an exact instant.
#include "mcp/watch_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "market/briefing.h"
#include "mcp/tool_frame.h"
#include "records/project.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using Json = nlohmann::json;
using fixtures::offer;

// The answer, or the text the agent is shown for the failure.
Json outcome(const Result<Json>& result) { return result ? *result : Json(result.error().display()); }

// The tools get a database path here, not an open store, so each call has to cope with a file that
// did not exist when the test began.
TEST(McpWatchToolsEmptyTest, AnswersOnAFreshDatabaseWithoutSavingAProject) {
  TempDir dir;
  const std::string db = dir / "neuf.db";
  const Json events = outcome(mcp::call_tool_guarded(db, "events", Json::object(), false));
  EXPECT_EQ(events["events"], Json::array());
  EXPECT_EQ(events["note"], mcp::kEventsNote);
  // The default window: the last 24 hours.
  const auto since = timeutil::parse_rfc3339(events["since"].get<std::string>());
  ASSERT_TRUE(since);
  // This call runs on the real clock, and now() is read after the tool has answered, so the gap
  // may slightly exceed 86,400 seconds; five seconds of tolerance absorb that.
  EXPECT_NEAR(static_cast<double>(timeutil::now().seconds - since->seconds), 86'400.0, 5.0);

  const Json briefing = outcome(mcp::call_tool_guarded(db, "briefing", Json::object(), false));
  EXPECT_EQ(briefing["briefing"]["state"], "active");
  EXPECT_EQ(briefing["briefing"]["items"], Json::array());
  // The newlines on both sides pin the sentence to a line of its own in the markdown.
  EXPECT_NE(briefing["markdown"].get<std::string>().find("\nAucun fait notable sur la fenêtre.\n"), std::string::npos);

  EXPECT_EQ(outcome(mcp::call_tool_guarded(db, "list_alerts", Json::object(), false)),
            Json({{"alerts", Json::array()}, {"note", std::string(mcp::kAlertsNote)}}));
  EXPECT_EQ(outcome(mcp::call_tool_guarded(db, "list_watches", Json::object(), false)),
            Json({{"watches", Json::array()}}));
  // An argument the tool does not know is refused, not ignored; outcome() turns that error into a
  // JSON string, which is why it compares with plain text.
  EXPECT_EQ(outcome(mcp::call_tool_guarded(db, "list_watches", {{"product_id", "x"}}, false)),
            "Paramètre inconnu : product_id");

  auto store = Store::open(db);
  ASSERT_TRUE(store);
  // The briefing above had to answer without a stored project; the zero count shows it did not
  // save one to do so.
  EXPECT_EQ(*store->connection().query_int("SELECT COUNT(*) FROM projects"), 0);
}

// Calls the tool functions directly with a manual clock, bypassing the call frame, so window
// bounds can be compared as exact strings.
class McpWatchToolsTest : public StoreFixture {
 protected:
  Json events(const Json& arguments) { return outcome(mcp::events_tool(store(), arguments, clock_)); }
  Json briefing(const Json& arguments) { return outcome(mcp::briefing_tool(store(), arguments, clock_)); }

  // An hour after the fixtures' observations: 2025-01-31T13:00:00Z.
  timeutil::ManualClock clock_{fixtures::at(3600)};
};

TEST_F(McpWatchToolsTest, EventsArguments) {
  struct Case {
    Json arguments;
    std::string since;  // the echoed window start, or the refusal
  };
  const std::string refused_limit = "limit doit être compris entre 1 et 50";
  // With the clock at 13:00 on 31 January, the default window starts at 13:00 on the 30th. A given
  // offset is converted to UTC, so midnight at +02:00 becomes 22:00 the day before, and fractions
  // of a second survive. A null or numeric since falls back to the default, whereas a null limit
  // is refused. The "hier" row also has a bad limit, which shows that since is reported first.
  const Case cases[] = {
      {Json::object(), "2025-01-30T13:00:00+00:00"},
      {{{"limit", 50}}, "2025-01-30T13:00:00+00:00"},
      {{{"limit", 1}}, "2025-01-30T13:00:00+00:00"},
      {{{"since", "2026-01-01T00:00:00+02:00"}}, "2025-12-31T22:00:00+00:00"},
      {{{"since", "2025-01-31T10:00:00.250Z"}}, "2025-01-31T10:00:00.250+00:00"},
      {{{"since", nullptr}}, "2025-01-30T13:00:00+00:00"},
      {{{"since", 5}}, "2025-01-30T13:00:00+00:00"},
      {{{"limit", 0}}, refused_limit},
      {{{"limit", 51}}, refused_limit},
      {{{"limit", 12.5}}, refused_limit},
      {{{"limit", -3}}, refused_limit},
      {{{"limit", "12"}}, refused_limit},
      {{{"limit", nullptr}}, refused_limit},
      {{{"since", "hier"}, {"limit", 99}}, "since RFC3339 invalide"},
      {{{"since", "2026-01-01"}}, "since RFC3339 invalide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const Json answer = events(c.arguments);
    // A refusal arrives as a JSON string and a success as an object, so the type decides which
    // meaning of c.since applies.
    if (answer.is_string()) {
      EXPECT_EQ(answer, c.since);
      continue;
    }
    EXPECT_EQ(answer["since"], c.since);
    EXPECT_EQ(answer["events"], Json::array());
  }
  EXPECT_EQ(briefing({{"since", "hier"}}), "since RFC3339 invalide");
}

// Alerts raised by the watch check, the saved project's basket, the watches.
TEST_F(McpWatchToolsTest, SeededStore) {
  Watch watch = *Watch::create("rtx-3090", 95'000);
  // Armed by hand before storing; the same in-memory watch is then passed to both checks below.
  watch.armed = true;
  ASSERT_TRUE(upsert_watch(store(), watch, clock_.now()));
  ASSERT_TRUE(upsert_watch(store(), *Watch::create("psu-850", 9'000), clock_.now()));
  std::vector<Offer> offers;
  // Totals of 90,001 to 90,003 cents, all under the 95,000 threshold, so the first check raises
  // three alerts.
  for (int i = 1; i <= 3; ++i) offers.push_back(offer("rtx-3090", i, 90'000 + i, 0));
  ASSERT_TRUE(store().insert_offers(offers));
  ASSERT_TRUE(store().check_watch(watch, offers, clock_.now()));
  // Must run between the two checks: it marks the first three alerts as seen and leaves the
  // fourth, raised afterwards, unseen.
  ASSERT_TRUE(store().execute("UPDATE alerts SET seen=1 WHERE seen=0"));  // what acknowledging runs
  // Price 80,000 plus shipping 500 gives the 80,500 cents expected in the alert.
  const std::vector<Offer> newer = {offer("rtx-3090", 4, 80'000, 500)};
  ASSERT_TRUE(store().insert_offers(newer));
  ASSERT_TRUE(store().check_watch(watch, newer, clock_.now()));

  // Only unseen alerts unless unseen_only is the boolean false.
  struct Case {
    Json arguments;
    std::size_t count;
  };
  // The string "false" is not the boolean, so it keeps the default and yields one alert; the real
  // false yields all four.
  for (const Case& c : {Case{Json::object(), 1}, Case{{{"unseen_only", true}}, 1},
                        Case{{{"unseen_only", false}}, 4}, Case{{{"unseen_only", "false"}}, 1}}) {
    SCOPED_TRACE(c.arguments.dump());
    const Json answer = outcome(mcp::dispatch_tool(store(), "list_alerts", c.arguments));
    // Asserted, not expected, because indexing a const empty array below would be undefined
    // behaviour.
    ASSERT_EQ(answer["alerts"].size(), c.count);
    EXPECT_EQ(answer["alerts"][0]["url"], newer[0].url);
    EXPECT_EQ(answer["alerts"][0]["price_cents"], 80'500);
    EXPECT_EQ(answer["note"], mcp::kAlertsNote);
  }

  const Json watches = outcome(mcp::dispatch_tool(store(), "list_watches", Json::object()));
  ASSERT_EQ(watches["watches"].size(), 2u);
  // Stored second but listed first, so the list does not follow insertion order.
  EXPECT_EQ(watches["watches"][0]["product_id"], "psu-850");
  EXPECT_EQ(watches["watches"][1],
            Json({{"armed", true}, {"enabled", true}, {"interval_secs", 180}, {"last_check", "2025-01-31T13:00:00.000Z"},
                  {"max_cents", 95'000}, {"product_id", "rtx-3090"}}));

  // The saved project's basket: its card is dearer than a stored listing.
  Project p = fixtures::tower();
  // A fixed id makes the basket event key below predictable.
  p.id = "p-veille";
  // The chosen card costs 90,003 cents. The 80,500 listing saves 9,503, well over ten euros, while
  // the other two save one or two cents and produce no event.
  fixtures::slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(offers[2]);
  ASSERT_TRUE(store().save_project(p, clock_.now()));
  // Four alerts, seen or not, then the one saving of ten euros or more.
  const Json feed = events({{"limit", 5}});
  ASSERT_EQ(feed["events"].size(), 5u);
  EXPECT_EQ(feed["events"][3]["kind"], "BelowThreshold");
  EXPECT_EQ(feed["events"][4]["key"], "basket|p-veille|Carte graphique|" + newer[0].url);
  // Five events exist, so a limit of four really cuts the feed.
  EXPECT_EQ(events({{"limit", 4}})["events"].size(), 4u);

  const Json brief = briefing(Json::object());
  EXPECT_EQ(brief["briefing"]["unread_alerts"], 1);
  EXPECT_EQ(brief["briefing"]["status_line"], "Active · 5 événement(s) sur 24 h · 1 alerte(s) non lue(s)");
  // The clock stands at offset 3,600, and 3,600 minus 86,400 is -82,800: the same 24-hour window
  // the tool uses by default. The tool was not handed a project, so equality also shows that it
  // read the saved one.
  auto direct = build_briefing(store(), p, fixtures::at(-82'800), clock_);
  ASSERT_TRUE(direct);
  EXPECT_EQ(brief, Json({{"briefing", briefing_to_value(*direct)}, {"markdown", render_briefing_markdown(*direct)}}));
}

}  // namespace
}  // namespace bw
