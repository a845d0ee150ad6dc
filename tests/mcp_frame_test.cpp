// The tool call frame and the tool catalog, called in process.
#include "mcp/tool_frame.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

#include "ledger/signing.h"
#include "mcp/catalog.h"
#include "store/store.h"
#include "support/mcp_session.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

using Json = nlohmann::json;

// The text an agent is shown for a call: the answer's keys, or the failure's text.
std::string outcome_text(const Result<Json>& outcome) {
  return outcome ? "ok" : outcome.error().display();
}

TEST(McpFrameTest, GuardsComeBeforeTheStore) {
  struct Case {
    std::string name;
    Json arguments;
    bool allow_write;
    std::string text;
    bool opens_store;
  };
  const std::string refused(mcp::REFUSED_TOOL_TEXT);
  const std::string gated(mcp::WRITES_DISABLED_TEXT);
  const Case cases[] = {
      {"buy", {{"x", 1}}, false, refused, false},
      {"buy", Json::object(), true, refused, false},
      {"scrape_leboncoin", Json::object(), true, refused, false},
      {"Buy", Json::object(), false, "Outil inconnu : Buy", true},
      {"buy ", Json::object(), false, "Outil inconnu : buy ", true},
      {"save_used_offer", {{"zzz", 1}}, false, gated, false},
      {"set_watch", Json::object(), false, gated, false},
      {"ack_alerts", Json::object(), false, gated, false},
      {"save_used_offer", {{"zzz", 1}}, true, "Paramètre inconnu : zzz", true},
      // Retired names are read-only and answer their text whatever the arguments.
      {"evaluate_ai_fit", {{"x", 1}}, false, std::string(mcp::RETIRED_TOOL_TEXT), true},
      {"explain_recommendation", {{"gpu", "x"}}, false, std::string(mcp::RETIRED_TOOL_TEXT), true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string db = dir / "sous-dossier/b.db";
    EXPECT_EQ(outcome_text(mcp::call_tool_guarded(db, c.name, c.arguments, c.allow_write)), c.text) << c.name;
    EXPECT_EQ(std::filesystem::exists(db), c.opens_store) << c.name;
  }
}

TEST(McpFrameTest, StoreFailuresAreToolFailures) {
  TempDir dir;
  const std::string not_utf8 = dir / "base-\xff.db";
  EXPECT_EQ(outcome_text(mcp::call_tool_guarded(not_utf8, "mission", Json::object(), false)),
            "Chemin de base non UTF-8");
  EXPECT_FALSE(std::filesystem::exists(not_utf8));

  const std::string newer = dir / "newer.db";
  {
    auto store = Store::open(newer);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->execute("PRAGMA user_version=99"));
  }
  EXPECT_EQ(outcome_text(mcp::call_tool_guarded(newer, "mission", Json::object(), false)),
            "Base plus récente que cette version de Brickwarden : ouverture refusée");
}

TEST(McpFrameTest, ArgumentNames) {
  struct Case {
    std::string name;
    Json arguments;
    std::string text;
  };
  const Case cases[] = {
      {"events", {{"zzz", 1}, {"aaa", 1}}, "Paramètre inconnu : aaa"},  // the first in byte order
      {"events", {{"Since", 1}}, "Paramètre inconnu : Since"},
      {"mission", {{"since", nullptr}}, "Paramètre inconnu : since"},
      {"list_projects", {{"", 1}}, "Paramètre inconnu : "},
      {"price_receipt", {{"offer_key", "x"}, {"zzz", 1}}, "Paramètre inconnu : zzz"},
      // Only the receipt object itself is accepted, not a whole tool result.
      {"verify_receipt", {{"content", Json::array()}, {"structuredContent", Json::object()}},
       "Paramètre inconnu : content"},
  };
  auto store = Store::open(":memory:");
  ASSERT_TRUE(store);
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_text(mcp::dispatch_tool(*store, c.name, c.arguments)), c.text) << c.name;
  }
}

// Every listed tool is served, and an agent that sends every argument its schema declares is
// never refused by the name check; the hidden names are served too.
TEST(McpFrameTest, EveryCatalogToolIsServedWithItsSchemaNames) {
  auto store = Store::open(":memory:");
  ASSERT_TRUE(store);
  std::vector<std::pair<std::string, Json>> calls;
  for (const Json& tool : mcp::list_tools(true)) {
    Json arguments = Json::object();
    for (const auto& [name, schema] : tool["inputSchema"]["properties"].items()) arguments[name] = nullptr;
    calls.emplace_back(tool["name"], arguments);
  }
  for (const char* hidden : {"save_used_offer", "explain_recommendation", "evaluate_ai_fit", "compare_upgrade_options"}) {
    calls.emplace_back(hidden, Json::object());
  }
  for (const auto& [name, arguments] : calls) {
    const std::string text = outcome_text(mcp::dispatch_tool(*store, name, arguments));
    EXPECT_EQ(text.rfind("Outil inconnu", 0), std::string::npos) << name;
    EXPECT_EQ(text.rfind("Paramètre inconnu", 0), std::string::npos) << name << ": " << text;
  }
}

