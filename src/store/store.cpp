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

// Everything the migration makes, so that a current file can be opened without a write.
Result<bool> schema_complete(sql::Connection& db) {
  BW_TRY(const std::int64_t tables,
         db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ("
                      "'offers','listing_flags','projects','settings','collection_checks',"
                      "'source_cooldowns','watches','alerts','watch_observations')"));
  BW_TRY(const std::int64_t indexes,
         db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN ("
                      "'idx_offers_prod_time','idx_alerts_seen','idx_offers_key_time',"
                      "'idx_offers_key_at','idx_offers_prod_key','idx_offers_prod_at','idx_offers_prod_lowest')"));
  BW_TRY(const std::int64_t replaced,
         db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='idx_offers_key_instant'"));
  if (tables != 9 || indexes != 7 || replaced != 0) return false;
  BW_TRY(const std::int64_t columns,
         db.query_int("SELECT COUNT(*) FROM pragma_table_info('offers') WHERE name IN ('offer_key','payload')"));
  if (columns != 2) return false;
  BW_TRY(const std::int64_t unkeyed, db.query_int("SELECT EXISTS(SELECT 1 FROM offers WHERE offer_key='')"));
  return unkeyed == 0;
}

// What an opening needs to know of the file, read in one snapshot.
struct FileState {
  std::int64_t version = 0;
  bool has_offers = false;
  bool complete = false;  // version 2 with everything the migration makes

  bool needs_migration() const { return version != kSchemaVersion || !complete; }
};

Result<FileState> read_state(sql::Connection& db) {
  BW_TRY(sql::Transaction read, sql::Transaction::begin(db, sql::Transaction::Kind::Deferred));
  FileState state;
  BW_TRY(state.version, db.query_int("PRAGMA user_version"));
  BW_TRY(const std::int64_t has_offers,
         db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='offers')"));
  state.has_offers = has_offers != 0;
  if (state.version == kSchemaVersion) {
    BW_TRY(state.complete, schema_complete(db));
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

// Removes what a process killed while copying the file aside left: the unfinished copy and
// its journal. Only the holder of the exclusive lock copies, so nothing else is writing them.
void remove_unfinished_copies(const std::string& path) {
  const std::string prefix = base_name(path) + ".pre-v2-";
  const std::string unfinished = ".sqlite3" + std::string(kUnfinishedCopy);
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.find(unfinished, prefix.size()) != std::string::npos) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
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

void notice_on_standard_error(std::string_view text) { std::cerr << text << std::endl; }

}  // namespace

std::string Store::lock_path(const std::string& path) { return path + ".lock"; }

Result<Store> Store::open(const std::string& path) { return open(path, notice_on_standard_error); }

Result<Store> Store::open(const std::string& path, const OpenNotice& notice) {
  const bool in_memory = path == ":memory:";
  if (!in_memory) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      if (ec) return AppError::Message(ec.message());
    }
  }
  BW_TRY(sql::Connection db, sql::Connection::open(path));
  BW_CHECK(db.set_busy_timeout(kBusyTimeoutMs));
  // Connection settings: they take no lock and write nothing. The file is read through a
  // memory map (SQLite bounds it by its own build limit), so that a page already in the
  // system's cache costs no read call and no copy: the stores the market reads are large and
  // each tool call of the agent server opens its own connection, with an empty page cache.
  // Writes still go through the journal and the file as before.
  BW_CHECK(db.execute("PRAGMA foreign_keys=ON; PRAGMA mmap_size=" + std::to_string(kMapBytes) +
                      "; PRAGMA journal_size_limit=" + std::to_string(kWalLimitBytes) + ";"));

  // Shared while the schema is checked; a migration needs it exclusive, and whoever finds
  // the file still old once it holds it is the one process that copies and migrates.
  std::optional<os::FileLock> lock;
  const auto take_lock = [&](os::FileLock::Mode mode) -> Status {
    lock.reset();
    auto taken = os::FileLock::acquire(lock_path(path), mode, kNoticeAfter, [&] {
      if (notice) notice(kWaitingForMigration);
    });
    if (!taken) return std::move(taken).error();
    lock.emplace(std::move(taken).value());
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
  BW_TRY(sql::Statement checkpoint, db_.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
  BW_TRY(const bool row, checkpoint.step());
  if (!row) return false;
  BW_TRY(const std::int64_t busy, checkpoint.integer(0));
  return busy == 0;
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
  BW_TRY(sql::Statement insert,
         db_.prepare("INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,"
                     "measured,offer_key,payload) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)"));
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

}  // namespace

Result<std::vector<Offer>> Store::latest_offers(const std::optional<std::string>& product_id, bool include_archived) {
  BW_TRY(std::vector<StoredRow> rows, latest_rows(product_id, include_archived));
  return offers_of(std::move(rows));
}

Result<std::vector<StoredRow>> Store::latest_rows(const std::optional<std::string>& product_id, bool include_archived) {
  // All keys are walked from the last down by index seeks (the entry just before the last key
  // met): on the index of the key then its instant, that entry is the latest row of the key
  // before (ties to the higher id), so one seek gives both the key and its latest row. A
  // product's keys are walked on the product's index of keys, and each key's latest row, of
  // whatever product, is then found on its instant index. Rows of a listing are ordered by the
  // instant julianday reads (unreadable dates last, i.e. oldest), ties to the higher id.
  static const std::string kInstantOrder =
      " ORDER BY offer_key DESC," + std::string(kIndexedInstant) + " DESC,id DESC LIMIT 1";
  static const std::string kAllKeys =
      "WITH RECURSIVE keys(k,id) AS ("
      " SELECT offer_key,id FROM offers WHERE id=(SELECT id FROM offers INDEXED BY idx_offers_key_at" +
      kInstantOrder +
      ") UNION ALL"
      " SELECT o.offer_key,o.id FROM keys JOIN offers o ON o.id=(SELECT id FROM offers INDEXED BY idx_offers_key_at"
      " WHERE offer_key<keys.k" +
      kInstantOrder + "))";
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
      "o.payload,o." +
      stored_row_columns() +
      ",o.id FROM latest JOIN offers o ON o.id=latest.id"
      " WHERE (?1 IS NULL OR o.product_id=?1)"
      " AND (?2=1 OR NOT EXISTS (SELECT 1 FROM listing_flags f WHERE f.offer_key=o.offer_key AND f.archived=1))";
  static const std::string kAllLatest = kAllKeys + kLatest;
  static const std::string kProductLatest = kProductKeys + kLatest;
  BW_TRY(sql::Statement st, db_.prepare_kept(product_id ? kProductLatest : kAllLatest));
  BW_CHECK(st.bind(1, product_id));
  BW_CHECK(st.bind(2, std::int64_t{include_archived ? 1 : 0}));
  // Sorted here rather than by SQLite, which would copy every whole row into its sorter.
  std::vector<StoredRow> rows;
  std::vector<LatestOrder> order;
  for (;;) {
    BW_TRY(const bool row, st.step());
    if (!row) break;
    Result<StoredRow> stored = stored_row_from(st, 12);
    if (!stored) {
      // The refusal is the one of the first unreadable row in the list's order: the
      // statement as SQLite sorts it says which.
      return latest_rows_sorted_by_sqlite(product_id, include_archived);
    }
    const std::optional<std::int64_t>& price = stored->offer.price_cents;
    order.push_back(LatestOrder{!price, price.value_or(0), stored->id, rows.size()});
    rows.push_back(std::move(stored).value());
  }
  std::sort(order.begin(), order.end());
  std::vector<StoredRow> sorted;
  sorted.reserve(rows.size());
  for (const LatestOrder& o : order) sorted.push_back(std::move(rows[o.row]));
  return sorted;
}

Result<std::vector<StoredRow>> Store::latest_rows_sorted_by_sqlite(const std::optional<std::string>& product_id,
                                                                 bool include_archived) {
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
      "o.payload,o." +
      stored_row_columns() +
      ",o.id FROM latest JOIN offers o ON o.id=latest.id"
      " WHERE (?1 IS NULL OR o.product_id=?1)"
      " AND (?2=1 OR NOT EXISTS (SELECT 1 FROM listing_flags f WHERE f.offer_key=o.offer_key AND f.archived=1))"
      " ORDER BY o.price_cents IS NULL, o.price_cents, o.id";
  std::string sql(product_id ? kProductKeys : kAllKeys);
  sql += kLatest;
  BW_TRY(sql::Statement st, db_.prepare(sql));
  BW_CHECK(st.bind(1, product_id));
  BW_CHECK(st.bind(2, std::int64_t{include_archived ? 1 : 0}));
  return collect_rows<StoredRow>(st, [](const sql::Statement& row) { return stored_row_from(row, 12); });
}

Result<std::optional<Offer>> Store::latest_observation(std::string_view offer_key) {
  static const std::string kNewest = newest_rows_sql(OFFER_COLUMNS, "idx_offers_key_at", "offer_key=?1", "1");
  BW_TRY(sql::Statement st, db_.prepare(kNewest));
  BW_CHECK(st.bind(1, offer_key));
  BW_TRY(const bool row, st.step());
  if (!row) return std::optional<Offer>();
  BW_TRY(Offer offer, offer_from_row(st));
  return std::optional<Offer>(std::move(offer));
}

Result<std::optional<StoredRow>> Store::latest_row(std::string_view offer_key) {
  static const std::string kNewest = newest_rows_sql(std::string(OFFER_COLUMNS) + "," + stored_row_columns(),
                                                     "idx_offers_key_at", "offer_key=?1", "1");
  BW_TRY(sql::Statement st, db_.prepare_kept(kNewest));
  BW_CHECK(st.bind(1, offer_key));
  BW_TRY(const bool row, st.step());
  if (!row) return std::optional<StoredRow>();
  // After the stored row's columns come the instant the query orders by, then the id.
  BW_TRY(StoredRow stored, stored_row_from(st, 13));
  return std::optional<StoredRow>(std::move(stored));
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
