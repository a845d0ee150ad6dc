/*
 * Turns project records into the JSON that agents receive, and finds the project a call's
 * arguments are about. The builders copy fields from records already in memory and do not touch
 * the store; project_from_arguments reads it, and then only for a call that gives an id. Failures
 * come back as an AppError in the Result.
 */
#include "projects/project_answers.h"

#include <nlohmann/json.hpp>

namespace bw {

// Starts from an explicit JSON array, so an empty span gives [] rather than null.
nlohmann::json project_list_to_value(std::span<const Project> projects) {
  nlohmann::json list = nlohmann::json::array();
  for (const Project& p : projects) {
    nlohmann::json entry = nlohmann::json::object();
    entry["id"] = p.id;
    entry["name"] = p.name;
    map_put_i64(entry, "revision", p.revision);
    entry["updated_at"] = p.updated_at;
    list.push_back(std::move(entry));
  }
  return list;
}

// Tests for the presence of the two keys before looking at their values: a call with both is
// refused even if one of them is null. Arguments that are not an object, a missing id and an id
// that is not text share one message, while an id the store does not know gets its own.
Result<Project> project_from_arguments(Store& store, const nlohmann::json& arguments) {
  static constexpr const char* kIdRequired = "Champ texte requis : project_id";
  if (!arguments.is_object()) return AppError::Message(kIdRequired);
  const auto inline_project = arguments.find("project");
  const auto id = arguments.find("project_id");
  if (inline_project != arguments.end() && id != arguments.end()) {
    return AppError::Message("Fournissez project OU project_id");
  }
  if (inline_project != arguments.end()) {
    auto project = project_from_value(*inline_project);
    if (!project) return AppError(project.error());
    BW_CHECK(validate_project(*project));
    return std::move(project).value();
  }
  if (id == arguments.end() || !id->is_string()) return AppError::Message(kIdRequired);
  BW_TRY(std::optional<Project> stored, store.get_project(id->get_ref<const std::string&>()));
  if (!stored) return AppError::Message("Projet introuvable");
  return std::move(*stored);
}

// Builds the list first, then moves it into the object. An empty list of opportunities still
// appears, as [].
nlohmann::json project_status_to_value(const BasketOpportunities& status) {
  nlohmann::json opportunities = nlohmann::json::array();
  for (const BasketOpportunity& o : status.opportunities) {
    nlohmann::json entry = nlohmann::json::object();
    map_put_offer(entry, "alternative", o.alternative);
    map_put_role(entry, o.role);
    map_put_i64(entry, "saving_cents", o.saving_cents);
    entry["same_declared_reference"] = o.same_declared_reference;
    map_put_offer(entry, "selected", o.selected);
    opportunities.push_back(std::move(entry));
  }
  nlohmann::json v = nlohmann::json::object();
  v["evaluated_at"] = status.evaluated_at;
  v["locked_parts"] = status.locked_parts;
  v["opportunities"] = std::move(opportunities);
  v["project_id"] = status.project_id;
  map_put_i64(v, "project_revision", status.project_revision);
  v["scope"] = status.scope;
  v["tracked_parts"] = status.tracked_parts;
  v["unknown_delivered_prices"] = status.unknown_delivered_prices;
  return v;
}

std::string value_to_json_text(const nlohmann::json& value) { return json::dump(value); }

}  // namespace bw
