// The catalog and market tools and the mission tool: in process through the call frame, the
// time-dependent ones at an exact instant, and once through the built program.
#include "mcp/market_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "market/pending_completion.h"
#include "mcp/tool_frame.h"
#include "mcp/watch_tools.h"
#include "platform/json.h"
#include "records/offer_key.h"
#include "support/mcp_session.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using Json = nlohmann::json;
using fixtures::stamp;

constexpr std::int64_t kHour = 3600;
const std::string kFamilyScope =
    "Même famille seulement : variantes partenaires et garanties peuvent différer. Sources locales datées, pas tout "
    "le marché.";

// The answer, or the text the agent is shown for the failure.
Json outcome(const Result<Json>& result) { return result ? *result : Json(result.error().display()); }

std::vector<std::int64_t> offer_prices(const Json& answer) {
  std::vector<std::int64_t> prices;
  for (const Json& entry : answer["offers"]) prices.push_back(entry["offer"]["price_cents"]);
  return prices;
}

class McpMarketToolsTest : public StoreFixture {
 protected:
  void store_offers(const std::vector<Offer>& offers) {
    auto stored = store().insert_offers(offers);
    ASSERT_TRUE(stored) << stored.error();
  }

  timeutil::ManualClock clock_{fixtures::at(0)};
};

// --- Empty database --------------------------------------------------------------------------

