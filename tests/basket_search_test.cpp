/*
 * Checks the basket search against a second, plainer implementation of the same procedure and
 * against cases worked out by hand. `reference_search` copies a whole project per basket;
 * `expect_same` compares its outcome with that of `search_baskets`, over random projects from
 * `RandomStore` and inside the `search` helper. A change to the search rules therefore has to be
 * made in both implementations. Later tests go through a store, where `basket_search` and
 * `magic_wand_proposal` read their offers under a manual clock, and others cover reading an
 * objective and pinning an offer.
 */
#include "projects/basket_search.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <random>

#include "platform/json.h"
#include "projects/fit.h"
#include "projects/magic_wand.h"
#include "records/catalog.h"
#include "records/hardware.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::at;
using fixtures::slot;

// The searches and placements here share this instant, so the age of an offer does not depend on
// the day the tests run.
const timeutil::Instant kNow = at(3600);

// --- The procedure as written, one project copy per basket --------------------------------------

std::int64_t price_with_known_shipping(const Offer& o) { return *o.price_cents + o.shipping_cents.value_or(0); }

// The first Offer or identified Owned product of the first slot of the role.
std::optional<std::string> named(const Project& p, SlotRole role) {
  // The first slot of the role settles the answer: if it is empty, or holds an owned part without
  // a product id, the result is none and a later slot of the same role is not consulted.
  for (const ProjectSlot& s : p.slots) {
    if (s.role != role) continue;
    if (const Offer* o = s.choice.offer()) return o->product_id;
    if (const OwnedPart* owned = s.choice.owned()) return owned->product_id;
    return std::nullopt;
  }
  return std::nullopt;
}

// Applies two rules in turn: a combined one for projects with a second graphics slot, then the
// single-card check on the first card. Passing the first rule does not skip the second.
bool power_refuses(const Project& p) {
  const auto gpu = named(p, SlotRole::Gpu);
  const auto psu = named(p, SlotRole::Psu);
  // Asks whether the slot exists, not whether it is filled; an empty one leaves `p2` unset below
  // and so disables the combined rule.
  const bool has_gpu2 =
      std::any_of(p.slots.begin(), p.slots.end(), [](const ProjectSlot& s) { return s.role == SlotRole::Gpu2; });
  if (has_gpu2) {
    const auto gpu2 = named(p, SlotRole::Gpu2);
    const auto p1 = gpu ? gpu_board_power(*gpu) : std::nullopt;
    const auto p2 = gpu2 ? gpu_board_power(*gpu2) : std::nullopt;
    // Stays unset for a supply other than these three, in which case the combined rule has nothing
    // to compare and refuses nothing.
    std::optional<int> rating;
    if (psu == "psu-850") rating = 850;
    if (psu == "psu-1000") rating = 1000;
    if (psu == "psu-1600") rating = 1600;
    if (p1 && p2 && rating) {
      // This is 1.25 times the cards' total plus 312.5, rounded up to a whole watt. Two 350 W
      // cards give (87500 + 31250) / 100 = 1187.5, so 1188. A rating equal to the need passes.
      const double need = std::ceil((125.0 * (*p1 + *p2) + 31250.0) / 100.0);
      if (*rating < need) return true;
    }
  }
  // Anything other than Compatible refuses, Conditional included. While the card or the supply is
  // still unknown there is no pair to check, so the project passes.
  return gpu && psu && legacy_power_check(*gpu, *psu).verdict != FitVerdict::Compatible;
}

// Expects candidates in listing order. It first reserves the cheapest offer of each condition,
// then the cheapest one with unknown shipping, and fills the remaining places from the front. The
// reserves keep kinds of offers in reach that would otherwise all fall behind the 24th place.
std::vector<Offer> cut_to_24(const std::vector<Offer>& candidates) {
  std::vector<Offer> kept;
  const auto add = [&](const Offer& o) {
    // Both tests are needed: the limit stops the final fill, and the key comparison stops a
    // reserved offer from being added again when the fill reaches it.
    if (kept.size() >= 24) return;
    for (const Offer& k : kept) {
      if (make_offer_key(k) == make_offer_key(o)) return;
    }
    kept.push_back(o);
  };
  for (OfferCondition c : {OfferCondition::New, OfferCondition::Used, OfferCondition::Refurbished,
                           OfferCondition::Unknown}) {
    const Offer* best = nullptr;
    for (const Offer& o : candidates) {
      // The strict comparison keeps the earliest of equally priced offers, so the choice follows
      // listing order. An unknown shipping cost counts as 0 here.
      if (o.condition == c && (!best || price_with_known_shipping(o) < price_with_known_shipping(*best))) best = &o;
    }
    if (best) add(*best);
  }
  const Offer* unshipped = nullptr;
  for (const Offer& o : candidates) {
    // Compares bare prices, since none of these offers has a shipping cost to add.
    if (!o.shipping_cents && (!unshipped || *o.price_cents < *unshipped->price_cents)) unshipped = &o;
  }
  if (unshipped) add(*unshipped);
  for (const Offer& o : candidates) add(o);
  // The reserves were added first, so listing order has to be restored: it decides the order in
  // which candidates are tried and thus how ties fall.
  sort_by_listing_order(kept);
  return kept;
}

