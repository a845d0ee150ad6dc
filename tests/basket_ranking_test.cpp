/*
 * Checks how a project's slots become the measures of a basket, how baskets are ordered under each
 * objective, and how a list is cut to 128 entries. The metrics test fills a real project and runs
 * `basket_metrics`; the order and cut tests set the measures by hand through `basket()` and follow
 * each basket by its project's name. The cut goes by position, so sorting has to come before it
 * when rank matters.
 */
#include "projects/basket.h"

#include <gtest/gtest.h>

#include "records/offer_key.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::slot;

// A basket with the given measures; its project's name tells baskets apart.
Basket basket(std::string name, std::uint64_t missing, std::uint64_t unknown_shipping, std::int64_t cost,
              std::uint64_t sellers) {
  Basket b;
  b.project.name = std::move(name);
  b.missing_slots = missing;
  b.unknown_shipping_offers = unknown_shipping;
  b.known_cost_cents = cost;
  // Numbered keys are distinct, so the size of the set equals `sellers`.
  for (std::uint64_t i = 0; i < sellers; ++i) b.seller_keys.insert("vendeur " + std::to_string(i));
  return b;
}

std::vector<std::string> names(const std::vector<Basket>& baskets) {
  std::vector<std::string> out;
  for (const Basket& b : baskets) out.push_back(b.project.name);
  return out;
}

TEST(BasketMetricsTest, CountsEverySlotByItsChoice) {
  Project p = fixtures::tower(true);
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(fixtures::offer("rtx-3090", 1, 70000, 1000));
  // Without a price this offer adds nothing to the cost, yet it fills its slot and counts as
  // unknown shipping.
  slot(p, SlotRole::Gpu2).choice = Choice::chosen_offer(fixtures::offer("rtx-3090", 2, std::nullopt, std::nullopt));
  slot(p, SlotRole::Cpu).choice = Choice::chosen_offer(fixtures::offer("ryzen-7600", 3, 20000, std::nullopt,
                                                                       OfferCondition::New, "Boutique Alpha"));
  // A shipping cost of 0 is a known cost, unlike the processor's absent one. The padded,
  // differently capitalised shop name must fold to the processor's seller key.
  slot(p, SlotRole::Ram).choice = Choice::chosen_offer(fixtures::offer("ram-64-ddr5", 4, 15000, 0,
                                                                       OfferCondition::New, " boutique ALPHA "));
  // An owned part fills its slot without adding a cost, a seller or an unknown shipping.
  slot(p, SlotRole::Case).choice = Choice::owned_part("mon boîtier");
  slot(p, SlotRole::Storage).locked = true;  // a locked Missing slot still counts as missing
  const Basket b = basket_metrics(p);
  EXPECT_EQ(b.missing_slots, 4u);            // board, storage, supply, cooling
  EXPECT_EQ(b.unknown_shipping_offers, 2u);  // the unpriced GPU and the processor
  EXPECT_EQ(b.known_cost_cents, 71000 + 20000 + 15000);
  EXPECT_EQ(b.seller_keys, (std::unordered_set<std::string>{"ldlc", "boutique alpha"}));
  EXPECT_EQ(b.measures().sellers, 2u);
}