// Every tool answers on a database file that did not exist: the frame creates it.
TEST(McpMarketToolsEmptyTest, AnswersOnAFreshDatabase) {
  const Json no_history = {{"history", Json::array()}, {"scope", std::string(mcp::kHistoryScope)}};
  struct Case {
    std::string tool;
    Json arguments;
    Json expected;  // the whole answer, or null when only some members are checked below
  };
  const Case cases[] = {
      {"history_prices", {{"product_id", "rtx-3090"}}, no_history},
      {"history_prices", {{"product_id", "hors-catalogue"}}, no_history},  // the id is not checked
      {"mission", Json::object(), {{"mission", nullptr}, {"note", std::string(mcp::kMissionNote)}}},
      {"check_power_compat",
       {{"gpu_id", "rtx-3090"}, {"psu_id", "psu-850"}},
       {{"detail", "TDP GPU 350 W, alim 850 W ≥ reco. Connectique à confirmer sur la fiche exacte."},
        {"scope", std::string(mcp::kPowerScope)},
        {"verdict", "Compatible"}}},
      {"check_power_compat",
       {{"gpu_id", "rtx-5090"}, {"psu_id", "psu-850"}},
       {{"detail", "TDP GPU 575 W, alim 850 W, reco constructeur ~1000 W. Sous-dimensionnée : vérifier 12VHPWR / "
                   "8-pin et le modèle exact."},
        {"scope", std::string(mcp::kPowerScope)},
        {"verdict", "Conditional"}}},
      {"check_power_compat",
       {{"gpu_id", "rtx-3090"}, {"psu_id", "inconnue"}},
       {{"detail", "TDP ou wattage alim non documenté pour ces références."},
        {"scope", std::string(mcp::kPowerScope)},
        {"verdict", "Incomplete"}}},
      {"compare_offers",
       {{"product_id", "rtx-3090"}},
       {{"cheapest_delivered", nullptr},
        {"cheapest_new", nullptr},
        {"cheapest_refurbished", nullptr},
        {"cheapest_used", nullptr},
        {"eligible_offers", 0},
        {"excluded_offers", 0},
        {"product_id", "rtx-3090"},
        {"reference", nullptr},
        {"scope", kFamilyScope},
        {"shipping_unknown", Json::array()}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string db = dir / "neuf/b.db";
    EXPECT_EQ(outcome(mcp::call_tool_guarded(db, c.tool, c.arguments, false)), c.expected) << c.tool;
    EXPECT_TRUE(std::filesystem::exists(db));
  }

  TempDir dir;
  const std::string db = dir / "b.db";
  const Json search = outcome(mcp::call_tool_guarded(db, "search_hardware", Json::object(), false));
  ASSERT_TRUE(search.is_object()) << search;
  EXPECT_EQ(search["catalog"].size(), 31u);
  EXPECT_EQ(search["catalog"][0], Json({{"category", "GPU"},
                                        {"id", "rtx-5060ti-16"},
                                        {"level", "search_family_not_verified_sku"},
                                        {"name", "GeForce RTX 5060 Ti 16 Go"}}));
  EXPECT_EQ(search["offers"], Json::array());
  EXPECT_EQ(search["note"], std::string(mcp::kSearchNote));

  const Json band = outcome(mcp::call_tool_guarded(db, "fair_price", {{"condition", "used"}, {"product_id", "rtx-3090"}}, false));
  ASSERT_TRUE(band.is_object()) << band;
  EXPECT_EQ(band["sample"], 0);
  EXPECT_EQ(band["median_cents"], nullptr);
  EXPECT_EQ(band["condition"], "Used");

  const Json trend = outcome(mcp::call_tool_guarded(db, "price_trend", {{"condition", "new"}, {"product_id", "rtx-3090"}}, false));
  ASSERT_TRUE(trend.is_object()) << trend;
  EXPECT_EQ(trend["days"], Json::array());
  EXPECT_EQ(trend["observations"], 0);
}

TEST(McpMarketToolsEmptyTest, InspectHardwareFactSheets) {
  auto store = Store::open(":memory:");
  ASSERT_TRUE(store);
  const Json all = outcome(mcp::dispatch_tool(*store, "inspect_hardware", Json::object()));
  ASSERT_EQ(all["specifications"].size(), 31u);
  EXPECT_EQ(all["verified_on"], "2026-09-19");
  EXPECT_EQ(all["specifications"][0]["product_id"], "rtx-5060ti-16");  // catalog order
  for (const Json& sheet : all["specifications"]) EXPECT_EQ(sheet.size(), 16u) << sheet["product_id"];

  // A number as query counts as absent; a query keeps the matching products only.
  EXPECT_EQ(outcome(mcp::dispatch_tool(*store, "inspect_hardware", {{"query", 5}})), all);
  const Json gpu = outcome(mcp::dispatch_tool(*store, "inspect_hardware", {{"query", "RTX 3090"}}));
  ASSERT_EQ(gpu["specifications"].size(), 1u);
  const Json& sheet = gpu["specifications"][0];
  EXPECT_EQ(sheet["product_id"], "rtx-3090");
  EXPECT_EQ(sheet["vram_gb"], 24);
  EXPECT_EQ(sheet["memory_type"], "GDDR6X");
  EXPECT_EQ(sheet["socket"], nullptr);
  EXPECT_TRUE(sheet["limits"].is_array());
  EXPECT_EQ(outcome(mcp::dispatch_tool(*store, "inspect_hardware", {{"query", "zzz"}}))["specifications"], Json::array());
}

// --- Errors ----------------------------------------------------------------------------------

TEST(McpMarketToolsErrorsTest, TextsAndOrderOfChecks) {
  struct Case {
    std::string tool;
    Json arguments;
    std::string text;
  };
  const std::string limit = "limit doit être compris entre 1 et 200";
  const std::string condition_word = "Etat requis : new, used, refurbished";
  const Case cases[] = {
      {"search_hardware", {{"product_id", "rtx-9999"}}, "Famille inconnue"},
      {"search_hardware", {{"product_id", "RTX-3090"}}, "Famille inconnue"},
      // The product is checked before the condition and the limit.
      {"search_hardware", {{"product_id", "rtx-9999"}, {"condition", "neuf"}, {"limit", 0}}, "Famille inconnue"},
      {"search_hardware", {{"condition", "neuf"}}, "État inconnu"},
      {"search_hardware", {{"condition", "New"}}, "État inconnu"},
      {"search_hardware", {{"condition", " new"}}, "État inconnu"},
      {"search_hardware", {{"condition", "neuf"}, {"limit", 0}}, "État inconnu"},
      {"search_hardware", {{"limit", 0}}, limit},
      {"search_hardware", {{"limit", 201}}, limit},
      {"search_hardware", {{"limit", 50.0}}, limit},
      {"search_hardware", {{"limit", -1}}, limit},
      {"search_hardware", {{"limit", "50"}}, limit},
      {"search_hardware", {{"limit", nullptr}}, limit},  // present, so not the default
      {"compare_offers", Json::object(), "Champ texte requis : product_id"},
      {"compare_offers", {{"product_id", 3090}}, "Champ texte requis : product_id"},
      {"compare_offers", {{"product_id", "rtx-9999"}}, "Famille inconnue"},
      {"history_prices", {{"product_id", nullptr}}, "Champ texte requis : product_id"},
      {"check_power_compat", Json::object(), "Champ texte requis : gpu_id"},
      {"check_power_compat", {{"psu_id", "psu-850"}}, "Champ texte requis : gpu_id"},
      {"check_power_compat", {{"gpu_id", "rtx-3090"}}, "Champ texte requis : psu_id"},
  };
  auto store = Store::open(":memory:");
  ASSERT_TRUE(store);
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(mcp::dispatch_tool(*store, c.tool, c.arguments)), Json(c.text)) << c.tool << " " << c.arguments;
  }
  // The trend and the band share their checks: the condition first, then the product.
  const Case shared[] = {
      {"", Json::object(), "Champ texte requis : condition"},
      {"", {{"product_id", "rtx-3090"}}, "Champ texte requis : condition"},
      {"", {{"condition", 1}, {"product_id", "rtx-3090"}}, "Champ texte requis : condition"},
      {"", {{"condition", "unknown"}, {"product_id", "rtx-3090"}}, condition_word},
      {"", {{"condition", "neuve"}}, condition_word},
      {"", {{"condition", "new"}}, "Champ texte requis : product_id"},
      {"", {{"condition", "Neuf"}, {"product_id", "rtx-9999"}}, "Famille inconnue"},
  };
  for (const char* tool : {"price_trend", "fair_price"}) {
    for (const Case& c : shared) {
      EXPECT_EQ(outcome(mcp::dispatch_tool(*store, tool, c.arguments)), Json(c.text)) << tool << " " << c.arguments;
    }
  }
  // A limit of 200 is the largest accepted.
  EXPECT_TRUE(mcp::dispatch_tool(*store, "search_hardware", {{"limit", 200}}));
  EXPECT_TRUE(mcp::dispatch_tool(*store, "search_hardware", Json::parse(R"({"limit":200})")));
}

