#include "store/latest_rows.h"

#include "store/store.h"
#include "store/table_shape.h"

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

// Where a row stands among its listing's rows: its instant, -1 (before every instant, which
// is never negative for a text starting with a digit) for a row without one.
std::string place(std::string_view column) { return "coalesce(" + instant(column) + ",-1)"; }

// A time text that julianday reads although it has no indexed instant: its place among the
// listing's rows depends on when it is read.
std::string undated(std::string_view column) {
  const std::string c(column);
  return "julianday(" + c + ") IS NOT NULL AND NOT(" + c + ">='0' AND " + c + "<':')";
}

std::string schema() {
  // Keyed on the listing; the index by product and row id holds every column a product's
  // read needs, in the order of its rows in `offers`. `undated` is 1 for a key with an undated
  // row, 2 for a key whose rows were changed by hand; the partial index holds the flagged keys
  // only, so that whether the file has any is one seek.
  return std::string(kTableSql) +
         ";CREATE INDEX idx_listing_latest_product ON listing_latest(product_id,offer_id);"
         "CREATE INDEX idx_listing_latest_undated ON listing_latest(offer_key) WHERE undated>0;";
}

std::string triggers() {
  // An insertion replaces the kept row when it is later, or as late and inserted later; a
  // later id always wins a tie, so the row an older release inserts at the same instant is
  // kept as the statement it reads with would keep it. An undated row flags its key. Every
  // connection reads these texts with the schema: they are kept short.
  // A row inserted over the kept row of its own listing (INSERT OR REPLACE of the same id,
  // whose deletion fires no trigger) may have moved back in time: its key is marked stale.
  std::string sql = "CREATE TRIGGER listing_latest_insert AFTER INSERT ON offers BEGIN "
                    "UPDATE listing_latest SET undated=2 WHERE offer_key=NEW.offer_key AND offer_id=NEW.id;"
                    "INSERT INTO listing_latest(offer_key,product_id,offer_id,at) VALUES("
                    "NEW.offer_key,NEW.product_id,NEW.id,";
  sql += place("NEW.observed_at");
  sql += ") ON CONFLICT(offer_key) DO UPDATE SET product_id=excluded.product_id,offer_id=excluded.offer_id,"
         "at=excluded.at WHERE (excluded.at,excluded.offer_id)>(at,offer_id);"
         "UPDATE listing_latest SET undated=max(undated,1) WHERE ";
  sql += undated("NEW.observed_at");
  sql += " AND offer_key=NEW.offer_key; END;";
  // The program only ever inserts; a row changed or deleted by hand marks its listings stale
  // (readers then compare the rows) until the next opening builds the table again.
  sql += "CREATE TRIGGER listing_latest_update AFTER UPDATE OF id,product_id,observed_at,offer_key ON offers BEGIN "
         "UPDATE listing_latest SET undated=2 WHERE offer_key IN(OLD.offer_key,NEW.offer_key); END;"
         "CREATE TRIGGER listing_latest_delete AFTER DELETE ON offers BEGIN "
         "UPDATE listing_latest SET undated=2 WHERE offer_key=OLD.offer_key; END;";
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
  // A view in the table's place is not dropped by the statement below.
  BW_CHECK(drop_if_reshaped(db, kTable, kTableSql));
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
                             place("o.observed_at") +
                             ",EXISTS(SELECT 1 FROM offers u INDEXED BY idx_offers_key_at WHERE u.offer_key=o.offer_key"
                             " AND " + instant("u.observed_at") + " IS NULL AND " + undated("u.observed_at") +
                             ") FROM keys JOIN offers o ON o.id=keys.id");
  BW_CHECK(db.execute("PRAGMA cache_size=" + std::to_string(cache)));
  BW_CHECK(filled);
  return db.execute(triggers());
}

}  // namespace bw::latest_rows
