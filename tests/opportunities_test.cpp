#include "market/opportunities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "records/offer_key.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::offer;
using fixtures::slot;

// The chosen graphics card of the fixture tower: 990 € + 10 € delivered.
constexpr std::int64_t kMemorised = 100'000;
Offer chosen_gpu() { return offer("rtx-3090", 1, 99'000, 1'000); }

class OpportunitiesTest : public StoreFixture {
 protected:
  void store_offers(const std::vector<Offer>& offers) {
    auto stored = store().insert_offers(offers);
    ASSERT_TRUE(stored) << stored.error();
  }
  void archive(const Offer& o) {
    auto archived = store().set_listing_archived(make_offer_key(o), true);
    ASSERT_TRUE(archived) << archived.error();
  }
  BasketOpportunities compute(const Project& project) {
    auto result = compute_basket_opportunities(store(), project, clock_);
    EXPECT_TRUE(result) << result.error();
    return result ? std::move(result).value() : BasketOpportunities{};
  }
  // A tower whose Gpu slot holds `selected`.
  static Project tower_with_gpu(const Offer& selected, bool with_gpu2 = false) {
    Project p = fixtures::tower(with_gpu2);
    slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(selected);
    return p;
  }

  // An hour after the fixtures' observations.
  timeutil::ManualClock clock_{fixtures::at(3600)};
};

