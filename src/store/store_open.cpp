// The store's opening and its files: the schema and its migration, the checks of the path
// before SQLite touches it, the lock file that orders openings across processes, the wait for
// another process's migration, the copy set aside before a migration, the read-only path, and
// the log cut-back. Every rule about which files the store opens, creates or removes lives here.
#include "store/store.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "records/catalog.h"
#include "records/offer_key.h"
#include "store/change_counts.h"
#include "store/latest_rows.h"
#include "store/needed_tables.h"
#include "store/table_shape.h"
#include "platform/os.h"
#include "platform/text.h"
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
  bool change_counts = false;   // the change counts' table, every row and every trigger
  bool failed_attempts = false;  // the failed attempts' table
  bool cooldowns = false;        // no cool-down row that its readers refuse
  bool checks = false;           // no collection check that its readers refuse
};

// The table of failed collection attempts, made by the opening without a new schema version:
// a file an earlier release left, opened read-only, lacks it and reads as holding none. Its
// text as SQLite keeps it in the schema: a table of another shape (remade by hand) is made
// again, and so is a view in its place.
constexpr std::string_view kAttemptsTable = "collection_attempts";
constexpr std::string_view kAttemptsTableSql =
    "CREATE TABLE collection_attempts(\n"
    "  product_id TEXT PRIMARY KEY,\n"
    "  failed_at INTEGER NOT NULL,\n"
    "  failures INTEGER NOT NULL\n"
    ")";
// Its rows that no reader can take (spoilt by hand): a product that is not text, a date or a
// count that is not an integer; and those of a product outside the catalog (a hand edit, or a
// product a later catalog dropped), which no collection asks for, so that no check would ever
// clear them. The opening drops them.
const std::string& unsound_attempts() {
  // Never destroyed: a detached collection worker may open a store while the process ends.
  static const std::string* const sql = [] {
    std::string ids;
    for (const CatalogEntry& entry : catalog_entries()) {
      if (!ids.empty()) ids += ',';
      ids += '\'';
      ids += entry.id;
      ids += '\'';
    }
    return new std::string(
        "typeof(product_id)<>'text' OR typeof(failed_at)<>'integer' OR typeof(failures)<>'integer' OR "
        "product_id NOT IN (" +
        ids + ")");
  }();
  return *sql;
}

// The collection checks the opening drops: those no reader takes (kUnsoundCheck), and those of
// a product that is not text, which no reader asks for.
const std::string& unsound_checks() {
  // Never destroyed: a detached collection worker may open a store while the process ends.
  static const std::string* const sql =
      new std::string("typeof(product_id)<>'text' OR " + std::string(kUnsoundCheck));
  return *sql;
}

// The tables the opening makes without a schema version, each with its text in the schema.
constexpr std::pair<std::string_view, std::string_view> kShapedTables[] = {
    {kAttemptsTable, kAttemptsTableSql},
    {latest_rows::kTable, latest_rows::kTableSql},
    {change_counts::kTable, change_counts::kTableSql},
};

// Whether `text`, what SQLite keeps of the table at `table` in kNeededTables, shows every column
// the list names. SQLite knows a table's columns from that text: one that begins as the schema
// script's text of the table (whatever columns were added after it, as the migration adds two to
// `offers`) has them all. Any other is looked at column by column by lacking_column.
bool columns_shown(std::size_t table, std::string_view text) {
  // The script's text of each table as SQLite keeps it, without its closing parenthesis. Never
  // destroyed: a detached collection worker may open a store while the process ends.
  static const std::vector<std::string>* const kStarts = [] {
    auto* starts = new std::vector<std::string>;
    for (const NeededTable& needed : kNeededTables) {
      // SQLite keeps "CREATE TABLE IF NOT EXISTS name(" as "CREATE TABLE name(".
      constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
      const std::size_t at = kSchemaScript.find(std::string(kCreate) + std::string(needed.name) + "(");
      const std::size_t end = kSchemaScript.find("\n);", at);
      starts->push_back(at == std::string_view::npos || end == std::string_view::npos
                            ? std::string()
                            : "CREATE TABLE " +
                                  std::string(kSchemaScript.substr(at + kCreate.size(), end + 1 - at - kCreate.size())));
    }
    return starts;
  }();
  const std::string& start = (*kStarts)[table];
  return !start.empty() && text.starts_with(start);
}

