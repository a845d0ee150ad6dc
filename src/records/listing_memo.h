// The clock-free facts of a listing that the readers of the store need again and again: the
// canonical form of its address, its offer key, and whether its title and address pass the
// admissibility tests. A year of tracking repeats a few thousand listings in millions of
// observations, and each of these facts costs a URL parse or a title match; the memo computes
// each once per distinct text and then looks it up.
//
// Every answer is keyed by all the texts it depends on (never by a digest), so it is never
// served for another input; none of them depends on the clock: the freshness part of
// admissibility is tested on each call. The memo is bounded and may be shared between threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/time.h"
#include "records/offer.h"

namespace bw {

// A hash of texts that looks up std::string keys by std::string_view, building no string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

class ListingMemo {
 public:
  // Each kind of fact keeps at most about twice this many entries: once the newer half is
  // full, the older half is dropped, so that what is in use stays and what is not goes.
  static constexpr std::size_t kDefaultCapacity = 32'768;

  explicit ListingMemo(std::size_t capacity = kDefaultCapacity) : urls_(capacity), texts_(capacity) {}
  ListingMemo(const ListingMemo&) = delete;
  ListingMemo& operator=(const ListingMemo&) = delete;

  // canonical_offer_url of the text.
  std::string canonical_url(std::string_view url);
  // make_offer_key of the offer.
  std::string offer_key(const Offer& offer);
  // The title and address tests of is_usable_offer (offer_texts_accepted).
  bool texts_accepted(const Offer& offer);
  // What those tests depend on, as one text: the product, the title, the extract (an absent one
  // as empty) and the address, each after its length, so that no two lists of parts give one key.
  static void texts_key(const Offer& offer, std::string& out);
  // Every test of is_usable_offer but the freshness of `observed_at`: what the offer's content
  // alone decides.
  bool usable_content(const Offer& offer);
  // is_usable_offer at `now`.
  bool usable(const Offer& offer, timeutil::Instant now);
  // Forgets every fact.
  void clear();

 private:
  // Two generations of one kind of fact; the caller holds the mutex.
  template <class Value>
  struct Generations {
    explicit Generations(std::size_t most) : capacity(most) {}
    std::size_t capacity;
    TextMap<Value> newer;
    TextMap<Value> older;
    // The entry of `key`, moved to the newer half when it was in the older; null when absent.
    const Value* find(std::string_view key);
    void insert(std::string_view key, Value value);
    // Drops the older half when the newer is full, the newer becoming the older.
    void make_room();
    void clear();
  };

  std::mutex mutex_;
  Generations<std::string> urls_;  // address -> canonical address
  Generations<bool> texts_;        // product, title, extract, address -> title and address accepted
};

// An offer of one reading with what the reading judged of it once: its offer key and whether
// it is admissible at the reading's instant. Borrows the offer and the key's text.
struct JudgedOffer {
  const Offer* offer = nullptr;
  std::string_view key;
  bool usable = false;
};

// Offers judged by one memo at one instant, with the keys they borrow.
struct JudgedOffers {
  std::vector<std::string> keys;
  std::vector<JudgedOffer> offers;
};
JudgedOffers judge_offers(std::span<const Offer> offers, timeutil::Instant now);

// The memo of the process: the window's thread, its reload and the agent server's tools share
// it. Never destroyed, since a detached worker may outlive main.
ListingMemo& listing_memo();

}  // namespace bw
