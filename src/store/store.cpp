#include "store/store.h"

#include <filesystem>
#include <system_error>

#include "records/offer_checks.h"
#include "records/offer_key.h"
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

// The last indexes: the listing key with its time, and two that let the latest row of each
// listing be found by index seeks (the instant as julianday reads it, and the listing keys
// of one product), so reading the latest offers costs per listing, not per stored row.
constexpr std::string_view kIndexBatch =
    "CREATE INDEX IF NOT EXISTS idx_offers_key_time ON offers(offer_key,observed_at,id);"
    "CREATE INDEX IF NOT EXISTS idx_offers_key_instant ON offers(offer_key,julianday(observed_at),id);"
    "CREATE INDEX IF NOT EXISTS idx_offers_prod_key ON offers(product_id,offer_key);";

constexpr const char* kNewerDatabase = "Base plus récente que cette version de Brickwarden : ouverture refusée";

// Everything the migration makes, so that a current file can be opened without a write.
Result<bool> schema_complete(sql::Connection& db) {
  BW_TRY(const std::int64_t tables,
         db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ("
                      "'offers','listing_flags','projects','settings','collection_checks',"
                      "'source_cooldowns','watches','alerts','watch_observations')"));
  BW_TRY(const std::int64_t indexes,
         db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN ("
                      "'idx_offers_prod_time','idx_alerts_seen','idx_offers_key_time',"
                      "'idx_offers_key_instant','idx_offers_prod_key')"));
  if (tables != 9 || indexes != 5) return false;
  BW_TRY(const std::int64_t columns,
         db.query_int("SELECT COUNT(*) FROM pragma_table_info('offers') WHERE name IN ('offer_key','payload')"));
  if (columns != 2) return false;
  BW_TRY(const std::int64_t unkeyed, db.query_int("SELECT EXISTS(SELECT 1 FROM offers WHERE offer_key='')"));
  return unkeyed == 0;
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

  std::vector<std::pair<std::int64_t, Offer>> unkeyed;
  {
    BW_TRY(sql::Statement select,
           db.prepare("SELECT " + std::string(OFFER_COLUMNS) + ",id FROM offers WHERE offer_key=''"));
    for (;;) {
      BW_TRY(const bool row, select.step());
      if (!row) break;
      BW_TRY(const std::int64_t id, select.integer(10));
      BW_TRY(Offer offer, offer_from_row(select));
      unkeyed.emplace_back(id, std::move(offer));
    }
  }
  if (!unkeyed.empty()) {
    BW_TRY(sql::Statement update, db.prepare("UPDATE offers SET offer_key=?1 WHERE id=?2"));
    for (const auto& [id, offer] : unkeyed) {
      update.reset();
      BW_CHECK(update.bind(1, make_offer_key(offer)));
      BW_CHECK(update.bind(2, id));
      BW_CHECK(update.run());
    }
  }
  BW_CHECK(db.execute(kIndexBatch));
  // Writing the version is a write even when it does not change, which every other
  // connection would see as a change of the database: only a migration writes it.
  if (set_version) BW_CHECK(db.execute("PRAGMA user_version=2;"));
  return tx.commit();
}

}  // namespace

Result<Store> Store::open(const std::string& path) {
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
  BW_CHECK(db.set_busy_timeout(5000));
  BW_TRY(const std::int64_t version, db.query_int("PRAGMA user_version"));
  if (version > kSchemaVersion) return AppError::Message(kNewerDatabase);
  BW_TRY(const std::int64_t has_offers,
         db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='offers')"));
  if (version != kSchemaVersion && has_offers != 0 && !in_memory) {
    const std::string copy = path + ".pre-v2-" + timeutil::format_compact_nanos(timeutil::now()) + ".sqlite3";
    BW_TRY(sql::Statement vacuum, db.prepare("VACUUM INTO ?1"));
    BW_CHECK(vacuum.bind(1, copy));
    BW_CHECK(vacuum.run());
  }
  BW_CHECK(db.execute("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"));
  bool complete = false;
  if (version == kSchemaVersion) {
    BW_TRY(complete, schema_complete(db));
  }
  if (!complete) BW_CHECK(migrate(db, version != kSchemaVersion));
  return Store(std::move(db), in_memory ? std::nullopt : std::optional<std::string>(path));
}

Result<std::vector<Offer>> collect_offer_rows(sql::Statement& statement) {
  return collect_rows(statement, offer_from_row);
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

Result<std::vector<Offer>> Store::latest_offers(const std::optional<std::string>& product_id, bool include_archived) {
  // The listing keys are walked by index seeks (the next key after the last one), and each
  // key's latest row is one seek on its instant index; rows of a listing are ordered by the
  // instant julianday reads (unreadable dates last, i.e. oldest), ties to the higher id.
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
  static constexpr std::string_view kLatest =
      ", latest(id) AS ("
      " SELECT (SELECT n.id FROM offers n WHERE n.offer_key=keys.k"
      " ORDER BY julianday(n.observed_at) DESC, n.id DESC LIMIT 1) FROM keys WHERE keys.k IS NOT NULL)"
      " SELECT o.product_id,o.source,o.shop,o.title,o.url,o.condition,o.price_cents,o.observed_at,o.measured,"
      "o.payload FROM latest JOIN offers o ON o.id=latest.id"
      " WHERE (?1 IS NULL OR o.product_id=?1)"
      " AND (?2=1 OR NOT EXISTS (SELECT 1 FROM listing_flags f WHERE f.offer_key=o.offer_key AND f.archived=1))"
      " ORDER BY o.price_cents IS NULL, o.price_cents, o.id";
  std::string sql(product_id ? kProductKeys : kAllKeys);
  sql += kLatest;
  BW_TRY(sql::Statement st, db_.prepare(sql));
  BW_CHECK(st.bind(1, product_id));
  BW_CHECK(st.bind(2, std::int64_t{include_archived ? 1 : 0}));
  return collect_offer_rows(st);
}

Result<std::optional<Offer>> Store::latest_observation(std::string_view offer_key) {
  BW_TRY(sql::Statement st,
         db_.prepare("SELECT " + std::string(OFFER_COLUMNS) +
                     " FROM offers WHERE offer_key=?1 ORDER BY julianday(observed_at) DESC,id DESC LIMIT 1"));
  BW_CHECK(st.bind(1, offer_key));
  BW_TRY(const bool row, st.step());
  if (!row) return std::optional<Offer>();
  BW_TRY(Offer offer, offer_from_row(st));
  return std::optional<Offer>(std::move(offer));
}

Result<bool> Store::listing_archived(std::string_view offer_key) {
  BW_TRY(sql::Statement st, db_.prepare("SELECT archived FROM listing_flags WHERE offer_key=?1"));
  BW_CHECK(st.bind(1, offer_key));
  BW_TRY(const bool row, st.step());
  if (!row) return false;
  BW_TRY(const std::int64_t archived, st.integer(0));
  return archived != 0;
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
