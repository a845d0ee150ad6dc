#include "store/latest_rows.h"

#include "store/store.h"

namespace bw::latest_rows {

namespace {

// kIndexedInstant of the time text `column` (observed_at of some row).
std::string instant(std::string_view column) {
  std::string sql = "julianday(CASE WHEN ";
  sql += column;
  sql += ">='0' AND ";
  sql += column;
  sql += "<':' THEN ";
  sql += column;
  sql += " END)";
  return sql;
}

// A time text that julianday reads although it has no indexed instant: its place among the
// listing's rows depends on when it is read.
std::string undated(std::string_view column) {
  return instant(column) + " IS NULL AND julianday(" + std::string(column) + ") IS NOT NULL";
}

// Statements that make the kept row of the listing `key` again from its rows: the newest by
// the index of keys and instants (ties to the higher id, rows without an instant oldest), and
// whether any of its rows is undated. `only_if` guards both (empty: always).
std::string renew(std::string_view key, std::string_view only_if) {
  const std::string guard = only_if.empty() ? std::string() : " AND " + std::string(only_if);
  std::string sql = "DELETE FROM listing_latest WHERE offer_key=";
  sql += key;
  sql += guard;
  sql += ";INSERT INTO listing_latest(offer_key,product_id,offer_id,at,undated) SELECT o.offer_key,o.product_id,o.id,";
  sql += instant("o.observed_at");
  sql += ",EXISTS(SELECT 1 FROM offers u WHERE u.offer_key=o.offer_key AND ";
  sql += undated("u.observed_at");
  sql += ") FROM offers o WHERE o.offer_key=";
  sql += key;
  sql += guard;
  sql += " ORDER BY ";
  sql += instant("o.observed_at");
  sql += " DESC,o.id DESC LIMIT 1;";
  return sql;
}

std::string schema() {
  // Keyed on the listing; the index by product and row id holds every column a product's
  // read needs, in the order of its rows in `offers`. The partial index holds the flagged
  // keys only, so that whether the file has any is one seek.
  std::string sql =
      "CREATE TABLE listing_latest("
      "offer_key TEXT PRIMARY KEY,"
      "product_id TEXT NOT NULL,"
      "offer_id INTEGER NOT NULL,"
      "at REAL,"
      "undated INTEGER NOT NULL DEFAULT 0"
      ") WITHOUT ROWID;"
      "CREATE INDEX idx_listing_latest_product ON listing_latest(product_id,offer_id);"
      "CREATE INDEX idx_listing_latest_undated ON listing_latest(offer_key) WHERE undated=1;";
  return sql;
}

std::string triggers() {
  // An insertion replaces the kept row when it is later, or as late and inserted later; a
  // later id always wins a tie, so the row an older release inserts at the same instant is
  // kept as the statement it reads with would keep it.
  const std::string at = instant("NEW.observed_at");
  std::string sql = "CREATE TRIGGER listing_latest_insert AFTER INSERT ON offers BEGIN "
                    "INSERT INTO listing_latest(offer_key,product_id,offer_id,at,undated) VALUES("
                    "NEW.offer_key,NEW.product_id,NEW.id,";
  sql += at;
  // A new key's row: the undated trigger below may have run first and found none to flag.
  sql += ",(" + undated("NEW.observed_at") + ")) ON CONFLICT(offer_key) DO UPDATE SET product_id=excluded.product_id,offer_id=excluded.offer_id,"
         "at=excluded.at WHERE excluded.at>listing_latest.at"
         " OR (listing_latest.at IS NULL AND excluded.at IS NOT NULL)"
         " OR (excluded.at IS listing_latest.at AND excluded.offer_id>listing_latest.offer_id); END;";
  sql += "CREATE TRIGGER listing_latest_insert_undated AFTER INSERT ON offers WHEN ";
  sql += undated("NEW.observed_at");
  sql += " BEGIN UPDATE listing_latest SET undated=1 WHERE offer_key=NEW.offer_key; END;";
  // A changed row may leave its listing, join another, or move in time: both listings are
  // made again from their rows. Other columns (price, payload) do not move the latest row.
  sql += "CREATE TRIGGER listing_latest_update AFTER UPDATE OF id,product_id,observed_at,offer_key ON offers BEGIN ";
  sql += renew("OLD.offer_key", "");
  sql += renew("NEW.offer_key", "NEW.offer_key IS NOT OLD.offer_key");
  sql += " END;";
  // Only the deletion of the kept row, or of an undated one, changes the listing's row.
  sql += "CREATE TRIGGER listing_latest_delete AFTER DELETE ON offers WHEN "
         "OLD.id IS (SELECT offer_id FROM listing_latest WHERE offer_key=OLD.offer_key) OR ";
  sql += undated("OLD.observed_at");
  sql += " BEGIN ";
  sql += renew("OLD.offer_key", "");
  sql += " END;";
  return sql;
}

}  // namespace

const std::string& all_keys_walk() {
  // All keys are walked from the last down by index seeks (the entry just before the last key
  // met): on the index of the key then its instant, that entry is the latest row of the key
  // before (ties to the higher id, rows without an instant first in the index, so oldest),
  // so one seek gives both the key and its latest row.
  static const std::string walk = [] {
    const std::string order = " ORDER BY offer_key DESC," + std::string(kIndexedInstant) + " DESC,id DESC LIMIT 1";
    return "keys(k,id) AS ("
           " SELECT offer_key,id FROM offers WHERE id=(SELECT id FROM offers INDEXED BY idx_offers_key_at" +
           order +
           ") UNION ALL"
           " SELECT o.offer_key,o.id FROM keys JOIN offers o ON o.id=(SELECT id FROM offers INDEXED BY"
           " idx_offers_key_at WHERE offer_key<keys.k" +
           order + "))";
  }();
  return walk;
}

Status rebuild(sql::Connection& db) {
  std::string drop;
  for (std::string_view trigger : kTriggers) drop += "DROP TRIGGER IF EXISTS " + std::string(trigger) + ";";
  drop += "DROP TABLE IF EXISTS listing_latest;";
  BW_CHECK(db.execute(drop));
  BW_CHECK(db.execute(schema()));
  // The walk reads a few pages per listing, each once: with the migration's large page cache
  // every one of them would take fresh memory, which costs more than reading it again.
  BW_TRY(const std::int64_t cache, db.query_int("PRAGMA cache_size"));
  BW_CHECK(db.execute("PRAGMA cache_size=-2048"));
  Status filled = db.execute("WITH RECURSIVE " + all_keys_walk() +
                             " INSERT INTO listing_latest(offer_key,product_id,offer_id,at,undated)"
                             " SELECT o.offer_key,o.product_id,o.id," +
                             instant("o.observed_at") +
                             ",EXISTS(SELECT 1 FROM offers u INDEXED BY idx_offers_key_at WHERE u.offer_key=o.offer_key"
                             " AND " + undated("u.observed_at") + ") FROM keys JOIN offers o ON o.id=keys.id");
  BW_CHECK(db.execute("PRAGMA cache_size=" + std::to_string(cache)));
  BW_CHECK(filled);
  return db.execute(triggers());
}

}  // namespace bw::latest_rows
