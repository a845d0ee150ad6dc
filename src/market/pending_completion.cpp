/*
 * Keeps at most one pending completion, as JSON text in a settings row, and reports its progress.
 * A status is built from that row: the project inside the request is evaluated, then the
 * completion's base is compared with the stored project, which decides only the state word. The
 * result can then be turned into JSON. No state is held here between calls; the store carries it
 * all.
 */
#include "market/pending_completion.h"

#include <nlohmann/json.hpp>

#include "projects/evaluation.h"
#include "records/price.h"

namespace bw {

Status write_pending_completion(Store& store, const std::optional<Completion>& completion) {
  if (!completion) return store.execute("DELETE FROM settings WHERE key='pending_completion_v1'");
  // Checked before any SQL runs, so a completion that fails leaves the previous row as it was.
  BW_CHECK(validate_pending_completion(*completion));
  const std::string text = completion_to_json_text(*completion);
  // One upsert keeps a single row under the key; ON CONFLICT(key) relies on key being unique in
  // settings.
  BW_TRY(sql::Statement st, store.connection().prepare(
                                "INSERT INTO settings(key,value) VALUES('pending_completion_v1',?1) "
                                "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  BW_CHECK(st.bind(1, text));
  return st.run();
}

Result<bool> completion_base_current(const Completion& completion, Store& store) {
  BW_TRY(const std::optional<Project> stored, store.get_project(completion.request.project.id));
  // A base with no stored project means the project is gone, so the request no longer applies.
  if (!stored) return !completion.stored_base.has_value();
  // The request was made without a base, yet a project now exists under its id.
  if (!completion.stored_base) return false;
  return projects_equal(*completion.stored_base, *stored);
}

Result<std::optional<CompletionStatus>> pending_completion_status(Store& store, const timeutil::Clock& clock) {
  BW_TRY(const std::optional<Completion> completion, store.read_pending_completion());
  if (!completion) return std::optional<CompletionStatus>();
  const Project& project = completion->request.project;
  BW_TRY(ProjectEvaluation evaluation, evaluate_project(store, project, clock));
  BW_TRY(const bool current, completion_base_current(*completion, store));

  CompletionStatus s;
  s.project_id = project.id;
  s.name = project.name;
  s.target = completion->request.target;
  s.state = current ? "pending" : "superseded";
  s.revision = project.revision;
  s.parts_total = project.slots.size();
  for (const ProjectSlot& slot : project.slots) {
    if (!slot.choice.is_missing()) ++s.parts_found;
  }
  s.missing_roles = std::move(evaluation.missing_roles);
  s.unknown_shipping_roles = std::move(evaluation.unknown_shipping_roles);
  // Copied even when cost_complete is false, so this can hold a partial amount while the label
  // below says the total is unknown.
  s.remaining_cents = evaluation.priced_total_cents;
  s.budget_cents = project.budget_cents;
  // With 9 slots of which 6 are missing, this starts as "3/9 pièces · ".
  s.progress_label = std::to_string(s.parts_found) + "/" + std::to_string(s.parts_total) + " pièces · ";
  if (evaluation.priced_total_cents && evaluation.cost_complete) {
    s.progress_label += "achats restants " + format_eur(*evaluation.priced_total_cents);
  } else {
    s.progress_label += "total inconnu";
  }
  return std::optional<CompletionStatus>(std::move(s));
}

Result<std::optional<CompletionStatus>> pending_completion_status(Store& store) {
  return pending_completion_status(store, timeutil::system_clock());
}

nlohmann::json mission_to_value(const std::optional<CompletionStatus>& status) {
  if (!status) return nullptr;
  nlohmann::json v = nlohmann::json::object();
  map_put_opt_i64(v, "budget_cents", status->budget_cents);
  map_put_strings(v, "missing_roles", status->missing_roles);
  v["name"] = status->name;
  v["parts_found"] = status->parts_found;
  v["parts_total"] = status->parts_total;
  v["progress_label"] = status->progress_label;
  v["project_id"] = status->project_id;
  map_put_opt_i64(v, "remaining_cents", status->remaining_cents);
  map_put_i64(v, "revision", status->revision);
  v["state"] = status->state;
  map_put_opt_string(v, "target", status->target);
  map_put_strings(v, "unknown_shipping_roles", status->unknown_shipping_roles);
  return v;
}

}  // namespace bw
