// Offers for the market tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include "records/offer.h"

namespace bw {

// A new, listed "rtx-3090" offer measured on an LDLC page at `observed_at`, at the listing
// address "https://www.ldlc.com/fiche/PB{listing}.html"; admissible within 72 hours.
Offer listed_offer(const std::string& listing, std::int64_t price_cents, const std::string& observed_at);

}  // namespace bw
