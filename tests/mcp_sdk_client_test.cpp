// The agent server driven by the official MCP TypeScript SDK client, as an agent would use it.
// The client script and its pinned packages are in tests/mcp_client (scripts/install-deps
// --test, which scripts/test runs, installs them with `npm ci`).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "ledger/signing.h"
#include "platform/json.h"
#include "support/mcp_session.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

using Json = nlohmann::json;

// Seeds a database with one listing, creates the signing key and hands both paths to a Node
// script, which starts the built program, talks to it and prints one JSON report. The test then
// reads that report: first the read-only connection, then the one allowed to write. Checks that
// later lines depend on are ASSERTs, so a failed step stops the test with its own text.
TEST(McpSdkClientTest, ConnectListCallAndVerify) {
  const std::string client_dir = BW_MCP_CLIENT_DIR;
  ASSERT_TRUE(std::filesystem::exists(client_dir + "/node_modules/@modelcontextprotocol/sdk"))
      << "the SDK client is not installed: run scripts/install-deps --test";
  TempDir dir;
  const std::string db = dir / "b.db";
  const std::string key = seed_one_listing(db);
  // The key has to exist before the server starts; the receipts below are expected to carry an
  // anchor and to verify.
  ASSERT_TRUE(create_receipt_signing_key(receipt_key_path(db)));

  // The price is given as French text, with a space for thousands and a decimal comma. It has to
  // come back as 1249.00 * 100 = 124900 cents in the saved offer.
  const Json declared = {{"product_id", "rtx-3090"},
                         {"title", "Carte graphique RTX 3090 24 Go"},
                         {"shop", "Boutique Alpha"},
                         {"url", "https://www.boutique-alpha.fr/rtx-3090"},
                         {"price", "1 249,00 €"},
                         {"condition", "used"}};
  // env finds node on the PATH; the script gets its input as arguments only, the offer as one JSON
  // string.
  const auto r = run_process("/usr/bin/env",
                             {"node", client_dir + "/sdk_client.mjs", BW_BINARY, db, key, json::dump(declared)});
  ASSERT_EQ(r.status, 0) << r.err;
  auto parsed = json::parse(r.out);
  ASSERT_TRUE(parsed) << r.out;
  const Json& report = *parsed;

  EXPECT_EQ(report["errors"], Json::array()) << "the client refused a message";
  EXPECT_EQ(report["serverStderr"], "");
  EXPECT_EQ(report["serverInfo"], Json({{"name", "brickwarden"}, {"version", "0.4.5"}}));
  EXPECT_EQ(report["instructions"].get<std::string>().rfind("Marché matériel et paniers locaux en lecture", 0), 0u);
  ASSERT_EQ(report["toolNames"].size(), 22u);
  // Index 20 is the 21st of the 22 tools, so this pins the order of the list as well as the name.
  EXPECT_EQ(report["toolNames"][20], "price_receipt");
  EXPECT_EQ(report["schemaErrors"], Json::array());

  const Json& receipt = report["receipt"];
  ASSERT_EQ(receipt["isError"], false) << receipt["text"];
  EXPECT_EQ(receipt["structured"]["offer_key"], key);
  EXPECT_TRUE(receipt["structured"].contains("anchor"));
  // The text part is the indented dump of the structured value, so a client that reads only text
  // loses nothing.
  EXPECT_EQ(receipt["text"], json::dump_pretty(receipt["structured"]));
  // A client that validates arguments against the schema accepts the signed receipt.
  EXPECT_EQ(report["receiptPassesSchema"], true) << report["receiptSchemaErrors"];
  EXPECT_EQ(report["verified"]["isError"], false);
  EXPECT_EQ(report["verified"]["structured"]["valid"], true);
  EXPECT_EQ(report["refused"], Json({{"isError", true},
                                     {"text", "Action interdite : aucun achat, paiement ou installation"}}));

  // One write round trip on a connection started with --allow-write.
  const Json& write = report["write"];
  // The 22 read tools plus the 5 that write.
  ASSERT_EQ(write["toolNames"].size(), 27u);
  EXPECT_EQ(write["offerPassesSchema"], true);
  ASSERT_EQ(write["saved"]["isError"], false) << write["saved"]["text"];
  EXPECT_EQ(write["saved"]["structured"]["saved"], true);
  EXPECT_EQ(write["saved"]["structured"]["offer"]["price_cents"], 124900);
  ASSERT_EQ(write["receipt"]["isError"], false);
  // The receipt is for the offer just saved on this connection, not for the seeded one.
  EXPECT_EQ(write["receipt"]["structured"]["offer_key"], write["saved"]["structured"]["offer_key"]);
  EXPECT_TRUE(write["receipt"]["structured"].contains("anchor"));
  EXPECT_EQ(write["verified"]["isError"], false);
  EXPECT_EQ(write["verified"]["structured"]["valid"], true);
}

}  // namespace
}  // namespace bw
