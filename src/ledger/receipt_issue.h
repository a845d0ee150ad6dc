// Issuing a price receipt for one stored listing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "platform/error.h"
#include "store/store.h"

namespace bw {

// The receipt of the listing's newest observation within the listing's ledger (its
// observations among the product's 20,000 newest, oldest first), signed when the
// installation has a key beside the database. "Annonce inconnue" when no row has the key,
// "Reçu indisponible pour cette annonce" when the ledger does not hold the target.
Result<nlohmann::json> issue_price_receipt(Store& store, std::string_view offer_key);

}  // namespace bw
