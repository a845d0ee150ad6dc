// The automation status and command interpretation tools: through the call frame on a fresh
// database and on a seeded one, their argument checks, and once through the built program.
#include "mcp/automation_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "market/automation.h"
#include "mcp/tool_frame.h"
#include "mcp/watch_tools.h"
#include "platform/json.h"
#include "records/project.h"
#include "support/mcp_session.h"
#include "support/spoilt_rows.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using Json = nlohmann::json;

// The answer, or the text the agent is shown for the failure.
Json outcome(const Result<Json>& result) { return result ? *result : Json(result.error().display()); }

class McpAutomationToolsTest : public StoreFixture {
 protected:
  timeutil::ManualClock clock_{fixtures::at(0)};
};

TEST(McpAutomationToolsFrameTest, FreshDatabaseAndArgumentChecks) {
  TempDir dir;
  const std::string db = dir.path() + "/new/b.db";
  const auto call = [&](const char* tool, const Json& arguments) {
    return outcome(mcp::call_tool_guarded(db, tool, arguments, false));
  };
  const Json status = call("automation_status", Json::object());
  EXPECT_EQ(status["state"], "enabled");
  EXPECT_EQ(status["next_family"], nullptr);
  EXPECT_EQ(status["sources"].size(), 3u);
  EXPECT_EQ(status.size(), 11u);

  const Json pause = call("interpret_command", {{"text", "Mets en pause"}});
  EXPECT_EQ(pause, Json::parse(R"({"interpretation":{"arguments":{},"executable":false,"intent":"pause",)"
                               R"("reply":"Pour suspendre la veille : décochez « Suivi automatique des prix » dans )"
                               R"(la fenêtre. Aucune action automatique ici.","tool":null}})"));

  // A briefing command quotes the briefing tool's own headline.
  const Json briefing = call("briefing", Json::object());
  ASSERT_TRUE(briefing.is_object()) << briefing;
  const Json answer = call("interpret_command", {{"text", "Fais-moi le briefing"}});
  ASSERT_TRUE(answer.contains("interpretation")) << answer;
  const Json& asked = answer["interpretation"];
  EXPECT_EQ(asked["intent"], "briefing");
  EXPECT_EQ(asked["tool"], "briefing");
  EXPECT_EQ(asked["reply"], briefing["briefing"]["headline"]) << asked;

  const std::pair<const char*, Json> refusals[] = {
      {"Commande vide", {{"text", ""}}},
      {"Commande vide", {{"text", " \n "}}},
      {"Champ texte requis : text", Json::object()},
      {"Champ texte requis : text", {{"text", 5}}},
      {"Champ texte requis : text", {{"text", nullptr}}},
      {"Paramètre inconnu : limit", {{"text", "aide"}, {"limit", 3}}},
  };
  for (const auto& [text, arguments] : refusals) EXPECT_EQ(call("interpret_command", arguments), text) << arguments;
  EXPECT_EQ(call("automation_status", {{"since", "hier"}}), "Paramètre inconnu : since");
}

TEST_F(McpAutomationToolsTest, AnswersOfASeededStore) {
  Project tower = fixtures::tower();
  fixtures::slot(tower, SlotRole::Gpu).product_ids = {"rtx-3090"};
  ASSERT_TRUE(store().save_project(tower, fixtures::at(0)));
  ASSERT_TRUE(store().record_collection_check("rtx-3090", fixtures::at(-1000).seconds, 2));
  ASSERT_TRUE(store().execute("INSERT INTO source_cooldowns(host,retry_at,status) VALUES('www.ldlc.com'," +
                              std::to_string(fixtures::at(600).seconds) + ",429)"));
  std::vector<Offer> offers;
  for (int i = 0; i < 5; ++i) offers.push_back(fixtures::offer("rtx-3090", i, 70000 + 1000 * i, 0, OfferCondition::Used));
  ASSERT_TRUE(store().insert_offers(offers));

  // The handler's object itself, with no wrapper.
  const Json status = outcome(mcp::automation_status_tool(store(), Json::object(), clock_));
  EXPECT_EQ(status, outcome(automation_status_handler(store(), clock_.now())));
  EXPECT_EQ(status["next_family"], (Json{{"checked_at", fixtures::at(-1000).seconds}, {"due", true},
                                         {"name", "GeForce RTX 3090"}, {"product_id", "rtx-3090"},
                                         {"reason", "pièce du projet"}}));
  EXPECT_EQ(status["sources"][0]["retry_at"], fixtures::at(600).seconds);

  const BriefingReader briefing = [](Store&, const Project& project, timeutil::Instant) -> Result<BriefingGist> {
    return BriefingGist{"Veille de " + project.name + ".", std::nullopt, std::nullopt};
  };
  const auto interpret = [&](const char* text) {
    return outcome(mcp::interpret_command_tool(store(), {{"text", text}}, briefing, clock_))["interpretation"];
  };
  EXPECT_EQ(interpret("combien pour une 3090 ?")["reply"],
            "rtx-3090 (Occasion) : médiane 720,00 €, bande 648,00 € à 792,00 € sur 5 annonce(s) admissible(s).");
  EXPECT_EQ(interpret("briefing")["reply"], "Veille de Tour.");
  const Json watch = interpret("préviens-moi si la 3090 passe sous 600 €");
  EXPECT_EQ(watch["tool"], "set_watch");
  EXPECT_EQ(watch["arguments"], (Json{{"enabled", true}, {"max_cents", 60000}, {"product_id", "rtx-3090"}}));
  EXPECT_EQ(watch["executable"], false);
  // Proposed only: no watch was set.
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches"), 0);
}

