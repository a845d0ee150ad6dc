/*
 * Concatenates per-product reads in order of each id's first appearance; a failed read returns its
 * error and drops the rows gathered so far.
 */
#include "store/listings.h"

#include <algorithm>
#include <iterator>

namespace bw {

Result<std::vector<ListingObservation>> latest_listings_of(Store& store, std::span<const std::string> product_ids) {
  std::vector<ListingObservation> listings;
  // Views into the caller's strings, which outlive the call.
  std::vector<std::string_view> done;
  for (const std::string& product_id : product_ids) {
    if (std::find(done.begin(), done.end(), product_id) != done.end()) continue;
    done.push_back(product_id);
    BW_TRY(std::vector<ListingObservation> latest, store.latest_listings(product_id, true));
    // While nothing is gathered, the whole vector is taken over instead of moving its rows singly.
    if (listings.empty()) {
      listings = std::move(latest);
    } else {
      std::move(latest.begin(), latest.end(), std::back_inserter(listings));
    }
  }
  return listings;
}

}  // namespace bw
