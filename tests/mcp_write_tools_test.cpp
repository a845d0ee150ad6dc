// The write tools: an agent's offer, the archive flag, the alerts marked as seen. Called
// through the tool dispatcher on a store of their own (the write gate is the frame's test).
#include "mcp/write_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/tool_frame.h"
#include "records/offer_key.h"
#include "records/watch.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using Json = nlohmann::json;

// The answer, or the text the agent is shown for the failure.
Json outcome(const Result<Json>& result) { return result ? *result : Json(result.error().display()); }

// The base declaration that save_offer cases vary through with(). The spaces around the shop and
// the condition, and the French spelling of the price and state, are there on purpose: the first
// test expects them trimmed and translated, so tidying these values would remove that check.
const Json kDeclared = {{"product_id", "rtx-3090"},
                        {"title", "Carte graphique RTX 3090 24 Go"},
                        {"shop", " Boutique Alpha "},
                        {"url", "https://www.boutique-alpha.fr/rtx-3090"},
                        {"price", "1 299,99 €"},
                        {"condition", " Occasion "}};

// Works on its own copy of the base, so kDeclared stays whole from one case to the next. A key the
// base lacks is added, one it has is replaced.
Json with(Json base, const Json& changes) {
  for (const auto& [key, value] : changes.items()) {
    // A discarded value is the mark for removal because null cannot be: null is itself an argument
    // under test, and a null title gets another refusal than an absent field does.
    if (value.is_discarded()) {
      base.erase(key);
    } else {
      base[key] = value;
    }
  }
  return base;
}

// Each call goes by tool name against the fixture's own store, so a test can look at the rows a
// call left as well as at its answer.
class McpWriteToolsTest : public StoreFixture {
 protected:
  // A refusal comes back as a JSON string and a success as the tool's own value. One EXPECT_EQ
  // thus serves for both, and is_object() tells them apart.
  Json call(const std::string& tool, const Json& arguments) { return outcome(mcp::dispatch_tool(store(), tool, arguments)); }
  std::int64_t offers() { return count("SELECT count(*) FROM offers"); }
};

TEST_F(McpWriteToolsTest, SaveOfferStoresAnAgentDeclaration) {
  const Json answer = call("save_offer", with(kDeclared, {{"shipping", nullptr}, {"reference", "  "}}));
  // Must stop the test here: a refusal is a string, and reading a key from a constant JSON string
  // throws.
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer["note"], "Saisie par agent, non mesure marchande.");
  EXPECT_EQ(answer["saved"], true);
  const Json& offer = answer["offer"];
  EXPECT_EQ(offer["source"], "saisie");
  EXPECT_EQ(offer["shop"], "Boutique Alpha");
  // The input was " Occasion ": trimmed, then turned from the French word into the stored name.
  EXPECT_EQ(offer["condition"], "Used");
  EXPECT_EQ(offer["origin"], "ManualAgent");
  EXPECT_EQ(offer["measured"], false);
  // "1 299,99 €" is 1299 euros and 99 cents: 1299 * 100 + 99 = 129999. The space groups thousands
  // and the comma marks the decimals.
  EXPECT_EQ(offer["price_cents"], 129999);
  EXPECT_EQ(offer["shipping_cents"], nullptr);  // unknown, never zero
  EXPECT_EQ(offer["reference"], nullptr);       // a blank reference is none
  // What the answer shows is what was stored, under the key it gives.
  auto stored = store().latest_observation(answer["offer_key"].get<std::string>());
  // Two questions in turn: whether the read succeeded, then whether it found a row. Both must hold
  // before the double dereference below.
  ASSERT_TRUE(stored && *stored);
  // Compares the whole rendered offer, so a field that the answer and the row do not share fails
  // too, even if no line above names it.
  EXPECT_EQ(offer_to_value(**stored), offer);
  EXPECT_EQ(make_offer_key(**stored), answer["offer_key"]);
}