TEST(McpAutomationToolsProgramTest, CallsOverStandardInput) {
  TempDir dir;
  const std::string db = dir / "b.db";
  const auto call = [](const std::string& id, const std::string& params) {
    return request(id, "tools/call", params) + "\n";
  };
  const std::string input = request("0", "initialize") + "\n" +
                            call("1", R"({"name":"automation_status","arguments":{}})") +
                            call("2", R"({"name":"interpret_command","arguments":{"text":"aide"}})") +
                            call("3", R"({"name":"interpret_command","arguments":{"text":"   "}})");
  const auto r = run_mcp(db, input, {"--offline"});
  bool complete = false;
  const auto lines = answer_lines(r.out, &complete);
  ASSERT_TRUE(complete);
  ASSERT_EQ(lines.size(), 4u) << r.out << r.err;
  const auto result_of = [&](std::size_t i) { return Json::parse(lines[i])["result"]; };
  for (std::size_t i : {1u, 2u}) {
    const Json result = result_of(i);
    EXPECT_EQ(result["isError"], false) << lines[i];
    EXPECT_EQ(result["content"][0]["text"].get<std::string>(), json::dump_pretty(result["structuredContent"]));
  }
  EXPECT_EQ(result_of(1)["structuredContent"]["worker_state"], "not_observed");
  EXPECT_EQ(result_of(2)["structuredContent"]["interpretation"]["intent"], "help");
  EXPECT_EQ(lines[3], R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Commande vide","type":"text"}],)"
                      R"("isError":true}})");
}

// The agent's two reads of the watch at `now`, as a tool call makes them on the file at `path`
// (a store opened for the call alone): the automation status and the briefing, or the texts
// the agent is shown for their failures, on one line.
std::string agent_reads(const std::string& path, std::int64_t now) {
  auto store = Store::open_for_one_call(path);
  if (!store) return store.error().display();
  const timeutil::ManualClock clock(timeutil::Instant{now, 0});
  const Json status = outcome(mcp::automation_status_tool(*store, Json::object(), clock));
  const Json briefing = outcome(mcp::briefing_tool(*store, Json::object(), clock));
  return Json{{"automation_status", status}, {"briefing", briefing}}.dump();
}

// "agent-reads": agent_reads on BW_CHILD_DB at BW_CHILD_NOW.
[[maybe_unused]] const bool kAgentReadsRole = register_child_role("agent-reads", [] {
  return agent_reads(env_or("BW_CHILD_DB", ""), std::stoll(env_or("BW_CHILD_NOW", "0")));
});

// A row of a derived table spoilt by hand (a check, a failed attempt, a cool-down) failed the
// agent's automation status ("database: Invalid column type Text at index: 0, name:
// checked_at") and its briefing, call after call. Both answer as on the same file with the row
// deleted: where the file can be written (the call's opening drops the row, every other row of
// every table kept) and where it can only be read.
TEST(McpAutomationToolsSpoiltRowsTest, TheAgentsReadsAnswerAsIfTheRowWereNotThere) {
  const std::int64_t now = fixtures::at(60).seconds;
  TempDir seeds;
  const std::string seeded = seeds / "seeded.db";
  ASSERT_TRUE(spoilt_rows::seed(seeded, now));
  for (const spoilt_rows::Case& c : spoilt_rows::cases(now)) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string reference = dir / "reference.db";
    ASSERT_TRUE(spoilt_rows::copy_with(seeded, reference, c.reference));
    const std::string expected = agent_reads(reference, now);
    const Json answers = Json::parse(expected, nullptr, false);
    ASSERT_TRUE(answers.is_object()) << expected;
    ASSERT_TRUE(answers["briefing"].is_object()) << expected;
    const Json& status = answers["automation_status"];
    ASSERT_TRUE(status.is_object()) << expected;
    EXPECT_EQ(status["state"], "enabled");
    // The watched product whose row is lost is due; otherwise the next one waits out its pause.
    EXPECT_EQ(status["next_family"]["due"], !c.product.empty()) << status;
    const auto counts = spoilt_rows::row_counts(reference);

    const std::string path = dir / "spoilt.db";
    ASSERT_TRUE(spoilt_rows::copy_with(seeded, path, c.edit));
    EXPECT_EQ(agent_reads(path, now), expected) << "can be written";
    EXPECT_EQ(spoilt_rows::row_counts(path), counts);

    TempDir shared;
    const std::string read_only = shared / "spoilt.db";
    ASSERT_TRUE(spoilt_rows::copy_with(seeded, read_only, c.edit));
    const std::string read =
        spoilt_rows::run_on_read_only_file(read_only, "agent-reads", {"BW_CHILD_NOW=" + std::to_string(now)});
    if (read == "skip") GTEST_SKIP() << "a read-only file needs root to make";
    EXPECT_EQ(read, expected) << "read-only";
  }
}

}  // namespace
}  // namespace bw
