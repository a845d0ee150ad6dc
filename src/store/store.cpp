#include "store/store.h"

#include <algorithm>
#include <unordered_map>

#include "records/catalog.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "store/latest_rows.h"

namespace bw {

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
  // A check spoilt by hand is passed over: the product reads as never checked, as it will once
  // an opening has dropped the row. Kept by the connection: the readers of the due rule ask for
  // one product after another. Never destroyed: a detached collection worker may read checks
  // while the process ends.
  static const std::string* const kCheck =
      new std::string("SELECT checked_at,usable_count FROM collection_checks WHERE product_id=?1 AND NOT(" +
                      std::string(kUnsoundCheck) + ")");
  BW_TRY(sql::Statement st, db_.prepare_kept(*kCheck));
  BW_CHECK(st.bind(1, product_id));
  BW_TRY(const bool row, st.step());
  if (!row) return std::optional<CollectionCheck>();
  CollectionCheck check;
  BW_TRY(check.checked_at, st.integer(0));
  BW_TRY(const std::int64_t usable, st.integer(1));
  check.usable_count = static_cast<std::uint64_t>(usable);
  return std::optional<CollectionCheck>(check);
}

Status Store::record_collection_check(std::string_view product_id, std::int64_t checked_at,
                                      std::uint64_t usable_count) {
  // The check and the end of the failures go together: a failure counted after a check that
  // cleared nothing would lengthen the next pause.
  BW_TRY(sql::Transaction tx, sql::Transaction::begin(db_, sql::Transaction::Kind::Immediate));
  BW_TRY(sql::Statement st,
         db_.prepare("INSERT INTO collection_checks(product_id,checked_at,usable_count) VALUES(?1,?2,?3) "
                     "ON CONFLICT(product_id) DO UPDATE SET checked_at=excluded.checked_at,"
                     "usable_count=excluded.usable_count"));
  BW_CHECK(st.bind(1, product_id));
  BW_CHECK(st.bind(2, checked_at));
  BW_CHECK(st.bind(3, static_cast<std::int64_t>(usable_count)));
  BW_CHECK(st.run());
  BW_TRY(sql::Statement cleared, db_.prepare("DELETE FROM collection_attempts WHERE product_id=?1"));
  BW_CHECK(cleared.bind(1, product_id));
  BW_CHECK(cleared.run());
  return tx.commit();
}

namespace {

// The failed attempts still standing: a check recorded at or after the failure (by a release
// that does not clear failures) ends them. A check in the same second as the failure is the
// earlier of the two, as a check clears the failures before it. A check spoilt by hand ends
// nothing, as if it were not there (the columns of kUnsoundCheck are those of `c` alone).
const std::string& standing_attempts() {
  // Never destroyed: a detached collection worker may read attempts while the process ends.
  static const std::string* const sql = new std::string(
      "SELECT a.product_id,a.failed_at,a.failures FROM collection_attempts a LEFT JOIN collection_checks c "
      "ON c.product_id=a.product_id AND NOT(" +
      std::string(kUnsoundCheck) + ") WHERE (c.checked_at IS NULL OR a.failed_at>=c.checked_at)");
  return *sql;
}

// The standing attempts the statement reads. A row spoilt by hand (a product that is not
// text, a date or a count that is not an integer) or of a product outside the catalog tells
// nothing and is passed over, and a table removed or remade without one of its columns holds
// none, until the next opening makes the table sound again.
Result<std::vector<FailedAttempt>> read_attempts(sql::Connection& db, const std::string& sql,
                                                 std::optional<std::string_view> product_id) {
  const auto removed = [](const AppError& error) { return (error.sqlite_code() & 0xFF) == 1 /* SQLITE_ERROR */; };
  std::vector<FailedAttempt> attempts;
  // Kept by the connection: the due rule asks for one product after another.
  auto prepared = db.prepare_kept(sql);
  if (!prepared && removed(prepared.error())) return attempts;
  BW_TRY(sql::Statement st, std::move(prepared));
  if (product_id) BW_CHECK(st.bind(1, *product_id));
  for (;;) {
    auto stepped = st.step();
    if (!stepped && removed(stepped.error())) return std::vector<FailedAttempt>();
    BW_TRY(const bool row, std::move(stepped));
    if (!row) return attempts;
    auto product = st.text(0);
    const auto failed_at = st.integer(1);
    const auto failures = st.integer(2);
    if (!product || !failed_at || !failures || find_catalog_product(*product) == nullptr) continue;
    attempts.push_back({std::move(product).value(), *failed_at, *failures});
  }
}

}  // namespace

Status Store::record_failed_attempt(std::string_view product_id, std::int64_t failed_at) {
  BW_TRY(sql::Transaction tx, sql::Transaction::begin(db_, sql::Transaction::Kind::Immediate));
  // A check dated after this failure was stored while the clock ran ahead (since put right):
  // its date cannot be right, and this attempt comes after it whatever the dates say. Kept, it
  // would end this failure and its count (see standing_attempts); the product reads as not
  // checked since, as every reader already took a check dated ahead of the clock.
  BW_TRY(sql::Statement dropped,
         db_.prepare("DELETE FROM collection_checks WHERE product_id=?1 AND checked_at>?2"));
  BW_CHECK(dropped.bind(1, product_id));
  BW_CHECK(dropped.bind(2, failed_at));
  BW_CHECK(dropped.run());
  // A row that a later check ended (see standing_attempts) starts again from one, and so does
  // one spoilt by hand, which no reader takes. A count at its largest value stays there: one
  // more would overflow to a real, and the product would be asked again at once and counted
  // from one.
  // Never destroyed: a detached collection worker may record a failure while the process ends.
  static const std::string* const kRecord = new std::string(
      "INSERT INTO collection_attempts(product_id,failed_at,failures) VALUES(?1,?2,1) "
      "ON CONFLICT(product_id) DO UPDATE SET failed_at=excluded.failed_at,failures=CASE WHEN "
      "typeof(failed_at)='integer' AND typeof(failures)='integer' AND "
      "failed_at>=(SELECT coalesce(max(checked_at),failed_at) FROM collection_checks WHERE product_id=?1 AND NOT(" +
      std::string(kUnsoundCheck) +
      ")) THEN CASE WHEN failures=9223372036854775807 THEN failures ELSE failures+1 END ELSE 1 END");
  BW_TRY(sql::Statement st, db_.prepare(*kRecord));
  BW_CHECK(st.bind(1, product_id));
  BW_CHECK(st.bind(2, failed_at));
  BW_CHECK(st.run());
  return tx.commit();
}

Result<std::optional<FailedAttempt>> Store::failed_attempt(std::string_view product_id) {
  if (!failed_attempts_) return std::optional<FailedAttempt>();
  // Never destroyed, as standing_attempts.
  static const std::string* const kOne = new std::string(standing_attempts() + " AND a.product_id=?1");
  BW_TRY(std::vector<FailedAttempt> rows, read_attempts(db_, *kOne, product_id));
  if (rows.empty()) return std::optional<FailedAttempt>();
  return std::optional<FailedAttempt>(std::move(rows.front()));
}

Result<std::vector<FailedAttempt>> Store::failed_attempts() {
  if (!failed_attempts_) return std::vector<FailedAttempt>();
  static const std::string* const kAll = new std::string(standing_attempts() + " ORDER BY a.product_id");
  return read_attempts(db_, *kAll, std::nullopt);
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
