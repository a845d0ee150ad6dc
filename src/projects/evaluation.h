// Project evaluation: what a tower project costs according to the local store, judged against
// its budget, with the checks of every chosen offer against the latest observation of its
// listing; and the two shared readers of an evaluation (its JSON object, its French summary).
//
// Evaluation only reads: it changes neither the store nor the project.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "records/project.h"
#include "store/store.h"

namespace bw {

// The budget verdicts, as held and written.
inline constexpr std::string_view kBudgetUnset = "non_renseigne";
inline constexpr std::string_view kBudgetExceeded = "depasse";
inline constexpr std::string_view kBudgetWithinPriced = "dans_budget_chiffre";
inline constexpr std::string_view kBudgetUndetermined = "indetermine";

// The priced view of one project. Role lists hold French role labels, in slot order.
struct ProjectEvaluation {
  std::int64_t parts_subtotal_cents = 0;    // prices of the chosen offers that have one
  std::int64_t known_shipping_cents = 0;    // shipping costs of the chosen offers that have one
  std::int64_t known_lower_bound_cents = 0; // the two sums added
  std::optional<std::int64_t> priced_total_cents;  // the lower bound, only when cost_complete
  std::vector<std::string> missing_roles;           // empty slots, and "{label} : prix manquant"
  std::vector<std::string> unknown_shipping_roles;
  std::vector<std::string> owned_roles;
  std::vector<std::string> stale_observation_roles;  // each label once, in order of first failure
  bool parts_complete = false;
  bool cost_complete = false;
  bool compatibility_verified = false;  // never certified
  std::string budget_status;            // one of the four verdict texts
  std::vector<std::string> warnings;

  // A deep copy (nothing is shared, so an ordinary copy): for a view that needs its own.
  ProjectEvaluation clone() const { return *this; }

  friend bool operator==(const ProjectEvaluation&, const ProjectEvaluation&) = default;
};

// Evaluates the project against the store. The clock is read at each admissibility re-check
// (twice per chosen offer). An invalid project fails with its validation message; a store
// error ends the evaluation.
Result<ProjectEvaluation> evaluate_project(Store& store, const Project& project, const timeutil::Clock& clock);
Result<ProjectEvaluation> evaluate_project(Store& store, const Project& project);

// The evaluation as a JSON object of its 13 fields (keys in byte order).
nlohmann::json evaluation_to_value(const ProjectEvaluation& evaluation);

// The pair of counts some views show beside an evaluation: offers found out of slots.
struct SummaryCounts {
  std::uint64_t found = 0;
  std::uint64_t total = 0;
};

// The short French summary shown by the purchase files and the window; they print the
// optional lines in the order subtotal, owned, missing, unknown shipping, stale.
struct EvaluationSummary {
  std::string headline;
  std::string progress;
  std::optional<std::string> subtotal_line;
  std::optional<std::string> missing_line;
  std::optional<std::string> unknown_shipping_line;
  std::optional<std::string> stale_line;
  std::optional<std::string> owned_line;

  friend bool operator==(const EvaluationSummary&, const EvaluationSummary&) = default;
};

EvaluationSummary summarize_evaluation(const ProjectEvaluation& evaluation, std::optional<SummaryCounts> counts);

}  // namespace bw
