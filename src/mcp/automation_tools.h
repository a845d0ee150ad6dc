// The tools that show what the window's automatic watch would do and what a short French
// command would propose: the automation status and the command interpretation. Both read the
// call's store only; nothing they report or propose is carried out.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "market/text_commands.h"
#include "platform/error.h"
#include "platform/time.h"

namespace bw {
class Store;
}

namespace bw::mcp {

// {"interpretation": the proposed action for the argument `text`}; a blank text is "Commande vide".
Result<nlohmann::json> interpret_command_tool(Store& store, const nlohmann::json& arguments,
                                              const BriefingReader& briefing,
                                              const timeutil::Clock& clock = timeutil::system_clock());

// The automation status at the clock's current time, unwrapped.
Result<nlohmann::json> automation_status_tool(Store& store, const nlohmann::json& arguments,
                                              const timeutil::Clock& clock = timeutil::system_clock());

}  // namespace bw::mcp
