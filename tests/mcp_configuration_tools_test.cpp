// The proposal tools: the basket preview assembled from its arguments, the magic wand's mode
// and start family, and the six-configuration answer. Run at an exact instant; none saves.
#include "mcp/configuration_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "mcp/tool_frame.h"
#include "projects/basket_search.h"
#include "records/offer_key.h"
#include "records/project.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using Json = nlohmann::json;
using fixtures::slot;

Json outcome(const Result<Json>& result) { return result ? *result : Json(result.error().display()); }

std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// The slot of that role in a project's value form.
Json slot_value(const Json& project, const std::string& role) {
  for (const Json& s : project["slots"]) {
    if (s["role"] == role) return s;
  }
  return nullptr;
}

class McpConfigurationToolsTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_TRUE(store().insert_offers(std::vector<Offer>{card_, cheap_card_, ssd_}));
  }

  Json build(const Json& arguments) { return outcome(mcp::build_configuration_tool(store(), arguments, clock_)); }
  Json wand(const Json& arguments) { return outcome(mcp::magic_wand_tool(store(), arguments, clock_)); }
  Json compare(const Json& arguments) { return outcome(mcp::compare_configurations_tool(store(), arguments, clock_)); }

  const Offer card_ = fixtures::offer("rtx-3090", 1, 80000, 0, OfferCondition::Used, "eBay");
  const Offer cheap_card_ = fixtures::offer("rtx-3060-12", 2, 30000, 0);
  const Offer ssd_ = fixtures::offer("ssd-nvme-1tb", 3, 8000, 0);
  timeutil::ManualClock clock_{fixtures::at(60)};
};

TEST_F(McpConfigurationToolsTest, BuildConfigurationAssemblesThenSearches) {
  const Json plain = build(Json::object());
  ASSERT_TRUE(plain.is_object()) << plain;
  EXPECT_EQ(keys_of(plain),
            (std::set<std::string>{"combinations_examined", "explanation", "limited_search", "project", "report"}));
  EXPECT_EQ(plain["explanation"], std::string(kSearchExplanation));
  EXPECT_EQ(plain["project"]["name"], "Configuration MCP");
  EXPECT_EQ(plain["project"]["budget_cents"], nullptr);
  EXPECT_EQ(slot_value(plain["project"], "Gpu")["choice"]["data"]["price_cents"], 30000);  // the cheaper card
  EXPECT_EQ(slot_value(plain["project"], "Storage")["choice"]["data"]["price_cents"], 8000);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);

  EXPECT_EQ(build({{"name", 5}})["project"]["name"], "Configuration MCP");
  EXPECT_EQ(build({{"name", "Ma tour"}, {"budget_cents", 500000}})["project"]["budget_cents"], 500000);

  // The pinned listing lands, locked, in the slot of its own role.
  const Json pinned = build({{"gpu_offer_key", make_offer_key(card_)}});
  ASSERT_TRUE(pinned.is_object()) << pinned;
  const Json gpu = slot_value(pinned["project"], "Gpu");
  EXPECT_EQ(gpu["locked"], true);
  EXPECT_EQ(gpu["choice"]["data"], offer_to_value(card_));

  // With a nine-slot inline project, gpu_id binds the first card's slot only; the inline
  // project keeps its own name.
  Project two_cards = fixtures::tower(true);
  two_cards.name = "Deux cartes";
  const Json bound = build({{"project", project_to_value(two_cards)}, {"name", "ignoré"}, {"gpu_id", "rtx-3090"}});
  ASSERT_TRUE(bound.is_object()) << bound;
  EXPECT_EQ(bound["project"]["name"], "Deux cartes");
  EXPECT_EQ(slot_value(bound["project"], "Gpu")["product_ids"], Json({"rtx-3090"}));
  EXPECT_EQ(slot_value(bound["project"], "Gpu2")["product_ids"], Json::array());
}

