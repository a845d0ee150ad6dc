/*
 * Counts a project's slots into the measures that rank baskets, and reorders basket lists by them.
 * The distinct seller_key results gathered by basket_metrics give the seller count, and
 * sort_baskets compares through ranks_before.
 */
#include "projects/basket.h"

#include <algorithm>

#include "platform/text.h"
#include "records/offer_key.h"

namespace bw {

std::string seller_key(const Offer& offer) { return seller_key(offer, make_offer_key(offer)); }

std::string seller_key(const Offer& offer, std::string_view offer_key) {
  std::string key = text::to_lower(text::trim(offer.shop));
  // "ebay" matches anywhere in the name, the other two only as the whole name; all are compared
  // after lower-casing.
  if (text::contains(key, "ebay") || key == "annonce saisie" || key == "vendeur non renseigné") {
    return std::string(offer_key);
  }
  return key;
}

Basket basket_metrics(Project project) {
  Basket b;
  for (const ProjectSlot& slot : project.slots) {
    if (slot.choice.is_missing()) {
      // A choice that is neither missing nor an offer adds to no measure.
      ++b.missing_slots;
    } else if (const Offer* offer = slot.choice.offer()) {
      if (!offer->shipping_cents) ++b.unknown_shipping_offers;
      // Without a price, known shipping is left out too; 10000 with unknown shipping adds 10000.
      if (offer->price_cents) b.known_cost_cents += *offer->price_cents + offer->shipping_cents.value_or(0);
      b.seller_keys.insert(seller_key(*offer));
    }
  }
  // Moved last, since the loop reads its slots.
  b.project = std::move(project);
  return b;
}

void sort_baskets(std::vector<Basket>& baskets, BasketObjective objective) {
  if (baskets.size() < 2) return;
  std::vector<BasketMeasures> measures;
  measures.reserve(baskets.size());
  for (const Basket& b : baskets) measures.push_back(b.measures());
  std::vector<std::size_t> order(baskets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions, so baskets stay matched to their measures until the order is final.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return ranks_before(measures[a], measures[b], objective);
  });
  std::vector<Basket> sorted;
  sorted.reserve(baskets.size());
  // Each position occurs once, so no basket is moved from twice; order {2, 0, 1} puts the third
  // first.
  for (std::size_t i : order) sorted.push_back(std::move(baskets[i]));
  baskets = std::move(sorted);
}

void sort_baskets_by_cost(std::vector<Basket>& baskets) { sort_baskets(baskets, BasketObjective::LowestKnownCost); }

void sort_baskets_by_sellers(std::vector<Basket>& baskets) { sort_baskets(baskets, BasketObjective::FewerSellers); }

}  // namespace bw
