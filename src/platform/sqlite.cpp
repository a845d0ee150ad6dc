#include "platform/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bw::sql {

namespace {

AppError error_of(sqlite3* db, int rc) {
  // The connection's message describes the failure only when it belongs to this call.
  if (db != nullptr && (sqlite3_extended_errcode(db) & 0xFF) == (rc & 0xFF)) {
    return AppError::Database(rc, sqlite3_errmsg(db));
  }
  return AppError::Database(rc, sqlite3_errstr(rc));
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

AppError closed_error() { return AppError::Database(SQLITE_MISUSE, "connexion à la base fermée"); }

// The files this process's connections are open on, with the path each was opened with: what
// tells an opening that an older file at the same path is still in use here.
struct HeldFile {
  std::string path;
  os::FileId id;
  std::size_t connections = 0;
};

std::mutex& held_mutex() {
  // Never destroyed: a detached worker may close its connection after main has returned.
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<HeldFile>& held_files() {
  static auto* files = new std::vector<HeldFile>;
  return *files;
}

// The entry of the file `id` opened as `path`, or the end; under held_mutex().
std::vector<HeldFile>::iterator find_held(const std::string& path, const os::FileId& id) {
  auto& files = held_files();
  return std::find_if(files.begin(), files.end(), [&](const HeldFile& f) { return f.path == path && f.id == id; });
}

void hold_file(const std::string& path, const os::FileId& id) {
  std::lock_guard lock(held_mutex());
  auto found = find_held(path, id);
  if (found == held_files().end()) found = held_files().insert(found, HeldFile{path, id, 0});
  ++found->connections;
}

void release_file(const std::string& path, const os::FileId& id) {
  std::lock_guard lock(held_mutex());
  auto found = find_held(path, id);
  if (found != held_files().end() && --found->connections == 0) held_files().erase(found);
}

// The file at `path` now, if it is a regular file.
std::optional<os::FileId> regular_file_at(const std::string& path) {
  auto status = os::file_status(path);
  if (!status || status->kind != os::FileStatus::Kind::Regular) return std::nullopt;
  return status->id;
}

}  // namespace

// How a connection waits for a lock another connection holds. SQLite's own wait sleeps longer
// and longer between tries, up to 100 ms, and gives up once the timeout has passed since the
// statement began: beside writers that commit one after another, each holding the write lock
// while its commit syncs the disk, a writer that tries every 100 ms keeps missing the short
// moments the lock is free, and is refused although every writer ahead of it went through.
// This one gives up once the timeout has passed without any other connection committing (one
// connection keeps the lock), and in any case once it has waited its bound in all (one that
// commits and takes the lock again at once, over and over, would keep it waiting for ever).
struct LockWait {
  using Clock = std::chrono::steady_clock;
  sqlite3* db = nullptr;
  int timeout_ms = 0;  // 0: no wait
  int bound_ms = 0;    // the longest a wait lasts in all
  unsigned data_version = 0;
  std::optional<os::CommitMark> mark;  // the commit marks this connection shares, if any
  Clock::time_point began_at;          // when the wait began
  Clock::time_point progress_at;       // when the wait began, or last saw another connection commit
  Clock::time_point next_call_at;      // when the next call of this wait is due
  WaitClock clock;                     // the real clock and sleep when empty
};

namespace {

// The pause between two tries. SQLite hands the lock to no one: whoever tries first once it is
// free takes it, so the pauses decide whose turn comes.
//
// While a writer that shares the commit marks is committing (it holds the lock while it syncs
// the disk, for 100 ms and more on a network disk, seconds on a failing one), every waiter tries
// every millisecond or sooner however long the commit takes, and those that have waited longer
// try more often, down to every quarter of a millisecond: at each turn the waiters that came
// first are the likeliest to try first, so newcomers do not overtake them for ever. The mark
// tells a commit under way from a lock kept, which no timing can on a disk of any speed.
//
// Without a marked commit the holder keeps the lock (another program's transaction, or one that
// commits and takes the lock again at once): while others commit one after another every waiter
// still tries every millisecond, and once nobody has committed for 250 ms the pauses grow to an
// eighth of the quiet time, up to 100 ms, so that a long wait costs nearly no processor time
// (every try wakes the thread up).
constexpr auto kEveryTryWhileCommitsFollow = std::chrono::milliseconds(250);
constexpr auto kShortestPause = std::chrono::milliseconds(1);
constexpr auto kLongestPause = std::chrono::milliseconds(100);
constexpr auto kOldestWaitersPause = std::chrono::microseconds(250);
// SQLite counts the calls of a wait per statement: a call this long after it was due belongs
// to a wait of its own, later in the same statement.
constexpr auto kNewWaitAfter = std::chrono::milliseconds(100);

// The pause of a try behind a marked commit, by how long the wait has lasted: a millisecond in
// its first second, then a millisecond shared by its whole seconds and one, at least a quarter.
LockWait::Clock::duration committing_pause(LockWait::Clock::duration waited) {
  using Duration = LockWait::Clock::duration;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  return std::max(Duration(kShortestPause) / (seconds + 1), Duration(kOldestWaitersPause));
}

int wait_while_busy(void* state, int tries) {
  using Duration = LockWait::Clock::duration;
  auto* wait = static_cast<LockWait*>(state);
  const auto now = wait->clock.now ? wait->clock.now() : LockWait::Clock::now();
  // The connection's view of the file changes with every commit of another connection that a
  // try (a fresh read of the log's index) has seen.
  unsigned version = 0;
  const bool read = sqlite3_file_control(wait->db, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK;
  if (tries <= 0 || now - wait->next_call_at >= kNewWaitAfter) {
    wait->began_at = now;
    wait->progress_at = now;
    wait->data_version = version;
  } else if (read && version != wait->data_version) {
    wait->data_version = version;
    wait->progress_at = now;
  }
  const bool committing = wait->mark && wait->mark->set_elsewhere();
  const auto bound_end = wait->began_at + std::chrono::milliseconds(wait->bound_ms);
  // A marked commit ends, however long it takes: only the bound refuses a waiter behind it.
  const auto end =
      committing ? bound_end : std::min(wait->progress_at + std::chrono::milliseconds(wait->timeout_ms), bound_end);
  if (now >= end) return 0;
  Duration pause;
  if (committing) {
    pause = committing_pause(now - wait->began_at);
  } else {
    const Duration quiet = now - wait->progress_at - kEveryTryWhileCommitsFollow;
    pause = std::clamp(quiet / 8, Duration(kShortestPause), Duration(kLongestPause));
  }
  pause = std::min(pause, Duration(end - now));
  wait->next_call_at = now + pause;
  if (wait->clock.sleep) {
    wait->clock.sleep(pause);
  } else {
    std::this_thread::sleep_for(pause);
  }
  return 1;
}

// The commit marks of a connection: set as a commit begins (SQLite's commit hook, under the write
// lock, before the commit writes anything), cleared once it is over (after_commit, when the log is
// cut after commits), and in any case once a statement ends outside a transaction (a commit that
// wrote nothing calls no other hook).
int mark_commit(void* state) {
  auto* wait = static_cast<LockWait*>(state);
  if (wait->mark) wait->mark->set();
  return 0;
}

int settle_mark(unsigned /*type*/, void* state, void* /*statement*/, void* /*elapsed*/) {
  auto* wait = static_cast<LockWait*>(state);
  if (wait->mark && wait->mark->is_set() && sqlite3_get_autocommit(wait->db) != 0) wait->mark->clear();
  return 0;
}

// Puts the wait of `wait` on its connection, or no wait at all when its timeout is 0.
void install_wait(LockWait& wait) {
  if (wait.timeout_ms > 0) {
    sqlite3_busy_handler(wait.db, &wait_while_busy, &wait);
  } else {
    sqlite3_busy_handler(wait.db, nullptr, nullptr);
  }
}

}  // namespace

std::size_t connections_on(const std::string& path, const os::FileId& id) {
  std::lock_guard lock(held_mutex());
  const auto found = find_held(path, id);
  return found == held_files().end() ? 0 : found->connections;
}

bool other_file_held_at(const std::string& path, const std::optional<os::FileId>& id) {
  std::lock_guard lock(held_mutex());
  return std::any_of(held_files().begin(), held_files().end(),
                     [&](const HeldFile& f) { return f.path == path && (!id || f.id != *id); });
}

std::size_t longest_database_path() {
  const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  // The pager refuses a file whose full name leaves fewer than 8 bytes of its limit free.
  return vfs == nullptr || vfs->mxPathname <= 8 ? 0 : static_cast<std::size_t>(vfs->mxPathname - 8);
}

Result<std::string> read_file_start(const std::string& path, std::size_t size) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return AppError::Database(SQLITE_ERROR, "no file layer");
  std::string full(static_cast<std::size_t>(vfs->mxPathname) + 1, '\0');
  int rc = vfs->xFullPathname(vfs, path.c_str(), vfs->mxPathname + 1, full.data());
  // A path through a symbolic link is told apart by a code that is a success too.
  if (rc == SQLITE_OK_SYMLINK) rc = SQLITE_OK;
  if (rc != SQLITE_OK) return AppError::Database(rc, sqlite3_errstr(rc));
  // A name in the form the file layer expects of the names SQLite itself hands it.
  sqlite3_filename name = sqlite3_create_filename(full.c_str(), "", "", 0, nullptr);
  auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  if (name == nullptr || file == nullptr) {
    sqlite3_free_filename(name);
    sqlite3_free(file);
    return AppError::Database(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
  }
  file->pMethods = nullptr;
  std::string bytes;
  int out_flags = 0;
  rc = vfs->xOpen(vfs, name, file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &out_flags);
  if (rc == SQLITE_OK) {
    sqlite3_int64 file_size = 0;
    rc = file->pMethods->xFileSize(file, &file_size);
    if (rc == SQLITE_OK) {
      bytes.resize(std::min<std::size_t>(size, static_cast<std::size_t>(std::max<sqlite3_int64>(file_size, 0))));
      // A read past the end fills the rest with zeros and says so: what was read stands.
      rc = bytes.empty() ? SQLITE_OK : file->pMethods->xRead(file, bytes.data(), static_cast<int>(bytes.size()), 0);
      if (rc == SQLITE_IOERR_SHORT_READ) rc = SQLITE_OK;
    }
  }
  if (file->pMethods != nullptr) file->pMethods->xClose(file);
  sqlite3_free(file);
  sqlite3_free_filename(name);
  if (rc != SQLITE_OK) return AppError::Database(rc, sqlite3_errstr(rc));
  return bytes;
}

bool is_busy(const AppError& error) {
  return error.kind() == AppError::Kind::Database && (error.sqlite_code() & 0xFF) == SQLITE_BUSY;
}

bool cannot_create_beside(const AppError& error) {
  if (error.kind() != AppError::Kind::Database) return false;
  const int code = error.sqlite_code();
  return code == SQLITE_READONLY_DIRECTORY || code == SQLITE_READONLY_CANTINIT || (code & 0xFF) == SQLITE_CANTOPEN;
}

std::string french_text(const AppError& error) {
  if (error.kind() != AppError::Kind::Database) return error.text();
  if (error.sqlite_code() == SQLITE_READONLY_DBMOVED) return "fichier de base déplacé ou remplacé, écriture impossible";
  switch (error.sqlite_code() & 0xFF) {
    case SQLITE_READONLY: return "base en lecture seule, écriture impossible";
    case SQLITE_FULL: return "disque plein";
    case SQLITE_BUSY: return "base verrouillée par un autre accès en cours";
    case SQLITE_LOCKED: return "table verrouillée par une lecture en cours";
    case SQLITE_CORRUPT: return "fichier de base endommagé";
    case SQLITE_NOTADB: return "pas une base SQLite";
    case SQLITE_CANTOPEN: return "fichier impossible à ouvrir";
    case SQLITE_IOERR: return "erreur de lecture ou d'écriture sur le disque";
    // A stored value that a reader refuses (its type, or a number out of its range).
    case SQLITE_MISMATCH: return "valeur enregistrée illisible (type ou plage inattendus)";
    default: return error.text();
  }
}

Result<Connection> Connection::open_with_flags(const std::string& path, const std::string& name, int flags) {
  if (const auto nul = path.find('\0'); nul != std::string::npos) {
    return AppError::Database(SQLITE_CANTOPEN, "nul byte found in provided data at position: " + std::to_string(nul));
  }
  const std::optional<os::FileId> before = regular_file_at(path);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    AppError e = error_of(db, rc);
    sqlite3_close_v2(db);
    return e;
  }
  sqlite3_extended_result_codes(db, 1);
  Connection connection(db);
  // The file SQLite opened is the one at the path, unless a rename replaced it meanwhile.
  const std::optional<os::FileId> after = regular_file_at(path);
  if (after && (!before || before == after)) {
    connection.path_ = path;
    connection.file_id_ = after;
    hold_file(path, *after);
  }
  return connection;
}

bool Connection::file_gone_from(const std::string& path) const {
  const std::optional<os::FileId> now = regular_file_at(path);
  return !now || now != file_id_;
}

Result<Connection> Connection::open(const std::string& path) {
  return open_with_flags(path, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_read_only(const std::string& path) {
  return open_with_flags(path, path, SQLITE_OPEN_READONLY);
}

Result<Connection> Connection::open_existing(const std::string& path) {
  return open_with_flags(path, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_immutable(const std::string& path) {
  // A URI file name: every byte that URI syntax or SQLite's decoding could read otherwise is
  // percent-encoded.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  uri += "?immutable=1";
  return open_with_flags(path, uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      path_(std::move(other.path_)),
      file_id_(std::exchange(other.file_id_, std::nullopt)),
      kept_(std::move(other.kept_)),
      log_cut_(std::move(other.log_cut_)),
      wait_(std::move(other.wait_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
    file_id_ = std::exchange(other.file_id_, std::nullopt);
    kept_ = std::move(other.kept_);
    log_cut_ = std::move(other.log_cut_);
    wait_ = std::move(other.wait_);
  }
  return *this;
}

Connection::Connection(sqlite3* db) : db_(db), wait_(std::make_unique<LockWait>()) { wait_->db = db; }

Connection::~Connection() { close(); }

void Connection::close() {
  finalize_kept();
  if (db_ != nullptr) {
    // A connection that statements still use lives on until they are finalized: it keeps no
    // pointer to the wait and the cut let go here.
    sqlite3_busy_handler(db_, nullptr, nullptr);
    sqlite3_wal_hook(db_, nullptr, nullptr);
    sqlite3_commit_hook(db_, nullptr, nullptr);
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
  log_cut_.reset();
  wait_.reset();
  if (file_id_) release_file(path_, *file_id_);
  file_id_.reset();
}

void Connection::finalize_kept() {
  if (!kept_) return;
  for (auto& [text, stmt] : *kept_) sqlite3_finalize(stmt);
  // Statements still in use see the map gone and finalize themselves.
  kept_.reset();
}

Result<Statement> Connection::prepare_kept(const std::string& sql) {
  if (!kept_) kept_ = std::make_shared<std::unordered_map<std::string, sqlite3_stmt*>>();
  Statement statement(db_, nullptr);
  if (auto found = kept_->find(sql); found != kept_->end()) {
    statement.stmt_ = found->second;
    kept_->erase(found);
  } else {
    BW_TRY(statement, prepare(sql));
  }
  statement.home_ = kept_;
  return statement;
}

Status Connection::execute(std::string_view sql) {
  if (db_ == nullptr) return closed_error();
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return error_of(db_, rc);
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (db_ == nullptr) return closed_error();
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return error_of(db_, rc);
  }
  return Statement(db_, stmt);
}

Result<std::int64_t> Connection::query_int(std::string_view sql) {
  BW_TRY(Statement stmt, prepare(sql));
  BW_TRY(const bool row, stmt.step());
  if (!row) return std::int64_t{0};
  return stmt.integer(0);
}

Status Connection::set_busy_timeout(int milliseconds, int bound_milliseconds) {
  if (db_ == nullptr) return closed_error();
  wait_->timeout_ms = std::max(milliseconds, 0);
  wait_->bound_ms = std::max(bound_milliseconds, wait_->timeout_ms);
  install_wait(*wait_);
  return {};
}

int Connection::busy_timeout() const { return wait_ ? wait_->timeout_ms : 0; }

int Connection::wait_bound() const { return wait_ ? wait_->bound_ms : 0; }

void Connection::set_wait_clock(WaitClock clock) {
  if (wait_) wait_->clock = std::move(clock);
}

namespace {

// The cut of empty_log on the connection of `wait`: SQLite's result code, and whether the log
// is empty.
std::pair<int, bool> cut_log(LockWait& wait, const char* schema) {
  sqlite3* db = wait.db;
  // No busy handler: a lock held by another connection is given up at once, never waited for.
  sqlite3_busy_handler(db, nullptr, nullptr);
  // A passive checkpoint copies what no reader still needs without the write lock, so that
  // the copy and its syncs never hold up another writer. Only when it copied everything is the
  // log cut, which takes the write lock and fails at once if a reader is still in the log:
  // only a cut resets the log's index, whose page count a file renamed over this one would
  // otherwise be read with.
  int logged = 0, copied = 0;
  int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
  if (rc == SQLITE_OK && copied == logged) {
    rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  install_wait(wait);
  return {rc, rc == SQLITE_OK && copied == logged};
}

}  // namespace

void Connection::empty_log_after_commits() {
  if (db_ == nullptr) return;
  if (!log_cut_) log_cut_ = std::make_unique<LogCut>();
  log_cut_->wait = wait_.get();
  // In place of SQLite's own hook, which checkpoints only once the log holds 1000 pages.
  sqlite3_wal_hook(db_, &Connection::after_commit, log_cut_.get());
}

Result<bool> Connection::empty_log() {
  if (db_ == nullptr) return closed_error();
  const auto [rc, empty] = cut_log(*wait_, "main");
  if (log_cut_) {
    log_cut_->left = !empty;
    ++log_cut_->cuts;
  }
  if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY) return error_of(db_, rc);
  return empty;
}

bool Connection::log_left() const { return log_cut_ && log_cut_->left; }

std::uint64_t Connection::log_cuts() const { return log_cut_ ? log_cut_->cuts : 0; }

void Connection::log_emptied_after(std::uint64_t cuts) {
  if (log_cut_ && log_cut_->cuts == cuts) log_cut_->left = false;
}

int Connection::after_commit(void* cut, sqlite3* /*db*/, const char* schema, int /*frames*/) {
  auto* state = static_cast<LogCut*>(cut);
  // The commit is over and the write lock let go: the cut below takes it only for a moment.
  if (state->wait->mark) state->wait->mark->clear();
  state->left = !cut_log(*state->wait, schema).second;
  ++state->cuts;
  return SQLITE_OK;
}

Status Connection::share_commit_marks(const std::string& path) {
  if (db_ == nullptr) return closed_error();
  BW_TRY(os::CommitMark mark, os::CommitMark::open(path));
  wait_->mark.emplace(std::move(mark));
  sqlite3_commit_hook(db_, &mark_commit, wait_.get());
  sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &settle_mark, wait_.get());
  return {};
}


bool Connection::read_only() const { return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1; }

std::int64_t Connection::changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }
std::int64_t Connection::total_changes() const { return db_ != nullptr ? sqlite3_total_changes64(db_) : 0; }

std::int64_t Connection::last_insert_rowid() const { return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0; }

namespace {

// sqlite3_table_column_metadata asks only whether the table exists when `column` is null.
bool table_column_known(sqlite3* db, std::string_view table, const std::string* column) {
  const std::string table_name(table);
  return db != nullptr && sqlite3_table_column_metadata(db, "main", table_name.c_str(),
                                                        column != nullptr ? column->c_str() : nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

bool Connection::has_table(std::string_view table) const { return table_column_known(db_, table, nullptr); }

bool Connection::has_column(std::string_view table, std::string_view column) const {
  const std::string column_name(column);
  return table_column_known(db_, table, &column_name);
}

AppError Connection::last_error() const {
  if (db_ == nullptr) return closed_error();
  return error_of(db_, sqlite3_extended_errcode(db_));
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      home_(std::exchange(other.home_, {})) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::exchange(other.home_, {});
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (const auto home = home_.lock()) {
    // Reset, so that it holds no read of the file meanwhile, and without its parameters.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    const char* text = sqlite3_sql(stmt_);
    if (text != nullptr && home->emplace(text, stmt_).second) {
      stmt_ = nullptr;
      return;
    }
  }
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

Status Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return error_of(db_, rc);
  return {};
}

Status Statement::bind(int index, std::int64_t value) { return check_bind(sqlite3_bind_int64(stmt_, index, value)); }

Status Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(stmt_, index, value)); }

Status Statement::bind(int index, std::string_view text) {
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Status Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Status Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error_of(db_, rc);
}

Status Statement::run() {
  for (;;) {
    BW_TRY(const bool row, step());
    if (!row) return {};
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? name : "";
}

bool Statement::is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

AppError Statement::wrong_type(int index) const {
  return AppError::Database(SQLITE_MISMATCH, std::string("Invalid column type ") +
                                                 type_name(sqlite3_column_type(stmt_, index)) +
                                                 " at index: " + std::to_string(index) +
                                                 ", name: " + column_name(index));
}

Result<std::string> Statement::text(int index) const {
  BW_TRY(const std::string_view value, text_view(index));
  return std::string(value);
}

Result<std::string_view> Statement::text_view(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return wrong_type(index);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // A TEXT value comes back as no pointer only when SQLite ran out of memory converting it.
  if (data == nullptr) return error_of(db_, SQLITE_NOMEM);
  const int size = sqlite3_column_bytes(stmt_, index);
  return std::string_view(data, static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::opt_text(int index) const {
  if (is_null(index)) return std::optional<std::string>();
  BW_TRY(std::string value, text(index));
  return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Statement::integer(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return wrong_type(index);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<std::int64_t>> Statement::opt_integer(int index) const {
  if (is_null(index)) return std::optional<std::int64_t>();
  BW_TRY(const std::int64_t value, integer(index));
  return std::optional<std::int64_t>(value);
}

Result<double> Statement::real(int index) const {
  const int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return wrong_type(index);
  return sqlite3_column_double(stmt_, index);
}

Result<Transaction> Transaction::begin(Connection& connection, Kind kind) {
  BW_CHECK(connection.execute(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  // Not committed: undo everything. A failed COMMIT may leave the transaction open too.
  if (connection_ != nullptr && connection_->handle() != nullptr && !sqlite3_get_autocommit(connection_->handle())) {
    sqlite3_exec(connection_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Status Transaction::commit() {
  Connection* c = connection_;
  BW_CHECK(c->execute("COMMIT"));
  connection_ = nullptr;
  return {};
}

}  // namespace bw::sql
