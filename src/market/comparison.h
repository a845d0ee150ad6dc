// Offer comparison of one catalog product: how many of its current listings are admissible
// now, the cheapest delivered offer overall and per condition, and the admissible offers that
// cannot be compared for want of a shipping cost. Reads the caller's Store, writes nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "records/listing_memo.h"
#include "records/offer.h"

namespace bw {

class Store;

// At most this many admissible offers without a shipping cost are listed.
inline constexpr std::size_t kMaxShippingUnknown = 3;

struct OffersSummary {
  std::string product_id;
  std::optional<std::string> reference;  // as asked, untrimmed; absent for the whole family
  std::uint64_t eligible_offers = 0;     // in scope and admissible now
  std::uint64_t excluded_offers = 0;     // in scope and not admissible now
  // Lowest known delivered price (price plus shipping) among admissible offers.
  std::optional<Offer> cheapest_delivered;
  std::optional<Offer> cheapest_new;
  std::optional<Offer> cheapest_used;
  std::optional<Offer> cheapest_refurbished;
  std::vector<Offer> shipping_unknown;  // admissible, no shipping cost, cheapest first
  std::string scope;
};

// True when the offer declares a reference equal to `asked` once both are trimmed of Unicode
// white space and A-Z are folded to lower case (other characters must be identical).
bool reference_matches(const Offer& offer, std::string_view asked);

// Compares the latest observation of every non-archived listing of the product, or only of
// those declaring `reference`. A product id outside the catalog is "Famille inconnue", before
// any read.
Result<OffersSummary> compare_offers_by_family(Store& store, std::string_view product_id,
                                               const std::optional<std::string>& reference,
                                               const timeutil::Clock& clock = timeutil::system_clock());

// The same on the latest observations already read: the non-archived listings' latest
// observations in the store's order (Store::latest_offers); offers of other products are
// passed over. The product id is not checked here.
OffersSummary offers_summary_from(std::string_view product_id, const std::optional<std::string>& reference,
                                  std::span<const Offer> latest,
                                  const timeutil::Clock& clock = timeutil::system_clock());
// The same on latest observations already judged (admissibility at one instant, offer keys).
OffersSummary offers_summary_of(std::string_view product_id, const std::optional<std::string>& reference,
                                std::span<const JudgedOffer> latest);

// The summary as a JSON object (keys in byte order; absent offers and reference as null).
nlohmann::json offers_summary_to_value(const OffersSummary& summary);

// Sets `key` of a JSON object to the offer's JSON object, or null when there is none.
void serialize_cheapest_offer_entry(nlohmann::json& object, std::string_view key, const std::optional<Offer>& offer);

}  // namespace bw
