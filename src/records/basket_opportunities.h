// Basket opportunities: for one tower project, the cheaper listings of the parts already
// chosen, delivered for less than the price memorised in the basket. Computed by the market
// analysis; written by the project answers, shown by the event feed and the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/offer.h"
#include "records/project.h"

namespace bw {

// One proposal: a cheaper listing of the product chosen in one slot.
struct BasketOpportunity {
  Offer selected;                        // the offer held in the slot, as stored in the project
  Offer alternative;                     // the latest observation of the cheaper listing
  std::int64_t saving_cents = 0;         // memorised delivered price minus the alternative's; at least 1
  bool same_declared_reference = false;  // both declare the same reference
  SlotRole role = SlotRole::Gpu;

  friend bool operator==(const BasketOpportunity&, const BasketOpportunity&) = default;
};

// The opportunities of one project.
struct BasketOpportunities {
  std::string project_id;
  std::int64_t project_revision = 0;
  std::string evaluated_at;                    // RFC 3339, offset +00:00
  std::uint64_t tracked_parts = 0;             // unlocked offers with a memorised delivered price
  std::uint64_t unknown_delivered_prices = 0;  // unlocked offers without one
  std::uint64_t locked_parts = 0;              // locked offers
  std::vector<BasketOpportunity> opportunities;  // largest saving first
  std::string scope;                             // the fixed note on what is compared

  friend bool operator==(const BasketOpportunities&, const BasketOpportunities&) = default;
};

}  // namespace bw
