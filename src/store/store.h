// The local store: the handle on the program's one SQLite database file.
//
// Every thread that touches the database opens its own Store on the same path; a Store is
// used by one thread at a time. Write-ahead logging and a 5-second busy timeout arbitrate
// between the window, collection workers and the agent server, each on its own connection: a
// writer is refused when no other connection has committed for the whole 5 seconds (one of
// them keeps the write lock), never merely because the others' commits follow one another, and
// in any case once it has waited 15 seconds in all (kWaitBoundMs).
// Openings of one file are coordinated through an advisory lock on the file "<path>.lock"
// beside it: shared while an opening checks the schema, exclusive for the one that migrates,
// so that one process copies and migrates an older file while the others wait for it.
//
// A file is known by one name whatever path reaches it: the path with every symbolic link
// followed (os::resolved_path). The lock file, the log files and every check of the opening
// use that name, so that two spellings of one file wait for each other; a file with several
// names of its own (hard links) is refused, since SQLite would keep one log per name. Each
// commit empties the log when no other connection's reader is in it, so that a copy renamed
// over the file never meets a log of the file it replaced; the emptying waits for nothing, so
// that it never holds up another writer, and what a reader was in the way of is emptied once
// the reader has gone (log_left, empty_log_left_by).
//
// The database file and its log files are only ever reached through SQLite or looked at through
// their status: closing a descriptor of the file drops every POSIX lock that this process's
// connections hold on it, and another process would then remove the log under them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "records/offer.h"
#include "platform/sqlite.h"
#include "platform/time.h"
#include "records/sourcing_mode.h"
#include "records/watch.h"

namespace bw {

struct Project;
struct Completion;

inline constexpr std::int64_t kSchemaVersion = 2;

// The size past which the write-ahead log is cut back: SQLite's journal_size_limit on every
// connection, and the threshold of Store::trim_wal.
inline constexpr std::int64_t kWalLimitBytes = 16 * 1024 * 1024;

// How long a statement of a store waits for a lock another connection holds: it is refused
// once kBusyTimeoutMs have passed without any other connection committing (one keeps the
// lock), and in any case once it has waited kWaitBoundMs in all (one commits and takes the
// lock again at once, over and over).
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kWaitBoundMs = 15000;

// Told (once) to an opening that has waited a second for another process's migration.
inline constexpr std::string_view kWaitingForMigration =
    "Mise à jour de la base en cours dans un autre processus Brickwarden : attente de sa fin…";

// What an opening says while it waits for another process (a French sentence).
using OpenNotice = std::function<void(std::string_view)>;
// Says it on the standard error.
void notice_on_standard_error(std::string_view text);

// How long an opening waits for another process's migration that shows no progress (its
// files do not change) before it gives up: a migration of millions of rows runs for a minute
// or more, with quiet spells while it reads and sorts.
inline constexpr std::chrono::milliseconds kMigrationStallLimit = std::chrono::minutes(5);

// The instant of an `offers` row as julianday reads its `observed_at` when the text starts
// with a digit (as every date the program writes), NULL otherwise: julianday reads "now" in
// any letter case as the current time, which SQLite refuses in an index, and this expression
// can be indexed over any stored value. Rows where it is NULL are few and are read with
// julianday when queried.
inline constexpr std::string_view kIndexedInstant =
    "julianday(CASE WHEN observed_at>='0' AND observed_at<':' THEN observed_at END)";

// The rows the lowest-price series reads: priced, and measured on a merchant page or typed in.
inline constexpr std::string_view kLowestPriceRows = "price_cents>0 AND (measured=1 OR source='saisie')";

// A query of `offers` rows matching `filter`, newest first, exactly as "ORDER BY
// julianday(observed_at) DESC,id DESC LIMIT <limit>" orders them (no date last), read from
// `index` (an index on a prefix that `filter` fixes, then kIndexedInstant) without a sort:
// the rows the index holds with a NULL instant are read with julianday at query time and
// merged in. Selects `columns`, then the instant as bw_at and the row id as bw_id.
std::string newest_rows_sql(std::string_view columns, std::string_view index, std::string_view filter,
                            std::string_view limit);

// One stored observation with what identifies its row: the row id, the listing key stored with
// it (the key the store groups listings by), and its instant as kIndexedInstant reads it: none
// for a time text that does not start with a digit or that julianday cannot read.
struct StoredRow {
  Offer offer;
  std::string offer_key;
  std::int64_t id = 0;
  std::optional<double> instant;
};

// The columns a StoredRow is read from, after the offer's: the key, then the instant.
std::string stored_row_columns();
// The row as selected by stored_row_columns, the id at `id_column`.
Result<StoredRow> stored_row_from(const sql::Statement& row, int id_column);
// The same into a row whose storage is reused.
Status read_stored_row(const sql::Statement& row, int id_column, StoredRow& stored);
// The offers of the rows, in order.
std::vector<Offer> offers_of(std::vector<StoredRow> rows);

// When a product was last collected (Unix seconds) and how many admissible offers that
// collection stored.
struct CollectionCheck {
  std::int64_t checked_at = 0;
  std::uint64_t usable_count = 0;
  friend bool operator==(const CollectionCheck&, const CollectionCheck&) = default;
};

// A product whose last collection attempt failed (the page reader crashed, hung or answered
// nothing readable on one of its pages): when, and how many attempts in a row failed since its
// last collection. Its collection check is kept as it was.
struct FailedAttempt {
  std::string product_id;
  std::int64_t failed_at = 0;  // Unix seconds of the last failure
  std::int64_t failures = 0;
  friend bool operator==(const FailedAttempt&, const FailedAttempt&) = default;
};

// Rows of the tables the program derives and can rebuild that no reader can take (spoilt by
// hand: a value of another type, or out of range), as SQL conditions on the table's own
// columns. An opening that can write drops them; every reader passes over them as if they
// were not there, so that a file this process can only read answers as the mended file will,
// and a row spoilt while the file is open stops nothing.
//
// A collection check whose date or count is not an integer, or whose count is negative: the
// product reads as never checked, so due.
inline constexpr std::string_view kUnsoundCheck =
    "typeof(checked_at)<>'integer' OR typeof(usable_count)<>'integer' OR usable_count<0";
// A cool-down whose host is not text, whose retry time or status is not an integer, or whose
// status lies outside 0 to 65535: the host reads as not cooling down.
inline constexpr std::string_view kUnsoundCooldown =
    "typeof(host)<>'text' OR typeof(retry_at)<>'integer' OR typeof(status)<>'integer' OR "
    "status NOT BETWEEN 0 AND 65535";

// The latest observation of one listing, with the listing's archive flag and key.
struct ListingObservation {
  Offer offer;            // the listing's latest observation (Store::latest_offers)
  bool archived = false;  // its offer key is flagged archived in `listing_flags`
  std::string offer_key;  // the key stored with the listing's rows (make_offer_key when written)
  std::int64_t id = 0;    // the row id of that observation

