// Offers and projects for the tests of evaluation, saving and composition: admissible offers
// of any catalog product, and a valid tower project to fill.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time.h"
#include "records/offer.h"
#include "records/project.h"

namespace bw::fixtures {

// The instant the fixtures are observed at by default: 2025-01-31T12:00:00Z.
timeutil::Instant base_instant();
// base_instant() moved by whole seconds.
timeutil::Instant at(std::int64_t seconds_from_base);
// The same, as stored text with milliseconds.
std::string stamp(std::int64_t seconds_from_base = 0);

// An admissible offer of the catalog product (its display name as title), on listing number
// `listing` of the shop's site. Shops "eBay" and "LDLC" get their real hosts, others a host
// of their own.
Offer offer(std::string_view product_id, int listing, std::optional<std::int64_t> price,
            std::optional<std::int64_t> shipping, OfferCondition condition = OfferCondition::New,
            std::string_view shop = "LDLC");

// A valid, never-saved tower: id "p-test", name "Tour", the eight required slots (and Gpu2
// when asked) empty, unlocked, policy Any.
Project tower(bool with_gpu2 = false);
// The slot of the role in the project (which must have one).
ProjectSlot& slot(Project& project, SlotRole role);

}  // namespace bw::fixtures
