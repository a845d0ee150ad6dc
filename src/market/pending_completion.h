// Following the pending composition: storing or deleting it, telling whether it still applies
// to the stored project, and its progress as the window and the agents' `mission` show it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "records/pending.h"
#include "store/store.h"

namespace bw {

// The progress of the stored composition.
struct CompletionStatus {
  std::string project_id;
  std::string name;
  std::optional<std::string> target;
  std::string state;  // "pending" while the base is current, else "superseded"
  std::int64_t revision = 0;
  std::uint64_t parts_found = 0;  // slots holding an owned part or a chosen offer
  std::uint64_t parts_total = 0;
  std::vector<std::string> missing_roles;           // of the request's evaluation
  std::vector<std::string> unknown_shipping_roles;  // of the request's evaluation
  std::optional<std::int64_t> remaining_cents;      // the evaluation's priced total
  std::optional<std::int64_t> budget_cents;
  std::string progress_label;  // "3/9 pièces · total inconnu"

  friend bool operator==(const CompletionStatus&, const CompletionStatus&) = default;
};

// Stores the completion under `pending_completion_v1` (replacing any previous one) after its
// consistency check, or deletes the setting when given none.
Status write_pending_completion(Store& store, const std::optional<Completion>& completion);

// True when the request still applies to the stored project: no stored project and no base,
// or a stored project equal to the base.
Result<bool> completion_base_current(const Completion& completion, Store& store);

// The progress of the stored composition, none when there is none; the request's project is
// evaluated against the store.
Result<std::optional<CompletionStatus>> pending_completion_status(Store& store, const timeutil::Clock& clock);
Result<std::optional<CompletionStatus>> pending_completion_status(Store& store);

// Null for none; otherwise the status's 12 fields as an object (keys in byte order).
nlohmann::json mission_to_value(const std::optional<CompletionStatus>& status);

}  // namespace bw
