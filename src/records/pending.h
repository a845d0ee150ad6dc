// The pending composition: a composition request that waits for a collection of its missing
// parts, kept as JSON text under the settings key `pending_completion_v1` so that it survives
// a restart and can be resumed.
//
// This header holds the two records, their JSON text both ways and their consistency check;
// storing and following the request belong to the market analysis.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"
#include "records/project.h"

namespace bw {

// The settings key the pending composition is kept under.
inline constexpr std::string_view kPendingCompletionKey = "pending_completion_v1";

// A composition request.
struct BuildRequest {
  Project project;                     // the project as edited when the composition was asked for
  std::optional<std::string> target;   // catalog id of the start piece's family, if any
  SlotPolicy mix = SlotPolicy::Any;    // the condition policy of the composition
};

// A composition request that waits, with the project as it was stored when the request was
// made (its base), absent when the project had never been saved.
struct Completion {
  BuildRequest request;
  std::optional<Project> stored_base;
};

// Appends the compact JSON text of the request: {"project":...,"target":...,"mix":"..."},
// an absent target as null.
void build_request_to_json_text(const BuildRequest& request, std::string& out);
// The compact JSON text of the completion: {"request":...,"stored_base":...}, an absent base
// as null. The form stored in the settings.
std::string completion_to_json_text(const Completion& completion);

// Readers at the reader's position: an object with exactly the record's keys (each at most
// once; "target" and "stored_base" may be left out or null), or an array of exactly all the
// fields in order.
Result<BuildRequest, json::Error> build_request_deserialize(json::Reader& reader);
// Null (after white space) gives none; any other value is read as a project.
Result<std::optional<Project>, json::Error> stored_base_deserialize(json::Reader& reader);
Result<Completion, json::Error> completion_deserialize(json::Reader& reader);
// A whole text holding one completion, with nothing but JSON white space around it.
Result<Completion, json::Error> completion_from_json(std::string_view text);

// The first inconsistency of a completion, or success; changes nothing. Checks the request's
// project, then its base (same id and revision; no base only for a never-saved project), then
// the start piece (a catalog product that is not a complete machine).
Status validate_pending_completion(const Completion& completion);

}  // namespace bw
