// The tools that show the automatic watch's local state: for now the progress of the pending
// composition. They read the call's store only and start nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "platform/error.h"
#include "platform/time.h"

namespace bw {
class Store;
}

namespace bw::mcp {

inline constexpr std::string_view kMissionNote = "Progression dérivée de l'objectif enregistré. Aucune promesse de total.";

// {"mission": the pending composition's progress, null when none is pending, "note"}.
Result<nlohmann::json> mission_tool(Store& store, const nlohmann::json& arguments,
                                    const timeutil::Clock& clock = timeutil::system_clock());

}  // namespace bw::mcp
