#include "store/store.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "store/latest_rows.h"
#include "platform/os.h"
#include "platform/time.h"

namespace bw {

namespace {

constexpr std::string_view kSchemaScript = R"SQL(
CREATE TABLE IF NOT EXISTS offers(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id TEXT NOT NULL,
  source TEXT NOT NULL,
  shop TEXT NOT NULL,
  title TEXT NOT NULL,
  url TEXT NOT NULL,
  condition TEXT NOT NULL,
  price_cents INTEGER,
  observed_at TEXT NOT NULL,
  measured INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_offers_prod_time ON offers(product_id, observed_at);
CREATE TABLE IF NOT EXISTS listing_flags(
  offer_key TEXT PRIMARY KEY,
  archived INTEGER NOT NULL DEFAULT 0 CHECK(archived IN (0,1))
);
CREATE TABLE IF NOT EXISTS projects(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK(revision > 0),
  body TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS collection_checks(
  product_id TEXT PRIMARY KEY,
  checked_at INTEGER NOT NULL,
  usable_count INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS source_cooldowns(
  host TEXT PRIMARY KEY,
  retry_at INTEGER NOT NULL,
  status INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS watches(
  product_id TEXT PRIMARY KEY,
  max_cents INTEGER NOT NULL CHECK(max_cents > 0),
  enabled INTEGER NOT NULL DEFAULT 1 CHECK(enabled IN (0,1)),
  armed INTEGER NOT NULL DEFAULT 0 CHECK(armed IN (0,1)),
  interval_secs INTEGER NOT NULL DEFAULT 180 CHECK(interval_secs >= 60),
  last_check TEXT,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS alerts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id TEXT NOT NULL,
  offer_key TEXT NOT NULL,
  title TEXT NOT NULL,
  shop TEXT NOT NULL,
  url TEXT NOT NULL,
  price_cents INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  seen INTEGER NOT NULL DEFAULT 0 CHECK(seen IN (0,1)),
  UNIQUE(offer_key)
);
CREATE INDEX IF NOT EXISTS idx_alerts_seen ON alerts(seen, created_at);
CREATE TABLE IF NOT EXISTS watch_observations(
  product_id TEXT NOT NULL,
  purchase_key TEXT NOT NULL,
  delivered_cents INTEGER,
  PRIMARY KEY(product_id,purchase_key)
);
)SQL";

// The last indexes: the listing key with its time; the listing key with its instant and the
// listing keys of one product, so that the latest row of each listing is found by index
// seeks; the product with its instant, so that a product's newest rows are an index walk; and
// the rows of the lowest-price series by product and instant, with every column the series
// reads, so that a product's series is read from that index alone, already in order.
// An earlier index on julianday(observed_at) itself could not be built over a row holding
// "now", so it gives way to the one on kIndexedInstant.
std::string index_batch() {
  std::string batch =
      "DROP INDEX IF EXISTS idx_offers_key_instant;"
      "CREATE INDEX IF NOT EXISTS idx_offers_key_time ON offers(offer_key,observed_at,id);"
      "CREATE INDEX IF NOT EXISTS idx_offers_key_at ON offers(offer_key,";
  batch += kIndexedInstant;
  batch += ");CREATE INDEX IF NOT EXISTS idx_offers_prod_key ON offers(product_id,offer_key);"
           "CREATE INDEX IF NOT EXISTS idx_offers_prod_at ON offers(product_id,";
  batch += kIndexedInstant;
  batch += ");CREATE INDEX IF NOT EXISTS idx_offers_prod_lowest ON offers(product_id,";
  batch += kIndexedInstant;
  batch += ",observed_at,price_cents,measured,source) WHERE ";
  batch += kLowestPriceRows;
  batch += ";";
  return batch;
}

constexpr const char* kNewerDatabase = "Base plus récente que cette version de Brickwarden : ouverture refusée";
constexpr int kBusyTimeoutMs = 5000;
// The longest the truncation of the write-ahead log waits for a lock.
constexpr int kTrimWaitMs = 5;
// The largest span of the file read through a memory map.
constexpr std::int64_t kMapBytes = std::int64_t{1} << 34;
constexpr auto kNoticeAfter = std::chrono::seconds(1);
// The suffix of a copy aside while it is being written.
constexpr std::string_view kUnfinishedCopy = ".tmp";

// Runs one step of the opening until it succeeds, fails for another reason than a lock, or
// has been refused for as long as the busy timeout. SQLite waits by itself for most locks,
// but answers "busy" at once where waiting could deadlock (a reader asking for the write
// lock, the switch to WAL while another connection reads): those are retried here.
template <class Step>
auto retry_while_busy(Step step) -> decltype(step()) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto result = step();
    if (result || !sql::is_busy(result.error()) || std::chrono::steady_clock::now() >= deadline) return result;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// What the migration makes, as found in a file of the current version: the schema proper, and
// the kept latest rows, which a reader can do without (it compares rows instead).
struct SchemaFound {
  bool schema = false;       // every table, index and column, every row keyed
  bool latest_rows = false;  // the kept latest rows' table, indexes and triggers
  bool latest_current = false;  // ... and no key of theirs stale
};

// Every agent's tool call opens the file anew: the names are compared here rather than in SQL
// lists, for each of which SQLite would build a temporary table.
Result<SchemaFound> find_schema(sql::Connection& db) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kObjects = [] {
    std::vector<std::pair<std::string_view, std::string_view>> objects;
    for (std::string_view table : {"offers", "listing_flags", "projects", "settings", "collection_checks",
                                   "source_cooldowns", "watches", "alerts", "watch_observations"}) {
      objects.emplace_back("table", table);
    }
    for (std::string_view index : {"idx_offers_prod_time", "idx_alerts_seen", "idx_offers_key_time", "idx_offers_key_at",
                                   "idx_offers_prod_key", "idx_offers_prod_at", "idx_offers_prod_lowest"}) {
      objects.emplace_back("index", index);
    }
    return objects;
  }();
  static const std::vector<std::pair<std::string_view, std::string_view>> kLatestObjects = [] {
    std::vector<std::pair<std::string_view, std::string_view>> objects;
    objects.emplace_back("table", latest_rows::kTable);
    for (std::string_view index : latest_rows::kIndexes) objects.emplace_back("index", index);
    for (std::string_view trigger : latest_rows::kTriggers) objects.emplace_back("trigger", trigger);
    return objects;
  }();
  SchemaFound found;
  std::size_t schema_objects = 0;
  std::size_t latest_objects = 0;
  bool replaced_index = false;
  {
    BW_TRY(sql::Statement st, db.prepare("SELECT type,name FROM sqlite_master"));
    for (;;) {
      BW_TRY(const bool row, st.step());
      if (!row) break;
      BW_TRY(const std::string_view type, st.text_view(0));
      BW_TRY(const std::string_view name, st.text_view(1));
      replaced_index = replaced_index || name == "idx_offers_key_instant";
      const std::pair<std::string_view, std::string_view> object(type, name);
      schema_objects += std::count(kObjects.begin(), kObjects.end(), object);
      latest_objects += std::count(kLatestObjects.begin(), kLatestObjects.end(), object);
    }
  }
  found.latest_rows = latest_objects == kLatestObjects.size();
  if (found.latest_rows) {
    BW_TRY(const std::int64_t stale, db.query_int("SELECT " + std::string(latest_rows::kStaleKeys)));
    found.latest_current = stale == 0;
  }
  if (replaced_index || schema_objects != kObjects.size()) return found;
  int columns = 0;
  {
    BW_TRY(sql::Statement info, db.prepare("PRAGMA table_info(offers)"));
    for (;;) {
      BW_TRY(const bool row, info.step());
      if (!row) break;
      BW_TRY(const std::string_view name, info.text_view(1));
      columns += name == "offer_key" || name == "payload";
    }
  }
  if (columns != 2) return found;
  // Only now that the column is known to exist.
  BW_TRY(const std::int64_t unkeyed, db.query_int("SELECT EXISTS(SELECT 1 FROM offers WHERE offer_key='')"));
  found.schema = unkeyed == 0;
  return found;
}

// What an opening needs to know of the file, read in one snapshot.
struct FileState {
  std::int64_t version = 0;
  bool has_offers = false;
  SchemaFound found;  // of a file of the current version

  // Whether the file lacks something the migration makes: a reader can still read a file of
  // the current version whose kept latest rows are missing or stale.
  bool needs_migration() const { return !readable() || !found.latest_current; }
  bool readable() const { return version == kSchemaVersion && found.schema; }
};

Result<FileState> read_state(sql::Connection& db) {
  BW_TRY(sql::Transaction read, sql::Transaction::begin(db, sql::Transaction::Kind::Deferred));
  FileState state;
  BW_TRY(state.version, db.query_int("PRAGMA user_version"));
  BW_TRY(const std::int64_t has_offers,
         db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='offers')"));
  state.has_offers = has_offers != 0;
  if (state.version == kSchemaVersion) {
    BW_TRY(state.found, find_schema(db));
  }
  BW_CHECK(read.commit());
  return state;
}

// The back-fill's read phase: the id and key of every row whose key is empty. Each row is
// read whole as an offer, so that a row that does not read fails the migration; the key
// depends only on product, source and address, so a listing seen many times is keyed once
// and the list holds an index into the distinct keys rather than the offers.
struct Unkeyed {
  std::vector<std::pair<std::int64_t, std::uint32_t>> rows;  // id, index in `keys`
  std::vector<std::string> keys;
};

Result<Unkeyed> read_unkeyed(sql::Connection& db) {
  Unkeyed out;
  std::unordered_map<std::string, std::uint32_t> known;
  BW_TRY(sql::Statement select,
         db.prepare("SELECT " + std::string(OFFER_COLUMNS) + ",id FROM offers WHERE offer_key=''"));
  std::string identity;
  for (;;) {
    BW_TRY(const bool row, select.step());
    if (!row) break;
    BW_TRY(const std::int64_t id, select.integer(10));
    BW_TRY(const Offer offer, offer_from_row(select));
    identity.clear();
    for (const std::string* part : {&offer.product_id, &offer.source, &offer.url}) {
      identity += *part;
      identity += '\0';
    }
    auto [at, added] = known.try_emplace(identity, static_cast<std::uint32_t>(out.keys.size()));
    if (added) out.keys.push_back(make_offer_key(offer));
    out.rows.emplace_back(id, at->second);
  }
  return out;
}

Status migrate(sql::Connection& db, bool set_version) {
  // The migration reads the table layout and the rows to key before it writes, so it takes
  // the write lock at once: a commit by another connection in between would otherwise make
  // it fail at once instead of waiting.
  BW_TRY(sql::Transaction tx, sql::Transaction::begin(db, sql::Transaction::Kind::Immediate));
  BW_CHECK(db.execute(kSchemaScript));
  std::vector<std::string> columns;
  {
    BW_TRY(sql::Statement info, db.prepare("PRAGMA table_info(offers)"));
    for (;;) {
      BW_TRY(const bool row, info.step());
      if (!row) break;
      BW_TRY(std::string name, info.text(1));
      columns.push_back(std::move(name));
    }
  }
  const auto has = [&](std::string_view name) {
    for (const auto& c : columns) {
      if (c == name) return true;
    }
    return false;
  };
  if (!has("offer_key")) BW_CHECK(db.execute("ALTER TABLE offers ADD COLUMN offer_key TEXT NOT NULL DEFAULT '';"));
  if (!has("payload")) BW_CHECK(db.execute("ALTER TABLE offers ADD COLUMN payload TEXT NOT NULL DEFAULT '';"));

  BW_TRY(const Unkeyed unkeyed, read_unkeyed(db));
  if (!unkeyed.rows.empty()) {
    BW_TRY(sql::Statement update, db.prepare("UPDATE offers SET offer_key=?1 WHERE id=?2"));
    for (const auto& [id, key] : unkeyed.rows) {
      update.reset();
      BW_CHECK(update.bind(1, unkeyed.keys[key]));
      BW_CHECK(update.bind(2, id));
      BW_CHECK(update.run());
    }
  }
  BW_CHECK(db.execute(index_batch()));
  // A file of an earlier release has no kept latest rows (it opens without a new schema
  // version, so that the earlier release still opens and writes it: the triggers keep the
  // table right under its inserts too).
  BW_TRY(const SchemaFound found, find_schema(db));
  if (!found.latest_current) BW_CHECK(latest_rows::rebuild(db));
  // Writing the version is a write even when it does not change, which every other
  // connection would see as a change of the database: only a migration writes it.
  if (set_version) BW_CHECK(db.execute("PRAGMA user_version=2;"));
  return tx.commit();
}

// The migration with a page cache large enough that its writes are not spilled to the file
// (and the journal synced) every few megabytes.
Status migrate_with_large_cache(sql::Connection& db, bool set_version) {
  BW_TRY(const std::int64_t cache, db.query_int("PRAGMA cache_size"));
  BW_CHECK(db.execute("PRAGMA cache_size=-65536"));
  Status migrated = retry_while_busy([&] { return migrate(db, set_version); });
  (void)db.execute("PRAGMA cache_size=" + std::to_string(cache));
  return migrated;
}

AppError copy_error(std::string text) { return AppError::Database(10 /* SQLITE_IOERR */, std::move(text)); }

std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The unfinished copies aside (and their journals) of the database at `path`: what a copy
// being written, or one whose writer was killed, leaves beside it.
std::vector<std::filesystem::path> unfinished_copies(const std::string& path) {
  const std::string prefix = base_name(path) + ".pre-v2-";
  const std::string unfinished = ".sqlite3" + std::string(kUnfinishedCopy);
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.find(unfinished, prefix.size()) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Removes what a process killed while copying the file aside left. Only the holder of the
// exclusive lock copies, so nothing else is writing them.
void remove_unfinished_copies(const std::string& path) {
  std::error_code ec;
  for (const auto& copy : unfinished_copies(path)) std::filesystem::remove(copy, ec);
}

// Copies the database aside before it changes: written under a temporary name, synced, and
// only then given its name, so that a file bearing the name is always a whole copy.
Result<std::string> copy_aside(sql::Connection& db, const std::string& path) {
  const std::string copy = path + ".pre-v2-" + timeutil::format_compact_nanos(timeutil::now()) + ".sqlite3";
  const std::string partial = copy + std::string(kUnfinishedCopy);
  const auto discard = [&] {
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    std::filesystem::remove(partial + "-journal", ec);
  };
  // The copy holds everything the database holds: created empty with the owner's access
  // only, then filled (VACUUM INTO accepts an empty file).
  if (auto created = os::create_empty_private_file(partial); !created) return copy_error(created.error().text());
  Status written = retry_while_busy([&]() -> Status {
    BW_TRY(sql::Statement vacuum, db.prepare("VACUUM INTO ?1"));
    BW_CHECK(vacuum.bind(1, partial));
    return vacuum.run();
  });
  if (!written) {
    discard();
    return std::move(written).error();
  }
  Status named = os::sync_path(partial);
  if (named) named = os::rename_no_replace(partial, copy);
  if (!named) {
    discard();
    return copy_error(named.error().text());
  }
  return copy;
}

// After a failed migration: the transaction was rolled back, and when the file still has its
// old version the copy made for it is of no use.
void discard_copy_if_unchanged(sql::Connection& db, const std::string& copy, std::int64_t version) {
  auto now = retry_while_busy([&] { return db.query_int("PRAGMA user_version"); });
  if (now && *now == version) {
    std::error_code ec;
    std::filesystem::remove(copy, ec);
  }
}

// What one checkpoint of the write-ahead log did.
struct WalCheckpoint {
  bool busy = false;         // it could not take a lock it needed (at once, or in its wait)
  std::int64_t logged = 0;   // frames in the log
  std::int64_t copied = 0;   // frames copied back to the database
};

// Runs "PRAGMA wal_checkpoint(<mode>)".
Result<WalCheckpoint> checkpoint_wal(sql::Connection& db, std::string_view mode) {
  BW_TRY(sql::Statement st, db.prepare("PRAGMA wal_checkpoint(" + std::string(mode) + ")"));
  BW_TRY(const bool row, st.step());
  WalCheckpoint result;
  if (!row) return result;
  BW_TRY(const std::int64_t busy, st.integer(0));
  BW_TRY(result.logged, st.integer(1));
  BW_TRY(result.copied, st.integer(2));
  result.busy = busy != 0;
  return result;
}

// The first bytes of every SQLite database file.
constexpr std::string_view kDatabaseHeader{"SQLite format 3\0", 16};

// "Base de données {path} {what} : {why}".
AppError database_refused(const std::string& path, std::string_view what, std::string_view why) {
  return AppError::Message("Base de données " + path + " " + std::string(what) + " : " + std::string(why));
}

// Makes the file at `path` ready for SQLite, and refuses what is not a database before
// anything is created beside it: missing folders are made with mode 0700, a missing file is
// created empty with mode 0600 (SQLite would make it readable by every user, and its log and
// index take its mode), and an existing one must be a regular file, empty or a database.
Status prepare_database_file(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (!folder.empty()) BW_CHECK(os::create_private_folders(folder));
  auto start = os::look_at_file(path, kDatabaseHeader.size());
  if (!start) return database_refused(path, "inutilisable", start.error().text());
  switch (start->kind) {
    case os::FileStart::Kind::Missing:
      if (auto created = os::create_empty_private_file(path); !created) {
        return database_refused(path, "impossible à créer", created.error().text());
      }
      return {};
    case os::FileStart::Kind::Folder:
      return database_refused(path, "inutilisable", os::A_FOLDER);
    case os::FileStart::Kind::Special:
      return database_refused(path, "inutilisable", os::NOT_A_REGULAR_FILE);
    case os::FileStart::Kind::Regular:
      break;
  }
  if (!start->bytes.empty() && start->bytes != kDatabaseHeader) {
    return database_refused(path, "inutilisable", "pas une base SQLite");
  }
  return {};
}

// The connection settings of every opening: they take no lock and write nothing. The file is
// read through a memory map (SQLite bounds it by its own build limit), so that a page already
// in the system's cache costs no read call and no copy: the stores the market reads are large
// and each tool call of the agent server opens its own connection, with an empty page cache.
// Writes still go through the journal and the file as before.
Status configure(sql::Connection& db, bool map_file) {
  BW_CHECK(db.set_busy_timeout(kBusyTimeoutMs));
  return db.execute("PRAGMA foreign_keys=ON; PRAGMA mmap_size=" + std::to_string(map_file ? kMapBytes : 0) +
                    "; PRAGMA journal_size_limit=" + std::to_string(kWalLimitBytes) + ";");
}

// Whether another process's migration of the file at `path` still moves on: the database,
// its rollback journal or log, and the copy it writes aside change while it works.
class MigrationWatch {
 public:
  MigrationWatch(std::string path, std::chrono::milliseconds stall_limit)
      : path_(std::move(path)), limit_(stall_limit), last_(footprint()), changed_at_(Clock::now()) {}

  // False once nothing has changed for the stall limit.
  bool moving() {
    std::string now = footprint();
    if (now != last_) {
      last_ = std::move(now);
      changed_at_ = Clock::now();
    }
    return Clock::now() - changed_at_ < limit_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  std::string footprint() const {
    std::vector<std::filesystem::path> files = unfinished_copies(path_);
    for (const char* suffix : {"", "-journal", "-wal"}) files.emplace_back(path_ + suffix);
    std::string out;
    for (const auto& file : files) {
      std::error_code size_error, time_error;
      const auto size = std::filesystem::file_size(file, size_error);
      const auto written = std::filesystem::last_write_time(file, time_error);
      out += file.string() + ' ' + std::to_string(size_error ? 0 : size) + ' ' +
             std::to_string(time_error ? 0 : written.time_since_epoch().count()) + '\n';
    }
    return out;
  }

  std::string path_;
  std::chrono::milliseconds limit_;
  std::string last_;
  Clock::time_point changed_at_;
};

// A file this process can read but not write (a read-only medium, another user's file): it is
// read as it stands, without the lock file, which guards only the migration such an opening
// cannot make, and which it may have no right to create. SQLite cannot read a file in WAL
// mode without the index it keeps beside it; where that cannot be created either, a file with
// no log beside it is read as the immutable file it is. Returns the connection to read with.
// A file of the current version without its kept latest rows (an earlier release's) is read
// by comparing rows: `latest_rows` says which.
struct ReadOnlyFile {
  sql::Connection db;
  bool latest_rows = false;
};

Result<ReadOnlyFile> checked_read_only(sql::Connection db, const std::string& path, bool map_file) {
  auto state = retry_while_busy([&] { return read_state(db); });
  std::error_code ec;
  const auto log_size = std::filesystem::file_size(path + "-wal", ec);
  if (!state && sql::cannot_create_beside(state.error()) && (ec || log_size == 0)) {
    BW_TRY(db, sql::Connection::open_immutable(path));
    BW_CHECK(configure(db, map_file));
    state = read_state(db);
  }
  if (!state) return std::move(state).error();
  if (state->version > kSchemaVersion) return AppError::Message(kNewerDatabase);
  if (!state->readable()) {
    return database_refused(path, "en lecture seule", "sa mise à jour est impossible");
  }
  return ReadOnlyFile{std::move(db), state->found.latest_rows};
}

}  // namespace

void notice_on_standard_error(std::string_view text) { std::cerr << text << std::endl; }

std::string Store::lock_path(const std::string& path) { return path + ".lock"; }

Result<Store> Store::open(const std::string& path) { return open(path, notice_on_standard_error); }

Result<Store> Store::open(const std::string& path, const OpenNotice& notice, std::chrono::milliseconds stall_limit) {
  return open_with(path, notice, stall_limit, true);
}

Result<Store> Store::open_for_one_call(const std::string& path) {
  return open_with(path, notice_on_standard_error, kMigrationStallLimit, false);
}

Result<Store> Store::open_with(const std::string& path, const OpenNotice& notice, std::chrono::milliseconds stall_limit,
                               bool map_file) {
  const bool in_memory = path == ":memory:";
  if (!in_memory) BW_CHECK(prepare_database_file(path));
  auto opened = sql::Connection::open(path);
  if (!opened) {
    if (in_memory) return std::move(opened).error();
    return database_refused(path, "impossible à ouvrir", opened.error().text());
  }
  sql::Connection db = std::move(opened).value();
  BW_CHECK(configure(db, map_file));
  if (!in_memory && db.read_only()) {
    BW_TRY(ReadOnlyFile checked, checked_read_only(std::move(db), path, map_file));
    Store store(std::move(checked.db), path);
    store.latest_rows_ = checked.latest_rows;
    return store;
  }

  // Shared while the schema is checked; a migration needs it exclusive, and whoever finds
  // the file still old once it holds it is the one process that copies and migrates. Another
  // process's migration is waited for as long as it moves on.
  std::optional<os::FileLock> lock;
  const auto take_lock = [&](os::FileLock::Mode mode) -> Status {
    lock.reset();
    MigrationWatch watch(path, stall_limit);
    auto taken = os::FileLock::acquire(
        lock_path(path), mode, kNoticeAfter, [&] { if (notice) notice(kWaitingForMigration); },
        [&] { return watch.moving(); });
    if (!taken) {
      return AppError::Message("Fichier de verrou " + lock_path(path) + " inutilisable : " + taken.error().text());
    }
    if (!*taken) {
      return AppError::Message("La mise à jour de la base " + path +
                               " par un autre processus Brickwarden n'avance plus : ouverture abandonnée. Fermez "
                               "cet autre processus puis réessayez.");
    }
    lock.emplace(std::move(**taken));
    return {};
  };
  if (!in_memory) BW_CHECK(take_lock(os::FileLock::Mode::Shared));
  BW_TRY(FileState state, retry_while_busy([&] { return read_state(db); }));
  if (state.version > kSchemaVersion) return AppError::Message(kNewerDatabase);
  if (state.needs_migration() && !in_memory) {
    BW_CHECK(take_lock(os::FileLock::Mode::Exclusive));
    BW_TRY(state, retry_while_busy([&] { return read_state(db); }));
    if (state.version > kSchemaVersion) return AppError::Message(kNewerDatabase);
  }

  if (state.needs_migration()) {
    std::optional<std::string> copy;
    if (!in_memory) {
      remove_unfinished_copies(path);
      if (state.version != kSchemaVersion && state.has_offers) {
        BW_TRY(copy, copy_aside(db, path));
      }
    }
    // A file not yet in WAL mode is migrated before the switch: its rewritten pages then go
    // once to the file instead of twice (log, then checkpoint), and no log the size of the
    // table is left beside it. Nobody else reads it meanwhile: they wait for the lock.
    if (Status migrated = migrate_with_large_cache(db, state.version != kSchemaVersion); !migrated) {
      if (copy) discard_copy_if_unchanged(db, *copy, state.version);
      return std::move(migrated).error();
    }
  }
  BW_CHECK(retry_while_busy([&] { return db.execute("PRAGMA journal_mode=WAL;"); }));
  Store store(std::move(db), in_memory ? std::nullopt : std::optional<std::string>(path));
  // A migration of a file already in WAL mode went through the log: cut it back now.
  if (state.needs_migration()) (void)store.trim_wal();
  return store;
}

Result<bool> Store::trim_wal() {
  if (!path_) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path_ + "-wal", ec);
  if (ec || size <= static_cast<std::uintmax_t>(kWalLimitBytes)) return false;
  // A passive checkpoint copies what it can without waiting for anybody and takes no write
  // lock. Only when it copied the whole log is the truncation tried, and then for a few
  // milliseconds at most: it holds the write lock while it waits for readers still in the
  // log, and another process's write must not wait on maintenance.
  BW_TRY(const WalCheckpoint passive, checkpoint_wal(db_, "PASSIVE"));
  if (passive.busy || passive.copied != passive.logged) return false;
  BW_CHECK(db_.set_busy_timeout(kTrimWaitMs));
  auto truncated = checkpoint_wal(db_, "TRUNCATE");
  BW_CHECK(db_.set_busy_timeout(kBusyTimeoutMs));
  BW_TRY(const WalCheckpoint done, std::move(truncated));
  return !done.busy;
}

std::string newest_rows_sql(std::string_view columns, std::string_view index, std::string_view filter,
                            std::string_view limit) {
  // A merge of two index reads, each already in order: the rows with an indexed instant, from
  // the newest entry down; and the few without, whose julianday (NULL, or the current time
  // for "now") is computed now. INDEXED BY keeps the planner from scanning the product's
  // rows through another index when it has no statistics to go by.
  std::string sql;
  const auto part = [&](std::string_view instant, std::string_view test) {
    sql += "SELECT ";
    sql += columns;
    sql += ',';
    sql += instant;
    sql += " AS bw_at,id AS bw_id FROM offers INDEXED BY ";
    sql += index;
    sql += " WHERE ";
    sql += filter;
    sql += " AND ";
    sql += kIndexedInstant;
    sql += test;
  };
  part(kIndexedInstant, " IS NOT NULL");
  sql += " UNION ALL ";
  part("julianday(observed_at)", " IS NULL");
  sql += " ORDER BY bw_at DESC,bw_id DESC LIMIT ";
  sql += limit;
  return sql;
}

Result<std::vector<Offer>> collect_offer_rows(sql::Statement& statement) {
  return collect_rows(statement, offer_from_row);
}

std::vector<Offer> offers_of(std::vector<StoredRow> rows) {
  std::vector<Offer> offers;
  offers.reserve(rows.size());
  for (StoredRow& row : rows) offers.push_back(std::move(row.offer));
  return offers;
}

std::string stored_row_columns() { return "offer_key," + std::string(kIndexedInstant); }

Result<StoredRow> stored_row_from(const sql::Statement& row, int id_column) {
  StoredRow stored;
  BW_CHECK(read_stored_row(row, id_column, stored));
  return stored;
}

Status read_stored_row(const sql::Statement& row, int id_column, StoredRow& stored) {
  BW_CHECK(read_offer_row(row, stored.offer));
  BW_TRY(const std::string_view key, row.text_view(10));
  stored.offer_key.assign(key);
  stored.instant.reset();
  if (!row.is_null(11)) {
    BW_TRY(stored.instant, row.real(11));
  }
  BW_TRY(stored.id, row.integer(id_column));
  return {};
}

Status Store::insert_offers(std::span<const Offer> offers) {
  for (const Offer& offer : offers) BW_CHECK(validate_offer(offer));
  BW_TRY(sql::Transaction tx, sql::Transaction::begin(db_, sql::Transaction::Kind::Deferred));
  // Kept by the connection: compiling it also compiles the triggers of `offers`.
  static const std::string kInsert =
      "INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,"
      "measured,offer_key,payload) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";
  BW_TRY(sql::Statement insert, db_.prepare_kept(kInsert));
  for (const Offer& o : offers) {
    insert.reset();
    BW_CHECK(insert.bind(1, o.product_id));
    BW_CHECK(insert.bind(2, o.source));
    BW_CHECK(insert.bind(3, o.shop));
    BW_CHECK(insert.bind(4, o.title));
    BW_CHECK(insert.bind(5, o.url));
    BW_CHECK(insert.bind(6, condition_column_text(o.condition)));
    BW_CHECK(insert.bind(7, o.price_cents));
    BW_CHECK(insert.bind(8, o.observed_at));
    BW_CHECK(insert.bind(9, std::int64_t{o.measured ? 1 : 0}));
    BW_CHECK(insert.bind(10, make_offer_key(o)));
    BW_CHECK(insert.bind(11, offer_to_json(o)));
    BW_CHECK(insert.run());
  }
  return tx.commit();
}

namespace {

// The common table expressions products(p), every product id walked on its instant index, and
// undated(found), whether any product holds a row without an indexed instant: one seek per
// product, since such entries come first in the index.
std::string undated_rows_ctes() {
  return "products(p) AS ("
         " SELECT (SELECT product_id FROM offers INDEXED BY idx_offers_prod_at ORDER BY product_id LIMIT 1)"
         " UNION ALL"
         " SELECT (SELECT product_id FROM offers INDEXED BY idx_offers_prod_at WHERE product_id>products.p"
         " ORDER BY product_id LIMIT 1) FROM products WHERE products.p IS NOT NULL)"
         ", undated(found) AS (SELECT EXISTS(SELECT 1 FROM products WHERE products.p IS NOT NULL AND EXISTS("
         "SELECT 1 FROM offers INDEXED BY idx_offers_prod_at WHERE product_id=products.p AND " +
         std::string(kIndexedInstant) + " IS NULL)))";
}

// Where a latest row goes in the list: priced rows first by price, then by row id.
struct LatestOrder {
  bool unpriced = false;
  std::int64_t price = 0;
  std::int64_t id = 0;
  std::size_t row = 0;  // position in the order read

  friend bool operator<(const LatestOrder& a, const LatestOrder& b) {
    if (a.unpriced != b.unpriced) return b.unpriced;
    if (a.price != b.price) return a.price < b.price;
    return a.id < b.id;
  }
};

// The columns every latest-row statement selects after OFFER_COLUMNS: the row id, the
// listing's key and its archive flag; the kept-row statements add whether the kept row still
// is a row of its listing.
constexpr int kIdColumn = 10;
constexpr int kKeyColumn = 11;
constexpr int kArchivedColumn = 12;
constexpr int kKeptColumn = 13;

// Whether the listing of key `key` is archived.
std::string archived_flag(std::string_view key) {
  return "EXISTS(SELECT 1 FROM listing_flags f WHERE f.offer_key=" + std::string(key) + " AND f.archived=1)";
}

// The kept latest rows of one product (or of all). A first row, before the listings, says
// whether the file holds a flagged key (undated or stale), in which case the listings are left
// out; one statement, so that the test and the reading see the same state of the file.
std::string kept_rows_sql(bool one_product) {
  const std::string archived = archived_flag("l.offer_key");
  std::string sql =
      "SELECT NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
      "EXISTS(SELECT 1 FROM listing_latest INDEXED BY idx_listing_latest_undated WHERE undated>0)"
      " UNION ALL SELECT * FROM (SELECT o.product_id,o.source,o.shop,o.title,o.url,o.condition,o.price_cents,"
      "o.observed_at,o.measured,o.payload,o.id,l.offer_key," +
      archived +
      ",o.id IS NOT NULL AND o.offer_key=l.offer_key AND o.product_id=l.product_id FROM listing_latest l ";
  sql += one_product ? "INDEXED BY idx_listing_latest_product " : "";
  sql += "LEFT JOIN offers o ON o.id=l.offer_id WHERE ";
  sql += one_product ? "l.product_id=?1 AND " : "?1 IS NULL AND ";
  sql += "NOT EXISTS(SELECT 1 FROM listing_latest INDEXED BY idx_listing_latest_undated WHERE undated>0)"
         " AND (?2=1 OR NOT " + archived + "))";
  return sql;
}

// The listing of a latest-row statement's current row, whose offer was read.
Result<ListingObservation> listing_of_row(const sql::Statement& st, Offer offer) {
  BW_TRY(const std::int64_t id, st.integer(kIdColumn));
  BW_TRY(std::string key, st.text(kKeyColumn));
  BW_TRY(const std::int64_t archived, st.integer(kArchivedColumn));
  return ListingObservation{std::move(offer), archived != 0, std::move(key), id};
}

// How the reading of latest rows ended.
enum class LatestRead { Done, Stale, Unreadable };

// Reads the rows of a latest-row statement and puts them in the list's order. A row that does
// not read as an offer stops the reading with its refusal (`Unreadable`); with `kept`, a kept
// row that is no longer its listing's row stops it with nothing read (`Stale`).
Result<std::vector<ListingObservation>> read_latest_rows(sql::Statement& st, bool kept, LatestRead& outcome) {
  std::vector<ListingObservation> rows;
  std::vector<LatestOrder> order;
  outcome = LatestRead::Done;
  for (;;) {
    BW_TRY(const bool row, st.step());
    if (!row) break;
    if (kept) {
      BW_TRY(const std::int64_t current, st.integer(kKeptColumn));
      if (current == 0) {
        outcome = LatestRead::Stale;
        return std::vector<ListingObservation>();
      }
    }
    Result<Offer> offer = offer_from_row(st);
    if (!offer) {
      outcome = LatestRead::Unreadable;
      return std::move(offer).error();
    }
    BW_TRY(ListingObservation listing, listing_of_row(st, std::move(offer).value()));
    const std::optional<std::int64_t>& price = listing.offer.price_cents;
    order.push_back(LatestOrder{!price, price.value_or(0), listing.id, rows.size()});
    rows.push_back(std::move(listing));
  }
  // Sorted here rather than by SQLite, which would copy every whole row into its sorter.
  std::sort(order.begin(), order.end());
  std::vector<ListingObservation> sorted;
  sorted.reserve(rows.size());
  for (const LatestOrder& o : order) sorted.push_back(std::move(rows[o.row]));
  return sorted;
}

}  // namespace

Result<std::vector<Offer>> Store::latest_offers(const std::optional<std::string>& product_id, bool include_archived) {
  BW_TRY(std::vector<ListingObservation> listings, latest_listings(product_id, include_archived));
  std::vector<Offer> offers;
  offers.reserve(listings.size());
  for (ListingObservation& listing : listings) offers.push_back(std::move(listing.offer));
  return offers;
}

Result<std::vector<ListingObservation>> Store::latest_listings(const std::optional<std::string>& product_id,
                                                               bool include_archived) {
  static const std::string kProduct = kept_rows_sql(true);
  static const std::string kAll = kept_rows_sql(false);
  if (latest_rows_) {
    BW_TRY(sql::Statement st, db_.prepare_kept(product_id ? kProduct : kAll));
    BW_CHECK(st.bind(1, product_id));
    BW_CHECK(st.bind(2, std::int64_t{include_archived ? 1 : 0}));
    BW_TRY(const bool first, st.step());
    std::int64_t undated = 1;
    if (first) {
      BW_TRY(undated, st.integer(kKeptColumn));
    }
    if (undated == 0) {
      LatestRead outcome;
      Result<std::vector<ListingObservation>> rows = read_latest_rows(st, true, outcome);
      if (outcome == LatestRead::Unreadable) {
        return first_unreadable_row(product_id, include_archived, std::move(rows).error());
      }
      if (outcome != LatestRead::Stale) return rows;
    }
  }
  return latest_listings_compared(product_id, include_archived);
}

Result<std::vector<ListingObservation>> Store::latest_listings_compared(const std::optional<std::string>& product_id,
                                                                        bool include_archived) {
  // A product's keys are walked on the product's index of keys, and each key's latest row,
  // of whatever product, is then found on its instant index; all keys are walked on the
  // instant index itself (latest_rows::all_keys_walk). Rows of a listing are ordered by the
  // instant julianday reads (unreadable dates last, i.e. oldest), ties to the higher id.
  static const std::string kProductKeys =
      "WITH RECURSIVE keys(k,id) AS ("
      " SELECT (SELECT offer_key FROM offers INDEXED BY idx_offers_prod_key WHERE product_id=?1"
      " ORDER BY offer_key LIMIT 1),NULL"
      " UNION ALL"
      " SELECT (SELECT offer_key FROM offers INDEXED BY idx_offers_prod_key WHERE product_id=?1 AND offer_key>keys.k"
      " ORDER BY offer_key LIMIT 1),NULL FROM keys WHERE keys.k IS NOT NULL)";
  // Rows without an indexed instant are rare (a time text that does not start with a digit):
  // whether the file holds any is one seek per product. Without them, a key's latest row is
  // the last entry of its instant index (met by the walk of all keys); with them, both kinds
  // are merged (newest_rows_sql). One statement, so that the test and the reading see the same
  // state of the file.
  static const std::string kLatest =
      ", " + undated_rows_ctes() +
      ", latest(id) AS (SELECT CASE WHEN (SELECT found FROM undated) THEN (SELECT bw_id FROM (" +
      newest_rows_sql("product_id", "idx_offers_key_at", "offer_key=keys.k", "1") +
      ")) WHEN keys.id IS NOT NULL THEN keys.id ELSE (SELECT id FROM offers INDEXED BY idx_offers_key_at WHERE"
      " offer_key=keys.k AND " +
      std::string(kIndexedInstant) + " IS NOT NULL ORDER BY " + std::string(kIndexedInstant) +
      " DESC,id DESC LIMIT 1) END FROM keys WHERE keys.k IS NOT NULL)"
      " SELECT o.product_id,o.source,o.shop,o.title,o.url,o.condition,o.price_cents,o.observed_at,o.measured,"
      "o.payload,o.id,o.offer_key," +
      archived_flag("o.offer_key") +
      " FROM latest JOIN offers o ON o.id=latest.id"
      " WHERE (?1 IS NULL OR o.product_id=?1)"
      " AND (?2=1 OR NOT " + archived_flag("o.offer_key") + ")";
  static const std::string kAllLatest = "WITH RECURSIVE " + latest_rows::all_keys_walk() + kLatest;
  static const std::string kProductLatest = kProductKeys + kLatest;
  BW_TRY(sql::Statement st, db_.prepare_kept(product_id ? kProductLatest : kAllLatest));
  BW_CHECK(st.bind(1, product_id));
  BW_CHECK(st.bind(2, std::int64_t{include_archived ? 1 : 0}));
  LatestRead outcome;
  Result<std::vector<ListingObservation>> rows = read_latest_rows(st, false, outcome);
  if (outcome == LatestRead::Unreadable) {
    return first_unreadable_row(product_id, include_archived, std::move(rows).error());
  }
  return rows;
}

AppError Store::first_unreadable_row(const std::optional<std::string>& product_id, bool include_archived,
                                     AppError read_error) {
  static constexpr std::string_view kAllKeys =
      "WITH RECURSIVE keys(k) AS ("
      " SELECT (SELECT MIN(offer_key) FROM offers)"
      " UNION ALL"
      " SELECT (SELECT MIN(offer_key) FROM offers WHERE offer_key>keys.k) FROM keys WHERE keys.k IS NOT NULL)";
  static constexpr std::string_view kProductKeys =
      "WITH RECURSIVE keys(k) AS ("
      " SELECT (SELECT MIN(offer_key) FROM offers WHERE product_id=?1)"
      " UNION ALL"
      " SELECT (SELECT MIN(offer_key) FROM offers WHERE product_id=?1 AND offer_key>keys.k)"
      " FROM keys WHERE keys.k IS NOT NULL)";
  // Each key's latest row, a seek on its instant index (see newest_rows_sql).
  static const std::string kLatest =
      ", latest(id) AS (SELECT (SELECT bw_id FROM (" +
      newest_rows_sql("product_id", "idx_offers_key_at", "offer_key=keys.k", "1") +
      ")) FROM keys WHERE keys.k IS NOT NULL)"
      " SELECT o.product_id,o.source,o.shop,o.title,o.url,o.condition,o.price_cents,o.observed_at,o.measured,"
      "o.payload FROM latest JOIN offers o ON o.id=latest.id"
      " WHERE (?1 IS NULL OR o.product_id=?1)"
      " AND (?2=1 OR NOT EXISTS (SELECT 1 FROM listing_flags f WHERE f.offer_key=o.offer_key AND f.archived=1))"
      " ORDER BY o.price_cents IS NULL, o.price_cents, o.id";
  std::string sql(product_id ? kProductKeys : kAllKeys);
  sql += kLatest;
  Result<sql::Statement> st = db_.prepare(sql);
  if (!st) return std::move(st).error();
  if (Status bound = st->bind(1, product_id); !bound) return std::move(bound).error();
  if (Status bound = st->bind(2, std::int64_t{include_archived ? 1 : 0}); !bound) return std::move(bound).error();
  Result<std::vector<Offer>> sorted = collect_offer_rows(*st);
  return sorted ? std::move(read_error) : std::move(sorted).error();
}

Result<std::optional<Offer>> Store::latest_observation(std::string_view offer_key) {
  BW_TRY(std::optional<ListingObservation> listing, latest_listing(offer_key));
  if (!listing) return std::optional<Offer>();
  return std::optional<Offer>(std::move(listing->offer));
}

Result<std::optional<ListingObservation>> Store::latest_listing(std::string_view offer_key) {
  // The key's kept row while it is not flagged and still is a row of its listing; otherwise
  // the key's rows compared, as latest_listings does for a whole file.
  static const std::string kKept =
      "SELECT o.product_id,o.source,o.shop,o.title,o.url,o.condition,o.price_cents,o.observed_at,o.measured,"
      "o.payload,o.id,l.offer_key," +
      archived_flag("l.offer_key") +
      " FROM listing_latest l JOIN offers o ON o.id=l.offer_id WHERE l.offer_key=?1 AND l.undated=0"
      " AND o.offer_key=l.offer_key AND o.product_id=l.product_id";
  static const std::string kCompared =
      newest_rows_sql(std::string(OFFER_COLUMNS) + ",id,offer_key," + archived_flag("offers.offer_key"),
                      "idx_offers_key_at", "offer_key=?1", "1");
  std::optional<sql::Statement> st;
  bool found = false;
  if (latest_rows_) {
    BW_TRY(st, db_.prepare_kept(kKept));
    BW_CHECK(st->bind(1, offer_key));
    BW_TRY(found, st->step());
  }
  if (!found) {
    BW_TRY(st, db_.prepare_kept(kCompared));
    BW_CHECK(st->bind(1, offer_key));
    BW_TRY(found, st->step());
    if (!found) return std::optional<ListingObservation>();
  }
  BW_TRY(Offer offer, offer_from_row(*st));
  BW_TRY(ListingObservation listing, listing_of_row(*st, std::move(offer)));
  return std::optional<ListingObservation>(std::move(listing));
}

Result<std::int64_t> Store::last_offer_id() { return db_.query_int("SELECT COALESCE(MAX(id),0) FROM offers"); }

Result<std::vector<StoredRow>> Store::rows_after(std::int64_t id, std::int64_t limit) {
  static const std::string kAfter = "SELECT " + std::string(OFFER_COLUMNS) + "," + stored_row_columns() +
                                     ",id FROM offers WHERE id>?1 ORDER BY id LIMIT ?2";
  BW_TRY(sql::Statement st, db_.prepare_kept(kAfter));
  BW_CHECK(st.bind(1, id));
  BW_CHECK(st.bind(2, limit));
  return collect_rows<StoredRow>(st, [](const sql::Statement& row) { return stored_row_from(row, 12); });
}

Result<bool> Store::has_undated_rows() {
  static const std::string kUndated = "WITH RECURSIVE " + undated_rows_ctes() + " SELECT found FROM undated";
  BW_TRY(const std::int64_t found, db_.query_int(kUndated));
  return found != 0;
}

Result<bool> Store::listing_archived(std::string_view offer_key) {
  BW_TRY(sql::Statement st, db_.prepare("SELECT archived FROM listing_flags WHERE offer_key=?1"));
  BW_CHECK(st.bind(1, offer_key));
  BW_TRY(const bool row, st.step());
  if (!row) return false;
  BW_TRY(const std::int64_t archived, st.integer(0));
  return archived != 0;
}

Result<std::vector<std::string>> Store::archived_listing_keys() {
  BW_TRY(sql::Statement st, db_.prepare("SELECT offer_key,archived FROM listing_flags"));
  std::vector<std::string> keys;
  for (;;) {
    BW_TRY(const bool row, st.step());
    if (!row) break;
    // Read like listing_archived: a flag of another type is an error, any non-zero integer set.
    BW_TRY(const std::int64_t archived, st.integer(1));
    if (archived == 0) continue;
    BW_TRY(std::string key, st.text(0));
    keys.push_back(std::move(key));
  }
  return keys;
}

Status Store::set_listing_archived(std::string_view offer_key, bool archived) {
  BW_TRY(const auto latest, latest_observation(offer_key));
  if (!latest) return AppError::Message("Annonce inconnue");
  BW_TRY(sql::Statement st, db_.prepare("INSERT INTO listing_flags(offer_key,archived) VALUES(?1,?2) "
                                        "ON CONFLICT(offer_key) DO UPDATE SET archived=excluded.archived"));
  BW_CHECK(st.bind(1, offer_key));
  BW_CHECK(st.bind(2, std::int64_t{archived ? 1 : 0}));
  return st.run();
}

Result<std::optional<CollectionCheck>> Store::collection_check(std::string_view product_id) {
  BW_TRY(sql::Statement st,
         db_.prepare("SELECT checked_at,usable_count FROM collection_checks WHERE product_id=?1"));
  BW_CHECK(st.bind(1, product_id));
  BW_TRY(const bool row, st.step());
  if (!row) return std::optional<CollectionCheck>();
  CollectionCheck check;
  BW_TRY(check.checked_at, st.integer(0));
  BW_TRY(const std::int64_t usable, st.integer(1));
  if (usable < 0) {
    return AppError::Database(20 /* SQLITE_MISMATCH */,
                              "Integral value out of range at index 1: " + std::to_string(usable));
  }
  check.usable_count = static_cast<std::uint64_t>(usable);
  return std::optional<CollectionCheck>(check);
}

Status Store::record_collection_check(std::string_view product_id, std::int64_t checked_at,
                                      std::uint64_t usable_count) {
  BW_TRY(sql::Statement st,
         db_.prepare("INSERT INTO collection_checks(product_id,checked_at,usable_count) VALUES(?1,?2,?3) "
                     "ON CONFLICT(product_id) DO UPDATE SET checked_at=excluded.checked_at,"
                     "usable_count=excluded.usable_count"));
  BW_CHECK(st.bind(1, product_id));
  BW_CHECK(st.bind(2, checked_at));
  BW_CHECK(st.bind(3, static_cast<std::int64_t>(usable_count)));
  return st.run();
}

Status Store::set_setting(std::string_view key, std::string_view value) {
  BW_TRY(sql::Statement st, db_.prepare("INSERT INTO settings(key,value) VALUES(?1,?2) "
                                        "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  BW_CHECK(st.bind(1, key));
  BW_CHECK(st.bind(2, value));
  return st.run();
}

Status Store::delete_setting(std::string_view key) {
  BW_TRY(sql::Statement st, db_.prepare("DELETE FROM settings WHERE key=?1"));
  BW_CHECK(st.bind(1, key));
  return st.run();
}

}  // namespace bw