TEST_F(McpConfigurationToolsTest, BuildConfigurationRefusals) {
  const Offer archived = fixtures::offer("rtx-3090", 7, 70000, 0);
  ASSERT_TRUE(store().insert_offers({&archived, 1}));
  ASSERT_TRUE(store().set_listing_archived(make_offer_key(archived), true));
  Project no_gpu = fixtures::tower();
  no_gpu.slots.erase(no_gpu.slots.begin());
  Json unknown_field = project_to_value(fixtures::tower());
  unknown_field["zzz"] = 1;
  const std::string project_reader_text = project_from_value(unknown_field).error().text();
  const std::string objective_text = objective_from_value("lowestknowncost").error().display();
  ASSERT_NE(objective_text, "");

  struct Case {
    Json arguments;
    std::string text;
  };
  const std::string budget_text = "Budget entier en centimes requis";
  const Case cases[] = {
      {{{"budget_cents", 12.5}}, budget_text},
      {{{"budget_cents", 1000.0}}, budget_text},
      {{{"budget_cents", "1000"}}, budget_text},
      {{{"budget_cents", nullptr}}, budget_text},
      {{{"budget_cents", true}}, budget_text},
      {{{"budget_cents", 18446744073709551615u}}, budget_text},
      // Accepted as arguments, refused by the search's validation.
      {{{"budget_cents", 0}}, "Budget invalide"},
      {{{"budget_cents", -5}}, "Budget invalide"},
      {{{"name", ""}}, "Nom de projet requis (200 caractères maximum)"},
      // The budget is read before the shipping flag.
      {{{"budget_cents", "x"}, {"require_known_shipping", "oui"}}, budget_text},
      {{{"require_known_shipping", "oui"}}, "Booléen requis"},
      {{{"gpu_id", 5}}, "gpu_id texte requis"},
      {{{"project", project_to_value(no_gpu)}, {"gpu_id", "rtx-3090"}}, "Rôle GPU absent"},
      {{{"gpu_offer_key", 5}}, "Clé d'offre requise"},
      {{{"gpu_offer_key", "[\"rtx-3090\",\"ldlc\",\"https://x.fr/\"]"}}, "Annonce inconnue"},
      {{{"gpu_offer_key", make_offer_key(archived)}}, "Annonce archivée"},
      // The family list is set first, so a card of another family is refused.
      {{{"gpu_id", "rtx-3060-12"}, {"gpu_offer_key", make_offer_key(card_)}},
       "Cette famille n'est pas autorisée pour ce rôle"},
      {{{"objective", "lowestknowncost"}}, objective_text},
      {{{"objective", nullptr}}, objective_from_value(Json(nullptr)).error().display()},
      {{{"project", unknown_field}}, project_reader_text},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.arguments), c.text) << c.arguments;
  EXPECT_TRUE(build({{"objective", "FewerSellers"}}).is_object());
}

TEST_F(McpConfigurationToolsTest, MagicWandModeAndStartFamily) {
  const std::string mixed = "Proposition pour projet actuel (Neuf / occasion / reconditionné) : ";
  struct Case {
    Json arguments;
    std::string explanation_start;
  };
  const Case cases[] = {
      {Json::object(), mixed},
      {{{"allow_used", "non"}}, mixed},  // not a boolean: ignored
      {{{"allow_used", true}}, mixed},
      {{{"allow_used", false}}, "Proposition pour projet actuel (Neuf uniquement) : "},
      {{{"product_id", "rtx-3090"}}, "Proposition pour GeForce RTX 3090 (Neuf / occasion / reconditionné) : "},
      {{{"product_id", 5}}, mixed},
  };
  for (const Case& c : cases) {
    const Json answer = wand(c.arguments);
    ASSERT_TRUE(answer.is_object()) << c.arguments << " " << answer;
    EXPECT_EQ(answer["explanation"].get<std::string>().rfind(c.explanation_start, 0), 0u)
        << c.arguments << " " << answer["explanation"];
    EXPECT_EQ(answer["project"]["name"], "Baguette MCP");
  }
  // New parts only: the used card is left out.
  EXPECT_EQ(slot_value(wand({{"allow_used", false}, {"product_id", "rtx-3090"}})["project"], "Gpu")["choice"]["type"],
            "Missing");
  EXPECT_EQ(slot_value(wand({{"product_id", "rtx-3090"}})["project"], "Gpu")["choice"]["data"], offer_to_value(card_));

  EXPECT_EQ(wand({{"budget_cents", "x"}}), "Budget entier en centimes requis");
  EXPECT_EQ(wand({{"budget_cents", 0}}), "Budget invalide");
  EXPECT_EQ(wand({{"product_id", "rtx-9999"}}), "Famille inconnue");
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
}

