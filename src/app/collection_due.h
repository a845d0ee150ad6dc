// The due rule of a product's next collection, shared by the composition start, the six
// configurations and the automatic tracking.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "store/store.h"

namespace bw {

// Whether the product is due at `now` (Unix seconds): never checked, or at least `interval`
// whole seconds since its last collection check, raised to 60 s after a check that found
// admissible offers and to 1800 s after one that found none.
Result<bool> collection_due(Store& store, std::string_view product_id, std::int64_t now, std::int64_t interval);

}  // namespace bw
