// Stored projects (saving, listing, loading) and the reader of the pending composition.
#include <limits>

#include "records/offer_key.h"
#include "records/pending.h"
#include "records/project.h"
#include "store/store.h"

namespace bw {

namespace {

constexpr const char* kUnstoredOffer =
    "Le projet contient une offre non enregistrée ou un prix modifié. Enregistrez d'abord l'offre.";
constexpr const char* kRevisionConflict =
    "Conflit de version : projet modifié dans une autre fenêtre ou par MCP. Rechargez-le avant d'enregistrer.";

// True when the very observation frozen in the offer is stored: a row of the same listing and
// time equal to it field for field.
Result<bool> observation_stored(sql::Statement& query, const Offer& offer) {
  query.reset();
  BW_CHECK(query.bind(1, make_offer_key(offer)));
  BW_CHECK(query.bind(2, offer.observed_at));
  for (;;) {
    BW_TRY(const bool row, query.step());
    if (!row) return false;
    BW_TRY(const Offer stored, offer_from_row(query));
    if (stored.eq(offer)) return true;
  }
}

// A stored body read back; a body that does not read is a Message with the reader's text.
Result<Project> project_from_body(std::string_view body) {
  auto project = project_from_json(body);
  if (!project) return AppError::Message(project.error().text());
  return std::move(project).value();
}

}  // namespace

Result<std::optional<Project>> Store::get_project(std::string_view id) {
  BW_TRY(sql::Statement st, db_.prepare("SELECT body FROM projects WHERE id=?1"));
  BW_CHECK(st.bind(1, id));
  BW_TRY(const bool row, st.step());
  if (!row) return std::optional<Project>();
  BW_TRY(const std::string body, st.text(0));
  BW_TRY(Project project, project_from_body(body));
  return std::optional<Project>(std::move(project));
}

Status Store::save_project(Project& project) { return save_project(project, timeutil::now()); }

Status Store::save_project(Project& project, timeutil::Instant now) {
  BW_CHECK(validate_project(project));
  {
    BW_TRY(sql::Statement query, db_.prepare("SELECT " + std::string(OFFER_COLUMNS) +
                                             " FROM offers WHERE offer_key=?1 AND observed_at=?2"));
    for (const ProjectSlot& slot : project.slots) {
      const Offer* offer = slot.choice.offer();
      if (offer == nullptr) continue;
      BW_TRY(const bool stored, observation_stored(query, *offer));
      if (!stored) return AppError::Message(kUnstoredOffer);
    }
  }
  if (project.revision == std::numeric_limits<std::int64_t>::max()) return AppError::Message("Révision invalide");
  Project saved = project.clone();
  saved.revision = project.revision + 1;
  saved.updated_at = timeutil::format_rfc3339_millis(now);
  const std::string body = project_to_json_text(saved);

  // The first statement of the transaction writes, so no read snapshot is held before the
  // write lock is taken and the busy timeout applies. The revision named in the UPDATE is the
  // only guard against a concurrent writer: the offer check above ran outside.
  BW_TRY(sql::Transaction tx, sql::Transaction::begin(db_, sql::Transaction::Kind::Deferred));
  if (project.revision == 0) {
    // An id already stored fails on the primary key: nothing is overwritten.
    BW_TRY(sql::Statement insert,
           db_.prepare("INSERT INTO projects(id,name,updated_at,revision,body) VALUES(?1,?2,?3,?4,?5)"));
    BW_CHECK(insert.bind(1, saved.id));
    BW_CHECK(insert.bind(2, saved.name));
    BW_CHECK(insert.bind(3, saved.updated_at));
    BW_CHECK(insert.bind(4, saved.revision));
    BW_CHECK(insert.bind(5, body));
    BW_CHECK(insert.run());
  } else {
    BW_TRY(sql::Statement update,
           db_.prepare("UPDATE projects SET name=?1,updated_at=?2,revision=?3,body=?4 WHERE id=?5 AND revision=?6"));
    BW_CHECK(update.bind(1, saved.name));
    BW_CHECK(update.bind(2, saved.updated_at));
    BW_CHECK(update.bind(3, saved.revision));
    BW_CHECK(update.bind(4, body));
    BW_CHECK(update.bind(5, saved.id));
    BW_CHECK(update.bind(6, project.revision));
    BW_CHECK(update.run());
    if (db_.changes() != 1) return AppError::Message(kRevisionConflict);
  }
  BW_TRY(sql::Statement last,
         db_.prepare("INSERT INTO settings(key,value) VALUES('last_project',?1) "
                     "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  BW_CHECK(last.bind(1, saved.id));
  BW_CHECK(last.run());
  BW_CHECK(tx.commit());
  project = std::move(saved);
  return {};
}

Result<std::vector<Project>> Store::list_projects() {
  BW_TRY(sql::Statement st, db_.prepare("SELECT body FROM projects ORDER BY updated_at DESC LIMIT 500"));
  std::vector<Project> projects;
  for (;;) {
    BW_TRY(const bool row, st.step());
    if (!row) break;
    BW_TRY(const std::string body, st.text(0));
    BW_TRY(Project project, project_from_body(body));
    projects.push_back(std::move(project));
  }
  return projects;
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
