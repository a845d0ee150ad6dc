/*
 * Turns an agent's JSON arguments into tower proposals and the results back into JSON. The basket
 * and wand tools share a path: a base project is read or created, the budget is laid over it, the
 * other arguments are applied, and the search result becomes the answer. The comparison tool
 * obtains a list of preset configurations instead and serialises it through nested value builders.
 * Changes go to a local Project, and the first failing step ends the call with its error.
 */
#include "mcp/configuration_tools.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp/tool_frame.h"
#include "projects/basket_search.h"
#include "projects/evaluation.h"
#include "projects/magic_wand.h"
#include "projects/project_answers.h"
#include "records/offer.h"
#include "records/project.h"
#include "store/store.h"

namespace bw::mcp {

namespace {

// The base of a proposal: the inline project as read (the search validates it), or a new one
// named by `name` when that is a text.
Result<Project> base_project(const nlohmann::json& arguments, std::string_view default_name) {
  // An inline project wins whenever the key is present, even with a null value: it must then
  // parse, and `name` is not looked at.
  const auto inline_project = arguments.find("project");
  if (inline_project != arguments.end()) {
    auto project = project_from_value(*inline_project);
    if (!project) return AppError(project.error());
    return std::move(project).value();
  }
  return Project::create(optional_text_argument(arguments, "name").value_or(std::string(default_name)));
}

// Any signed 64-bit integer replaces the budget; whether it is acceptable is the search's
// validation to say.
Status apply_budget(const nlohmann::json& arguments, Project& project) {
  const auto budget = arguments.find("budget_cents");
  if (budget == arguments.end()) return {};
  // Tested first because nlohmann's is_number_integer is also true for unsigned numbers.
  // 9223372036854775807 is stored; 9223372036854775808 fails the bound and drops to the error at
  // the end instead of being cast to a negative budget.
  if (budget->is_number_unsigned()) {
    const auto cents = budget->get<std::uint64_t>();
    if (cents <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      project.budget_cents = static_cast<std::int64_t>(cents);
      return {};
    }
  } else if (budget->is_number_integer()) {
    // Values held as signed, such as a parsed -1, are stored unchanged. A number written 1500.0 is
    // a float to nlohmann and is refused.
    project.budget_cents = budget->get<std::int64_t>();
    return {};
  }
  return AppError::Message("Budget entier en centimes requis");
}

// Pins the latest observation of a listing into the slot of its own role.
Status pin_offer(Store& store, const nlohmann::json& key, Project& project, timeutil::Instant now) {
  if (!key.is_string()) return AppError::Message("Clé d'offre requise");
  // get_ref throws on any other JSON type, so the string check has to come first. The reference
  // borrows from `key` and copies nothing.
  const std::string& offer_key = key.get_ref<const std::string&>();
  BW_TRY(const bool archived, store.listing_archived(offer_key));
  if (archived) return AppError::Message("Annonce archivée");
  BW_TRY(std::optional<Offer> latest, store.latest_observation(offer_key));
  if (!latest) return AppError::Message("Annonce inconnue");
  return place_offer_in_project(project.slots, std::move(*latest), now);
}

// nlohmann's default object sorts its keys, so the order of these assignments does not affect the
// answer.
nlohmann::json diagnostics_to_value(const PriceDiagnostics& d) {
  nlohmann::json v = nlohmann::json::object();
  v["excluded"] = d.excluded;
  map_put_opt_string(v, "last_checked_at", d.last_checked_at);
  map_put_opt_string(v, "last_observed_at", d.last_observed_at);
  v["message"] = d.message;
  v["missing_shipping"] = d.missing_shipping;
  v["observations"] = d.observations;
  v["stale"] = d.stale;
  v["unavailable"] = d.unavailable;
  v["usable"] = d.usable;
  v["wrong_condition"] = d.wrong_condition;
  return v;
}

nlohmann::json component_to_value(const ConfigurationComponent& c) {
  nlohmann::json v = nlohmann::json::object();
  v["label"] = c.label;
  v["link_kind"] = c.link_kind;
  v["link_url"] = c.link_url;
  // The key is written even without an offer, as null, so the member is present for every
  // component.
  v["offer"] = c.offer ? offer_to_value(*c.offer) : nlohmann::json(nullptr);
  v["owned"] = c.owned;
  v["price_diagnostics"] = diagnostics_to_value(c.price_diagnostics);
  v["product_id"] = c.product_id;
  map_put_role(v, c.role);
  return v;
}

nlohmann::json configuration_to_value(const PresetConfiguration& c) {
  nlohmann::json components = nlohmann::json::array();
  for (const ConfigurationComponent& component : c.components) components.push_back(component_to_value(component));
  nlohmann::json v = nlohmann::json::object();
  map_put_strings(v, "blockers", c.blockers);
  v["components"] = std::move(components);
  v["condition"] = std::string(condition_name(c.condition));
  v["condition_label"] = c.condition_label;
  v["covered_components"] = c.covered_components;
  map_put_strings(v, "explanations", c.explanations);
  v["focus"] = c.focus;
  v["personalized"] = c.personalized;
  v["priced_components"] = c.priced_components;
  map_put_project(v, c.project);
  map_put_u32(v, "ram_gb", c.ram_gb);
  v["recipe_id"] = c.recipe_id;
  v["recipe_version"] = c.recipe_version;
  map_put_evaluation(v, c.report);
  v["sourcing"] = std::string(sourcing_mode_text(c.sourcing));
  v["tier"] = c.tier;
  map_put_u32(v, "vram_gb", c.vram_gb);
  return v;
}

}  // namespace

// Arguments are laid over the base project, so they override what an inline project carried: an
// inline budget of 100000 with budget_cents 80000 is searched at 80000. The search is the last
// step, so a refused argument never starts it.
Result<nlohmann::json> build_configuration_tool(Store& store, const nlohmann::json& arguments,
                                                const timeutil::Clock& clock) {
  BW_TRY(Project project, base_project(arguments, kConfigurationDefaultName));
  BW_CHECK(apply_budget(arguments, project));
  if (const auto flag = arguments.find("require_known_shipping"); flag != arguments.end()) {
    if (!flag->is_boolean()) return AppError::Message("Booléen requis");
    project.require_known_shipping = flag->get<bool>();
  }
  if (const auto gpu = arguments.find("gpu_id"); gpu != arguments.end()) {
    if (!gpu->is_string()) return AppError::Message("gpu_id texte requis");
    // Only the first GPU slot is narrowed, and its whole list of families is replaced by this
    // single id. The id itself is not looked up here.
    ProjectSlot* slot = first_slot_of_role(project, SlotRole::Gpu);
    if (slot == nullptr) return AppError::Message("Rôle GPU absent");
    slot->product_ids = {gpu->get<std::string>()};
  }
  // Pinning follows the narrowing, so the slots handed to pin_offer already carry the requested
  // family.
  if (const auto key = arguments.find("gpu_offer_key"); key != arguments.end()) {
    BW_CHECK(pin_offer(store, *key, project, clock.now()));
  }
  BasketObjective objective = BasketObjective::LowestKnownCost;
  if (const auto named = arguments.find("objective"); named != arguments.end()) {
    BW_TRY(objective, objective_from_value(*named));
  }
  BW_TRY(const BasketSearchResult result, basket_search(store, project, objective, clock));
  return search_result_to_value(result);
}

// Shares the base project and budget steps with the basket tool but reads no shipping flag, GPU or
// objective argument.
Result<nlohmann::json> magic_wand_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock) {
  BW_TRY(Project project, base_project(arguments, kWandDefaultName));
  BW_CHECK(apply_budget(arguments, project));
  // Only an explicit false narrows the wand to new parts; any other value is ignored.
  const SlotPolicy mode = optional_bool_argument(arguments, "allow_used", true) ? SlotPolicy::Any : SlotPolicy::NewOnly;
  const std::optional<std::string> start = optional_text_argument(arguments, "product_id");
  BW_TRY(const BasketSearchResult result, magic_wand_proposal(store, project, mode, start, clock));
  return search_result_to_value(result);
}