// The first column that a table of ours lacks among those the program's statements name, told
// as the opening's refusal tells it; none when each of them that the file holds has them all.
// `unshown` has a bit for each table of kNeededTables whose text does not show its columns.
std::optional<std::string> lacking_column(const sql::Connection& db, std::uint32_t unshown) {
  static_assert(std::size(kNeededTables) <= 32);
  for (std::size_t index = 0; index < std::size(kNeededTables); ++index) {
    const NeededTable& table = kNeededTables[index];
    // A table the file does not hold is made by the migration (a file without `offers` is
    // refused as another program's).
    if ((unshown >> index & 1) == 0 || !db.has_table(table.name)) continue;
    std::size_t start = 0;
    while (start < table.columns.size()) {
      const std::size_t end = std::min(table.columns.find(' ', start), table.columns.size());
      const std::string_view column = table.columns.substr(start, end - start);
      if (!db.has_column(table.name, column)) {
        return "la table " + std::string(table.name) + " n'a pas de colonne " + std::string(column);
      }
      start = end + 1;
    }
  }
  return std::nullopt;
}

// What an opening needs to know of the file, read in one snapshot.
struct FileState {
  std::int64_t version = 0;
  bool wal = false;  // the file is in WAL mode already
  bool has_offers = false;
  // It holds tables but no `offers`: another program's database (even one with a table named
  // as one of ours), which is not ours to change.
  bool foreign = false;
  // What a table of ours lacks (lacking_column): the file cannot be brought up to date.
  std::optional<std::string> lacking;
  SchemaFound found;  // of a file of the current version

  // Whether the file lacks something the migration makes: a reader can still read a file of
  // the current version whose kept latest rows, change counts or failed attempts are missing
  // or stale.
  bool needs_migration() const {
    return !readable() || !found.latest_current || !found.change_counts || !found.failed_attempts ||
           !found.cooldowns || !found.checks;
  }
  bool readable() const { return version == kSchemaVersion && found.schema; }
};

