#include "store/listings.h"

#include <algorithm>
#include <unordered_set>

#include "records/offer_key.h"

namespace bw {

Result<std::vector<ListingObservation>> latest_listings_of(Store& store, std::span<const std::string> product_ids) {
  // Archiving is a rare hand-made choice: the whole set of archived keys is small, and one
  // read of it replaces a lookup per listing.
  std::unordered_set<std::string> archived_keys;
  {
    BW_TRY(sql::Statement st, store.connection().prepare("SELECT offer_key FROM listing_flags WHERE archived<>0"));
    for (;;) {
      BW_TRY(const bool row, st.step());
      if (!row) break;
      BW_TRY(std::string key, st.text(0));
      archived_keys.insert(std::move(key));
    }
  }
  std::vector<ListingObservation> listings;
  std::vector<std::string_view> done;
  for (const std::string& product_id : product_ids) {
    if (std::find(done.begin(), done.end(), product_id) != done.end()) continue;
    done.push_back(product_id);
    BW_TRY(std::vector<Offer> latest, store.latest_offers(product_id, true));
    for (Offer& offer : latest) {
      const bool archived = !archived_keys.empty() && archived_keys.contains(make_offer_key(offer));
      listings.push_back(ListingObservation{std::move(offer), archived});
    }
  }
  return listings;
}

}  // namespace bw