// A beam search, slot by slot in project order. Each basket of the beam is extended with each
// candidate for the slot, refused extensions are dropped, and the rest are sorted and cut to form
// the next beam. The first basket of the last beam is the answer.
BeamOutcome reference_search(const Project& project, const std::vector<Offer>& offers, BasketObjective objective) {
  // Whether a slot is kept is read from the original project, while the baskets grow from the
  // working copy, in which an unlocked offer has already been removed.
  const Project working = search_working_copy(project);
  const std::size_t n = project.slots.size();
  // Holds the least price each slot can add. Kept slots stay at 0 because their cost is already in
  // the basket's known cost; a free slot that no offer fits ends up without a value.
  std::vector<std::optional<std::int64_t>> bound(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (slot_is_kept(project.slots[i])) continue;
    bound[i].reset();
    for (const Offer& o : offers) {
      // The fit test has to come first: `price_with_known_shipping` reads the price without
      // checking that there is one.
      if (offer_fits_slot(project, working, project.slots[i], o, kNow) &&
          (!bound[i] || price_with_known_shipping(o) < *bound[i])) {
        bound[i] = price_with_known_shipping(o);
      }
    }
  }
  std::vector<std::optional<std::int64_t>> after(n);
  // Adds up the bounds of the slots after `i`; a single unknown bound makes the whole sum unknown.
  // With bounds 100, unknown and 30, the sums are unknown, 30 and 0.
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<std::int64_t> sum = 0;
    for (std::size_t j = i + 1; j < n && sum; ++j) sum = bound[j] ? std::optional(*sum + *bound[j]) : std::nullopt;
    after[i] = sum;
  }

  BeamOutcome out;
  std::vector<Basket> beam{basket_metrics(working)};
  for (std::size_t i = 0; i < n; ++i) {
    if (slot_is_kept(project.slots[i])) continue;
    std::vector<Offer> candidates;
    for (const Offer& o : offers) {
      if (offer_fits_slot(project, working, project.slots[i], o, kNow)) candidates.push_back(o);
    }
    // With no candidate the slot stays empty and the beam goes on unchanged.
    if (candidates.empty()) continue;
    // Must precede the cut, which reads "first" as first in listing order.
    sort_by_listing_order(candidates);
    if (candidates.size() > 24) {
      candidates = cut_to_24(candidates);
      out.limited_search = true;
    }
    std::vector<Basket> next;
    // Baskets outside, candidates inside: this order decides which of two equally ranked baskets
    // comes first, because the sort leaves ties in place. Swapping the loops could give a
    // different answer of equal rank.
    for (const Basket& b : beam) {
      for (const Offer& c : candidates) {
        // Counted before the tests below, so refused combinations are part of the total that is
        // compared.
        ++out.combinations_examined;
        bool same_listing = false;
        // Looks at the slots kept from the project as well as those filled by the search.
        // Comparing canonical addresses catches one listing stored under two products or with a
        // tracking parameter.
        for (const ProjectSlot& s : b.project.slots) {
          const Offer* o = s.choice.offer();
          same_listing |= o && canonical_offer_url(o->url) == canonical_offer_url(c.url);
        }
        // The fit is judged against the basket as it stands before the candidate is placed; the
        // power rule below needs the candidate in its slot.
        if (same_listing || !product_fits_project(b.project, c.product_id)) continue;
        Project p = b.project;
        p.slots[i].choice = Choice::chosen_offer(c);
        if (power_refuses(p)) continue;
        Basket made = basket_metrics(std::move(p));
        // Drops a basket that is over budget already, or that would be after adding the least
        // price of each later slot. With an unknown sum for the later slots, the known cost is
        // tested alone. Spending exactly the budget is allowed.
        if (project.budget_cents && (made.known_cost_cents > *project.budget_cents ||
                                     (after[i] && made.known_cost_cents + *after[i] > *project.budget_cents))) {
          continue;
        }
        next.push_back(std::move(made));
      }
    }
    // If every extension is refused, the old beam survives and the slot stays empty. If even one
    // is accepted, the baskets without this slot are all replaced.
    if (next.empty()) continue;
    sort_baskets(next, objective);
    if (cut_to_beam(next, [](const Basket& b) { return b.measures(); })) out.limited_search = true;
    beam = std::move(next);
  }
  // The beam starts with one basket and is replaced only by a non-empty list, so there is a front
  // even when nothing could be bought.
  out.project = beam.front().project;
  return out;
}

// The counter and the flag are compared too, so an implementation that finds the same project by
// examining other combinations still fails.
void expect_same(const BeamOutcome& got, const BeamOutcome& want) {
  EXPECT_EQ(got.combinations_examined, want.combinations_examined);
  EXPECT_EQ(got.limited_search, want.limited_search);
  EXPECT_TRUE(projects_equal(got.project, want.project))
      << "got:  " << project_to_json_text(got.project) << "\nwant: " << project_to_json_text(want.project);
}

// --- Random small stores ------------------------------------------------------------------------

class RandomStore {
 public:
  // A seed repeats the same store with a given standard library; the results of
  // std::uniform_int_distribution are not fixed by the standard, so another library may draw
  // different values.
  explicit RandomStore(std::uint32_t seed) : rng_(seed) {}