// One alternative beside the chosen card: whether it is proposed, and for what saving.
TEST_F(OpportunitiesTest, EachTestOfAnAlternative) {
  auto with = [](Offer o, auto change) {
    change(o);
    return o;
  };
  const auto stale = [](Offer& o) { o.observed_at = fixtures::stamp(-73 * 3600); };
  struct Case {
    const char* name;
    Offer alternative;
    bool archived;
    AiNeeds needs;
    std::optional<std::int64_t> saving;  // none: not proposed
  };
  const std::vector<Case> cases = {
      {"one cent less", offer("rtx-3090", 2, 98'999, 1'000), false, {}, 1},
      {"much less", offer("rtx-3090", 2, 80'000, 0), false, {}, 20'000},
      {"exactly the memorised price", offer("rtx-3090", 2, 99'000, 1'000), false, {}, std::nullopt},
      {"no shipping cost", offer("rtx-3090", 2, 10'000, std::nullopt), false, {}, std::nullopt},
      {"another condition", offer("rtx-3090", 2, 50'000, 0, OfferCondition::Used), false, {}, std::nullopt},
      {"another product", offer("rtx-4090", 2, 50'000, 0), false, {}, std::nullopt},
      {"archived", offer("rtx-3090", 2, 50'000, 0), true, {}, std::nullopt},
      {"older than 72 hours", with(offer("rtx-3090", 2, 50'000, 0), stale), false, {}, std::nullopt},
      {"excluded", with(offer("rtx-3090", 2, 50'000, 0), [](Offer& o) { o.exclusion_reason = "lot"; }), false, {},
       std::nullopt},
      {"not fitting the memory needs", offer("rtx-3090", 2, 50'000, 0), false, {32, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store().execute("DELETE FROM offers; DELETE FROM listing_flags"));
    store_offers({chosen_gpu(), c.alternative});
    if (c.archived) archive(c.alternative);
    Project p = tower_with_gpu(chosen_gpu());
    p.needs = c.needs;
    const BasketOpportunities result = compute(p);
    EXPECT_EQ(result.tracked_parts, 1u);
    if (!c.saving) {
      EXPECT_TRUE(result.opportunities.empty());
      continue;
    }
    ASSERT_EQ(result.opportunities.size(), 1u);
    const BasketOpportunity& o = result.opportunities[0];
    EXPECT_EQ(o.saving_cents, *c.saving);
    EXPECT_EQ(o.alternative, c.alternative);
    EXPECT_EQ(o.selected, chosen_gpu());
    EXPECT_EQ(o.role, SlotRole::Gpu);
    EXPECT_FALSE(o.same_declared_reference);
  }
}

// The declared reference: trimmed, A-Z folded, nothing else folded.
TEST_F(OpportunitiesTest, DeclaredReference) {
  struct Case {
    std::optional<std::string> selected;
    std::optional<std::string> alternative;
    bool proposed;
    bool same;
  };
  const Case cases[] = {
      {"  GV-N3090 ", "gv-n3090", true, true},
      {"GV-N3090", "GV-N3090X", false, false},
      {"GV-N3090", std::nullopt, false, false},
      {"ÉDITION", "édition", false, false},  // an accented capital is not folded
      {"ÉDITION", "Édition", true, true},
      {std::nullopt, "autre", true, false},
      {" \t", std::nullopt, true, false},  // a blank reference asks for nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected.value_or("(none)") + " / " + c.alternative.value_or("(none)"));
    ASSERT_TRUE(store().execute("DELETE FROM offers"));
    Offer selected = chosen_gpu();
    selected.reference = c.selected;
    Offer alternative = offer("rtx-3090", 2, 50'000, 0);
    alternative.reference = c.alternative;
    store_offers({alternative});
    const BasketOpportunities result = compute(tower_with_gpu(selected));
    ASSERT_EQ(result.opportunities.size(), c.proposed ? 1u : 0u);
    if (c.proposed) {
      EXPECT_EQ(result.opportunities[0].same_declared_reference, c.same);
    }
  }
}

// The three counts, and a locked slot's listing kept from the other roles.
TEST_F(OpportunitiesTest, CountsAndLockedSlots) {
  const Offer cheap_gpu = offer("rtx-3090", 2, 50'000, 0);
  store_offers({cheap_gpu, offer("ram-64-ddr5", 2, 100, 0)});

  Project empty = fixtures::tower(true);
  slot(empty, SlotRole::Case).choice = Choice::owned_part("mon boîtier", "case-atx");
  BasketOpportunities result = compute(empty);
  EXPECT_EQ(result.tracked_parts + result.unknown_delivered_prices + result.locked_parts, 0u);
  EXPECT_TRUE(result.opportunities.empty());
  EXPECT_EQ(result.scope, kOpportunitiesScope);
  EXPECT_EQ(result.scope.size(), 250u);
  EXPECT_EQ(result.project_id, "p-test");
  EXPECT_EQ(result.evaluated_at, "2025-01-31T13:00:00+00:00");

  // Gpu locked on the cheap listing itself; Gpu2 would gain from it but may not take it; the
  // memory kit has no shipping cost memorised.
  Project p = fixtures::tower(true);
  p.revision = 4;
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(cheap_gpu);
  slot(p, SlotRole::Gpu).locked = true;
  slot(p, SlotRole::Gpu2).choice = Choice::chosen_offer(chosen_gpu());
  slot(p, SlotRole::Ram).choice = Choice::chosen_offer(offer("ram-64-ddr5", 1, 30'000, std::nullopt));
  result = compute(p);
  EXPECT_EQ(result.locked_parts, 1u);
  EXPECT_EQ(result.tracked_parts, 1u);
  EXPECT_EQ(result.unknown_delivered_prices, 1u);
  EXPECT_EQ(result.project_revision, 4);
  EXPECT_TRUE(result.opportunities.empty());
}

TEST_F(OpportunitiesTest, TheSlotsOwnListingObservedCheaper) {
  Offer again = chosen_gpu();
  again.price_cents = 95'000;
  again.observed_at = fixtures::stamp(60);
  store_offers({chosen_gpu(), again});
  const BasketOpportunities result = compute(tower_with_gpu(chosen_gpu()));
  ASSERT_EQ(result.opportunities.size(), 1u);
  EXPECT_EQ(result.opportunities[0].alternative, again);
  EXPECT_EQ(result.opportunities[0].saving_cents, 4'000);
}

// Two roles after the same listings: the larger saving first, equal savings by role label,
// each listing and each role proposed once.
TEST_F(OpportunitiesTest, GreedyPickAcrossRoles) {
  const Offer best = offer("rtx-3090", 10, 60'000, 0);
  const Offer next = offer("rtx-3090", 11, 70'000, 0);
  store_offers({best, next});

  Project p = tower_with_gpu(chosen_gpu(), true);
  Offer gpu2 = offer("rtx-3090", 2, 99'000, 1'000);
  slot(p, SlotRole::Gpu2).choice = Choice::chosen_offer(gpu2);
  BasketOpportunities result = compute(p);
  // Equal savings: "Carte graphique" sorts before "Deuxième GPU" and takes the best listing.
  ASSERT_EQ(result.opportunities.size(), 2u);
  EXPECT_EQ(result.opportunities[0].role, SlotRole::Gpu);
  EXPECT_EQ(result.opportunities[0].alternative, best);
  EXPECT_EQ(result.opportunities[1].role, SlotRole::Gpu2);
  EXPECT_EQ(result.opportunities[1].alternative, next);

  // A dearer Gpu2 choice saves more with the best listing, and takes it.
  gpu2.price_cents = 120'000;
  slot(p, SlotRole::Gpu2).choice = Choice::chosen_offer(gpu2);
  result = compute(p);
  ASSERT_EQ(result.opportunities.size(), 2u);
  EXPECT_EQ(result.opportunities[0].role, SlotRole::Gpu2);
  EXPECT_EQ(result.opportunities[0].saving_cents, 61'000);
  EXPECT_EQ(result.opportunities[1].role, SlotRole::Gpu);
  EXPECT_EQ(result.opportunities[1].alternative, next);

  // The Gpu2 slot holding the best listing keeps it from the Gpu slot.
  slot(p, SlotRole::Gpu2).choice = Choice::chosen_offer(best);
  result = compute(p);
  ASSERT_EQ(result.opportunities.size(), 1u);
  EXPECT_EQ(result.opportunities[0].role, SlotRole::Gpu);
  EXPECT_EQ(result.opportunities[0].alternative, next);
}

// Two listings of one address (one read on the page, one typed in) seen at the same instant
// with different prices: set aside until one of them is observed again, later.
TEST_F(OpportunitiesTest, SameAddressSameInstantIsSetAside) {
  const Offer read = offer("rtx-3090", 5, 60'000, 0);
  Offer typed = read;
  typed.source = "saisie";
  typed.origin = OfferOrigin::ManualUser;
  typed.price_cents = 61'000;
  store_offers({read, typed});
  const Project p = tower_with_gpu(chosen_gpu());
  EXPECT_TRUE(compute(p).opportunities.empty());

  typed.observed_at = fixtures::stamp(10);
  store_offers({typed});
  const BasketOpportunities result = compute(p);
  ASSERT_EQ(result.opportunities.size(), 1u);
  EXPECT_EQ(result.opportunities[0].alternative, typed);
}

TEST_F(OpportunitiesTest, Failures) {
  store_offers({offer("rtx-3090", 2, 50'000, 0)});
  Project invalid = tower_with_gpu(chosen_gpu());
  invalid.name = " ";
  auto result = compute_basket_opportunities(store(), invalid, clock_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), validate_project(invalid).error());

  // An unreadable time among the basket product's listings fails the call; one of another
  // product does not matter.
  store_offers({offer("psu-850", 1, 10'000, 0)});
  ASSERT_TRUE(store().execute("UPDATE offers SET observed_at='hier' WHERE product_id='psu-850'"));
  EXPECT_TRUE(compute_basket_opportunities(store(), tower_with_gpu(chosen_gpu()), clock_));
  ASSERT_TRUE(store().execute("UPDATE offers SET observed_at='hier' WHERE product_id='rtx-3090'"));
  result = compute_basket_opportunities(store(), tower_with_gpu(chosen_gpu()), clock_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Message);
}

// The reading of the basket's products alone gives what reading every listing of every
// product and each flag on its own gives, whatever the order of the rows.
TEST_F(OpportunitiesTest, SameResultAsReadingEveryListing) {
  std::mt19937 random(7);
  const std::string products[] = {"rtx-3090", "rtx-4090", "ram-64-ddr5", "psu-850", "case-atx"};
  const std::string shops[] = {"LDLC", "eBay", "Boutique"};
  std::vector<Offer> offers;
  for (int i = 0; i < 600; ++i) {
    Offer o = offer(products[random() % 5], static_cast<int>(random() % 12),
                    40'000 + static_cast<std::int64_t>(random() % 80'000),
                    random() % 5 == 0 ? std::nullopt : std::optional<std::int64_t>(random() % 2'000),
                    random() % 3 == 0 ? OfferCondition::Used : OfferCondition::New, shops[random() % 3]);
    // Few instants, so that listings of one address often share their newest one.
    o.observed_at = fixtures::stamp(-static_cast<std::int64_t>(random() % 4) * 3600);
    if (random() % 7 == 0) o.reference = random() % 2 ? "ref-a" : "REF-A ";
    offers.push_back(std::move(o));
  }
  // The same addresses typed in by hand as well.
  for (int i = 0; i < 60; ++i) {
    Offer o = offers[random() % offers.size()];
    o.source = "saisie";
    o.origin = OfferOrigin::ManualAgent;
    offers.push_back(std::move(o));
  }
  store_offers(offers);
  for (int i = 0; i < 40; ++i) archive(offers[random() % offers.size()]);

  Project p = fixtures::tower(true);
  Offer gpu = offer("rtx-3090", 3, 110'000, 500);
  gpu.reference = "Ref-A";
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(gpu);
  slot(p, SlotRole::Gpu2).choice = Choice::chosen_offer(offer("rtx-4090", 3, 200'000, 0));
  slot(p, SlotRole::Ram).choice = Choice::chosen_offer(offer("ram-64-ddr5", 4, 150'000, 0, OfferCondition::Used));
  slot(p, SlotRole::Psu).choice = Choice::chosen_offer(offer("psu-850", 5, 130'000, 0));

  auto every = store().latest_listings(std::nullopt, true);
  ASSERT_TRUE(every);
  std::vector<ListingObservation> rows = *every;
  const BasketOpportunities computed = compute(p);
  ASSERT_GE(computed.opportunities.size(), 3u);
  for (int round = 0; round < 5; ++round) {
    auto reference = basket_opportunities_from(p, rows, clock_.now());
    ASSERT_TRUE(reference);
    EXPECT_EQ(*reference, computed);
    std::shuffle(rows.begin(), rows.end(), random);
  }
}

}  // namespace
}  // namespace bw
