// The tools through which an agent reads, saves and exports tower projects. Only
// save_project writes, with the same revision check as the window; nothing here collects,
// reprices or writes a file.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/time.h"

namespace bw {
class Store;
}

namespace bw::mcp {

// {"projects": [{"id","name","revision","updated_at"}...]}, latest first, at most 500.
Result<nlohmann::json> list_projects_tool(Store& store, const nlohmann::json& arguments);
// A stored project (not validated again here) with its evaluation and its basket
// opportunities: {"monitor", "project", "report"}.
Result<nlohmann::json> load_project_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock);
// The inline project saved under its revision: {"project" as saved, "saved": true}.
Result<nlohmann::json> save_project_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock);
// The project's Markdown purchase file, returned instead of written: {"markdown"}.
Result<nlohmann::json> export_dossier_tool(Store& store, const nlohmann::json& arguments,
                                           const timeutil::Clock& clock);

}  // namespace bw::mcp