  // Returns 0 to n - 1. `n` must be at least 1, because the distribution needs a range that is not
  // reversed; `one_of` therefore needs a non-empty list.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  template <class T>
  const T& one_of(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))];
  }

  // Any offer; or, with `gpu`, a graphics card, so that one slot has more offers than it tries.
  Offer offer(bool gpu = false) {
    static const std::vector<std::string> gpus = {"rtx-3060-12", "rtx-3090", "rtx-4090"};
    static const std::vector<std::string> products = {
        "rtx-3060-12", "rtx-3090", "rtx-5090", "rtx-4090",      "ryzen-7600", "cpu",     "msi-b850-gaming",
        "mb-b850",     "ram-32-ddr5", "ram-64-ddr5", "ssd-nvme-1tb", "psu-850", "psu-1000", "psu-1600",
        "case-atx",    "cooling-am5", "mac-mini-m4"};
    // Mixes spellings that fold to one seller with names that count as one seller per listing, so
    // both kinds of seller key affect the ranking.
    static const std::vector<std::string> shops = {"LDLC",           "ldlc ",          "eBay",
                                                   "Boutique Alpha", "boutique alpha", "Annonce saisie",
                                                   "Vendeur non renseigné"};
    // New appears twice, so it is drawn two times in five.
    static const std::vector<OfferCondition> conditions = {OfferCondition::New, OfferCondition::New,
                                                           OfferCondition::Used, OfferCondition::Refurbished,
                                                           OfferCondition::Unknown};
    const std::string& product = gpu ? one_of(gpus) : one_of(products);
    // Twelve prices from 1000 to 3750 in steps of 250: so few values make equal costs frequent,
    // which puts the order of ties to the test.
    std::optional<std::int64_t> price = 1000 + 250 * pick(12);
    if (chance(3)) price.reset();
    std::optional<std::int64_t> shipping;
    if (!chance(25)) shipping = 250 * pick(3);
    Offer o = fixtures::offer(product, 0, price, shipping, one_of(conditions), one_of(shops));
    // Few listing numbers, and URLs that do not name the product: the same listing may be
    // stored under two products, or with a tracking parameter.
    const std::string path = "/annonce/" + std::to_string(pick(40));
    o.url = (o.source == "ebay" ? "https://www.ebay.fr/itm/" + std::to_string(pick(40)) : "https://www.ldlc.com" + path) +
            (chance(20) ? "?utm_source=x" : "");
    // Dated 80 hours before the fixtures' time origin, past the 72-hour limit that the refusal
    // text in `PlaceOfferTest` names.
    if (chance(5)) o.observed_at = fixtures::stamp(-80 * 3600);
    if (chance(3)) o.measured = false;
    return o;
  }

  std::vector<Offer> offers() {
    // About six stores in a hundred hold 60 to 119 offers, and every second one is a graphics
    // card. That makes at least 30 cards, enough to go past 24 candidates if the project's filters
    // admit them; the other stores hold at most 39 offers in total.
    const bool large = chance(6);
    const int count = large ? 60 + pick(60) : pick(40);
    std::vector<Offer> list;
    for (int i = 0; i < count; ++i) list.push_back(offer(large && i % 2 == 0));
    return list;
  }

  Project project(const std::vector<Offer>& offers) {
    Project p = fixtures::tower(chance(40));
    static const std::vector<SlotPolicy> policies = {SlotPolicy::Any, SlotPolicy::Any, SlotPolicy::Any,
                                                     SlotPolicy::NewOnly, SlotPolicy::UsedOrRefurbished};
    for (ProjectSlot& s : p.slots) {
      s.policy = one_of(policies);
      // Limits the slot to one catalog family of a matching category. `one_of` relies on the
      // catalog having at least one such family for the role.
      if (chance(10)) {
        std::vector<const CatalogEntry*> families;
        for (const CatalogEntry& e : catalog_entries()) {
          if (category_fills_role(e.category, s.role)) families.push_back(&e);
        }
        s.product_ids = {std::string(one_of(families)->id)};
      }
      // Below 10 the slot is owned, from 10 to 24 it holds a stored offer, from 25 to 27 it is
      // locked and empty, and otherwise it stays free. With no offers, 10 to 24 fall through to
      // the locked case as well.
      const int kind = pick(100);
      if (kind < 10) {
        s.choice = Choice::owned_part("pièce", chance(50) ? std::optional<std::string>() : std::nullopt);
        // Each match that passes the draw overwrites the one before, so the last one stays.
        // Without a match the part remains unidentified, which leaves the power rules without a
        // product to check.
        for (const Offer& o : offers) {
          const CatalogEntry* e = find_catalog_product(o.product_id);
          if (e && category_fills_role(e->category, s.role) && chance(70)) s.choice.owned()->product_id = o.product_id;
        }
      } else if (kind < 25 && !offers.empty()) {
        // The offer may be for a product that does not suit the role; the caller's
        // `validate_project` decides whether such a project is used. An unlocked choice gives its
        // slot back to the search.
        s.choice = Choice::chosen_offer(one_of(offers));
        s.locked = chance(60);
      } else if (kind < 28) {
        s.locked = true;  // a locked empty slot stays empty
      }
    }
    if (chance(20)) p.require_known_shipping = true;
    if (chance(20)) p.needs.min_vram_gb = chance(50) ? 16 : 24;
    if (chance(20)) p.needs.min_ram_gb = 64;
    // Budgets run from 2000 to 21500 cents, against prices of 1000 to 3750, so some bind and
    // others do not.
    if (chance(40)) p.budget_cents = 2000 + 500 * pick(40);
    return p;
  }

 private:
  // All draws advance this one state, so adding, removing or moving a draw changes what a seed
  // produces from that point on.
  std::mt19937 rng_;
};

