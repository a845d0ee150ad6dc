// The tools that propose towers without saving anything: a basket preview by the bounded
// basket search, the magic wand around one family, and the six preset towers, plain or
// adapted to a stored project. A proposal the agent wants to keep goes through save_project.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string_view>

#include "platform/error.h"
#include "platform/time.h"
#include "projects/presets.h"

namespace bw {
class Store;
}

namespace bw::mcp {

inline constexpr std::string_view kConfigurationDefaultName = "Configuration MCP";
inline constexpr std::string_view kWandDefaultName = "Baguette MCP";

// The assembled project (inline or new, then budget, shipping flag, GPU family and pinned
// offer) searched for its free slots: the search result's value.
Result<nlohmann::json> build_configuration_tool(Store& store, const nlohmann::json& arguments,
                                                const timeutil::Clock& clock);
// The wand's proposal: new and used mixed unless allow_used is false.
Result<nlohmann::json> magic_wand_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock);
// The six towers in the sourcing asked for, adapted to the project when project_id is given.
Result<nlohmann::json> compare_configurations_tool(Store& store, const nlohmann::json& arguments,
                                                   const timeutil::Clock& clock);

// The six-configuration answer: the configurations and the fixed flags of the call.
nlohmann::json configurations_to_value(std::span<const PresetConfiguration> configurations, SourcingMode sourcing);

}  // namespace bw::mcp
