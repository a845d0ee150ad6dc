// A thin RAII layer over SQLite: one connection, prepared statements with numbered
// parameters, typed column reads that fail on the wrong type, and transactions. Every failure
// is an AppError::Database carrying SQLite's own text.
//
// A Connection is used by one thread at a time; each thread opens its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/error.h"
#include "platform/os.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bw::sql {

class Statement;
struct LockWait;

// The clock and the sleep of a connection's wait for a lock (tests give their own).
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
};

// True for SQLite's busy error (another connection holds a lock this call needed), which a
// caller may retry.
bool is_busy(const AppError& error);
// True for the errors of a connection that cannot create the files SQLite keeps beside a
// database in WAL mode (its folder or medium is read-only).
bool cannot_create_beside(const AppError& error);
// What a user is told of a SQLite error: the common failures (a database that cannot be
// written, a full disk, a lock held past the wait, a damaged file, a file that cannot be
// opened, a stored value that a reader refuses) in French words, any other error in its own
// text. The agent server shows SQLite's own words instead (AppError::display).
std::string french_text(const AppError& error);

// Reads at most `size` bytes from the start of the regular file at `path` (fewer when it is
// shorter) through SQLite's own file layer, which keeps a descriptor of the file open for as
// long as a connection of this process holds a lock on it: closing a descriptor of our own
// would drop every POSIX lock the process holds on the file, SQLite's included.
Result<std::string> read_file_start(const std::string& path, std::size_t size);

// The longest path of a database file that SQLite opens (its own limit, less the room it
// keeps for the names of the files it makes beside it).
std::size_t longest_database_path();

// How many connections of this process opened with `path` are open on the file `id`.
std::size_t connections_on(const std::string& path, const os::FileId& id);
// Whether a connection of this process opened with `path` is still open on another file than
// `id` (any file, when `id` is none): the file it was opened on has since been replaced or
// removed, and the log files beside the path are still that file's.
bool other_file_held_at(const std::string& path, const std::optional<os::FileId>& id);

class Connection {
 public:
  // Opens (creating it when missing) the database file at `path`; URI file names are
  // accepted and the connection has no mutex of its own (one thread uses it at a time).
  static Result<Connection> open(const std::string& path);
  // Opens an existing file without write access.
  static Result<Connection> open_read_only(const std::string& path);
  // Opens an existing file for reading and writing; a missing file is an error, never made.
  static Result<Connection> open_existing(const std::string& path);
  // Opens for reading a file that nothing can change (it lies on a read-only medium): SQLite
  // takes no lock and ignores any write-ahead log beside it.
  static Result<Connection> open_immutable(const std::string& path);

