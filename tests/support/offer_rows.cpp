/*
 * Builds an offer in memory, storing nothing; listing number, price and observation time are the
 * only inputs, so two offers for one listing differ only in price and time.
 */
#include "support/offer_rows.h"

namespace bw {

Offer listed_offer(const std::string& listing, std::int64_t price_cents, const std::string& observed_at) {
  Offer o;
  o.product_id = "rtx-3090";
  o.source = "ldlc";
  o.shop = "LDLC";
  o.title = "Carte graphique MSI GeForce RTX 3090 Gaming X Trio 24 Go";
  o.url = "https://www.ldlc.com/fiche/PB" + listing + ".html";
  o.condition = OfferCondition::New;
  o.price_cents = price_cents;
  o.observed_at = observed_at;
  o.measured = true;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  return o;
}

}  // namespace bw