  friend bool operator==(const ListingObservation&, const ListingObservation&) = default;
};

// The kinds of data whose writes the file counts (Store::change_counts): observations edited,
// deleted or inserted anywhere but at the end (the program only ever adds them at the end,
// which the largest row id tells), archive flags, settings, watches, alerts, stored projects,
// and the sources' state (collection checks, failed attempts and cooldowns).
enum class ChangeKind { Observations, ListingFlags, Settings, Watches, Alerts, Projects, Sources };
inline constexpr int kChangeKinds = 7;

// One count per kind, by ChangeKind: a count that did not move means that no row of its kind
// was written in between.
struct ChangeCounts {
  std::array<std::int64_t, kChangeKinds> n{};
  std::int64_t operator[](ChangeKind kind) const { return n[static_cast<std::size_t>(kind)]; }
  friend bool operator==(const ChangeCounts&, const ChangeCounts&) = default;
};

class Store {
 public:
  // Opens the database at `path` (":memory:" for a private in-memory database), creating the
  // file (mode 0600) and its folders (0700), refusing a newer schema, copying an older file
  // aside and migrating it to the current schema. A file this process cannot write is opened
  // for reading, as it stands. An opening that waits for another process's migration says so
  // on the standard error, and gives up once that migration has made no progress for
  // kMigrationStallLimit. Refusals of the path, its lock file or the wait name the file.
  static Result<Store> open(const std::string& path);
  // The same, telling `notice` instead, and giving up after `stall_limit`.
  static Result<Store> open(const std::string& path, const OpenNotice& notice,
                            std::chrono::milliseconds stall_limit = kMigrationStallLimit);
  // The same for a connection that lives for one short task (an agent's tool call): the file
  // is read without a memory map, which costs more to set up and tear down at each opening
  // (milliseconds on a large file) than it saves in so short a life.
  static Result<Store> open_for_one_call(const std::string& path);
  // The lock file beside the database that `path` reaches (symbolic links followed).
  static std::string lock_path(const std::string& path);

  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Whether the file that the store's path reaches is no longer the one its connection is
  // open on (a copy renamed over it, as a restore does, its removal, or a symbolic link on the
  // path that now leads elsewhere).
  bool file_replaced() const;
  // When the file was replaced: closes the connection, then opens the file now at the path as
  // `open` does, so that the store never outlives its file (the log files beside the path
  // belong to whichever file is open). False when nothing was replaced. Refused, the old
  // connection kept, while another connection of this process is still on the old file; a
  // failed opening leaves the store closed, every call failing until a later one succeeds.
  // A file that was not replaced but has since been given a second name (a hard link) is
  // refused as an opening refuses it, and the store closed.
  Result<bool> reopen_if_replaced();

