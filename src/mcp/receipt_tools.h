// The receipt tools: a verifiable receipt for a stored listing, and the offline check of one.
// Both read only; neither creates a key nor reaches the network.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"

namespace bw {
class Store;
}

namespace bw::mcp {

// The receipt of the listing named by `offer_key`, anchored when the installation has a key.
Result<nlohmann::json> price_receipt_tool(Store& store, const nlohmann::json& arguments);
// The arguments object is the receipt document; {note, valid: true} when it verifies.
Result<nlohmann::json> verify_receipt_tool(Store& store, const nlohmann::json& arguments);

}  // namespace bw::mcp