// Reads the file's state inside the caller's transaction. Every agent's tool call opens the
// file anew, so each statement counts: one walk of the schema table, whose names are compared
// here rather than in SQL lists (for each of which SQLite would build a temporary table), then
// only the queries that what it found allows. Pragmas are asked as statements of their own:
// as table-valued functions they cost several times more to compile.
Result<FileState> read_state_in(sql::Connection& db) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kObjects = [] {
    std::vector<std::pair<std::string_view, std::string_view>> objects;
    // The tables of the schema script, which every file of the current version has.
    for (const NeededTable& table : kNeededTables) objects.emplace_back("table", table.name);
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
  static const std::vector<std::pair<std::string_view, std::string_view>> kCountObjects = [] {
    std::vector<std::pair<std::string_view, std::string_view>> objects;
    objects.emplace_back("table", change_counts::kTable);
    for (const std::string& trigger : change_counts::trigger_names()) objects.emplace_back("trigger", trigger);
    return objects;
  }();
  FileState state;
  std::size_t schema_objects = 0;
  std::size_t latest_objects = 0;
  std::size_t count_objects = 0;
  bool attempts_shaped = false;
  bool cooldowns_table = false;
  bool checks_table = false;
  bool replaced_index = false;
  bool any_table = false;
  std::uint32_t unshown = 0;  // tables of ours whose text does not show their columns (lacking_column)
  {
    BW_TRY(sql::Statement st, db.prepare("SELECT type,name,sql FROM sqlite_master"));
    for (;;) {
      BW_TRY(const bool row, st.step());
      if (!row) break;
      BW_TRY(const std::string_view type, st.text_view(0));
      BW_TRY(const std::string_view name, st.text_view(1));
      // SQLite's own tables (sqlite_sequence, sqlite_stat1...) belong to no program.
      if (type == "table" && !name.starts_with("sqlite_")) {
        any_table = true;
        state.has_offers = state.has_offers || name == "offers";
        cooldowns_table = cooldowns_table || name == "source_cooldowns";
        checks_table = checks_table || name == "collection_checks";
        const auto needed = std::find_if(std::begin(kNeededTables), std::end(kNeededTables),
                                         [&](const NeededTable& table) { return table.name == name; });
        if (needed != std::end(kNeededTables)) {
          const auto index = static_cast<std::size_t>(needed - std::begin(kNeededTables));
          std::string_view text;
          if (!st.is_null(2)) {
            BW_TRY(text, st.text_view(2));
          }
          if (!columns_shown(index, text)) unshown |= std::uint32_t{1} << index;
        }
      }
      replaced_index = replaced_index || name == "idx_offers_key_instant";
      // The tables the opening makes without a schema version count only in their own shape:
      // one remade by hand is made again.
      const auto shaped = std::find_if(std::begin(kShapedTables), std::end(kShapedTables),
                                       [&](const auto& table) { return type == "table" && table.first == name; });
      if (shaped != std::end(kShapedTables)) {
        bool in_shape = false;
        if (!st.is_null(2)) {
          BW_TRY(const std::string_view text, st.text_view(2));
          in_shape = text == shaped->second;
        }
        if (!in_shape) continue;
        attempts_shaped = attempts_shaped || name == kAttemptsTable;
      }
      const std::pair<std::string_view, std::string_view> object(type, name);
      schema_objects += std::count(kObjects.begin(), kObjects.end(), object);
      latest_objects += std::count(kLatestObjects.begin(), kLatestObjects.end(), object);
      count_objects += std::count(kCountObjects.begin(), kCountObjects.end(), object);
    }
  }
  state.foreign = any_table && !state.has_offers;
  BW_TRY(state.version, db.query_int("PRAGMA user_version"));
  // A file the opening refuses (another program's, a newer one) is not judged by its rows, whose
  // tables may have other columns than ours.
  if (state.foreign || state.version > kSchemaVersion) return state;
  // Before anything reads the rows of a table that may lack the columns it names.
  if (unshown != 0) {
    state.lacking = lacking_column(db, unshown);
    if (state.lacking) return state;
  }
  {
    BW_TRY(sql::Statement mode, db.prepare("PRAGMA journal_mode"));
    BW_TRY(const bool row, mode.step());
    if (row) {
      BW_TRY(const std::string_view name, mode.text_view(0));
      state.wal = name == "wal";
    }
  }
  if (count_objects == kCountObjects.size()) {
    // Read whole and judged here: a query with the test in SQL costs twice as much to compile.
    BW_TRY(const std::optional<ChangeCounts> counts, change_counts::read(db));
    state.found.change_counts = counts && change_counts::sound(*counts);
  }
  state.found.latest_rows = latest_objects == kLatestObjects.size();
  // A missing table is made by the migration, with no row to drop.
  state.found.cooldowns = !cooldowns_table;
  state.found.checks = !checks_table;
  // Whether a kept key is stale, whether a failed attempt is spoilt, and whether a cool-down or
  // a collection check is, in one statement.
  if (state.found.latest_rows || attempts_shaped || cooldowns_table || checks_table) {
    // Every column it names is known to be there (lacking_column).
    BW_TRY(sql::Statement flaws,
           db.prepare("SELECT " + (state.found.latest_rows ? std::string(latest_rows::kStaleKeys) : "0") + "," +
                      (attempts_shaped ? "EXISTS(SELECT 1 FROM collection_attempts WHERE " + unsound_attempts() + ")"
                                       : "1") +
                      "," +
                      (cooldowns_table
                           ? "EXISTS(SELECT 1 FROM source_cooldowns WHERE " + std::string(kUnsoundCooldown) + ")"
                           : "0") +
                      "," +
                      (checks_table ? "EXISTS(SELECT 1 FROM collection_checks WHERE " + unsound_checks() + ")"
                                    : "0")));
    BW_TRY(const bool row, flaws.step());
    if (row) {
      BW_TRY(const std::int64_t stale, flaws.integer(0));
      BW_TRY(const std::int64_t spoilt, flaws.integer(1));
      BW_TRY(const std::int64_t spoilt_cooldowns, flaws.integer(2));
      BW_TRY(const std::int64_t spoilt_checks, flaws.integer(3));
      state.found.latest_current = state.found.latest_rows && stale == 0;
      state.found.failed_attempts = spoilt == 0;
      state.found.cooldowns = spoilt_cooldowns == 0;
      state.found.checks = spoilt_checks == 0;
    }
  }
  if (replaced_index || schema_objects != kObjects.size()) return state;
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
  if (columns != 2) return state;
  // Only now that the column is known to exist.
  BW_TRY(const std::int64_t unkeyed, db.query_int("SELECT EXISTS(SELECT 1 FROM offers WHERE offer_key='')"));
  state.found.schema = unkeyed == 0;
  return state;
}

