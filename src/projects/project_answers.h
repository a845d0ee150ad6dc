// The JSON answers about projects given to agents, and the reading of a project from an
// agent's call arguments (inline, or by the id of a stored project).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>

#include "platform/error.h"
#include "records/basket_opportunities.h"
#include "records/project.h"
#include "store/store.h"

namespace bw {

// [{"id","name","revision","updated_at"}...] in the list's order.
nlohmann::json project_list_to_value(std::span<const Project> projects);

// The project an agent names: "project" (read and validated, not looked up) or "project_id"
// (loaded as stored, not validated), never both.
Result<Project> project_from_arguments(Store& store, const nlohmann::json& arguments);

// The opportunities of a project as a JSON object (keys in byte order at every level).
nlohmann::json project_status_to_value(const BasketOpportunities& status);

// Compact JSON text of a value (no spaces, no line breaks).
std::string value_to_json_text(const nlohmann::json& value);

}  // namespace bw