Result<nlohmann::json> compare_configurations_tool(Store& store, const nlohmann::json& arguments,
                                                   const timeutil::Clock& clock) {
  const auto sourcing = arguments.find("sourcing");
  // A null pointer stands for an absent argument, which keeps it distinct from a JSON null that
  // was sent. A bad sourcing is refused before the store is used.
  BW_TRY(const SourcingMode mode, sourcing_from_argument(sourcing == arguments.end() ? nullptr : &*sourcing));
  std::vector<PresetConfiguration> configurations;
  // The presence of the key decides, not its value: a null project_id still takes the project
  // path.
  if (arguments.contains("project_id")) {
    BW_TRY(const Project project, project_from_arguments(store, arguments));
    BW_TRY(configurations, configure_toward_recipe(store, mode, project, clock));
  } else {
    BW_TRY(configurations, build_six_configurations(store, mode, clock));
  }
  return configurations_to_value(configurations, mode);
}

// Both flags are constants, not results: whatever the configurations hold, the answer says that
// compatibility was not verified and that no network was requested. An empty span gives an empty
// list in the same envelope.
nlohmann::json configurations_to_value(std::span<const PresetConfiguration> configurations, SourcingMode sourcing) {
  nlohmann::json list = nlohmann::json::array();
  for (const PresetConfiguration& c : configurations) list.push_back(configuration_to_value(c));
  nlohmann::json answer = nlohmann::json::object();
  answer["compatibility_verified"] = false;
  answer["configurations"] = std::move(list);
  answer["network_requested"] = false;
  answer["recipe_version"] = std::string(kRecipeVersion);
  answer["sourcing"] = std::string(sourcing_mode_text(sourcing));
  return answer;
}

}  // namespace bw::mcp
