/*
 * Answers come from two sets of facts, canonical addresses and text verdicts, each split into a
 * newer and an older generation under one mutex. A lookup searches under the lock; on a miss it
 * releases the lock for the computation, then takes it again to store the result. Offer keys build
 * on the canonical address, and admissibility joins the remembered verdict with a freshness test
 * made at the given instant. judge_offers runs a whole list through the process's shared memo.
 */
#include "records/listing_memo.h"

#include <cstdint>

#include "records/offer_checks.h"
#include "records/offer_key.h"

namespace bw {

template <class Value>
const Value* ListingMemo::Generations<Value>::find(std::string_view key) {
  if (const auto found = newer.find(key); found != newer.end()) return &found->second;
  const auto old = older.find(key);
  if (old == older.end()) return nullptr;
  // Still in use: it moves to the newer half, so that it outlives the older one.
  auto node = older.extract(old);
  // The extracted node is held outside both maps here, so it survives even when making room drops
  // the older half it came from.
  make_room();
  return &newer.insert(std::move(node)).position->second;
}

template <class Value>
void ListingMemo::Generations<Value>::insert(std::string_view key, Value value) {
  make_room();
  newer.emplace(std::string(key), std::move(value));
}

template <class Value>
void ListingMemo::Generations<Value>::make_room() {
  if (newer.size() < capacity) return;
  older = std::move(newer);
  // A moved-from map is valid but of unspecified content, so it is emptied explicitly before
  // reuse.
  newer.clear();
}

template <class Value>
void ListingMemo::Generations<Value>::clear() {
  newer.clear();
  older.clear();
}

std::string ListingMemo::canonical_url(std::string_view url) {
  {
    std::lock_guard lock(mutex_);
    if (const std::string* known = urls_.find(url)) return *known;
  }
  // Computed outside the lock: a URL parse is the dear part, and the result is the same
  // whichever thread computes it first.
  std::string canonical = canonical_offer_url(url);
  std::lock_guard lock(mutex_);
  // Another thread may have stored the same address meanwhile; emplace then leaves the present
  // entry.
  urls_.insert(url, canonical);
  return canonical;
}

std::string ListingMemo::offer_key(const Offer& offer) { return make_offer_key(offer, canonical_url(offer.url)); }

void ListingMemo::texts_key(const Offer& o, std::string& out) {
  out.clear();
  const std::string_view details = o.listing_details ? std::string_view(*o.listing_details) : std::string_view();
  for (const std::string_view part : {std::string_view(o.product_id), std::string_view(o.title), details,
                                      std::string_view(o.url)}) {
    // The parts "ab", "c" give lengths 2 and 1, while "a", "bc" give 1 and 2, so the keys differ
    // although the joined text is the same.
    const std::uint64_t size = part.size();
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += part;
  }
}

bool ListingMemo::texts_accepted(const Offer& o) {
  std::string key;
  texts_key(o, key);
  {
    std::lock_guard lock(mutex_);
    if (const bool* known = texts_.find(key)) return *known;
  }
  const bool accepted = offer_texts_accepted(o);
  std::lock_guard lock(mutex_);
  texts_.insert(key, accepted);
  return accepted;
}

bool ListingMemo::usable_content(const Offer& offer) {
  return usable_offer_content(offer, [this](const Offer& o) { return texts_accepted(o); });
}

bool ListingMemo::usable(const Offer& offer, timeutil::Instant now) {
  return usable_content(offer) && observed_recently(offer.observed_at, now);
}

void ListingMemo::clear() {
  std::lock_guard lock(mutex_);
  urls_.clear();
  texts_.clear();
}

JudgedOffers judge_offers(std::span<const Offer> offers, timeutil::Instant now) {
  ListingMemo& memo = listing_memo();
  JudgedOffers judged;
  judged.keys.reserve(offers.size());
  // All keys are in place before any view of them is taken: a later reallocation would move short
  // strings and leave views dangling.
  for (const Offer& offer : offers) judged.keys.push_back(memo.offer_key(offer));
  judged.offers.reserve(offers.size());
  for (std::size_t i = 0; i < offers.size(); ++i) {
    judged.offers.push_back(JudgedOffer{&offers[i], judged.keys[i], memo.usable(offers[i], now)});
  }
  return judged;
}

ListingMemo& listing_memo() {
  static ListingMemo* const memo = new ListingMemo();
  return *memo;
}

}  // namespace bw
