// Readers of stored projects and of the pending composition.
#include "records/pending.h"
#include "records/project.h"
#include "store/store.h"

namespace bw {

Result<std::optional<Project>> Store::get_project(std::string_view id) {
  BW_TRY(sql::Statement st, db_.prepare("SELECT body FROM projects WHERE id=?1"));
  BW_CHECK(st.bind(1, id));
  BW_TRY(const bool row, st.step());
  if (!row) return std::optional<Project>();
  BW_TRY(const std::string body, st.text(0));
  auto project = project_from_json(body);
  if (!project) return AppError::Message(project.error().text());
  return std::optional<Project>(std::move(project).value());
}

Result<std::optional<Project>> Store::load_last_project() {
  BW_TRY(const auto id, read_one_text("SELECT value FROM settings WHERE key='last_project'", std::nullopt));
  if (!id) return std::optional<Project>();
  return get_project(*id);
}

Result<std::optional<Completion>> Store::read_pending_completion() {
  BW_TRY(const auto text,
         read_one_text("SELECT value FROM settings WHERE key='pending_completion_v1'", std::nullopt));
  if (!text) return std::optional<Completion>();
  // The reader's own detail is not shown: the user can do nothing with it.
  auto completion = completion_from_json(*text);
  if (!completion) return AppError::Message("Demande de completion illisible");
  BW_CHECK(validate_pending_completion(*completion));
  return std::optional<Completion>(std::move(completion).value());
}

}  // namespace bw
