// The latest observation of each listing of a few products, with the listing's archived flag:
// what the basket analyses read, limited to the products of the basket.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "records/offer.h"
#include "store/store.h"

namespace bw {

struct ListingObservation {
  Offer offer;            // the listing's latest observation (Store::latest_offers)
  bool archived = false;  // its offer key is flagged archived in `listing_flags`

  friend bool operator==(const ListingObservation&, const ListingObservation&) = default;
};

// For each product id in turn, the rows of Store::latest_offers(id, archived included), each
// with the archived flag of its make_offer_key; the flags are read in one query. A product id
// given twice is read once.
Result<std::vector<ListingObservation>> latest_listings_of(Store& store, std::span<const std::string> product_ids);

}  // namespace bw