  // The path the store was opened with; absent for ":memory:".
  const std::optional<std::string>& path() const { return path_; }
  sql::Connection& connection() { return db_; }
  // Runs statements without parameters on the store's connection.
  Status execute(std::string_view sql) { return db_.execute(sql); }
  // At a quiet moment: when the write-ahead log has grown past kWalLimitBytes (readers that
  // never pause keep SQLite from restarting it), checkpoints it whole and truncates it, but
  // only when that needs no waiting: a reader still in the log leaves it for a later call.
  // True when it was truncated.
  Result<bool> trim_wal();
  // What a connection of another thread needs to empty the frames that this connection's last
  // cut had to leave in the log for another connection's reader (empty_log_left_by): none when
  // it left nothing, when the log has been emptied since (by whoever), or when the file was
  // replaced (see reopen_if_replaced), whose log is not this connection's to empty.
  struct LogLeft {
    std::string file;   // the file's one name
    os::FileId id;
    std::uint64_t cut;  // the number of the connection's cut that left them
  };
  std::optional<LogLeft> log_left();
  // After empty_log_left_by emptied the log: what `left` names is gone, unless this connection
  // has cut again since.
  void log_emptied(const LogLeft& left) { db_.log_emptied_after(left.cut); }

  // --- Offers and listings ----------------------------------------------------------------
  // Validates every offer, then stores them all with their key and payload, or none.
  Status insert_offers(std::span<const Offer> offers);
  // The latest observation of each listing (ties to the later insertion, undated rows
  // oldest), of one product or all, archived listings only when asked; priced rows first by
  // price, then by row id.
  Result<std::vector<Offer>> latest_offers(const std::optional<std::string>& product_id, bool include_archived);
  // The same rows in the same order, each with its listing's key and archive flag: one read
  // of the kept latest row of each listing.
  Result<std::vector<ListingObservation>> latest_listings(const std::optional<std::string>& product_id,
                                                          bool include_archived);
  // The newest observation of one listing.
  Result<std::optional<Offer>> latest_observation(std::string_view offer_key);
  // The same with the listing's key and archive flag: the kept latest row of that key.
  Result<std::optional<ListingObservation>> latest_listing(std::string_view offer_key);
  // The largest row id of `offers`, 0 when it is empty: rows are only ever added, with larger ids.
  Result<std::int64_t> last_offer_id();
  // The observations stored after row `id`, in id order, at most `limit`.
  Result<std::vector<StoredRow>> rows_after(std::int64_t id, std::int64_t limit);
  // Whether some row's time cannot be ordered by kIndexedInstant (it does not start with a
  // digit or does not read): those rows are ordered by julianday when queried, which may read
  // the clock ("now").
  Result<bool> has_undated_rows();
  Result<bool> listing_archived(std::string_view offer_key);
  // The offer keys of every archived listing (the same flag listing_archived reads), in one
  // query: for readers that need the flags of many listings at once.
  Result<std::vector<std::string>> archived_listing_keys();
  // Archives or restores a listing that has at least one observation ("Annonce inconnue").
  Status set_listing_archived(std::string_view offer_key, bool archived);
  // The product's last collection check; none when it has none, or one spoilt by hand
  // (kUnsoundCheck).
  Result<std::optional<CollectionCheck>> collection_check(std::string_view product_id);
  // Records the collection check of one product (upsert) and clears its failed attempts.
  Status record_collection_check(std::string_view product_id, std::int64_t checked_at, std::uint64_t usable_count);
  // Records a failed collection attempt of one product: one more failure, at `failed_at`. A
  // check of the product dated after it (a clock that ran ahead) is dropped.
  Status record_failed_attempt(std::string_view product_id, std::int64_t failed_at);
  // The product's failed attempts since its last collection check, or none.
  Result<std::optional<FailedAttempt>> failed_attempt(std::string_view product_id);
  // Every catalog product's, by product id.
  Result<std::vector<FailedAttempt>> failed_attempts();

