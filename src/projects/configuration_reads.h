// What one computation of preset configurations reads from the store, read once and shared:
// the latest observation of every listing (by the searches and by the collection status of
// every part), each product's collection check, and the facts of each observation that do
// not depend on the part being judged. Used only inside the presets module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "projects/basket_search.h"
#include "records/offer.h"
#include "store/store.h"

namespace bw {

struct PresetConfiguration;

// How an observation stands at the reading's instant, before the part's policy and shipping
// rule are applied.
enum class ObservationClass : std::uint8_t { Stale, Unavailable, Excluded, Open };

struct ObservationFacts {
  ObservationClass klass = ObservationClass::Open;
  std::optional<timeutil::Instant> observed_at;  // when it reads and is not later than now
};

// Must not outlive the store it reads. Not copyable: the offers and facts are indexed.
class ConfigurationReads {
 public:
  ConfigurationReads(Store& store, timeutil::Instant now) : store_(store), now_(now) {}
  ConfigurationReads(const ConfigurationReads&) = delete;
  ConfigurationReads& operator=(const ConfigurationReads&) = delete;

  // Reads the latest non-archived observation of every listing in one query, or takes them
  // from `held` when the caller already holds them (in the store's order); afterwards the
  // per-product lists come from them, and the searches share their facts.
  Status load_all_offers(std::optional<std::vector<Offer>> held = std::nullopt);

  Store& store() { return store_; }
  timeutil::Instant now() const { return now_; }
  // The facts of every offer for the searches; load_all_offers must have run.
  SearchOfferFacts& search_facts() { return *search_facts_; }
  const Offer& offer(std::uint32_t index) const { return offers_[index]; }

  // The positions of the latest observations of one product's listings (read from the store
  // the first time unless every offer was loaded).
  Result<const std::vector<std::uint32_t>*> offers_of(const std::string& product_id);
  // The product's collection check, read once.
  Result<std::optional<CollectionCheck>> collection_check(const std::string& product_id);
  // The facts of one observation, worked out once.
  const ObservationFacts& facts(std::uint32_t index);

 private:
  Store& store_;
  timeutil::Instant now_;
  std::vector<Offer> offers_;
  bool all_loaded_ = false;
  std::unordered_map<std::string, std::vector<std::uint32_t>> by_product_;
  std::unordered_map<std::string, std::optional<CollectionCheck>> checks_;
  std::vector<std::optional<ObservationFacts>> facts_;
  std::optional<SearchOfferFacts> search_facts_;  // over offers_, which then never grows
};

// recipe_status_text on shared reads.
Status attach_collection_status(ConfigurationReads& reads, PresetConfiguration& configuration);

}  // namespace bw
