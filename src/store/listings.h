// The latest observation of each listing of a few products, with the listing's archived flag:
// what the basket analyses read, limited to the products of the basket (ListingObservation is
// store.h's).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "records/offer.h"
#include "store/store.h"

namespace bw {

// For each product id in turn, the rows of Store::latest_listings(id, archived included). A
// product id given twice is read once.
Result<std::vector<ListingObservation>> latest_listings_of(Store& store, std::span<const std::string> product_ids);

}  // namespace bw