  // --- Watches and alerts ----------------------------------------------------------------
  // The watch of one product, or none.
  Result<std::optional<Watch>> get_watch(std::string_view product_id);
  // Every watch, by product id.
  Result<std::vector<Watch>> watches();
  // Runs the watch check after a collection of the watch's product: records the delivered
  // price of every listing of the slice, raises or lowers an alert for each listing that is
  // new or cheaper and at or under the ceiling (armed, enabled watches only), and arms the
  // watch once it has seen a delivered price. Returns the number of alerts raised or lowered;
  // on success `watch` gets its new armed flag and last check time. All or nothing.
  Result<std::uint64_t> check_watch(Watch& watch, std::span<const Offer> offers);
  // The same, judged and stamped at `now`.
  Result<std::uint64_t> check_watch(Watch& watch, std::span<const Offer> offers, timeutil::Instant now);

  // --- Settings ---------------------------------------------------------------------------
  Status set_setting(std::string_view key, std::string_view value);
  Status delete_setting(std::string_view key);

  // The readers below compare the whole stored text exactly, case included; an absent key
  // gives the reader's default. None of them writes.
  // The same as `setting`, read as text (a value of another type is a database error).
  Result<std::optional<std::string>> read_setting(std::string_view key);
  // Automatic tracking: off only for "paused".
  Result<bool> read_auto_refresh();
  // Spoken briefing: on only for "enabled".
  Result<bool> briefing_voice_enabled();
  // Mixed only for "mixed"; Strict otherwise.
  Result<SourcingMode> configuration_sourcing();
  // Preset towers adapted to the user's parts and budget: on only for "enabled".
  Result<bool> personalized_configurations();
  // The connection's data-version counter: it changes when another connection commits to the
  // file, never for this connection's own commits.
  Result<std::int64_t> data_version();
  // A stamp that moves whenever the file's content may have changed, by this connection or
  // another: the other connections' commits and this connection's own changed rows.
  Result<std::pair<std::int64_t, std::int64_t>> change_stamp();
  // The file's change counts, kept by triggers in every writer's transaction; none for a file
  // that does not keep them (one opened read-only as an earlier release left it, or whose
  // counts were removed by hand).
  Result<std::optional<ChangeCounts>> change_counts();

  // --- Stored projects (include project.h and pending.h to call these) --------------------
  // The stored project with that id, or none; a body that does not read is a Message with
  // the JSON reader's text. The project is not validated.
  Result<std::optional<Project>> get_project(std::string_view id);
  // The project named by the setting `last_project`, or none (also when it no longer exists).
  Result<std::optional<Project>> load_last_project();
  // The composition waiting for missing parts, or none; an unreadable text is "Demande de
  // completion illisible", an inconsistent one its check's refusal.
  Result<std::optional<Completion>> read_pending_completion();
  // Saves a valid project whose offers are all stored observations, with an optimistic
  // revision check: the row must still hold the revision the project was loaded with (a new
  // project, revision 0, is inserted). Sets `last_project`. On success the project becomes
  // the saved copy (next revision, `updated_at` the time of the save); on failure neither it
  // nor the store changes.
  Status save_project(Project& project);
  Status save_project(Project& project, timeutil::Instant now);
  // The stored projects, newest `updated_at` first, at most 500, not validated; one body that
  // does not read fails the whole list.
  Result<std::vector<Project>> list_projects();

