// Basket opportunities: for each part already chosen in a tower project, whether a listing of
// the same catalog product, in the same condition, can now be had delivered for less than the
// price memorised in the basket. It only proposes: nothing is replaced, bought or written.
#pragma once

#include <span>
#include <string_view>

#include "platform/error.h"
#include "platform/time.h"
#include "records/basket_opportunities.h"
#include "records/project.h"
#include "store/listings.h"

namespace bw {

class Store;

// The fixed note on what the opportunities compare (plain ASCII, the same for every result).
inline constexpr std::string_view kOpportunitiesScope =
    "Prix livres compares au prix memorise dans le panier, a etat identique. Meme famille, pas necessairement meme "
    "variante. Les references sont declarees ; stock, vendeur et compatibilite restent a verifier. Aucun "
    "remplacement, achat ou mail automatique.";

// The opportunities of a project against the latest observation of every listing of the
// products its slots hold, judged at the clock's instant (read once). An invalid project gives
// its validation error before anything is read; an unreadable observation time of one of those
// listings fails the whole call.
Result<BasketOpportunities> compute_basket_opportunities(Store& store, const Project& project,
                                                         const timeutil::Clock& clock = timeutil::system_clock());

// The same on listings already read (of the basket's products or more, in any order) for a
// project the caller has validated, at `now`.
Result<BasketOpportunities> basket_opportunities_from(const Project& project,
                                                      std::span<const ListingObservation> listings,
                                                      timeutil::Instant now);

// The delivered price (price plus shipping) when both are known and the sum fits in 64 bits.
std::optional<std::int64_t> delivered_price(const Offer& offer);

}  // namespace bw
