// The write, project and receipt tools through the built program, as an agent drives them:
// an offer saved, its receipt issued and checked offline, a project saved from one loaded
// revision twice, its dossier; and every write refused without --allow-write.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "ledger/signing.h"
#include "mcp/tool_frame.h"
#include "platform/json.h"
#include "projects/evaluation.h"
#include "projects/purchase_files.h"
#include "records/project.h"
#include "store/store.h"
#include "support/mcp_session.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

using Json = nlohmann::json;

const std::string kInitialize = request("0", "initialize", R"({"protocolVersion":"2025-06-18"})");

std::string call_line(int id, const std::string& tool, const Json& arguments) {
  return request(std::to_string(id), "tools/call", json::dump(Json({{"arguments", arguments}, {"name", tool}})));
}

// The tool results of one session, in order (the initialize answer left out).
std::vector<Json> session(const std::string& db, const std::vector<std::string>& calls, bool allow_write,
                          std::vector<std::string>* raw_lines = nullptr) {
  // Each call of session() starts a new process fed with one request per line; nothing but the
  // database file carries state from one session to the next.
  std::string input = kInitialize + "\n";
  for (const std::string& c : calls) input += c + "\n";
  const auto r = run_mcp(db, input, allow_write ? std::vector<std::string>{"--allow-write"} : std::vector<std::string>{});
  // Holds for refused calls too: a tool error is reported in its answer and leaves the exit status
  // at zero and stderr empty.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = answer_lines(r.out);
  // EXPECT is used because ASSERT macros need a function returning void; callers therefore index
  // with at(), which throws if an answer is missing.
  EXPECT_EQ(lines.size(), calls.size() + 1) << r.out;
  std::vector<Json> results;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto parsed = json::parse(lines[i]);
    EXPECT_TRUE(parsed) << lines[i];
    // An unreadable line still adds a null entry, so results stay aligned with the calls.
    results.push_back(parsed ? (*parsed)["result"] : Json());
    if (raw_lines != nullptr) raw_lines->push_back(lines[i]);
  }
  return results;
}

// The answer of a successful call; a failure fails the test with its text.
Json answer_of(const Json& result) {
  EXPECT_EQ(result["isError"], false) << result["content"][0]["text"];
  return result["structuredContent"];
}

std::string error_text(const Json& result) {
  // On failure the text sits in the first content item, the same place answer_of() reads for its
  // message.
  EXPECT_EQ(result["isError"], true) << result;
  return result["content"][0]["text"];
}

// Amounts are given as typed text: "1 299,99 €" with shipping "0" must come back as 129999 cents
// in the receipt.
const Json kDeclaredOffer = {{"product_id", "rtx-3090"},
                             {"title", "Carte graphique RTX 3090 24 Go"},
                             {"shop", "Boutique Alpha"},
                             {"url", "https://www.boutique-alpha.fr/rtx-3090"},
                             {"price", "1 299,99 €"},
                             {"shipping", "0"},
                             {"condition", "used"}};

