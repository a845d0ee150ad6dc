// The stored observations of one product, newest first: what trends and receipts read.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "records/offer.h"
#include "store/store.h"

namespace bw {

// The newest stored observations of one product, across all its listings: at most 20,000,
// newest first (by instant, ties to the later insertion).
Result<std::vector<Offer>> recent_observations(Store& store, std::string_view product_id);
// The same rows with their identity (id, stored key, instant).
Result<std::vector<StoredRow>> recent_observation_rows(Store& store, std::string_view product_id);
// The same rows handed one at a time to `visit`, in one row whose storage is reused (valid
// during the call only).
Status visit_recent_observation_rows(Store& store, std::string_view product_id,
                                     const std::function<void(const StoredRow&)>& visit);
// The limit of both.
inline constexpr std::size_t kRecentObservations = 20'000;

}  // namespace bw