TEST(BasketMetricsTest, SellerKeys) {
  struct Case {
    const char* shop;
    bool per_listing;
  };
  // Names that identify no single shop fall back to the offer key, so two listings count as two
  // sellers. "eBay" is also recognised inside a longer name, while "Annonce saisie 2" is an
  // ordinary shop. The capital É needs case folding beyond ASCII.
  const Case cases[] = {
      {"eBay", true},           {"Boutique EBAY", true},         {"Annonce saisie", true},
      {"Vendeur non renseigné", true}, {"VENDEUR NON RENSEIGNÉ", true}, {"Annonce saisie 2", false},
      {" Boutique Alpha\t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shop);
    const Offer a = fixtures::offer("rtx-3090", 1, 100, 0, OfferCondition::New, c.shop);
    const Offer b = fixtures::offer("rtx-3090", 2, 100, 0, OfferCondition::New, c.shop);
    if (c.per_listing) {
      EXPECT_EQ(seller_key(a), make_offer_key(a));
      EXPECT_NE(seller_key(a), seller_key(b));
    } else {
      EXPECT_EQ(seller_key(a), seller_key(b));
    }
  }
  EXPECT_EQ(seller_key(fixtures::offer("rtx-3090", 1, 100, 0, OfferCondition::New, " Boutique Alpha\t")),
            "boutique alpha");
}

TEST(BasketOrderTest, ObjectivesDifferOnlyInTheirLastTwoKeys) {
  // (missing, unknown shipping, cost, sellers)
  const std::vector<Basket> input = {basket("D", 1, 0, 10000, 1), basket("C", 0, 1, 90000, 1),
                                     basket("A", 0, 0, 160000, 2), basket("B", 0, 0, 120000, 3)};
  // D is last for its missing slot although it costs least, and C follows A and B for its unknown
  // shipping. Between A (160000, 2 sellers) and B (120000, 3 sellers) the objective decides.
  std::vector<Basket> by_cost = input;
  sort_baskets_by_cost(by_cost);
  EXPECT_EQ(names(by_cost), (std::vector<std::string>{"B", "A", "C", "D"}));
  std::vector<Basket> by_sellers = input;
  sort_baskets_by_sellers(by_sellers);
  EXPECT_EQ(names(by_sellers), (std::vector<std::string>{"A", "B", "C", "D"}));

  // Equal on the first three keys of each order: the fourth decides.
  std::vector<Basket> cost_tie = {basket("more sellers", 0, 0, 5000, 3), basket("fewer sellers", 0, 0, 5000, 1)};
  sort_baskets_by_cost(cost_tie);
  EXPECT_EQ(cost_tie.front().project.name, "fewer sellers");
  std::vector<Basket> sellers_tie = {basket("dearer", 0, 0, 6000, 2), basket("cheaper", 0, 0, 5000, 2)};
  sort_baskets_by_sellers(sellers_tie);
  EXPECT_EQ(sellers_tie.front().project.name, "cheaper");
}

TEST(BasketOrderTest, EqualBasketsKeepTheirOrderAtAnyLength) {
  // Ties must come out in input order, which std::sort does not promise. A short list may keep its
  // order by luck, so longer ones are tried too.
  for (std::size_t n : {0u, 1u, 20u, 21u, 300u}) {
    SCOPED_TRACE(n);
    std::vector<Basket> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back(basket(std::to_string(i), 0, 0, 1000, 1));
    const std::vector<std::string> before = names(list);
    sort_baskets_by_cost(list);
    EXPECT_EQ(names(list), before);
    sort_baskets_by_sellers(list);
    EXPECT_EQ(names(list), before);
  }
}

TEST(BasketCutTest, ReserveTakesTheLastPlace) {
  const auto measures_of = [](const Basket& b) { return b.measures(); };
  // 128 fully shipped baskets rank ahead of a cheaper one with an unknown shipping cost.
  std::vector<Basket> list;
  // Costs run from 50000 to 50127, so the reserve at 100 is the cheapest but sits in place 129.
  // The cut keeps the first 127 and gives it place 128, dropping "127".
  for (int i = 0; i < 128; ++i) list.push_back(basket(std::to_string(i), 0, 0, 50000 + i, 1));
  list.push_back(basket("reserve", 0, 1, 100, 1));
  sort_baskets_by_cost(list);
  ASSERT_EQ(list.back().project.name, "reserve");
  EXPECT_TRUE(cut_to_beam(list, measures_of));
  ASSERT_EQ(list.size(), 128u);
  EXPECT_EQ(list[126].project.name, "126");
  EXPECT_EQ(list[127].project.name, "reserve");

  // A reserve already among the first 128: exactly the first 128 stay, in order.
  std::vector<Basket> kept;
  // The cheapest, "0" at 1000, is already inside, so no place is given up.
  for (int i = 0; i < 200; ++i) kept.push_back(basket(std::to_string(i), 0, 0, 1000 + i, 1));
  EXPECT_TRUE(cut_to_beam(kept, measures_of));
  ASSERT_EQ(kept.size(), 128u);
  EXPECT_EQ(kept.back().project.name, "127");

  // Sellers play no part in the reserve; among equals the first one is it.
  std::vector<Basket> ties;
  // This list is not in cost order: the two baskets at 999 sit in places 130 and 131, and the cut
  // still has to find them.
  for (int i = 0; i < 129; ++i) ties.push_back(basket(std::to_string(i), 0, 0, 1000, 5));
  ties.push_back(basket("many sellers", 0, 0, 999, 9));
  ties.push_back(basket("one seller", 0, 0, 999, 1));
  EXPECT_TRUE(cut_to_beam(ties, measures_of));
  EXPECT_EQ(ties[127].project.name, "many sellers");

  // Exactly 128 is within the limit, so nothing is cut and the result is false.
  std::vector<Basket> small(128, basket("x", 0, 0, 1, 1));
  EXPECT_FALSE(cut_to_beam(small, measures_of));
  EXPECT_EQ(small.size(), 128u);
}

}  // namespace
}  // namespace bw
