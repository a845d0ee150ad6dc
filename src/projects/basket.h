// Candidate baskets of the basket search as its ranking sees them: the four measures of a
// basket, the seller key that counts sellers, the two orders (one per objective) and the cut
// of a ranked list to the beam width that always keeps the reserve basket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "records/offer.h"
#include "records/project.h"

namespace bw {

// How baskets are ranked. The variant name is its JSON name.
enum class BasketObjective { LowestKnownCost, FewerSellers };
inline constexpr std::string_view BASKET_OBJECTIVE_NAMES[] = {"LowestKnownCost", "FewerSellers"};

// The most baskets carried from one slot to the next.
inline constexpr std::size_t kBeamWidth = 128;

// What the orders compare, computed once when a basket is made.
struct BasketMeasures {
  std::uint64_t missing_slots = 0;            // slots still Missing
  std::uint64_t unknown_shipping_offers = 0;  // chosen offers without a shipping cost
  std::int64_t known_cost_cents = 0;          // prices plus known shipping of the chosen offers
  std::uint64_t sellers = 0;                  // distinct seller keys

  friend bool operator==(const BasketMeasures&, const BasketMeasures&) = default;
};

// True when `a` ranks before `b` under the objective: fewer missing slots, fewer unknown
// shipping costs, then known cost and sellers (LowestKnownCost) or sellers and known cost
// (FewerSellers). Inline: the search sorts thousands of baskets with it per slot.
inline bool ranks_before(const BasketMeasures& a, const BasketMeasures& b, BasketObjective objective) {
  if (a.missing_slots != b.missing_slots) return a.missing_slots < b.missing_slots;
  if (a.unknown_shipping_offers != b.unknown_shipping_offers) {
    return a.unknown_shipping_offers < b.unknown_shipping_offers;
  }
  if (objective == BasketObjective::FewerSellers && a.sellers != b.sellers) return a.sellers < b.sellers;
  if (a.known_cost_cents != b.known_cost_cents) return a.known_cost_cents < b.known_cost_cents;
  return objective == BasketObjective::LowestKnownCost && a.sellers < b.sellers;
}
// True when `a` is a better reserve than `b`: fewer missing slots, lower known cost, fewer
// unknown shipping costs; sellers play no part.
inline bool reserve_before(const BasketMeasures& a, const BasketMeasures& b) {
  if (a.missing_slots != b.missing_slots) return a.missing_slots < b.missing_slots;
  if (a.known_cost_cents != b.known_cost_cents) return a.known_cost_cents < b.known_cost_cents;
  return a.unknown_shipping_offers < b.unknown_shipping_offers;
}

// Cuts a ranked list to the beam width: the reserve basket (the first best by reserve_before)
// takes the last kept place if it stood beyond it. `measures_of(basket)` gives a basket's
// measures. True when the list was cut.
template <class B, class MeasuresOf>
bool cut_to_beam(std::vector<B>& ranked, MeasuresOf measures_of) {
  if (ranked.size() <= kBeamWidth) return false;
  std::size_t reserve = 0;
  for (std::size_t i = 1; i < ranked.size(); ++i) {
    if (reserve_before(measures_of(ranked[i]), measures_of(ranked[reserve]))) reserve = i;
  }
  if (reserve >= kBeamWidth) std::swap(ranked[kBeamWidth - 1], ranked[reserve]);
  ranked.erase(ranked.begin() + static_cast<std::ptrdiff_t>(kBeamWidth), ranked.end());
  return true;
}

// The seller an offer counts as: its shop trimmed and lower-cased, or its own offer key for
// marketplace and typed-in offers (each listing a seller of its own).
std::string seller_key(const Offer& offer);
// The same, given the offer's key already computed.
std::string seller_key(const Offer& offer, std::string_view offer_key);

// One candidate basket: a project with the choices made so far, and its measures.
struct Basket {
  Project project;
  std::unordered_set<std::string> seller_keys;
  std::int64_t known_cost_cents = 0;
  std::uint64_t unknown_shipping_offers = 0;
  std::uint64_t missing_slots = 0;

  BasketMeasures measures() const {
    return {missing_slots, unknown_shipping_offers, known_cost_cents, seller_keys.size()};
  }
};

// The basket holding the project, its measures counted over every slot.
Basket basket_metrics(Project project);

// Stable sorts in the LowestKnownCost and FewerSellers orders.
void sort_baskets_by_cost(std::vector<Basket>& baskets);
void sort_baskets_by_sellers(std::vector<Basket>& baskets);
void sort_baskets(std::vector<Basket>& baskets, BasketObjective objective);

}  // namespace bw