TEST_F(McpWriteToolsTest, SaveOfferRefusalsStoreNothing) {
  // The value with() reads as "remove this key".
  const Json drop = Json(Json::value_t::discarded);
  struct Case {
    Json arguments;
    std::string text;
  };
  // The cases built on kDeclared change one field each, so the text can be put down to that field.
  // The first two write out their own arguments, because they need several fields missing at once.
  const Case cases[] = {
      // An unknown key is named before any missing field.
      {{{"product_id", "rtx-3090"}, {"prix", "12"}},
       "unknown field `prix`, expected one of `product_id`, `title`, `shop`, `url`, `price`, `shipping`, "
       "`condition`, `reference`"},
      // The first missing field in declared order.
      {{{"product_id", "rtx-3090"}, {"shop", "x"}, {"url", "x"}, {"price", "1"}}, "missing field `title`"},
      {with(kDeclared, {{"condition", drop}}), "missing field `condition`"},
      {with(kDeclared, {{"condition", "unknown"}}), "état : new, used, refurbished (ou neuf / occasion)"},
      {with(kDeclared, {{"shipping", 5}}), "invalid type: integer `5`, expected a string"},
      {with(kDeclared, {{"title", nullptr}}), "invalid type: null, expected a string"},
      {with(kDeclared, {{"product_id", "rtx-9999"}}), "Référence inconnue"},
      {with(kDeclared, {{"price", "100 à 200 €"}}), "Prix exact en EUR requis, positif, sans fourchette ni mensualité"},
      {with(kDeclared, {{"url", "http://localhost/x"}}), "Adresse locale interdite"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("save_offer", c.arguments), c.text) << c.arguments;
  // One count after the loop is enough: a row stored by one of the refused calls would still be
  // there.
  EXPECT_EQ(offers(), 0);
}

TEST_F(McpWriteToolsTest, SaveUsedOffer) {
  // The number is checked before anything else.
  EXPECT_EQ(call("save_used_offer", {{"price_eur", "120"}}), "price_eur numérique requis");
  // A missing price and a price given as text get the same refusal; the text "120" is not
  // converted.
  EXPECT_EQ(call("save_used_offer", Json::object()), "price_eur numérique requis");
  // With a numeric price, the missing texts are named one at a time. Here product_id and url are
  // both absent and product_id is named; in the next call url is.
  EXPECT_EQ(call("save_used_offer", {{"price_eur", 120}, {"title", "x"}}), "Champ texte requis : product_id");
  EXPECT_EQ(call("save_used_offer", {{"price_eur", 120}, {"product_id", "rtx-3090"}, {"title", "RTX 3090"}}),
            "Champ texte requis : url");
  EXPECT_EQ(offers(), 0);

  // The price is a JSON number here while shipping stays a text with a decimal comma: 119.9
  // becomes 11990 cents and "9,90" becomes 990.
  const Json answer = call("save_used_offer", {{"price_eur", 119.9},
                                               {"product_id", "rtx-3090"},
                                               {"title", "RTX 3090 24 Go"},
                                               {"shop", 7},  // not a text: the default shop
                                               {"url", "https://www.ebay.fr/itm/123"},
                                               {"shipping", "9,90"}});
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer["deprecated"], "Utiliser save_offer");
  // The note belongs to save_offer; this tool answers with its deprecation text instead.
  EXPECT_FALSE(answer.contains("note"));
  EXPECT_EQ(answer["offer"]["shop"], "Vendeur non renseigné");
  // No condition was passed: the tool sets Used by itself.
  EXPECT_EQ(answer["offer"]["condition"], "Used");
  EXPECT_EQ(answer["offer"]["price_cents"], 11990);
  EXPECT_EQ(answer["offer"]["shipping_cents"], 990);
  // One row from the one accepted call; the refusals above left none.
  EXPECT_EQ(offers(), 1);
}

TEST_F(McpWriteToolsTest, ArchiveAndRestoreAListing) {
  const Offer listed = fixtures::offer("rtx-3090", 1, 50000, 0);
  ASSERT_TRUE(store().insert_offers({&listed, 1}));
  // Computed from the same offer that was inserted, so the calls below name the listing as the
  // store knows it.
  const std::string key = make_offer_key(listed);

  // The text "true" is not taken for a boolean, and a missing flag gets the same refusal. Neither
  // is read as false, which would silently restore the listing.
  EXPECT_EQ(call("archive_offer", {{"offer_key", key}, {"archived", "true"}}), "archived booléen requis");
  EXPECT_EQ(call("archive_offer", {{"offer_key", key}}), "archived booléen requis");
  EXPECT_EQ(call("archive_offer", {{"archived", true}}), "Champ texte requis : offer_key");
  // A well-formed key that matches no stored listing is refused, so no flag is written for a
  // listing that does not exist.
  EXPECT_EQ(call("archive_offer", {{"offer_key", "[\"rtx-3090\",\"ldlc\",\"x\"]"}, {"archived", true}}),
            "Annonce inconnue");
  // Still false after the refusals above, two of which asked for true.
  EXPECT_EQ(*store().listing_archived(key), false);

  EXPECT_EQ(call("archive_offer", {{"offer_key", key}, {"archived", true}}), Json({{"archived", true}, {"saved", true}}));
  EXPECT_EQ(*store().listing_archived(key), true);
  // Archiving hides the listing and keeps its row: after the restore below it is listed again
  // without a new insert.
  EXPECT_EQ(store().latest_offers(std::nullopt, false)->size(), 0u);
  EXPECT_EQ(call("archive_offer", {{"offer_key", key}, {"archived", false}}),
            Json({{"archived", false}, {"saved", true}}));
  EXPECT_EQ(store().latest_offers(std::nullopt, false)->size(), 1u);
}