TEST_F(McpConfigurationToolsTest, SixConfigurationsAnswer) {
  const Json strict = compare(Json::object());
  ASSERT_TRUE(strict.is_object()) << strict;
  EXPECT_EQ(keys_of(strict), (std::set<std::string>{"compatibility_verified", "configurations", "network_requested",
                                                    "recipe_version", "sourcing"}));
  EXPECT_EQ(strict["compatibility_verified"], false);
  EXPECT_EQ(strict["network_requested"], false);
  EXPECT_EQ(strict["recipe_version"], "2026-09-21.2");
  EXPECT_EQ(strict["sourcing"], "strict");
  ASSERT_EQ(strict["configurations"].size(), 6u);
  const std::set<std::string> configuration_keys = {
      "blockers",         "components", "condition", "condition_label", "covered_components", "explanations",
      "focus",            "personalized", "priced_components", "project", "ram_gb", "recipe_id",
      "recipe_version",   "report",     "sourcing",  "tier",            "vram_gb"};
  const std::set<std::string> component_keys = {"label",           "link_kind",  "link_url", "offer",
                                                "owned",           "price_diagnostics", "product_id", "role"};
  const std::set<std::string> diagnostic_keys = {"excluded", "last_checked_at", "last_observed_at", "message",
                                                 "missing_shipping", "observations", "stale", "unavailable",
                                                 "usable", "wrong_condition"};
  bool offer_seen = false;
  for (std::size_t i = 0; i < 6; ++i) {
    const Json& c = strict["configurations"][i];
    EXPECT_EQ(keys_of(c), configuration_keys);
    EXPECT_EQ(c["recipe_id"], std::string(preset_recipes()[i].id));
    EXPECT_EQ(c["condition"], i < 3 ? "New" : "Used");
    EXPECT_EQ(c["condition_label"], i < 3 ? "Neuf" : "Occasion");
    EXPECT_EQ(c["sourcing"], "strict");
    EXPECT_EQ(c["personalized"], false);
    for (const Json& component : c["components"]) {
      EXPECT_EQ(keys_of(component), component_keys);
      EXPECT_EQ(keys_of(component["price_diagnostics"]), diagnostic_keys);
      if (component["link_kind"] == "offer") {
        offer_seen = true;
        EXPECT_EQ(component["offer"]["url"], component["link_url"]);
      } else {
        EXPECT_EQ(component["offer"], nullptr);
      }
    }
  }
  EXPECT_TRUE(offer_seen) << "the stored SSD fills a recipe";

  const Json mixed = compare({{"sourcing", "mixed"}});
  ASSERT_TRUE(mixed.is_object()) << mixed;
  EXPECT_EQ(mixed["sourcing"], "mixed");
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(mixed["configurations"][i]["sourcing"], i < 3 ? "strict" : "mixed");
    EXPECT_EQ(mixed["configurations"][i]["condition_label"], i < 3 ? "Neuf" : "Mixte");
  }
}

TEST_F(McpConfigurationToolsTest, SixConfigurationsForAStoredProject) {
  Project mine = fixtures::tower();
  mine.budget_cents = 300000;
  ASSERT_TRUE(store().save_project(mine, clock_.now()));
  Project two_cards = fixtures::tower(true);
  two_cards.id = "p-deux";
  ASSERT_TRUE(store().save_project(two_cards, clock_.now()));

  const Json adapted = compare({{"project_id", "p-test"}});
  ASSERT_TRUE(adapted.is_object()) << adapted;
  for (const Json& c : adapted["configurations"]) {
    EXPECT_EQ(c["personalized"], true);
    EXPECT_EQ(c["project"]["budget_cents"], 300000);
  }
  struct Case {
    Json arguments;
    std::string text;
  };
  const Case cases[] = {
      {{{"sourcing", "Strict"}}, "sourcing requis : strict ou mixed"},
      {{{"sourcing", nullptr}}, "sourcing requis : strict ou mixed"},
      {{{"project_id", nullptr}}, "Champ texte requis : project_id"},
      {{{"project_id", "p-absent"}}, "Projet introuvable"},
      {{{"project_id", "p-deux"}},
       "Les six propositions couvrent une tour mono-GPU. Conservez le parcours Ma tour pour deux GPU."},
  };
  for (const Case& c : cases) EXPECT_EQ(compare(c.arguments), c.text) << c.arguments;
}

}  // namespace
}  // namespace bw