 private:
  Store(sql::Connection db, std::optional<std::string> path, std::optional<std::string> file)
      : db_(std::move(db)), path_(std::move(path)), file_(std::move(file)) {}
  static Result<Store> open_with(const std::string& path, const OpenNotice& notice,
                                 std::chrono::milliseconds stall_limit, bool map_file);
  // open_with once the path's text is known to name a file.
  static Result<Store> open_file(const std::string& path, const OpenNotice& notice,
                                 std::chrono::milliseconds stall_limit, bool map_file);
  // latest_listings by comparing each listing's rows at query time, for a file where the kept
  // rows cannot say (a time text whose instant moves with the clock, or a kept row that a
  // writer replaced behind the triggers' back).
  Result<std::vector<ListingObservation>> latest_listings_compared(const std::optional<std::string>& product_id,
                                                                   bool include_archived);
  // The refusal of the first unreadable row in the list's order, which a statement that
  // SQLite sorts says; `read_error` when that statement finds none (the file changed).
  AppError first_unreadable_row(const std::optional<std::string>& product_id, bool include_archived,
                                AppError read_error);
  // The size of the log beside the store's file (0 when there is none).
  std::uintmax_t log_bytes() const;
  // Runs a query that reads one text (binding `key` as ?1 when given): none when no row.
  Result<std::optional<std::string>> read_one_text(std::string_view sql, std::optional<std::string_view> key);

  sql::Connection db_;
  std::optional<std::string> path_;
  // The file's one name (path_ with its symbolic links followed): what the checks of the file
  // and its log files use.
  std::optional<std::string> file_;
  // Whether the file holds the kept latest rows: only a file opened read-only, as an earlier
  // release left it, may lack them.
  bool latest_rows_ = true;
  // Whether it keeps the change counts: the same.
  bool change_counts_ = true;
  // Whether it has the failed attempts' table: the same (such a file has none).
  bool failed_attempts_ = true;
};

// Empties the log that `left` names through a connection of its own, waiting for nothing
// (sql::Connection::empty_log): for a thread other than the store holder's, which then waits
// on the disk in its place. True when the log is empty; false while a reader is still in it,
// or when the file at that name is no longer the one `left` names (nothing is then touched).
Result<bool> empty_log_left_by(const Store::LogLeft& left);

// An error met on the database file at `path`, as the window tells it: a database error
// (SQLite's common failures in French, any other in its own text, or the store's own on a value
// it cannot read) in the store's frame, "Base de données {path} : {text}"; any other error as it
// displays.
std::string told_of_database(std::string_view path, const AppError& error);

// Maps every row of a prepared query through `read_row`, in row order; the first unreadable
// row fails the whole call (no partial list).
template <class T>
Result<std::vector<T>> collect_rows(sql::Statement& statement, Result<T> (*read_row)(const sql::Statement&)) {
  std::vector<T> rows;
  for (;;) {
    BW_TRY(const bool row, statement.step());
    if (!row) break;
    BW_TRY(T value, read_row(statement));
    rows.push_back(std::move(value));
  }
  return rows;
}

// collect_rows with offer_from_row.
Result<std::vector<Offer>> collect_offer_rows(sql::Statement& statement);

// --- Watches and alerts, as the window and the agents change and read them ----------------------

// Stores the watch of its product, replacing the whole row of an existing one: the checks of
// Watch::create first (nothing is written when they fail), the interval raised to 60 s when
// lower (the caller's watch is not changed), `updated_at` the time of the write.
Status upsert_watch(Store& store, const Watch& watch);
Status upsert_watch(Store& store, const Watch& watch, timeutil::Instant now);

// The window's watch controls write only the columns they own, like the watch check, so that
// a check running meanwhile keeps its `armed` flag and `last_check`.
//
// Arms the product's watch at `max_cents`: a new row (interval 180 s, never checked), or on
// an existing one `max_cents`, `enabled` 1 and `armed` 0, its interval and last check kept.
// The checks of Watch::create first.
Status arm_watch(Store& store, std::string_view product_id, std::int64_t max_cents, timeutil::Instant now);
// Sets `enabled` to 0; false when the product has no watch.
Result<bool> stop_watch(Store& store, std::string_view product_id, timeutil::Instant now);
// Sets `max_cents` (checked as by Watch::create); false when the product has no watch.
Result<bool> set_watch_ceiling(Store& store, std::string_view product_id, std::int64_t max_cents,
                               timeutil::Instant now);

// The alerts with the 50 highest ids, highest first: all of them, or only those not yet seen
// (skipped before the limit).
Result<std::vector<Alert>> list_alerts_query(Store& store, bool unseen_only);

}  // namespace bw