TEST_F(McpWriteToolsTest, AckAlertsMarksEveryUnseenAlert) {
  EXPECT_EQ(call("ack_alerts", Json::object()), Json({{"saved", true}}));  // none to mark
  // Two alerts unseen and one already seen, so that the counts below tell "marked" (2 to 0 unseen)
  // from "deleted" (the total stays 3).
  ASSERT_TRUE(store().execute(
      "INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at,seen) VALUES"
      "('rtx-3090','k1','t','s','https://a.fr/1',1,'2025-01-01T00:00:00Z',0),"
      "('rtx-3090','k2','t','s','https://a.fr/2',1,'2025-01-01T00:00:00Z',1),"
      "('rtx-3090','k3','t','s','https://a.fr/3',1,'2025-01-01T00:00:00Z',0)"));
  EXPECT_EQ(call("ack_alerts", {{"x", 1}}), "Paramètre inconnu : x");
  // The unknown parameter is refused before anything is marked: both alerts are still unseen.
  EXPECT_EQ(count("SELECT count(*) FROM alerts WHERE seen=0"), 2);
  EXPECT_EQ(call("ack_alerts", Json::object()), Json({{"saved", true}}));
  EXPECT_EQ(count("SELECT count(*) FROM alerts WHERE seen=0"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM alerts"), 3);
}

// --- Watches ---------------------------------------------------------------------------------

TEST_F(McpWriteToolsTest, SetWatchCeilingAndItsRefusals) {
  struct Case {
    Json arguments;
    Json max_cents;  // the stored ceiling, or the refusal's text
  };
  // Type and range are refused apart. 50000.0 and "50000" are not integers, so they count as no
  // ceiling given; 0 and -1 are integers and fail as ceilings. Texts go through the amount reader:
  // "450,50" gives 45050 cents, "1 200" gives 120000, and "environ 450 €" is not an exact amount.
  const Case cases[] = {
      {{{"max_cents", 50000}, {"max_eur", "pas lu"}}, 50000},  // max_cents wins; max_eur is not read
      {{{"max_eur", "450,50 €"}}, 45050},
      {{{"max_eur", "450,50"}}, 45050},
      {{{"max_eur", "1 200"}}, 120000},
      {{{"max_cents", 50000.0}}, "max_eur ou max_cents requis"},  // not an integer, and no max_eur
      {{{"max_cents", "50000"}}, "max_eur ou max_cents requis"},
      {{{"max_eur", 450}}, "max_eur ou max_cents requis"},
      {Json::object(), "max_eur ou max_cents requis"},
      {{{"max_cents", 9223372036854775808u}}, "max_eur ou max_cents requis"},  // beyond 64 signed bits
      {{{"max_eur", "environ 450 €"}}, "max_eur montant EUR exact"},
      {{{"max_cents", 0}}, "Plafond d'alerte invalide"},
      {{{"max_cents", -1}}, "Plafond d'alerte invalide"},
      {{{"max_cents", 1000000001}}, "Plafond d'alerte invalide"},
  };
  for (const Case& c : cases) {
    // For a new watch, then for a stored one (whose ceiling is judged by the write).
    for (const bool stored : {false, true}) {
      // Wiped before each pass, or the watch left by the last case would turn a "new watch" pass
      // into a change of a stored one.
      ASSERT_TRUE(store().execute("DELETE FROM watches"));
      if (stored) {
        // The stored ceiling is 1, a value that no case expects, so a changed row can be told from
        // an untouched one.
        ASSERT_TRUE(call("set_watch", {{"product_id", "rtx-3090"}, {"max_cents", 1}}).is_object());
      }
      Json arguments = c.arguments;
      arguments["product_id"] = "rtx-3090";
      const Json answer = call("set_watch", arguments);
      if (c.max_cents.is_string()) {
        EXPECT_EQ(answer, c.max_cents) << arguments << " stored: " << stored;
        // Covers both passes: a refused new watch leaves no row, and a refused change leaves the
        // stored ceiling at 1.
        EXPECT_EQ(count("SELECT count(*) FROM watches WHERE max_cents<>1"), 0);
      } else {
        EXPECT_EQ(answer["watch"]["max_cents"], c.max_cents) << arguments;
      }
    }
  }
  // Both arguments are wrong here, and the unknown product is the one named: it is checked before
  // the range of the ceiling.
  EXPECT_EQ(call("set_watch", {{"product_id", "rtx-9999"}, {"max_cents", 0}}), "Famille inconnue");
  EXPECT_EQ(call("set_watch", {{"max_cents", 100}}), "Champ texte requis : product_id");
  EXPECT_EQ(call("set_watch", {{"product_id", "rtx-3090"}, {"max_cents", 100}, {"seuil", 1}}), "Paramètre inconnu : seuil");
}

TEST_F(McpWriteToolsTest, SetWatchIntervalEnabledAndArmed) {
  const Json first = call("set_watch", {{"product_id", "rtx-3090"}, {"max_cents", 90000}});
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(first["note"], "Première collecte = baseline. Ensuite seulement les nouvelles offres sous le plafond.");
  EXPECT_EQ(first["saved"], true);
  // Compared as a whole, so an added or missing field fails as well. A call with no interval_secs
  // and no enabled gives a new watch 180 seconds and true.
  EXPECT_EQ(first["watch"], Json({{"armed", false},
                                  {"enabled", true},
                                  {"interval_secs", 180},
                                  {"last_check", nullptr},
                                  {"max_cents", 90000},
                                  {"product_id", "rtx-3090"}}));

  // An interval that is too short is raised and not refused: 10 is stored as 60, while the 900 of
  // the next call is kept.
  EXPECT_EQ(call("set_watch", {{"product_id", "rtx-3090"}, {"max_cents", 90000}, {"interval_secs", 10}})["watch"]
                ["interval_secs"],
            60);
  EXPECT_EQ(call("set_watch", {{"product_id", "rtx-3090"}, {"max_cents", 90000}, {"interval_secs", 900}})["watch"]
                ["interval_secs"],
            900);
  // Without interval_secs a stored watch keeps its own; one that is not an integer is ignored.
  EXPECT_EQ(call("set_watch", {{"product_id", "rtx-3090"}, {"max_cents", 80000}})["watch"]["interval_secs"], 900);
  // The text "60" is neither converted nor refused; the stored 900 stays.
  EXPECT_EQ(call("set_watch", {{"product_id", "rtx-3090"}, {"max_cents", 80000}, {"interval_secs", "60"}})["watch"]
                ["interval_secs"],
            900);

  // An armed watch stays armed when changed, is disarmed when disabled, and is not armed
  // again by enabling it: only the collection's watch check arms it.
  ASSERT_TRUE(store().execute("UPDATE watches SET armed=1, last_check='2025-01-31T12:00:00Z'"));
  // Only the ceiling changes, from 80000 to 70000, so the armed flag and the last check must both
  // survive the write.
  const Json changed = call("set_watch", {{"product_id", "rtx-3090"}, {"max_cents", 70000}});
  EXPECT_EQ(changed["watch"]["armed"], true);
  EXPECT_EQ(changed["watch"]["last_check"], "2025-01-31T12:00:00Z");
  const Json disabled = call("set_watch", {{"product_id", "rtx-3090"}, {"max_cents", 70000}, {"enabled", false}});
  EXPECT_EQ(disabled["watch"]["enabled"], false);
  EXPECT_EQ(disabled["watch"]["armed"], false);
  // The text "non" is not read as a no. A value that is not a boolean leaves the watch enabled,
  // even though the call before had just disabled it.
  const Json again = call("set_watch", {{"product_id", "rtx-3090"}, {"max_cents", 70000}, {"enabled", "non"}});
  EXPECT_EQ(again["watch"]["enabled"], true);
  EXPECT_EQ(again["watch"]["armed"], false);
  // The answer is the row as stored.
  EXPECT_EQ(again["watch"], watch_to_value(**store().get_watch("rtx-3090")));
}

}  // namespace
}  // namespace bw