// --- search_hardware on a seeded store -------------------------------------------------------

class McpSearchHardwareTest : public McpMarketToolsTest {
 protected:
  void SetUp() override {
    McpMarketToolsTest::SetUp();
    Offer unknown_condition = fixtures::offer("rtx-3090", 5, 80000, 0, OfferCondition::Unknown);
    unknown_condition.title = "Carte graphique d'occasion ÉCHANGÉE";
    Offer psu = fixtures::offer("psu-850", 1, 12000, 500);
    new_ = fixtures::offer("rtx-3090", 1, 100000, 1000);
    used_ = fixtures::offer("rtx-3090", 2, 90000, std::nullopt, OfferCondition::Used);
    stale_ = fixtures::offer("rtx-3090", 3, 95000, 0, OfferCondition::Refurbished);
    archived_ = fixtures::offer("rtx-3090", 6, 85000, 0);
    Offer at_limit = fixtures::offer("rtx-3090", 7, 105000, 0);
    Offer ahead = fixtures::offer("rtx-3090", 4, 110000, 1500);
    // Freshness bounds: 72 hours and one second ago is stale, 72 hours exactly and 300 s
    // ahead are not.
    stale_.observed_at = stamp(-259'201);
    at_limit.observed_at = stamp(-259'200);
    ahead.observed_at = stamp(300);
    for (Offer* o : {&new_, &used_, &archived_, &unknown_condition, &psu}) o->observed_at = stamp(-kHour);
    // An older, cheaper observation of a listing is not its latest.
    Offer older = new_;
    older.price_cents = 1000;
    older.observed_at = stamp(-2 * kHour);
    store_offers({older, new_, used_, stale_, archived_, at_limit, ahead, unknown_condition, psu});
    ASSERT_TRUE(store().set_listing_archived(make_offer_key(archived_), true));
  }

  Json search(const Json& arguments) { return outcome(mcp::search_hardware_tool(store(), arguments, clock_)); }

  Offer new_, used_, stale_, archived_;
};

TEST_F(McpSearchHardwareTest, FiltersInPriceOrder) {
  using P = std::vector<std::int64_t>;
  const P everything = {12000, 80000, 90000, 95000, 100000, 105000, 110000};
  struct Case {
    Json arguments;
    P prices;
    std::size_t catalog;
  };
  const Case cases[] = {
      {Json::object(), everything, 31},
      {{{"include_stale", false}}, {12000, 80000, 90000, 100000, 105000, 110000}, 31},
      {{{"include_stale", "false"}}, everything, 31},  // not a boolean: the default
      {{{"include_archived", true}}, {12000, 80000, 85000, 90000, 95000, 100000, 105000, 110000}, 31},
      {{{"include_archived", 1}}, everything, 31},
      {{{"condition", "unknown"}}, {80000}, 31},
      {{{"condition", "used"}}, {90000}, 31},
      {{{"condition", 3}}, everything, 31},  // not a text: no filter
      // Titles are lowercased, and the product id is tried when the title lacks the query.
      {{{"query", "3090"}}, {80000, 90000, 95000, 100000, 105000, 110000}, 31},
      {{{"query", "RTX"}}, {80000, 90000, 95000, 100000, 105000, 110000}, 31},
      {{{"query", "RTX "}}, {90000, 95000, 100000, 105000, 110000}, 31},  // not trimmed
      {{{"query", "Échangée"}}, {80000}, 31},                              // full Unicode lower case
      {{{"query", 7}}, everything, 31},
      {{{"product_id", "rtx-3090"}}, {80000, 90000, 95000, 100000, 105000, 110000}, 1},
      {{{"product_id", "psu-850"}, {"query", "rtx"}}, {}, 1},
      {{{"product_id", 12}}, everything, 31},
      {{{"limit", 2}}, {12000, 80000}, 31},
      {{{"limit", 2}, {"condition", "new"}}, {12000, 100000}, 31},
      {{{"limit", 1}, {"include_stale", false}, {"query", "3090"}, {"condition", "new"}}, {100000}, 31},
  };
  for (const Case& c : cases) {
    const Json answer = search(c.arguments);
    ASSERT_TRUE(answer.is_object()) << c.arguments << ": " << answer;
    EXPECT_EQ(offer_prices(answer), c.prices) << c.arguments;
    EXPECT_EQ(answer["catalog"].size(), c.catalog) << c.arguments;
    EXPECT_EQ(answer["note"], std::string(mcp::kSearchNote));
  }
  EXPECT_EQ(search({{"product_id", "psu-850"}})["catalog"],
            Json::parse(R"([{"category":"Alim","id":"psu-850","level":"search_family_not_verified_sku",)"
                        R"("name":"Alimentation 850 W"}])"));
}

TEST_F(McpSearchHardwareTest, OfferEntries) {
  const Json answer = search({{"product_id", "rtx-3090"}, {"include_archived", true}});
  std::map<std::int64_t, Json> by_price;
  for (const Json& entry : answer["offers"]) by_price[entry["offer"]["price_cents"]] = entry;

  // A known price with unknown shipping: no known total, the price as lower bound.
  const Json expected_used = {{"archived", false},
                              {"eligibility_note", "Admissible au panier provisoire, disponibilité à confirmer"},
                              {"eligible", true},
                              {"lower_bound_cents", 90000},
                              {"offer", offer_to_value(used_)},
                              {"offer_key", make_offer_key(used_)},
                              {"total_known_cents", nullptr}};
  EXPECT_EQ(by_price[90000], expected_used);
  EXPECT_EQ(by_price[100000]["total_known_cents"], 101000);
  EXPECT_EQ(by_price[100000]["lower_bound_cents"], 101000);
  EXPECT_EQ(by_price[100000]["offer"], offer_to_value(new_));  // the latest observation
  EXPECT_EQ(by_price[85000]["archived"], true);
  EXPECT_EQ(by_price[85000]["eligible"], true);
  EXPECT_EQ(by_price[95000]["eligible"], false);
  EXPECT_EQ(by_price[95000]["eligibility_note"], "Observation périmée ou date invalide (> 72 h)");
  EXPECT_EQ(by_price[110000]["eligible"], true);  // 300 s ahead

  // The same store a day later: what was fresh is now judged again.
  timeutil::ManualClock later(fixtures::at(86'400));
  const Json again = outcome(mcp::search_hardware_tool(store(), {{"include_stale", false}}, later));
  EXPECT_EQ(offer_prices(again), std::vector<std::int64_t>({12000, 80000, 90000, 100000, 110000}));
}

// --- Comparison, band, trend and history on a seeded store -----------------------------------

TEST_F(McpMarketToolsTest, MarketValuesOfASeededStore) {
  // Five new offers an hour ago (1 000 € to 1 040 €), one used a minute ago declaring a
  // reference, and one of another product.
  std::vector<Offer> offers;
  for (int i = 0; i < 5; ++i) {
    Offer o = fixtures::offer("rtx-3090", i, 100000 + 1000 * i, i % 2 == 0 ? std::optional<std::int64_t>(1000) : std::nullopt);
    o.observed_at = stamp(-kHour);
    offers.push_back(o);
  }
  Offer used = fixtures::offer("rtx-3090", 9, 70000, 500, OfferCondition::Used);
  used.observed_at = stamp(-60);
  used.reference = "ZT-A30900J";
  offers.push_back(used);
  Offer psu = fixtures::offer("psu-850", 1, 12000, 0);
  offers.push_back(psu);
  store_offers(offers);

  // The band: median 1 020 €, MAD 10 € under the 5 % floor of 51 €, so 1 020 € ± 102 €.
  const Json band = outcome(mcp::fair_price_tool(store(), {{"condition", "Neuf"}, {"product_id", "rtx-3090"}}, clock_));
  ASSERT_TRUE(band.is_object()) << band;
  EXPECT_EQ(band["product_id"], "rtx-3090");
  EXPECT_EQ(band["condition"], "New");
  EXPECT_EQ(band["sample"], 5);
  EXPECT_EQ(band["median_cents"], 102000);
  EXPECT_EQ(band["band_low_cents"], 91800);
  EXPECT_EQ(band["band_high_cents"], 112200);
  EXPECT_EQ(band["in_band"], 5);
  for (const char* word : {"new", " NEW ", "neuf"}) {
    EXPECT_EQ(outcome(mcp::fair_price_tool(store(), {{"condition", word}, {"product_id", "rtx-3090"}}, clock_)), band)
        << word;
  }
  const Json used_band =
      outcome(mcp::fair_price_tool(store(), {{"condition", "occasion"}, {"product_id", "rtx-3090"}}, clock_));
  EXPECT_EQ(used_band["sample"], 1);
  EXPECT_EQ(used_band["median_cents"], nullptr);

  // The trend: one day of five listings.
  const Json trend = outcome(mcp::price_trend_tool(store(), {{"condition", "new"}, {"product_id", "rtx-3090"}}, clock_));
  ASSERT_TRUE(trend.is_object()) << trend;
  ASSERT_EQ(trend["days"].size(), 1u);
  EXPECT_EQ(trend["days"][0]["date"], "2025-01-31");
  EXPECT_EQ(trend["days"][0]["median_cents"], 102000);
  EXPECT_EQ(trend["days"][0]["minimum_cents"], 100000);
  EXPECT_EQ(trend["days"][0]["maximum_cents"], 104000);
  EXPECT_EQ(trend["days"][0]["listings"], 5);
  EXPECT_EQ(trend["condition"], "New");
  EXPECT_EQ(outcome(mcp::price_trend_tool(store(), {{"condition", "Reconditionné"}, {"product_id", "rtx-3090"}},
                                          clock_))["condition"],
            "Refurbished");

  // The comparison: the whole family, a reference given as a number counts as absent.
  const Json family = outcome(mcp::compare_offers_tool(store(), {{"product_id", "rtx-3090"}}, clock_));
  ASSERT_TRUE(family.is_object()) << family;
  EXPECT_EQ(family["eligible_offers"], 6);
  EXPECT_EQ(family["excluded_offers"], 0);
  EXPECT_EQ(family["cheapest_delivered"], offer_to_value(used));
  EXPECT_EQ(family["cheapest_new"]["price_cents"], 100000);
  EXPECT_EQ(family["shipping_unknown"].size(), 2u);
  EXPECT_EQ(family["reference"], nullptr);
  EXPECT_EQ(outcome(mcp::compare_offers_tool(store(), {{"product_id", "rtx-3090"}, {"reference", 30900}}, clock_)),
            family);
  const Json declared =
      outcome(mcp::compare_offers_tool(store(), {{"product_id", "rtx-3090"}, {"reference", " zt-a30900j "}}, clock_));
  EXPECT_EQ(declared["eligible_offers"], 1);
  EXPECT_EQ(declared["reference"], " zt-a30900j ");
  EXPECT_EQ(declared["cheapest_used"], offer_to_value(used));

  // The history: the lowest price of each stored time, all conditions mixed.
  const Json expected_history = Json::array({Json::array({stamp(-kHour), 100000}), Json::array({stamp(-60), 70000})});
  EXPECT_EQ(outcome(mcp::dispatch_tool(store(), "history_prices", {{"product_id", "rtx-3090"}})),
            Json({{"history", expected_history}, {"scope", std::string(mcp::kHistoryScope)}}));
  EXPECT_EQ(outcome(mcp::dispatch_tool(store(), "history_prices", {{"product_id", "rtx-9999"}}))["history"],
            Json::array());
}

// --- mission ---------------------------------------------------------------------------------

TEST_F(McpMarketToolsTest, MissionOfThePendingComposition) {
  const Json none = outcome(mcp::mission_tool(store(), Json::object(), clock_));
  EXPECT_EQ(none, Json({{"mission", nullptr}, {"note", "Progression dérivée de l'objectif enregistré. Aucune promesse de total."}}));

  Project tower = fixtures::tower();
  tower.budget_cents = 200000;
  fixtures::slot(tower, SlotRole::Case).choice = Choice::owned_part("mon boîtier", "case-atx");
  Completion completion;
  completion.request.project = tower;
  completion.request.target = "rtx-3090";
  ASSERT_TRUE(write_pending_completion(store(), completion));

  const Json pending = outcome(mcp::mission_tool(store(), Json::object(), clock_));
  EXPECT_EQ(pending["note"], none["note"]);
  EXPECT_EQ(json::dump(pending["mission"]),
            R"({"budget_cents":200000,"missing_roles":["Carte graphique","Processeur","Carte mère","Mémoire","Stockage",)"
            R"("Alimentation","Refroidissement"],"name":"Tour","parts_found":1,"parts_total":8,)"
            R"("progress_label":"1/8 pièces · total inconnu","project_id":"p-test","remaining_cents":null,)"
            R"("revision":0,"state":"pending","target":"rtx-3090","unknown_shipping_roles":[]})");

  // A project of that id saved since the request: the request no longer applies.
  Project saved = fixtures::tower();
  ASSERT_TRUE(store().save_project(saved, fixtures::at(10)));
  EXPECT_EQ(outcome(mcp::dispatch_tool(store(), "mission", Json::object()))["mission"]["state"], "superseded");

  // An unreadable stored request is the tool's failure.
  ASSERT_TRUE(store().set_setting("pending_completion_v1", "{}"));
  EXPECT_EQ(outcome(mcp::dispatch_tool(store(), "mission", Json::object())), Json("Demande de completion illisible"));
}

// --- Through the built program ---------------------------------------------------------------

TEST(McpMarketToolsProgramTest, CallsOverStandardInput) {
  TempDir dir;
  const std::string db = dir / "b.db";
  const std::string key = seed_one_listing(db);
  const auto call = [](const std::string& id, const std::string& params) {
    return request(id, "tools/call", params) + "\n";
  };
  const std::string input =
      request("0", "initialize") + "\n" + call("1", R"({"name":"search_hardware","arguments":{"product_id":"rtx-3090"}})") +
      call("2", R"({"name":"history_prices","arguments":{"product_id":"rtx-3090"}})") +
      call("3", R"({"name":"fair_price","arguments":{"condition":"unknown","product_id":"rtx-3090"}})") +
      call("4", R"({"name":"mission","arguments":{}})");
  const auto r = run_mcp(db, input);
  bool complete = false;
  const auto lines = answer_lines(r.out, &complete);
  ASSERT_TRUE(complete);
  ASSERT_EQ(lines.size(), 5u) << r.out << r.err;

  const auto result_of = [&](std::size_t i) { return Json::parse(lines[i])["result"]; };
  // Each answer is the indented text of the value, and the value itself.
  for (std::size_t i : {1u, 2u, 4u}) {
    const Json result = result_of(i);
    EXPECT_EQ(result["isError"], false) << lines[i];
    const std::string text = result["content"][0]["text"];
    EXPECT_EQ(text, json::dump_pretty(result["structuredContent"]));
  }
  const Json search = result_of(1)["structuredContent"];
  ASSERT_EQ(search["offers"].size(), 1u);
  EXPECT_EQ(search["offers"][0]["offer_key"], key);
  EXPECT_EQ(search["offers"][0]["offer"]["price_cents"], 148000);
  EXPECT_EQ(search["offers"][0]["eligible"], false);  // observed in 2025
  EXPECT_EQ(search["catalog"].size(), 1u);
  EXPECT_EQ(result_of(2)["structuredContent"]["history"],
            Json::parse(R"([["2025-01-01T10:00:00.000Z",150000],["2025-01-02T10:00:00.000Z",148000]])"));
  EXPECT_EQ(lines[3], R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Etat requis : new, used, refurbished",)"
                      R"("type":"text"}],"isError":true}})");
  EXPECT_EQ(result_of(4)["structuredContent"]["mission"], nullptr);
}

}  // namespace
}  // namespace bw
