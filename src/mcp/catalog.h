// The tool catalog an agent reads from tools/list: name, French description, argument schema
// and behaviour hints of every tool offered. Together with the instruction text of
// initialize, the descriptions are the only documentation an agent gets, so every byte of
// them is part of the interface.
//
// The catalog declares and enforces nothing: argument names are checked when a tool is
// called (tool_frame.h), and each tool reads its own argument values.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>
#include <vector>

namespace bw::mcp {

// One descriptor: {"annotations", "description", "inputSchema", "name"}. `properties` maps
// each argument name to its schema; `required` keeps its order. The hints follow `write`:
// a write tool is destructive and not idempotent, a read tool read-only and idempotent, and
// no tool reaches an open world.
nlohmann::json tool_descriptor(std::string_view name, std::string_view description, nlohmann::json properties,
                               const std::vector<std::string_view>& required, bool write);

// The 22 read tools in catalog order, followed by the 5 write tools when writes are allowed.
// Built afresh on every call; reads no store and cannot fail.
nlohmann::json list_tools(bool allow_write);

}  // namespace bw::mcp