  // Closes the connection now; every later call fails with an error, without touching any file.
  void close();
  // The file the connection was opened on (none for an in-memory database, or when the name
  // was replaced while it was being opened).
  const std::optional<os::FileId>& file_id() const { return file_id_; }
  // Whether the regular file at `path` is not the one the connection was opened on: a copy
  // renamed over it, its removal, or a file the connection never knew for certain.
  bool file_gone_from(const std::string& path) const;

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements that take no parameters and return no rows to the caller.
  Status execute(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // The same for a statement run again and again (a long query read often): once done with,
  // the statement is reset and kept by the connection for the next call with the same text,
  // so that it is compiled once. A text asked for while its kept statement is in use gets a
  // statement of its own.
  Result<Statement> prepare_kept(const std::string& sql);
  // Runs a query that returns one integer in its first row (0 when it returns no row).
  Result<std::int64_t> query_int(std::string_view sql);

  // How long a statement that meets a lock held by another connection waits for it: it is
  // refused once `milliseconds` have passed without any other connection committing (one
  // connection keeps the lock), never merely because other connections commit one transaction
  // after another, and in any case once it has waited `bound_milliseconds` in all (no less
  // than `milliseconds`; the same when not given). 0: refused at once.
  Status set_busy_timeout(int milliseconds, int bound_milliseconds = 0);
  int busy_timeout() const;
  // The longest a statement waits for a lock in all.
  int wait_bound() const;
  // Replaces the clock and the sleep of the wait (empty functions: the real ones).
  void set_wait_clock(WaitClock clock);
  // From now on, each commit of this connection is marked in the file `path` (the database's lock
  // file, os::CommitMark) from its start to its end, and while this connection waits
  // for the lock, a commit that another connection marks there keeps its tries coming every
  // millisecond or sooner, the more often the longer it has waited, however long that commit
  // takes; only the bound then refuses it. Fails when the file cannot be opened (the connection
  // then neither marks nor reads marks).
  Status share_commit_marks(const std::string& path);
  // From now on, each commit of this connection is followed by a cut of the write-ahead log
  // (empty_log): no frame of a finished write then stays in the log, where a copy renamed over
  // the file (a restore) would meet it, unless another connection was in the way. The commit
  // stands whatever happens.
  void empty_log_after_commits();
  // Copies the write-ahead log back into the file and cuts it to nothing, waiting for nothing:
  // the copy takes no lock that a writer needs, and the cut holds the write lock only when
  // nobody reads the log, for as long as it takes to truncate it. What another connection's
  // reader or writer is in the way of is left for a later call. True when the log is empty.
  Result<bool> empty_log();
  // Whether frames were left in the log by this connection's last commit or cut (another
  // connection was in the way); false when it never committed.
  bool log_left() const;
  // How many cuts this connection has made (after its commits, or by empty_log).
  std::uint64_t log_cuts() const;
  // The log was emptied by another connection after this one's cut number `cuts`: what that
  // cut left is gone, unless this connection has cut again since.
  void log_emptied_after(std::uint64_t cuts);
  // True when SQLite could open the file for reading only (it is not writable).
  bool read_only() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Rows changed by this connection since it opened, triggers included.
  std::int64_t total_changes() const;
  std::int64_t last_insert_rowid() const;
  // Whether the main database has a table `table`, and one with a column `column` (SQLite's
  // names match whatever the case of their ASCII letters). Looked up in the schema SQLite has
  // read, without compiling a statement.
  bool has_table(std::string_view table) const;
  bool has_column(std::string_view table, std::string_view column) const;
  // The error of the last failed call on this connection.
  AppError last_error() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  // Opens `name` (a path or a URI) for the file at `path`.
  static Result<Connection> open_with_flags(const std::string& path, const std::string& name, int flags);
  void finalize_kept();
  // What the commit hook needs, at an address that does not move with the connection.
  struct LogCut {
    LockWait* wait = nullptr;  // the connection's wait, given back after the cut
    bool left = false;
    std::uint64_t cuts = 0;
  };
  // SQLite's hook after each commit: the commit mark cleared, then the log cut back.
  static int after_commit(void* cut, sqlite3* db, const char* schema, int frames);
  sqlite3* db_ = nullptr;
  std::string path_;
  std::optional<os::FileId> file_id_;
  // The kept statements not in use, by text; shared with the statements handed out, which
  // finalize themselves instead when the connection is gone.
  std::shared_ptr<std::unordered_map<std::string, sqlite3_stmt*>> kept_;
  std::unique_ptr<LogCut> log_cut_;
  std::unique_ptr<LockWait> wait_;  // at an address that does not move with the connection
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, ...).
  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view text);
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::optional<std::int64_t>& value);
  Status bind(int index, const std::optional<std::string>& text);
  Status bind_null(int index);

  // Advances to the next row: true when a row is available, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring rows.
  Status run();
  // Makes the statement ready to run again (parameters are kept).
  void reset();

  int column_count() const;
  std::string column_name(int index) const;
  bool is_null(int index) const;
  // Column reads fail unless the value has the requested storage class.
  Result<std::string> text(int index) const;
  Result<std::optional<std::string>> opt_text(int index) const;  // TEXT or NULL
  // The same TEXT value without a copy: it stays valid until the statement steps, is reset
  // or is destroyed.
  Result<std::string_view> text_view(int index) const;
  Result<std::int64_t> integer(int index) const;
  Result<std::optional<std::int64_t>> opt_integer(int index) const;  // INTEGER or NULL
  Result<double> real(int index) const;  // REAL or INTEGER

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  // Finalizes the statement, or resets it and gives it back to its connection's kept ones.
  void release();
  AppError wrong_type(int index) const;
  Status check_bind(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::weak_ptr<std::unordered_map<std::string, sqlite3_stmt*>> home_;  // set for a kept statement
};

// A write transaction, rolled back unless committed. DEFERRED takes the write lock at the
// first write; IMMEDIATE takes it at once, which a transaction that reads before it writes
// needs so that a concurrent commit makes it wait (busy timeout) instead of failing.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  static Result<Transaction> begin(Connection& connection, Kind kind);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Status commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

}  // namespace bw::sql
