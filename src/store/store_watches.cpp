// Watches and the watch check: the store side of price alerts.
#include <algorithm>
#include <limits>

#include "records/catalog.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "store/store.h"

namespace bw {

namespace {

// Floor applied wherever this file writes interval_secs: 10 is stored as 60, while 300 stays 300.
constexpr std::int64_t kMinIntervalSecs = 60;

// The delivered price the check last recorded for a listing. One spoilt by hand (neither an
// integer nor unknown) is passed over, the listing reading as never seen, and the check's own
// record then writes it anew: this table is the check's memory alone, so no opening has to
// walk it (it grows with every listing a watch has seen).
constexpr const char* kSelectObservation =
    "SELECT delivered_cents FROM watch_observations WHERE product_id=?1 AND purchase_key=?2 AND "
    "typeof(delivered_cents) IN ('integer','null')";

// Holds one row per offer_key. With 9000 stored, a price of 8500 replaces it and marks the alert
// unseen again; 9000 or 9500 fails the WHERE and changes no row.
constexpr const char* kUpsertAlert =
    "INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at,seen) VALUES(?1,?2,?3,?4,?5,?6,?7,0)\n"
    "                     ON CONFLICT(offer_key) DO UPDATE SET price_cents=excluded.price_cents,created_at=excluded.created_at,seen=0,title=excluded.title,shop=excluded.shop\n"
    "                     WHERE excluded.price_cents < alerts.price_cents";

// A null price overwrites a known one too. The listing then has no reference price, and its next
// known price counts as new.
constexpr const char* kUpsertObservation =
    "INSERT INTO watch_observations(product_id,purchase_key,delivered_cents) VALUES(?1,?2,?3)\n"
    "                ON CONFLICT(product_id,purchase_key) DO UPDATE SET delivered_cents=excluded.delivered_cents";

// The check owns only these columns of the watch row. Writing the whole row back (as an
// upsert) would bring back a watch deleted since the caller read it and undo a ceiling or
// enabled flag changed meanwhile by the window or an agent.
constexpr const char* kUpdateWatch =
    "UPDATE watches SET armed=?1,interval_secs=?2,last_check=?3,updated_at=?3 WHERE product_id=?4";

// Price plus shipping, known only for an offer admissible at `now` with both amounts and a
// sum that fits.
std::optional<std::int64_t> delivered_cents(const Offer& offer, timeutil::Instant now) {
  // Missing shipping makes the total unknown, not free: 4000 plus 500 gives 4500, but 4000 with no
  // shipping amount gives nullopt.
  if (!is_usable_offer(offer, now) || !offer.price_cents || !offer.shipping_cents) return std::nullopt;
  std::int64_t sum = 0;
  // The builtin reports a sum that does not fit, where a plain signed addition would be undefined
  // behaviour.
  if (__builtin_add_overflow(*offer.price_cents, *offer.shipping_cents, &sum)) return std::nullopt;
  return sum;
}

Result<bool> flag_column(const sql::Statement& row, int index) {
  BW_TRY(const std::int64_t value, row.integer(index));
  return value == 1;
}

}  // namespace

// Columns are read by position, so the order of WATCH_COLUMNS must follow these indexes.
// last_check may be null, as arm_watch leaves it on a new row.
Result<Watch> watch_from_row(const sql::Statement& row) {
  Watch w;
  BW_TRY(w.product_id, row.text(0));
  BW_TRY(w.max_cents, row.integer(1));
  BW_TRY(w.enabled, flag_column(row, 2));
  BW_TRY(w.armed, flag_column(row, 3));
  BW_TRY(w.interval_secs, row.integer(4));
  BW_TRY(w.last_check, row.opt_text(5));
  return w;
}

// Tied by position to ALERT_COLUMNS in the same way: reordering one requires reordering the other.
Result<Alert> alert_from_row(const sql::Statement& row) {
  Alert a;
  BW_TRY(a.id, row.integer(0));
  BW_TRY(a.product_id, row.text(1));
  BW_TRY(a.offer_key, row.text(2));
  BW_TRY(a.title, row.text(3));
  BW_TRY(a.shop, row.text(4));
  BW_TRY(a.url, row.text(5));
  BW_TRY(a.price_cents, row.integer(6));
  BW_TRY(a.created_at, row.text(7));
  BW_TRY(a.seen, flag_column(row, 8));
  return a;
}

Result<std::optional<Watch>> Store::get_watch(std::string_view product_id) {
  BW_TRY(sql::Statement st,
         db_.prepare(std::string("SELECT ") + WATCH_COLUMNS + " FROM watches WHERE product_id=?1"));
  BW_CHECK(st.bind(1, product_id));
  BW_TRY(const bool row, st.step());
  if (!row) return std::optional<Watch>();
  BW_TRY(Watch watch, watch_from_row(st));
  return std::optional<Watch>(std::move(watch));
}

Result<std::vector<Watch>> Store::watches() {
  BW_TRY(sql::Statement st, db_.prepare(std::string("SELECT ") + WATCH_COLUMNS + " FROM watches ORDER BY product_id"));
  return collect_rows(st, watch_from_row);
}

Status upsert_watch(Store& store, const Watch& watch) { return upsert_watch(store, watch, timeutil::now()); }

// Overwrites everything but the key of an existing row, armed and last_check included, so the
// caller's copy must be current. The interval floor reaches the row only; `watch` keeps its own
// value.
Status upsert_watch(Store& store, const Watch& watch, timeutil::Instant now) {
  BW_CHECK(check_watch_fields(watch));
  BW_TRY(sql::Statement st,
         store.connection().prepare(
             "INSERT INTO watches(product_id,max_cents,enabled,armed,interval_secs,last_check,updated_at)\n"
             "VALUES(?1,?2,?3,?4,?5,?6,?7)\n"
             "ON CONFLICT(product_id) DO UPDATE SET\n"
             "max_cents=excluded.max_cents, enabled=excluded.enabled, armed=excluded.armed,\n"
             "interval_secs=excluded.interval_secs, last_check=excluded.last_check, updated_at=excluded.updated_at"));
  BW_CHECK(st.bind(1, watch.product_id));
  BW_CHECK(st.bind(2, watch.max_cents));
  BW_CHECK(st.bind(3, std::int64_t{watch.enabled ? 1 : 0}));
  BW_CHECK(st.bind(4, std::int64_t{watch.armed ? 1 : 0}));
  BW_CHECK(st.bind(5, std::max(watch.interval_secs, kMinIntervalSecs)));
  BW_CHECK(st.bind(6, watch.last_check));
  BW_CHECK(st.bind(7, timeutil::format_rfc3339_millis(now)));
  return st.run();
}

// Starts or restarts a watch unarmed, so the next check_watch only records prices and raises no
// alert for offers already under the ceiling. A row that exists keeps its interval_secs and
// last_check; the values given for them here serve a new row.
Status arm_watch(Store& store, std::string_view product_id, std::int64_t max_cents, timeutil::Instant now) {
  BW_TRY(const Watch fresh, Watch::create(std::string(product_id), max_cents));
  BW_TRY(sql::Statement st,
         store.connection().prepare(
             "INSERT INTO watches(product_id,max_cents,enabled,armed,interval_secs,last_check,updated_at)\n"
             "VALUES(?1,?2,1,0,?3,NULL,?4)\n"
             "ON CONFLICT(product_id) DO UPDATE SET\n"
             "max_cents=excluded.max_cents, enabled=1, armed=0, updated_at=excluded.updated_at"));
  BW_CHECK(st.bind(1, fresh.product_id));
  BW_CHECK(st.bind(2, fresh.max_cents));
  BW_CHECK(st.bind(3, std::max(fresh.interval_secs, kMinIntervalSecs)));
  BW_CHECK(st.bind(4, timeutil::format_rfc3339_millis(now)));
  return st.run();
}

// Keeps the row and its observations. The result is true when the watch exists, even if it was
// already stopped, because SQLite counts the rows an UPDATE matches, not those whose values
// differ.
Result<bool> stop_watch(Store& store, std::string_view product_id, timeutil::Instant now) {
  BW_TRY(sql::Statement st,
         store.connection().prepare("UPDATE watches SET enabled=0, updated_at=?1 WHERE product_id=?2"));
  BW_CHECK(st.bind(1, timeutil::format_rfc3339_millis(now)));
  BW_CHECK(st.bind(2, product_id));
  BW_CHECK(st.run());
  return store.connection().changes() > 0;
}

// Leaves armed and the observations alone, unlike a restart through arm_watch. Raising the ceiling
// from 5000 to 6000 therefore gives no alert for a listing last recorded at 5500 until its price
// drops. False means there is no such watch.
Result<bool> set_watch_ceiling(Store& store, std::string_view product_id, std::int64_t max_cents,
                               timeutil::Instant now) {
  // The created watch is discarded: only its success matters, so values it refuses never reach the
  // row.
  BW_CHECK(Watch::create(std::string(product_id), max_cents));
  BW_TRY(sql::Statement st,
         store.connection().prepare("UPDATE watches SET max_cents=?1, updated_at=?2 WHERE product_id=?3"));
  BW_CHECK(st.bind(1, max_cents));
  BW_CHECK(st.bind(2, timeutil::format_rfc3339_millis(now)));
  BW_CHECK(st.bind(3, product_id));
  BW_CHECK(st.run());
  return store.connection().changes() > 0;
}

// Binding 0 makes the first test true for every row; binding 1 leaves seen=0 to filter. An alert
// renewed at a lower price keeps its id, and so its place in this order.
Result<std::vector<Alert>> list_alerts_query(Store& store, bool unseen_only) {
  BW_TRY(sql::Statement st, store.connection().prepare(std::string("SELECT ") + ALERT_COLUMNS +
                                                       " FROM alerts WHERE (?1=0 OR seen=0) ORDER BY id DESC LIMIT 50"));
  BW_CHECK(st.bind(1, std::int64_t{unseen_only ? 1 : 0}));
  return collect_rows(st, alert_from_row);
}

Result<std::uint64_t> Store::check_watch(Watch& watch, std::span<const Offer> offers) {
  return check_watch(watch, offers, timeutil::now());
}

// Compares each offer of the watched product with the price last recorded for its listing, alerts
// on a new or cheaper one within the ceiling, then records the current price. Returns how many
// alert rows were inserted or lowered. `watch` is updated only after the commit, so a failed check
// leaves it as it was.
Result<std::uint64_t> Store::check_watch(Watch& watch, std::span<const Offer> offers, timeutil::Instant now) {
  if (find_catalog_product(watch.product_id) == nullptr || watch.max_cents < 1 ||
      watch.max_cents > kMaxAmountCents) {
    return AppError::Message("Veille invalide");
  }
  // Offers of other products are validated too, and before the lock is taken: one invalid offer
  // ends the check with nothing written.
  for (const Offer& offer : offers) BW_CHECK(validate_offer(offer));

  // The check reads the last observations before it writes: it takes the write lock at once,
  // so that a concurrent commit makes it wait instead of failing with "database is locked".
  BW_TRY(sql::Transaction tx, sql::Transaction::begin(db_, sql::Transaction::Kind::Immediate));
  const bool was_armed = watch.armed;
  const bool enabled = watch.enabled;
  const std::string stamp = timeutil::format_rfc3339_millis(now);

  BW_TRY(sql::Statement select_previous, db_.prepare(kSelectObservation));
  BW_TRY(sql::Statement upsert_alert, db_.prepare(kUpsertAlert));
  BW_TRY(sql::Statement upsert_observation, db_.prepare(kUpsertObservation));

  std::uint64_t new_alerts = 0;
  bool saw_delivered_price = false;
  for (const Offer& offer : offers) {
    if (offer.product_id != watch.product_id) continue;
    // Observations are keyed by product and canonical URL, whereas alerts are keyed by
    // make_offer_key.
    const std::string purchase_key = canonical_offer_url(offer.url);

    select_previous.reset();
    BW_CHECK(select_previous.bind(1, watch.product_id));
    BW_CHECK(select_previous.bind(2, purchase_key));
    // Stays empty both when no row was found and when the row holds null; the comparison below
    // treats the two alike.
    std::optional<std::int64_t> previous;
    BW_TRY(const bool has_row, select_previous.step());
    if (has_row) {
      BW_TRY(previous, select_previous.opt_integer(0));
    }
    // The value is copied out by now; resetting ends the read before the same table is written
    // below.
    select_previous.reset();

    const std::optional<std::int64_t> delivered = delivered_cents(offer, now);
    if (delivered) saw_delivered_price = true;
    // After 5000, a price of 4900 qualifies and 5000 does not. An unknown price with no previous
    // one also passes here, and is stopped by the test of `delivered` in the next condition.
    const bool candidate = !previous || (delivered && *delivered < *previous);

    if (candidate && was_armed && enabled && delivered && *delivered > 0 && *delivered <= watch.max_cents) {
      upsert_alert.reset();
      BW_CHECK(upsert_alert.bind(1, offer.product_id));
      BW_CHECK(upsert_alert.bind(2, make_offer_key(offer)));
      BW_CHECK(upsert_alert.bind(3, offer.title));
      BW_CHECK(upsert_alert.bind(4, offer.shop));
      BW_CHECK(upsert_alert.bind(5, offer.url));
      BW_CHECK(upsert_alert.bind(6, *delivered));
      BW_CHECK(upsert_alert.bind(7, stamp));
      BW_CHECK(upsert_alert.run());
      // Adds 1 for an inserted or lowered alert and 0 when the upsert's WHERE refused the price.
      new_alerts += static_cast<std::uint64_t>(db_.changes());
    }

    // Must follow the comparison, or the offer would be compared with itself. It runs for unarmed
    // and disabled watches too. If two offers share a canonical URL, the second is compared with
    // the first: 5000, then 4800, is a drop.
    upsert_observation.reset();
    BW_CHECK(upsert_observation.bind(1, watch.product_id));
    BW_CHECK(upsert_observation.bind(2, purchase_key));
    BW_CHECK(upsert_observation.bind(3, delivered));
    BW_CHECK(upsert_observation.run());
  }

  // The first check to see a delivered price arms the watch but raises nothing itself, since the
  // loop tests was_armed.
  const bool armed = was_armed || saw_delivered_price;
  const std::int64_t interval = std::max(watch.interval_secs, kMinIntervalSecs);
  BW_TRY(sql::Statement update, db_.prepare(kUpdateWatch));
  BW_CHECK(update.bind(1, std::int64_t{armed ? 1 : 0}));
  BW_CHECK(update.bind(2, interval));
  BW_CHECK(update.bind(3, stamp));
  BW_CHECK(update.bind(4, watch.product_id));
  // A watch deleted meanwhile matches no row; that is not an error, and the check still commits.
  BW_CHECK(update.run());
  BW_CHECK(tx.commit());

  watch.armed = armed;
  watch.last_check = stamp;
  return new_alerts;
}

}  // namespace bw
