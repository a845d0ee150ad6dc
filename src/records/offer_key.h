// Listing identity: the canonical form of a listing address, the offer key that names one
// listing across its observations, and the one ranking of offers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/merchant_hosts.h"
#include "records/offer.h"

namespace bw {

// The listing address without fragment, tracking parameters, parameter order or (for eBay
// items) title words. A text that does not parse as an absolute URL comes back unchanged.
std::string canonical_offer_url(std::string_view url);
// The decoded (key, value) pairs of a query, tracking keys dropped, in query order.
std::vector<std::pair<std::string, std::string>> canonical_query_pairs(std::string_view query);
// The offer key: the compact JSON text of [product_id, source, canonical URL].
std::string make_offer_key(const Offer& offer);
// The same, given the canonical form of the offer's URL already computed.
std::string make_offer_key(const Offer& offer, std::string_view canonical_url);

// The ranking key of one offer, computed once before a sort.
struct ListingRank {
  bool delivered_unknown;  // false sorts first
  std::int64_t amount;
  int condition_rank;
  std::string offer_key;

  friend bool operator<(const ListingRank& a, const ListingRank& b);
};
ListingRank listing_rank(const Offer& offer);
// The same with the offer key left empty, for callers that fill it in only where the other
// fields tie (the key costs a URL parse).
ListingRank listing_rank_unkeyed(const Offer& offer);
// True when `a` comes before `b`: known delivered cost first, then amount, condition, key.
bool listing_order(const Offer& a, const Offer& b);
// Stable sort of offers by listing_order, each offer's key computed once.
void sort_by_listing_order(std::vector<Offer>& offers);

// Stable sort of offers by a key that `key_of(offer)` computes once per offer before the sort
// (keys that read the clock or cost much must not be recomputed by the comparator); keys are
// compared with `<`.
template <class KeyOf>
void stable_sort_offers_by(std::vector<Offer>& offers, KeyOf key_of) {
  using Key = decltype(key_of(offers.front()));
  std::vector<Key> keys;
  keys.reserve(offers.size());
  for (const Offer& offer : offers) keys.push_back(key_of(offer));
  std::vector<std::size_t> order(offers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Offer> sorted;
  sorted.reserve(offers.size());
  for (std::size_t i : order) sorted.push_back(std::move(offers[i]));
  offers = std::move(sorted);
}

}  // namespace bw