Result<SchemaFound> find_schema(sql::Connection& db) {
  BW_TRY(const FileState state, read_state_in(db));
  return state.found;
}

Result<FileState> read_state(sql::Connection& db) {
  BW_TRY(sql::Transaction read, sql::Transaction::begin(db, sql::Transaction::Kind::Deferred));
  BW_TRY(FileState state, read_state_in(db));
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
  // The failed attempts' table in its own shape (its rows are sorted out once the counts that
  // their removal moves are sound).
  BW_CHECK(make_in_shape(db, kAttemptsTable, kAttemptsTableSql));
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
  if (!found.change_counts) BW_CHECK(change_counts::create(db));
  // The failed attempts that no reader takes (spoilt by hand, or outside the catalog) are dropped.
  BW_CHECK(db.execute("DELETE FROM collection_attempts WHERE " + unsound_attempts()));
  // So are the cool-downs and the collection checks that no reader takes.
  if (!found.cooldowns) BW_CHECK(db.execute("DELETE FROM source_cooldowns WHERE " + std::string(kUnsoundCooldown)));
  if (!found.checks) BW_CHECK(db.execute("DELETE FROM collection_checks WHERE " + unsound_checks()));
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

// The lock file of the database whose one name is `file`.
std::string lock_file_of(const std::string& file) { return file + ".lock"; }

// The first bytes of every SQLite database file.
constexpr std::string_view kDatabaseHeader{"SQLite format 3\0", 16};

// "Base de données {path} {what} : {why}".
AppError database_refused(const std::string& path, std::string_view what, std::string_view why) {
  return AppError::Message("Base de données " + text::abridged(path) + " " + std::string(what) + " : " +
                           std::string(why));
}

// The refusal of a database file with more than one name (hard links). A copy made with cp
// would miss the saves still in the log: the README's copy line reads through it.
AppError several_names(const std::string& path) {
  return database_refused(path, "a plusieurs noms (lien physique)",
                          "SQLite ne peut pas protéger ses écritures ; supprimez ses autres noms, ou copiez-la "
                          "avec la ligne de copie sqlite3 du README (section « Backup and restore », pas avec "
                          "cp) et ouvrez la copie");
}

// Whether the first bytes of a file may be those of a database: SQLite's header, or what a
// file that SQLite is creating holds for a moment (nothing yet, part of the header, or zeros
// where it extended the file before writing its first page). SQLite itself, under its locks,
// has the last word on such a file.
bool may_be_database(std::string_view start) {
  if (start == kDatabaseHeader.substr(0, start.size())) return true;
  return std::all_of(start.begin(), start.end(), [](char c) { return c == '\0'; });
}

// Makes the file at `path` ready for SQLite, and refuses what is not a database before
// anything is created beside it: missing folders are made with mode 0700, a missing file is
// created empty with mode 0600 (SQLite would make it readable by every user, and its log and
// index take its mode), and an existing one must be a regular file, empty or a database.
// The file is looked at through its status and SQLite's own file layer only: a connection
// of this process may be open on it, and closing a descriptor of our own would take its
// locks away.
Status prepare_database_file(const std::string& path) {
  // SQLite's limit is known beforehand: a path it would refuse makes no folder. A name too
  // long for the system itself is left for the system to refuse, in its words.
  const auto name_too_long = [&] {
    std::size_t start = 0;
    while (start < path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end - start > NAME_MAX) return true;
      start = end + 1;
    }
    return false;
  };
  if (path.size() > sql::longest_database_path() && !name_too_long()) {
    return database_refused(path, "inutilisable",
                            "chemin trop long pour SQLite (" + std::to_string(path.size()) + " octets, " +
                                std::to_string(sql::longest_database_path()) + " au plus)");
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (!folder.empty()) BW_CHECK(os::create_private_folders(folder));
  auto status = os::file_status(path);
  if (!status) return database_refused(path, "inutilisable", status.error().text());
  // Each name of a file gets log files of its own beside it: two processes writing through two
  // names would not see each other's log, and the file would be damaged.
  if (status->kind == os::FileStatus::Kind::Regular && status->names > 1) return several_names(path);
  switch (status->kind) {
    case os::FileStatus::Kind::Missing:
      if (auto created = os::create_empty_private_file(path); !created) {
        return database_refused(path, "impossible à créer", created.error().text());
      }
      return {};
    case os::FileStatus::Kind::Folder:
      return database_refused(path, "inutilisable", os::A_FOLDER);
    case os::FileStatus::Kind::Special:
      return database_refused(path, "inutilisable", os::NOT_A_REGULAR_FILE);
    case os::FileStatus::Kind::Regular:
      break;
  }
  if (status->size == 0) return {};
  auto start = sql::read_file_start(path, kDatabaseHeader.size());
  if (!start) return database_refused(path, "inutilisable", sql::french_text(start.error()));
  if (!may_be_database(*start)) return database_refused(path, "inutilisable", "pas une base SQLite");
  return {};
}

// An error met while SQLite reads the file at `path` for the opening, in the opening's words
// where it has them.
AppError opening_error(const std::string& path, AppError error) {
  if (error.kind() == AppError::Kind::Database && (error.sqlite_code() & 0xFF) == 26 /* SQLITE_NOTADB */) {
    return database_refused(path, "inutilisable", "pas une base SQLite");
  }
  return error;
}

// What an opening refuses in the state read: a newer database, another program's, or one whose
// tables of ours lack a column.
Status refusal_of(const std::string& path, const FileState& state) {
  if (state.version > kSchemaVersion) return AppError::Message(kNewerDatabase);
  if (state.foreign) {
    return AppError::Message("Base de données " + text::abridged(path) + " : ce n'est pas une base Brickwarden");
  }
  if (state.lacking) return database_refused(path, "inutilisable", *state.lacking);
  return {};
}

// The connection settings of every opening: they take no lock and write nothing. The file is
// read through a memory map (SQLite bounds it by its own build limit), so that a page already
// in the system's cache costs no read call and no copy: the stores the market reads are large
// and each tool call of the agent server opens its own connection, with an empty page cache.
// Writes still go through the journal and the file as before.
Status configure(sql::Connection& db, bool map_file) {
  BW_CHECK(db.set_busy_timeout(kBusyTimeoutMs, kWaitBoundMs));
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
  bool change_counts = false;
  bool failed_attempts = false;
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
  if (!state) return opening_error(path, std::move(state).error());
  BW_CHECK(refusal_of(path, *state));
  if (!state->readable()) {
    return database_refused(path, "en lecture seule", "sa mise à jour est impossible");
  }
  return ReadOnlyFile{std::move(db), state->found.latest_rows, state->found.change_counts,
                      state->found.failed_attempts};
}

}  // namespace

