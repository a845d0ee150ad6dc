// The magic wand: a completed tower proposed around an optional start family, in a condition
// mode, by the basket search on a prepared copy of the project. Nothing is saved and the
// caller's project is never changed.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/time.h"
#include "projects/basket_search.h"
#include "records/project.h"
#include "store/store.h"

namespace bw {

// The search's result with a French proposal text as its explanation. Mode NewOnly sets the
// free slots to new parts only (refusing a free slot that asks for used ones); a start family
// binds the first free slot of its role to that family, or must already be the kept part there.
Result<BasketSearchResult> magic_wand_proposal(Store& store, const Project& project, SlotPolicy mode,
                                               const std::optional<std::string>& start_family,
                                               const timeutil::Clock& clock);
Result<BasketSearchResult> magic_wand_proposal(Store& store, const Project& project, SlotPolicy mode,
                                               const std::optional<std::string>& start_family);

}  // namespace bw