TEST(McpFrameTest, RequiredTextArgument) {
  const Json arguments = {{"null", nullptr}, {"number", 5},     {"bool", true},
                          {"array", {"a"}},  {"object", {{"a", 1}}}, {"empty", ""}, {"text", " a "}};
  for (const char* key : {"missing", "null", "number", "bool", "array", "object"}) {
    auto got = mcp::required_text_argument(arguments, key);
    ASSERT_FALSE(got) << key;
    EXPECT_EQ(got.error().display(), std::string("Champ texte requis : ") + key);
  }
  EXPECT_EQ(*mcp::required_text_argument(arguments, "empty"), "");
  EXPECT_EQ(*mcp::required_text_argument(arguments, "text"), " a ");  // not trimmed
}

// A signed receipt handed back unchanged verifies, and its anchor is really checked.
TEST(McpFrameTest, ReceiptRoundTrip) {
  TempDir dir;
  const std::string db = dir / "b.db";
  const std::string key = seed_one_listing(db);
  ASSERT_TRUE(create_receipt_signing_key(receipt_key_path(db)));

  auto receipt = mcp::call_tool_guarded(db, "price_receipt", {{"offer_key", key}}, false);
  ASSERT_TRUE(receipt) << receipt.error();
  ASSERT_TRUE(receipt->contains("anchor"));
  EXPECT_EQ((*receipt)["receipt"]["price_cents"], 148000);
  auto verified = mcp::call_tool_guarded(db, "verify_receipt", *receipt, false);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ((*verified)["valid"], true);

  Json forged = *receipt;
  std::string& signature = forged["anchor"]["signature"].get_ref<std::string&>();
  signature[0] = signature[0] == '0' ? '1' : '0';
  EXPECT_EQ(outcome_text(mcp::call_tool_guarded(db, "verify_receipt", forged, false)), "Signature d'ancrage invalide");

  struct Case {
    Json arguments;
    std::string text;
  };
  const Case failures[] = {
      {Json::object(), "Champ texte requis : offer_key"},
      {{{"offer_key", 5}}, "Champ texte requis : offer_key"},
      {{{"offer_key", ""}}, "Annonce inconnue"},
  };
  for (const Case& c : failures) {
    EXPECT_EQ(outcome_text(mcp::call_tool_guarded(db, "price_receipt", c.arguments, false)), c.text);
  }
  EXPECT_EQ(outcome_text(mcp::call_tool_guarded(db, "verify_receipt", {{"leaf_sha256", "00"}}, false)),
            "Champ receipt manquant");
}

TEST(McpCatalogTest, Descriptors) {
  const Json read_only = mcp::list_tools(false);
  const Json all = mcp::list_tools(true);
  ASSERT_EQ(read_only.size(), 22u);
  ASSERT_EQ(all.size(), 27u);
  EXPECT_EQ(read_only.front()["name"], "compare_configurations");
  EXPECT_EQ(read_only.back()["name"], "verify_receipt");
  EXPECT_EQ(all.back()["name"], "ack_alerts");
  std::set<std::string> names;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Json& tool = all[i];
    const bool write = i >= 22;
    names.insert(tool["name"].get<std::string>());
    EXPECT_EQ(tool["annotations"], Json({{"destructiveHint", write},
                                         {"idempotentHint", !write},
                                         {"openWorldHint", false},
                                         {"readOnlyHint", !write}}));
    const Json& schema = tool["inputSchema"];
    EXPECT_EQ(schema.size(), 4u);
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_EQ(schema["type"], "object");
    for (const Json& required : schema["required"]) {
      EXPECT_TRUE(schema["properties"].contains(required)) << tool["name"] << " " << required;
    }
    for (const auto& [argument, form] : schema["properties"].items()) {
      if (form.contains("enum")) {
        EXPECT_FALSE(form.contains("type")) << argument;
      }
    }
  }
  EXPECT_EQ(names.size(), 27u);
  for (const char* bare : {"mission", "list_projects", "list_watches", "automation_status", "ack_alerts"}) {
    const auto tool = std::find_if(all.begin(), all.end(), [&](const Json& t) { return t["name"] == bare; });
    ASSERT_NE(tool, all.end());
    EXPECT_EQ((*tool)["inputSchema"]["properties"], Json::object());
    EXPECT_EQ((*tool)["inputSchema"]["required"], Json::array());
  }
  const Json& verify = read_only.back()["inputSchema"];
  EXPECT_EQ(verify["required"], Json({"receipt", "leaf_sha256", "ledger_index", "ledger_size", "inclusion_proof",
                                      "merkle_root"}));
  EXPECT_EQ(verify["properties"].size(), 12u);
  // A client that strips undeclared arguments must still hand the anchor back.
  EXPECT_EQ(verify["properties"]["anchor"], Json({{"type", "object"}}));
}

}  // namespace
}  // namespace bw