void notice_on_standard_error(std::string_view text) { std::cerr << text << std::endl; }

std::string told_of_database(std::string_view path, const AppError& error) {
  if (error.kind() != AppError::Kind::Database) return error.display();
  return "Base de données " + text::abridged(path) + " : " + sql::french_text(error);
}

std::string Store::lock_path(const std::string& path) { return lock_file_of(os::resolved_path(path)); }

Result<Store> Store::open(const std::string& path) { return open(path, notice_on_standard_error); }

Result<Store> Store::open(const std::string& path, const OpenNotice& notice, std::chrono::milliseconds stall_limit) {
  return open_with(path, notice, stall_limit, true);
}

Result<Store> Store::open_for_one_call(const std::string& path) {
  return open_with(path, notice_on_standard_error, kMigrationStallLimit, false);
}

Result<Store> Store::open_with(const std::string& path, const OpenNotice& notice, std::chrono::milliseconds stall_limit,
                               bool map_file) {
  if (path == ":memory:") return open_file(path, notice, stall_limit, map_file);
  if (path.empty()) return AppError::Message("Base de données impossible à ouvrir : chemin vide");
  if (const auto nul = path.find('\0'); nul != std::string::npos) {
    return database_refused(path.substr(0, nul), "impossible à ouvrir", "octet nul dans le chemin");
  }
  // A name ending in a separator, ".", or ".." is a folder's: nothing is made for it.
  const std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") return database_refused(path, "inutilisable", os::A_FOLDER);
  // From here on the file is known by its one name, whatever spelling reached it.
  const os::ResolvedPath resolved = os::resolve_path(path);
  if (const auto& missing = resolved.missing_target) {
    // Nothing is made beyond a link whose target is gone: it would be hidden there once the
    // target is back.
    return database_refused(path, "inutilisable",
                            "le lien symbolique " + text::abridged(missing->link) + " mène à " +
                                text::abridged(missing->target) + ", qui n'existe pas");
  }
  const std::string& file = resolved.path;
  const auto lock_before = os::file_status(lock_file_of(file));
  auto opened = open_file(file, notice, stall_limit, map_file);
  if (opened) {
    // Files beside the database (the signing key, the exports) are found by the path given.
    opened->path_ = path;
    return opened;
  }
  // A refused file keeps nothing of the opening beside it: the lock file it made goes too,
  // unless another opening is using it meanwhile.
  if (lock_before && lock_before->kind == os::FileStatus::Kind::Missing) {
    os::FileLock::remove_if_free(lock_file_of(file));
  }
  // SQLite's own failures name no file: they are told as the opening's other refusals are.
  if (opened.error().kind() == AppError::Kind::Database) {
    return database_refused(file, "inutilisable", sql::french_text(opened.error()));
  }
  return opened;
}

