/*
 * Answers the agent's project tools with JSON objects. Apart from the listing, each handler first
 * obtains its Project from the arguments through project_from_arguments, then evaluates or saves
 * it and renders the outcome. Steps that can fail come before the answer object is built, so a
 * failure returns its error and never a half-filled answer.
 */
#include "mcp/project_tools.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "market/opportunities.h"
#include "projects/evaluation.h"
#include "projects/project_answers.h"
#include "projects/purchase_files.h"
#include "records/project.h"
#include "store/store.h"

namespace bw::mcp {

Result<nlohmann::json> list_projects_tool(Store& store, const nlohmann::json&) {
  BW_TRY(const std::vector<Project> projects, store.list_projects());
  nlohmann::json answer = nlohmann::json::object();
  answer["projects"] = project_list_to_value(projects);
  return answer;
}

Result<nlohmann::json> load_project_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock) {
  // The same helper serves three handlers; the argument names allowed in the tool table decide
  // which form each accepts: project_id here, project when saving, either one for the dossier.
  BW_TRY(const Project project, project_from_arguments(store, arguments));
  BW_TRY(const ProjectEvaluation evaluation, evaluate_project(store, project, clock));
  BW_TRY(const BasketOpportunities opportunities, compute_basket_opportunities(store, project, clock));
  nlohmann::json answer = nlohmann::json::object();
  answer["monitor"] = project_status_to_value(opportunities);
  answer["project"] = project_to_value(project);
  answer["report"] = evaluation_to_value(evaluation);
  return answer;
}

Result<nlohmann::json> save_project_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock) {
  // Not const, unlike in the other handlers: the answer is rendered from this object after the
  // save, so whatever save_project changes in it reaches the agent.
  BW_TRY(Project project, project_from_arguments(store, arguments));
  BW_CHECK(store.save_project(project, clock.now()));
  nlohmann::json answer = nlohmann::json::object();
  answer["project"] = project_to_value(project);
  answer["saved"] = true;
  return answer;
}

Result<nlohmann::json> export_dossier_tool(Store& store, const nlohmann::json& arguments,
                                           const timeutil::Clock& clock) {
  BW_TRY(const Project project, project_from_arguments(store, arguments));
  BW_TRY(const ProjectEvaluation evaluation, evaluate_project(store, project, clock));
  nlohmann::json answer = nlohmann::json::object();
  answer["markdown"] = render_project_markdown(project, evaluation);
  return answer;
}

}  // namespace bw::mcp