TEST(BasketSearchDifferentialTest, MatchesTheProcedureOnRandomStores) {
  int compared = 0;
  // Only projects that pass validation count towards the 300. The loop has no other limit, so a
  // generator that stopped making valid projects would keep it running.
  for (std::uint32_t seed = 1; compared < 300; ++seed) {
    RandomStore random(seed);
    const std::vector<Offer> offers = random.offers();
    Project project = random.project(offers);
    if (!validate_project(project)) continue;
    ++compared;
    for (BasketObjective objective : {BasketObjective::LowestKnownCost, BasketObjective::FewerSellers}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " objective " << static_cast<int>(objective));
      const BeamOutcome want = reference_search(project, offers, objective);
      expect_same(search_baskets(project, offers, objective, kNow), want);
      // Stops at the first difference, so the output shows a single seed and objective to
      // reproduce.
      if (::testing::Test::HasFailure()) return;
      // Budgets at the pruning boundary: the cost of the unbudgeted answer, and one cent less.
      if (project.budget_cents || objective != BasketObjective::LowestKnownCost) continue;
      // With a budget equal to this cost the same total is still allowed, which catches a
      // comparison that refuses equality. One cent less rules that total out and forces another
      // answer.
      const std::int64_t cost = basket_metrics(want.project).known_cost_cents;
      for (std::int64_t budget : {cost, cost - 1}) {
        // The cost can be 0, when nothing was bought, and then neither budget is tried.
        if (budget < 1) continue;
        Project budgeted = project;
        budgeted.budget_cents = budget;
        if (!validate_project(budgeted)) continue;
        SCOPED_TRACE(::testing::Message() << "budget " << budget);
        expect_same(search_baskets(budgeted, offers, objective, kNow), reference_search(budgeted, offers, objective));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// --- Cases from the rules -----------------------------------------------------------------------

// A tower whose every slot is owned (with its reference) but the roles given, left free.
Project tower_with_free(std::initializer_list<SlotRole> free, bool with_gpu2 = false) {
  // Each part carries a product id so that the fit and power rules have something to check. A test
  // that needs another supply or card overwrites that slot afterwards.
  static const std::pair<SlotRole, const char*> owned[] = {
      {SlotRole::Gpu, "rtx-3090"},  {SlotRole::Gpu2, "rtx-3060-12"}, {SlotRole::Cpu, "ryzen-7600"},
      {SlotRole::Motherboard, "msi-b850-gaming"}, {SlotRole::Ram, "ram-64-ddr5"}, {SlotRole::Storage, "ssd-nvme-2tb"},
      {SlotRole::Psu, "psu-1600"},  {SlotRole::Case, "case-atx"},  {SlotRole::Cooling, "cooling-am5"}};
  Project p = fixtures::tower(with_gpu2);
  for (const auto& [role, id] : owned) {
    // A tower built without the second graphics slot has no place for the Gpu2 entry, so roles the
    // project lacks are passed over.
    if (first_slot_of_role(p, role) == nullptr) continue;
    if (std::find(free.begin(), free.end(), role) == free.end()) slot(p, role).choice = Choice::owned_part("pièce", id);
  }
  return p;
}

// Runs the search and also compares it with the reference, so every case that uses this helper
// checks both implementations. The project must be valid, or the test fails here.
BeamOutcome search(const Project& p, const std::vector<Offer>& offers,
                   BasketObjective objective = BasketObjective::LowestKnownCost) {
  EXPECT_TRUE(validate_project(p));
  BeamOutcome got = search_baskets(p, offers, objective, kNow);
  expect_same(got, reference_search(p, offers, objective));
  return got;
}

// Null when the slot is empty or holds an owned part. The role must exist in the project, since
// the slot pointer is used unchecked.
const Offer* chosen(const Project& p, SlotRole role) { return first_slot_of_role(p, role)->choice.offer(); }

TEST(BasketSearchTest, TwentyFourCandidatesAreAllTried) {
  // With 24 offers nothing is cut and the flag stays false; with 25 one is left out and the flag
  // is set. Both examine 24 combinations, one starting basket times 24 candidates.
  for (int count : {24, 25}) {
    SCOPED_TRACE(count);
    std::vector<Offer> offers;
    for (int i = 0; i < count; ++i) offers.push_back(fixtures::offer("rtx-3090", i, 50000 + i, 0));
    const BeamOutcome got = search(tower_with_free({SlotRole::Gpu}), offers);
    EXPECT_EQ(got.limited_search, count > 24);
    EXPECT_EQ(got.combinations_examined, 24u);
    EXPECT_EQ(chosen(got.project, SlotRole::Gpu)->price_cents, 50000);
  }
}

// The cheapest new card takes the first reserved place and the used card the second, which leaves
// 22 places for the next new cards. Filling from the front alone would keep 24 new cards, all
// refused by the power check, and the slot would stay empty.
TEST(BasketSearchTest, CheapestUsedOfferSurvivesTheCutFromThirtiethPlace) {
  // Twenty-nine new cards that the kept 850 W supply cannot feed, ranked before one used card
  // that it can: only the reserve of the cheapest used offer keeps that card in reach.
  Project p = tower_with_free({SlotRole::Gpu});
  slot(p, SlotRole::Psu).choice = Choice::owned_part("alim", "psu-850");
  std::vector<Offer> offers;
  for (int i = 0; i < 29; ++i) offers.push_back(fixtures::offer("rtx-5090", i, 1000 + i, 0));
  offers.push_back(fixtures::offer("rtx-3090", 99, 2000, 0, OfferCondition::Used));
  const BeamOutcome got = search(p, offers);
  ASSERT_TRUE(chosen(got.project, SlotRole::Gpu));
  EXPECT_EQ(chosen(got.project, SlotRole::Gpu)->product_id, "rtx-3090");
  EXPECT_TRUE(got.limited_search);
}

TEST(BasketSearchTest, TwoGpuPowerRule) {
  const std::vector<Offer> cards = {fixtures::offer("rtx-3090", 1, 50000, 0), fixtures::offer("rtx-3090", 2, 51000, 0)};
  struct Case {
    const char* supply;
    bool second_card;
  };
  // The pair needs 1188 W, above 1000 and below 1600. With the smaller supply the second slot
  // stays empty while the first keeps its card.
  for (const Case c : {Case{"psu-1000", false}, Case{"psu-1600", true}}) {
    SCOPED_TRACE(c.supply);
    Project p = tower_with_free({SlotRole::Gpu, SlotRole::Gpu2}, true);
    slot(p, SlotRole::Psu).choice = Choice::owned_part("alim", c.supply);
    const BeamOutcome got = search(p, cards);
    ASSERT_TRUE(chosen(got.project, SlotRole::Gpu));  // one 350 W card alone passes
    EXPECT_EQ(chosen(got.project, SlotRole::Gpu2) != nullptr, c.second_card);
  }
  // Two 575 W cards need exactly 1750 W: a 1600 W supply is refused.
  Project p = tower_with_free({SlotRole::Gpu, SlotRole::Gpu2}, true);
  const std::vector<Offer> big = {fixtures::offer("rtx-5090", 1, 200000, 0), fixtures::offer("rtx-5090", 2, 200000, 0)};
  EXPECT_FALSE(chosen(search(p, big).project, SlotRole::Gpu2));
}

TEST(BasketSearchTest, BudgetAtTheBoundary) {
  const std::vector<Offer> offers = {fixtures::offer("rtx-3090", 1, 100000, 500),
                                     fixtures::offer("psu-1600", 2, 30000, 0)};
  struct Case {
    std::int64_t budget;
    bool gpu, psu;
  };
  // The GPU comes first: with the supply's bound still to come, 1 305,00 € is the least total.
  const Case cases[] = {{130500, true, true}, {130499, false, true}, {100500, false, true}, {29999, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    Project p = tower_with_free({SlotRole::Gpu, SlotRole::Psu});
    p.budget_cents = c.budget;
    const BeamOutcome got = search(p, offers);
    EXPECT_EQ(chosen(got.project, SlotRole::Gpu) != nullptr, c.gpu);
    EXPECT_EQ(chosen(got.project, SlotRole::Psu) != nullptr, c.psu);
  }
  // A later slot that nothing fills leaves the bound unknown: only the known cost is tested.
  Project p = tower_with_free({SlotRole::Gpu, SlotRole::Case});
  // No offer fits the case, so the sum for the later slots is unknown, and the card's 100500
  // equals the budget and passes.
  p.budget_cents = 100500;
  EXPECT_TRUE(chosen(search(p, offers).project, SlotRole::Gpu));
}

TEST(BasketSearchTest, KeptListingsAndSellers) {
  // A listing locked in the first GPU slot is not taken again for the second, even under
  // another address form of the same listing.
  Project p = tower_with_free({SlotRole::Gpu2}, true);
  const Offer locked = fixtures::offer("rtx-3060-12", 1, 30000, 0);
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(locked);
  slot(p, SlotRole::Gpu).locked = true;
  // At 100 cents this copy would win easily if it were accepted, so the 31000 offer in the answer
  // shows that it was refused as the same listing.
  Offer same = locked;
  same.url += "?utm_source=comparateur";
  same.price_cents = 100;
  const BeamOutcome got = search(p, {same, fixtures::offer("rtx-3060-12", 2, 31000, 0)});
  EXPECT_EQ(chosen(got.project, SlotRole::Gpu2)->price_cents, 31000);

  // One shop for both parts against a cheaper mix of two shops.
  Project two = tower_with_free({SlotRole::Storage, SlotRole::Case});
  const std::vector<Offer> offers = {
      fixtures::offer("ssd-nvme-1tb", 1, 10000, 0, OfferCondition::New, "Boutique Alpha"),
      fixtures::offer("case-atx", 2, 10000, 0, OfferCondition::New, "Boutique Alpha"),
      fixtures::offer("ssd-nvme-1tb", 3, 9000, 0, OfferCondition::New, "Boutique Beta"),
  };
  EXPECT_EQ(chosen(search(two, offers).project, SlotRole::Storage)->shop, "Boutique Beta");
  EXPECT_EQ(chosen(search(two, offers, BasketObjective::FewerSellers).project, SlotRole::Storage)->shop,
            "Boutique Alpha");
}

// The power check reads the kept card and supply, not the part being added, so even a drive or a
// case is refused as long as that pair is not Compatible.
TEST(BasketSearchTest, KeptPartsFailingThePowerCheckBlockEveryExtension) {
  Project p = tower_with_free({SlotRole::Storage, SlotRole::Case});
  slot(p, SlotRole::Gpu).choice = Choice::owned_part("carte", "rtx-5090");
  slot(p, SlotRole::Psu).choice = Choice::owned_part("alim", "psu-850");  // Conditional
  const BeamOutcome got = search(p, {fixtures::offer("ssd-nvme-1tb", 1, 10000, 0), fixtures::offer("case-atx", 2, 5000, 0)});
  EXPECT_FALSE(chosen(got.project, SlotRole::Storage));
  EXPECT_FALSE(chosen(got.project, SlotRole::Case));
  // One refused combination for each of the two free slots.
  EXPECT_EQ(got.combinations_examined, 2u);
}

TEST(BasketSearchTest, WorstCaseExaminesTheBoundedNumberOfCombinations) {
  // Nine free slots, each with more than 24 admitted offers that every basket accepts.
  const std::pair<const char*, int> families[] = {{"rtx-3060-12", 60}, {"ryzen-7600", 30}, {"msi-b850-gaming", 30},
                                                  {"ram-64-ddr5", 30}, {"ssd-nvme-1tb", 30}, {"psu-1600", 30},
                                                  {"case-atx", 30},    {"cooling-am5", 30}};
  std::vector<Offer> offers;
  for (const auto& [id, count] : families) {
    // The multiplication comes before the remainder: for i = 30, 1110 % 1000 = 110 gives a price
    // of 10110. Shipping cycles through 0, 100 and 200, so it is known for every offer.
    for (int i = 0; i < count; ++i) offers.push_back(fixtures::offer(id, i, 10000 + 37 * i % 1000, i % 3 * 100));
  }
  const Project p = fixtures::tower(true);
  const BeamOutcome got = search_baskets(p, offers, BasketObjective::LowestKnownCost, kNow);
  // The first slot tries 24 offers on one basket, and the second tries 24 on each of the 24
  // baskets that result. From then on the beam is full at 128, so each of the seven remaining
  // slots adds 128 × 24 = 3072: 24 + 576 + 21504 = 22104.
  EXPECT_EQ(got.combinations_examined, 24u + 24u * 24u + 7u * 128u * 24u);
  EXPECT_EQ(got.combinations_examined, 22104u);
  EXPECT_TRUE(got.limited_search);
  for (const ProjectSlot& s : got.project.slots) EXPECT_TRUE(s.choice.offer()) << role_name(s.role);
}

// --- Through the store --------------------------------------------------------------------------

class BasketSearchStoreTest : public StoreFixture {
 protected:
  // A manual clock set to kNow keeps the fixtures' offers from ageing past the limit.
  timeutil::ManualClock clock_{kNow};
};

TEST_F(BasketSearchStoreTest, EmptyStoreLeavesTheFreeSlotsMissing) {
  Project p = fixtures::tower();
  // The search reads its offers from the store, so this one, absent there, cannot come back once
  // its slot is freed. That is why all eight roles are reported missing.
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(fixtures::offer("rtx-3090", 1, 50000, 0));  // unlocked
  auto got = basket_search(store(), p, BasketObjective::LowestKnownCost, clock_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->combinations_examined, 0u);
  EXPECT_FALSE(got->limited_search);
  EXPECT_TRUE(projects_equal(got->project, search_working_copy(p)));
  EXPECT_EQ(got->report.missing_roles.size(), 8u);
  EXPECT_EQ(got->explanation, kSearchExplanation);

  // A project that fails validation must come back as an error, not as an empty result.
  p.name = "";
  auto refused = basket_search(store(), p, BasketObjective::LowestKnownCost, clock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Nom de projet requis (200 caractères maximum)");
}

TEST_F(BasketSearchStoreTest, ArchivedListingsAreLeftOutAndTheAnswerIsEvaluated) {
  const Offer cheap = fixtures::offer("rtx-3090", 1, 40000, 0);
  const Offer dear = fixtures::offer("rtx-3090", 2, 60000, 0);
  ASSERT_TRUE(store().insert_offers(std::vector<Offer>{cheap, dear}));
  // Archiving goes by offer key. The cheaper card would win if it were still read, and the single
  // combination expected in the JSON below shows that it is not even tried.
  ASSERT_TRUE(store().set_listing_archived(make_offer_key(cheap), true));
  Project p = tower_with_free({SlotRole::Gpu});
  p.budget_cents = 500000;
  auto got = basket_search(store(), p, BasketObjective::LowestKnownCost, clock_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*chosen(got->project, SlotRole::Gpu), dear);
  EXPECT_EQ(got->report.budget_status, "dans_budget_chiffre");
  EXPECT_EQ(got->report.priced_total_cents, 60000);

  const nlohmann::json v = search_result_to_value(*got);
  // nlohmann::json keeps object keys sorted by default, so the text starts with
  // `combinations_examined` and then `explanation`.
  EXPECT_TRUE(json::dump(v).starts_with(R"({"combinations_examined":1,"explanation":"Prévisualisation)"));
  EXPECT_EQ(v["limited_search"], false);
  EXPECT_EQ(v["project"], project_to_value(got->project));
  EXPECT_EQ(v["report"], evaluation_to_value(got->report));
}

TEST(BasketObjectiveTest, ReadFromAValue) {
  EXPECT_EQ(*objective_from_value("LowestKnownCost"), BasketObjective::LowestKnownCost);
  EXPECT_EQ(*objective_from_value("FewerSellers"), BasketObjective::FewerSellers);
  // The doubled braces build an object with one key and a null value, a second accepted form
  // beside the plain string. Variant names are case-sensitive in the string form.
  EXPECT_EQ(*objective_from_value({{"FewerSellers", nullptr}}), BasketObjective::FewerSellers);
  auto lower = objective_from_value("fewersellers");
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().text(), "unknown variant `fewersellers`, expected `LowestKnownCost` or `FewerSellers`");
  auto number = objective_from_value(3);
  ASSERT_FALSE(number);
  EXPECT_TRUE(number.error().text().starts_with("invalid type: integer `3`")) << number.error().text();
}

// --- Pinning an offer ---------------------------------------------------------------------------

TEST(PlaceOfferTest, EveryRefusalLeavesTheSlotsAsTheyWere) {
  Offer stale = fixtures::offer("rtx-3090", 1, 50000, 0);
  stale.observed_at = fixtures::stamp(-100 * 3600);
  Offer outside = fixtures::offer("rtx-3090", 1, 50000, 0);
  // Only the id is replaced after construction; the rest of the offer stays as built for a known
  // family, so the id alone causes the refusal.
  outside.product_id = "rtx-9999";
  struct Case {
    const char* message;
    Offer offer;
    std::function<void(Project&)> setup;
  };
  const auto none = [](Project&) {};
  // Each row breaks one rule. In the row that erases the first slot, Gpu2 is still there, which
  // shows that the second graphics slot does not stand in for an absent first one.
  const Case cases[] = {
      {"Observation périmée ou date invalide (> 72 h)", stale, none},
      // An id outside the catalog fails the admissibility test first.
      {"Titre, variante ou URL non admissible", outside, none},
      {"Les machines complètes se consultent au marché ; le panier de cette version est une tour",
       fixtures::offer("mac-mini-m4", 1, 70000, 0), none},
      {"Rôle absent du projet", fixtures::offer("rtx-3090", 1, 50000, 0),
       [](Project& p) { p.slots.erase(p.slots.begin()); }},
      {"Carte graphique exige : Occasion uniquement. Changez explicitement la préférence avant de remplacer la "
       "pièce.",
       fixtures::offer("rtx-3090", 1, 50000, 0), [](Project& p) { slot(p, SlotRole::Gpu).policy = SlotPolicy::UsedOnly; }},
      {"Cette famille n'est pas autorisée pour ce rôle", fixtures::offer("rtx-3090", 1, 50000, 0),
       [](Project& p) { slot(p, SlotRole::Gpu).product_ids = {"rtx-4090"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Project p = fixtures::tower(true);
    // An owned card sits in the target slot so that a write made before the refusal would show up
    // in the comparison with `before`.
    slot(p, SlotRole::Gpu).choice = Choice::owned_part("ma carte", "rtx-3060-12");
    c.setup(p);
    // Taken after `setup`, which may change the slots itself.
    const std::vector<ProjectSlot> before = p.slots;
    auto refused = place_offer_in_project(p.slots, c.offer, kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::Message(c.message));
    EXPECT_EQ(p.slots, before);
  }
}

// The owned card is overwritten without being asked about, and the empty second graphics slot is
// not preferred over it. The lock is what makes a later search keep the pinned offer.
TEST(PlaceOfferTest, ReplacesTheFirstSlotOfTheRoleAndLocksIt) {
  Project p = fixtures::tower(true);
  slot(p, SlotRole::Gpu).choice = Choice::owned_part("ma carte", "rtx-3060-12");
  const Offer card = fixtures::offer("rtx-3090", 1, 50000, 0);
  ASSERT_TRUE(place_offer_in_project(p.slots, card, kNow));
  EXPECT_EQ(*slot(p, SlotRole::Gpu).choice.offer(), card);
  EXPECT_TRUE(slot(p, SlotRole::Gpu).locked);
  EXPECT_TRUE(slot(p, SlotRole::Gpu2).choice.is_missing());
  EXPECT_FALSE(slot(p, SlotRole::Gpu2).locked);
}

// --- Magic wand ---------------------------------------------------------------------------------

class MagicWandTest : public StoreFixture {
 protected:
  // With no `start` the proposal works from the project as it is; otherwise `start` is the product
  // id of the graphics card or other part to build around.
  Result<BasketSearchResult> wand(const Project& p, SlotPolicy mode, std::optional<std::string> start = std::nullopt) {
    return magic_wand_proposal(store(), p, mode, start, clock_);
  }
  timeutil::ManualClock clock_{kNow};
};

// Each of four free slots has exactly one matching offer, so a beam of one basket examines 4
// combinations. Two used and one refurbished offer make up the 3 in the text; the case has no
// offer and stays empty.
TEST_F(MagicWandTest, ProposalText) {
  ASSERT_TRUE(store().insert_offers(std::vector<Offer>{
      fixtures::offer("rtx-3090", 1, 50000, 0, OfferCondition::Used),
      fixtures::offer("ryzen-7600", 2, 20000, 0, OfferCondition::Used),
      fixtures::offer("ram-64-ddr5", 3, 15000, 0, OfferCondition::Refurbished),
      fixtures::offer("ssd-nvme-1tb", 4, 8000, 0, OfferCondition::New),
  }));
  const Project p = tower_with_free({SlotRole::Gpu, SlotRole::Cpu, SlotRole::Ram, SlotRole::Storage, SlotRole::Case});
  auto got = wand(p, SlotPolicy::Any, "rtx-3090");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->explanation,
            "Proposition pour GeForce RTX 3090 (Neuf / occasion / reconditionné) : pièces conservées et verrouillées "
            "inchangées. 3 occasion/recond., 1 neuf. 4 combinaison(s). Port chiffré prioritaire ; capacités mémoire, "
            "pas benchmark IA.");
  // The starting family is written into the slot's allowed products, so the returned project
  // carries the restriction as well as the chosen card.
  EXPECT_EQ(slot(got->project, SlotRole::Gpu).product_ids, std::vector<std::string>{"rtx-3090"});
  EXPECT_TRUE(slot(got->project, SlotRole::Case).choice.is_missing());

  auto used_only = wand(p, SlotPolicy::UsedOnly);
  ASSERT_TRUE(used_only);
  EXPECT_TRUE(used_only->explanation.starts_with("Proposition pour projet actuel (Occasion uniquement) : "));
  EXPECT_EQ(slot(used_only->project, SlotRole::Gpu).policy, SlotPolicy::Any);  // only the text changes

  // Unlike the used-only mode, this one changes the policy of the free slots. Only the drive is
  // sold new, so it is the single offer chosen.
  auto new_only = wand(p, SlotPolicy::NewOnly);
  ASSERT_TRUE(new_only);
  EXPECT_NE(new_only->explanation.find(" 0 occasion/recond., 1 neuf. "), std::string::npos);
  EXPECT_EQ(slot(new_only->project, SlotRole::Gpu).policy, SlotPolicy::NewOnly);
  EXPECT_EQ(slot(new_only->project, SlotRole::Psu).policy, SlotPolicy::Any);  // kept slots keep theirs
}

TEST_F(MagicWandTest, Refusals) {
  struct Case {
    const char* message;
    SlotPolicy mode;
    std::optional<std::string> start;
    std::function<void(Project&)> setup;
  };
  const auto none = [](Project&) {};
  // The first row conflicts because Case is the free slot. The last two refuse a starting card
  // that differs from what the Gpu slot keeps, once for an owned card and once for a locked empty
  // slot.
  const Case cases[] = {
      {"Occasion exigée sur une pièce : incompatible avec le filtre neuf uniquement.", SlotPolicy::NewOnly,
       std::nullopt, [](Project& p) { slot(p, SlotRole::Case).policy = SlotPolicy::RefurbishedOnly; }},
      {"Famille inconnue", SlotPolicy::Any, "rtx-9999", none},
      {"Ce parcours complète une tour, pas une machine intégrée.", SlotPolicy::Any, "dgx-spark", none},
      {"Carte graphique déjà conservé ou verrouillé : choisissez cette pièce comme départ ou modifiez-la dans Ma "
       "tour.",
       SlotPolicy::Any, "rtx-4090", none},
      {"Carte graphique déjà conservé ou verrouillé : choisissez cette pièce comme départ ou modifiez-la dans Ma "
       "tour.",
       SlotPolicy::Any, "rtx-4090", [](Project& p) { slot(p, SlotRole::Gpu) = ProjectSlot{SlotRole::Gpu, {}, {}, true, {}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Project p = tower_with_free({SlotRole::Case});
    c.setup(p);
    auto refused = wand(p, c.mode, c.start);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::Message(c.message));
  }
  // A used-only policy on a kept slot is not tested; the kept part of the start family is fine.
  Project p = tower_with_free({SlotRole::Case});
  // The supply is owned and so kept; the same kind of policy on the free Case slot is what the
  // first row above refuses.
  slot(p, SlotRole::Psu).policy = SlotPolicy::UsedOnly;
  EXPECT_TRUE(wand(p, SlotPolicy::NewOnly, "rtx-3090"));
}

}  // namespace
}  // namespace bw