Result<Store> Store::open_file(const std::string& path, const OpenNotice& notice, std::chrono::milliseconds stall_limit,
                               bool map_file) {
  const bool in_memory = path == ":memory:";
  if (!in_memory) BW_CHECK(prepare_database_file(path));
  auto opened = sql::Connection::open(path);
  if (!opened) {
    if (in_memory) return std::move(opened).error();
    return database_refused(path, "impossible à ouvrir", sql::french_text(opened.error()));
  }
  sql::Connection db = std::move(opened).value();
  // A file this process may write in a folder where it may create nothing (neither the log
  // files SQLite keeps beside a database nor the lock file) can only be read.
  if (!in_memory && !db.read_only() && !os::folder_writable(path)) {
    BW_TRY(db, sql::Connection::open_read_only(path));
  }
  BW_CHECK(configure(db, map_file));
  // Another connection of this process still on a file that has since been replaced at this
  // path would meet this one in the log files beside it, which are still the old file's.
  if (!in_memory && sql::other_file_held_at(path, db.file_id())) {
    return database_refused(path, "inutilisable",
                            "le fichier a été remplacé alors qu'une connexion de ce processus utilise encore "
                            "l'ancien ; réessayez une fois celle-ci fermée");
  }
  if (!in_memory && db.read_only()) {
    BW_TRY(ReadOnlyFile checked, checked_read_only(std::move(db), path, map_file));
    Store store(std::move(checked.db), path, path);
    store.latest_rows_ = checked.latest_rows;
    store.change_counts_ = checked.change_counts;
    store.failed_attempts_ = checked.failed_attempts;
    return store;
  }

  // Shared while the schema is checked; a migration needs it exclusive, and whoever finds
  // the file still old once it holds it is the one process that copies and migrates. Another
  // process's migration is waited for as long as it moves on.
  std::optional<os::FileLock> lock;
  const auto take_lock = [&](os::FileLock::Mode mode) -> Status {
    lock.reset();
    // Watched only once the wait is a long one: looking costs a walk of the folder.
    std::optional<MigrationWatch> watch;
    auto taken = os::FileLock::acquire(
        lock_file_of(path), mode, kNoticeAfter,
        [&] {
          watch.emplace(path, stall_limit);
          if (notice) notice(kWaitingForMigration);
        },
        [&] { return !watch || watch->moving(); });
    if (!taken) {
      return AppError::Message("Fichier de verrou " + text::abridged(lock_file_of(path)) +
                               " inutilisable : " + taken.error().text());
    }
    if (!*taken) {
      return AppError::Message("La mise à jour de la base " + text::abridged(path) +
                               " par un autre processus Brickwarden n'avance plus : ouverture abandonnée. Fermez "
                               "cet autre processus puis réessayez.");
    }
    lock.emplace(std::move(**taken));
    return {};
  };
  std::optional<FileState> current;
  if (!in_memory) {
    // A first look without waiting, before the lock file exists: what cannot be opened at all
    // (not a database, another program's, a newer version, a damaged file) is refused without
    // leaving anything beside it. A file that another process holds locked (a migration) is
    // looked at under the lock file. A file found complete needs no second look once the
    // lock is held: a migration commits whole, so nothing another process does under the lock
    // can make it incomplete.
    BW_CHECK(db.set_busy_timeout(0));
    auto early = read_state(db);
    BW_CHECK(db.set_busy_timeout(kBusyTimeoutMs, kWaitBoundMs));
    if (!early && !sql::is_busy(early.error())) return opening_error(path, std::move(early).error());
    if (early) BW_CHECK(refusal_of(path, *early));
    BW_CHECK(take_lock(os::FileLock::Mode::Shared));
    if (early && !early->needs_migration()) current = std::move(early).value();
  }
  if (!current) {
    auto read = retry_while_busy([&] { return read_state(db); });
    if (!read) return opening_error(path, std::move(read).error());
    current = std::move(read).value();
    BW_CHECK(refusal_of(path, *current));
  }
  FileState state = std::move(*current);
  if (state.needs_migration() && !in_memory) {
    BW_CHECK(take_lock(os::FileLock::Mode::Exclusive));
    auto read = retry_while_busy([&] { return read_state(db); });
    if (!read) return opening_error(path, std::move(read).error());
    state = std::move(read).value();
    BW_CHECK(refusal_of(path, state));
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
  if (!state.wal) BW_CHECK(retry_while_busy([&] { return db.execute("PRAGMA journal_mode=WAL;"); }));
  if (!in_memory) {
    db.empty_log_after_commits();
    // Every store on the file marks its commits in the lock file, so that the others' waits keep
    // up with a commit however long the disk takes to sync it. Without the marks (a lock file that
    // cannot be opened again) a store still works, and waits as for another program's commits.
    (void)db.share_commit_marks(lock_file_of(path));
  }
  const auto file = in_memory ? std::nullopt : std::optional<std::string>(path);
  Store store(std::move(db), file, file);
  // A migration of a file already in WAL mode went through the log: cut it back now.
  if (state.needs_migration()) (void)store.trim_wal();
  return store;
}

bool Store::file_replaced() const {
  // The path as given is looked at anew: a symbolic link on it that now leads to another file
  // replaced the file as surely as a rename over it.
  return path_ && db_.file_gone_from(*path_);
}

Result<bool> Store::reopen_if_replaced() {
  if (!file_replaced()) {
    // A second name given to the file meanwhile: from now on another process may write
    // through a log of its own. The connection is let go, as an opening would refuse it.
    const auto status = path_ ? os::file_status(*path_) : Result<os::FileStatus>(os::FileStatus{});
    if (!status || status->names <= 1) return false;
    db_.close();
    return several_names(*file_);
  }
  if (const auto& held = db_.file_id(); held && sql::connections_on(*file_, *held) > 1) {
    return database_refused(*file_, "remplacée",
                            "réouverture dès que les autres connexions de ce processus à l'ancien fichier seront "
                            "fermées");
  }
  // SQLite leaves the log of a moved file beside the path at its close, where the new file
  // would read it as its own. It is emptied into the old file only when this connection's
  // last cut left frames in it: otherwise whatever it holds now was written through a new
  // file by another process, and belongs to that file.
  if (db_.file_id() && db_.log_left()) {
    BW_TRY(const bool emptied, db_.empty_log());
    if (!emptied) {
      return database_refused(*file_, "remplacée",
                              "l'ancien fichier est encore lu par un autre processus ; nouvel essai dans un instant");
    }
  }
  db_.close();
  BW_TRY(Store fresh, open(*path_));
  *this = std::move(fresh);
  return true;
}

std::uintmax_t Store::log_bytes() const {
  std::error_code ec;
  const auto size = file_ ? std::filesystem::file_size(*file_ + "-wal", ec) : 0;
  return ec ? 0 : size;
}

std::optional<Store::LogLeft> Store::log_left() {
  const auto& id = db_.file_id();
  if (!file_ || !id || !db_.log_left()) return std::nullopt;
  if (log_bytes() == 0) {
    // Emptied since, by whichever connection.
    db_.log_emptied_after(db_.log_cuts());
    return std::nullopt;
  }
  if (file_replaced()) return std::nullopt;
  return LogLeft{*file_, *id, db_.log_cuts()};
}

Result<bool> empty_log_left_by(const Store::LogLeft& left) {
  // Never made anew: a file gone from its name has no log of this store's left to empty.
  BW_TRY(sql::Connection db, sql::Connection::open_existing(left.file));
  if (db.file_id() != left.id) return false;
  // The log files are attached at the first read; a checkpoint before it would find no log.
  BW_CHECK(db.query_int("PRAGMA schema_version"));
  return db.empty_log();
}

Result<bool> Store::trim_wal() {
  if (log_bytes() <= static_cast<std::uintmax_t>(kWalLimitBytes)) return false;
  return db_.empty_log();
}

}  // namespace bw
