/*
 * Writes a waiting composition request to JSON text, reads it back and checks that it is coherent.
 * The writers and readers nest the same way: a completion holds a request, which holds a project,
 * with the base as a second project or null. Reading checks only the form, so a caller that
 * resumes a request needs validate_pending_completion for the content.
 */
#include "records/pending.h"

#include "records/catalog.h"
#include "records/json_record.h"

namespace bw {

namespace {

// Positions in these two tables are the indexes received by the field readers below and the order
// of the array form.
constexpr std::string_view kRequestFields[] = {"project", "target", "mix"};
constexpr std::string_view kCompletionFields[] = {"request", "stored_base"};


json::JStatus read_request_field(json::Reader& r, BuildRequest& request, std::size_t index) {
  switch (index) {
    case 0: { BW_TRY(request.project, project_deserialize(r)); break; }
    case 1: { BW_TRY(request.target, r.read_opt_string()); break; }
    default: { BW_TRY(request.mix, policy_deserialize(r)); break; }
  }
  return {};
}

json::JStatus read_completion_field(json::Reader& r, Completion& completion, std::size_t index) {
  if (index == 0) {
    BW_TRY(completion.request, build_request_deserialize(r));
  } else {
    // Null is dealt with inside stored_base_deserialize, which yields an empty optional.
    BW_TRY(completion.stored_base, stored_base_deserialize(r));
  }
  return {};
}

}  // namespace

void build_request_to_json_text(const BuildRequest& request, std::string& out) {
  out += "{\"project\":";
  project_to_json_text(request.project, out);
  out += ",\"target\":";
  json::write_opt_string(out, request.target);
  // This call writes its own comma and key, so none is added before it.
  serialize_policy_field(out, "mix", request.mix);
  out += '}';
}

std::string completion_to_json_text(const Completion& completion) {
  std::string out = "{\"request\":";
  build_request_to_json_text(completion.request, out);
  out += ",\"stored_base\":";
  if (completion.stored_base) {
    project_to_json_text(*completion.stored_base, out);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

Result<BuildRequest, json::Error> build_request_deserialize(json::Reader& reader) {
  static constexpr bool kRequired[] = {true, false, true};
  // The 3 makes an array carry all three fields, though an object may omit the target.
  static constexpr RecordForm kForm{"struct BuildRequest", kRequestFields, kRequired, 3, false};
  return read_record<BuildRequest>(reader, kForm, read_request_field);
}

Result<std::optional<Project>, json::Error> stored_base_deserialize(json::Reader& reader) {
  const auto c = reader.peek();
  // One character is enough to choose, since no project form, object or array, starts with 'n'.
  // read_unit then consumes the null.
  if (c == 'n') {
    BW_CHECK(reader.read_unit());
    return std::optional<Project>();
  }
  BW_TRY(Project base, project_deserialize(reader));
  return std::optional<Project>(std::move(base));
}

Result<Completion, json::Error> completion_deserialize(json::Reader& reader) {
  static constexpr bool kRequired[] = {true, false};
  static constexpr RecordForm kForm{"struct Completion", kCompletionFields, kRequired, 2, false};
  return read_record<Completion>(reader, kForm, read_completion_field);
}

Result<Completion, json::Error> completion_from_json(std::string_view text) {
  return read_whole_text<Completion>(text, completion_deserialize);
}

// Stops at the first failure. Both projects must be valid in themselves before they are compared.
Status validate_pending_completion(const Completion& completion) {
  const Project& project = completion.request.project;
  BW_CHECK(validate_project(project));
  if (completion.stored_base) {
    BW_CHECK(validate_project(*completion.stored_base));
    // The edited project keeps the id and revision of its base: a project at revision 4 needs a
    // base at revision 4 with the same id, though their contents may differ.
    if (completion.stored_base->id != project.id || completion.stored_base->revision != project.revision) {
      return AppError::Message("Reprise incoherente avec le projet");
    }
  } else if (project.revision != 0) {
    // Revision 0 marks a project never saved, the one case where a missing base is coherent.
    return AppError::Message("Base de reprise absente");
  }
  if (completion.request.target) {
    const CatalogEntry* entry = find_catalog_product(*completion.request.target);
    // A complete machine cannot be the start piece, so these two categories are refused like an
    // unknown id.
    if (entry == nullptr || entry->category == ProductCategory::Apple ||
        entry->category == ProductCategory::UnifiedMemoryStation) {
      return AppError::Message("Piece de depart inconnue pour la reprise");
    }
  }
  return {};
}

}  // namespace bw