TEST(McpWriteSessionTest, SaveOfferThenASignedReceiptThatVerifiesOffline) {
  TempDir dir;
  const std::string db = dir / "b.db";
  // Run before any session and on the same database path, so the key is in place when the receipt
  // is requested.
  const auto keygen = run_process(BW_BINARY, {"keygen", "--db", db});
  ASSERT_EQ(keygen.status, 0) << keygen.err;

  const Json saved = answer_of(session(db, {call_line(1, "save_offer", kDeclaredOffer)}, true).at(0));
  const std::string key = saved["offer_key"];
  EXPECT_EQ(saved["offer"]["source"], "saisie");

  // The receipt tools are read-only: no --allow-write needed.
  std::vector<std::string> lines;
  const auto results = session(db, {call_line(1, "price_receipt", {{"offer_key", key}})}, false, &lines);
  const Json receipt = answer_of(results.at(0));
  EXPECT_TRUE(receipt.contains("anchor"));
  EXPECT_EQ(receipt["receipt"]["price_cents"], 129999);
  // The whole price_receipt answer, anchor included, is passed back unchanged as the arguments.
  const Json verified = answer_of(session(db, {call_line(1, "verify_receipt", receipt)}, false).at(0));
  EXPECT_EQ(verified["valid"], true);
  EXPECT_EQ(verified.size(), 2u);  // note and valid

  // The answer line saved as it came is accepted by the offline command.
  const std::string file = dir / "reponse.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next process reads it.
  std::ofstream(file) << lines.at(0) << "\n";
  // No database is named here, and the file holds the complete response line, not just the receipt
  // inside it.
  const auto checked = run_process(BW_BINARY, {"verify-receipt", file});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST(McpWriteSessionTest, SaveProjectTwiceFromOneRevisionThenTheDossier) {
  TempDir dir;
  const std::string db = dir / "b.db";
  // The offer is taken as the server returned it, so the project slot holds the saved form and not
  // the typed input.
  const Json offer = answer_of(session(db, {call_line(1, "save_offer", kDeclaredOffer)}, true).at(0))["offer"];

  Project tower = Project::create("Tour agent");
  Json project = project_to_value(tower);
  // Iterating by non-const reference matters: a copy would leave the project's slot unchanged.
  for (Json& s : project["slots"]) {
    if (s["role"] == "Gpu") s["choice"] = {{"data", offer}, {"type", "Offer"}};
  }
  const Json first = answer_of(session(db, {call_line(1, "save_project", {{"project", project}})}, true).at(0));
  // The conflict below depends on this starting revision, so the test stops if it differs.
  ASSERT_EQ(first["project"]["revision"], 1);

  // Two saves of the copy loaded at revision 1: the second is the version conflict.
  const auto twice = session(db,
                             {call_line(1, "save_project", {{"project", first["project"]}}),
                              call_line(2, "save_project", {{"project", first["project"]}}),
                              call_line(3, "export_dossier", {{"project_id", tower.id}}),
                              call_line(4, "list_projects", Json::object())},
                             true);
  // The first save matches stored revision 1 and moves it to 2; the second still carries 1 and is
  // refused.
  EXPECT_EQ(answer_of(twice.at(0))["project"]["revision"], 2);
  EXPECT_EQ(error_text(twice.at(1)),
            "Conflit de version : projet modifié dans une autre fenêtre ou par MCP. Rechargez-le avant d'enregistrer.");
  // Still 2 after the conflict, so the refused save did not advance the stored project.
  EXPECT_EQ(answer_of(twice.at(3))["projects"][0]["revision"], 2);

  auto store = Store::open(db);
  ASSERT_TRUE(store);
  auto stored = store->get_project(tower.id);
  // Two layers are checked before the double dereference: that the read succeeded, and that it
  // found a project.
  ASSERT_TRUE(stored && *stored);
  auto evaluation = evaluate_project(*store, **stored);
  ASSERT_TRUE(evaluation);
  // The dossier was requested after the conflict, so it must match a local rendering of the
  // project as stored at revision 2.
  EXPECT_EQ(answer_of(twice.at(2))["markdown"], render_project_markdown(**stored, *evaluation));
  // The dossier comes back in the answer alone; no exports folder is created beside it.
  EXPECT_FALSE(std::filesystem::exists(exports_folder(db)));
}

TEST(McpWriteSessionTest, WithoutTheFlagEveryWriteIsRefusedAndNoDatabaseAppears) {
  TempDir dir;
  const std::string db = dir / "b.db";
  std::vector<std::string> calls;
  int id = 1;
  // Looping over the tool name list means a write tool added there is covered without editing this
  // test.
  for (std::string_view name : mcp::WRITE_TOOL_NAMES) {
    // One call has full arguments and the others none, yet the same refusal is expected, so it
    // cannot depend on what was passed.
    calls.push_back(call_line(id++, std::string(name), name == "save_offer" ? kDeclaredOffer : Json::object()));
  }
  for (const Json& result : session(db, calls, false)) {
    EXPECT_EQ(error_text(result), "Écriture désactivée. Autorisez explicitement --allow-write au lancement MCP.");
  }
  EXPECT_FALSE(std::filesystem::exists(db));
  // A default-constructed iterator marks the end, so equality means the directory is empty: no
  // side file was left either.
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator());
}

}  // namespace
}  // namespace bw
