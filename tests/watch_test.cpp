/*
 * Checks how price watches turn a product's offers into alerts, and how watches and alerts are
 * written, read back and rendered as JSON. The check tests store a watch row, pass its in-memory
 * copy with a slice of offers and a fixed clock to Store::check_watch, then compare the returned
 * count, the caller's Watch and the rows left in watches, watch_observations and alerts. A
 * successful check updates the Watch it was given, so tests that run several checks reuse one
 * object and move the clock forward. The later tests cover Watch::create without a store, then
 * upsert_watch and list_alerts_query against one, with raw SQL to set up or inspect rows.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "records/offer_key.h"
#include "platform/time.h"
#include "store/store.h"
#include "support/store_fixture.h"

namespace bw {
namespace {

constexpr std::int64_t kHour = 3600;

// The clock is passed in rather than read, so expected timestamps can be literals: at_hour(2) is
// 1772366400 + 7200 and formats as 2026-03-01T14:00:00.000Z.
timeutil::Instant at_hour(std::int64_t hours) {
  // 2026-03-01T12:00:00Z plus whole hours.
  return timeutil::Instant{1772366400 + hours * kHour, 0};
}

// An admissible listing of the product, observed ten minutes before `now`.
Offer listing(const std::string& url, std::int64_t price, std::optional<std::int64_t> shipping,
              timeutil::Instant now, const std::string& product_id = "rtx-3090") {
  // Tests start from this offer and spoil one field at a time, so a refusal or an unknown price
  // can be traced to that field.
  Offer o;
  o.product_id = product_id;
  o.source = "ldlc";
  o.shop = "LDLC";
  o.title = product_id == "rtx-3090" ? "Carte graphique RTX 3090 24 Go" : "Carte graphique RTX 4090 24 Go";
  o.url = url;
  o.condition = OfferCondition::New;
  o.price_cents = price;
  o.shipping_cents = shipping;
  // Relative to the caller's `now`, so a test that moves the check forward builds its listing with
  // the same hour; otherwise the offer ages between checks.
  o.observed_at = timeutil::format_rfc3339_millis({now.seconds - 600, 0});
  o.measured = true;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  return o;
}

// Helpers around one watch. Those that return a value use EXPECT_*, since ASSERT_* can only be
// used in functions returning void.
class WatchCheckTest : public StoreFixture {
 protected:

  // Stores a watch row and returns it as the collection job reads it.
  Watch add_watch(const std::string& product_id, std::int64_t max_cents, bool armed = false, bool enabled = true) {
    // interval_secs and last_check are left to the table, so a new row reads back with 180 and no
    // last check. The January updated_at lets a test tell a row stamped by a check from an
    // untouched one. The id is pasted into the SQL and must hold no quote.
    EXPECT_TRUE(store().execute("INSERT INTO watches(product_id,max_cents,enabled,armed,updated_at) VALUES('" +
                                product_id + "'," + std::to_string(max_cents) + "," + (enabled ? "1" : "0") +
                                "," + (armed ? "1" : "0") + ",'2026-01-01T00:00:00.000Z')"));
    auto watch = store().get_watch(product_id);
    EXPECT_TRUE(watch && *watch);
    return **watch;
  }

  // Takes the watch by reference because a check sets `armed` and `last_check` on it. A failed
  // check has already failed the test through EXPECT_TRUE, so the 0 returned then cannot pass for
  // "no alerts".
  std::uint64_t check(Watch& watch, const std::vector<Offer>& offers, timeutil::Instant now) {
    auto result = store().check_watch(watch, offers, now);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : 0;
  }

  // Reads the delivered price last recorded for rtx-3090 under this key. A missing row fails the
  // test, while a row holding NULL returns nullopt quietly, so comparing with nullopt also proves
  // that the row exists.
  std::optional<std::int64_t> observation(const std::string& purchase_key) {
    auto st = store().connection().prepare(
        "SELECT delivered_cents FROM watch_observations WHERE product_id='rtx-3090' AND purchase_key=?1");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind(1, purchase_key));
    auto row = st->step();
    EXPECT_TRUE(row && *row) << "no observation for " << purchase_key;
    if (!row || !*row) return std::nullopt;
    return *st->opt_integer(0);
  }

  // The order by id keeps indexes such as alerts()[0] stable.
  std::vector<Alert> alerts() {
    auto st = store().connection().prepare(std::string("SELECT ") + ALERT_COLUMNS + " FROM alerts ORDER BY id");
    std::vector<Alert> all;
    while (*st->step()) all.push_back(*alert_from_row(*st));
    return all;
  }

};

constexpr const char* kUrlA = "https://www.ldlc.com/fiche/PB001.html";
// The trigger in FailingStatementRollsBackTheWholeCheck matches on PB002, so the two must change
// together.
constexpr const char* kUrlB = "https://www.ldlc.com/fiche/PB002.html";

// Follows one watch from its baseline through five priced steps. Prices are compared as delivered
// prices, item plus shipping: 89000 + 1000 is recorded as 90000.
TEST_F(WatchCheckTest, FirstCheckArmsThenAlertsAreRaisedLoweredAndKept) {
  Watch watch = add_watch("rtx-3090", 100000);

  // First reading: a baseline, no alert even under the ceiling.
  EXPECT_EQ(check(watch, {listing(kUrlA, 89000, 1000, at_hour(0))}, at_hour(0)), 0u);
  EXPECT_TRUE(watch.armed);
  EXPECT_EQ(watch.last_check, "2026-03-01T12:00:00.000Z");
  EXPECT_EQ(observation(kUrlA), 90000);
  EXPECT_EQ(alerts().size(), 0u);
  // Read again from the table, since the check has to update both the caller's copy and the stored
  // row.
  auto stored = store().get_watch("rtx-3090");
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->armed);
  EXPECT_EQ((*stored)->last_check, "2026-03-01T12:00:00.000Z");
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches WHERE updated_at='2026-03-01T12:00:00.000Z'"), 1);

  struct Step {
    std::string url;
    std::int64_t price;  // shipping is 1000 cents
    std::string title;
    // Counts a lowered alert as well as an inserted one: the third step returns 1 although the
    // table still holds a single row.
    std::uint64_t new_alerts;
    std::int64_t alert_cents;
    bool seen_after;
  };
  // Listing B is first seen once the watch is armed. The alerts are acknowledged before each
  // step, so `seen_after` false means the step lowered the alert.
  const Step steps[] = {
      {kUrlB, 89000, "RTX 3090 24 Go", 1, 90000, false},           // new listing under the ceiling
      {kUrlB, 89000, "RTX 3090 24 Go", 0, 90000, true},            // same price: nothing
      {std::string(kUrlB) + "?utm_source=mail", 84000, "RTX 3090 24 Go OC", 1, 85000, false},  // cheaper
      {kUrlB, 86000, "RTX 3090 24 Go", 0, 85000, true},            // a rise is only recorded
      {kUrlB, 85000, "RTX 3090 24 Go", 0, 85000, true},            // lower than 870 but not than 850
  };
  // The observation follows the latest delivered price, while the alert keeps the lowest one. The
  // fourth step records 86000 + 1000 = 87000 and leaves the alert at 85000. The fifth, at 86000,
  // is below the last observation but not below the alert, so nothing is raised.
  const std::int64_t recorded[] = {90000, 90000, 85000, 87000, 86000};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    ASSERT_TRUE(store().execute("UPDATE alerts SET seen=1 WHERE seen=0"));
    // Steps run at 13:00, 14:00 and so on; the lowering is i = 2, hence the 15:00 created_at
    // expected after the loop.
    Offer offer = listing(s.url, s.price, 1000, at_hour(1 + i));
    offer.title = "Carte graphique " + s.title;
    EXPECT_EQ(check(watch, {offer}, at_hour(1 + i)), s.new_alerts);
    // Looked up under the plain URL even for the step whose URL carries utm_source, so the
    // parameter must not be part of the purchase key.
    EXPECT_EQ(observation(kUrlB), recorded[i]);
    const auto all = alerts();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].price_cents, s.alert_cents);
    EXPECT_EQ(all[0].seen, s.seen_after);
  }
  const Alert alert = alerts()[0];
  EXPECT_EQ(alert.product_id, "rtx-3090");
  // This listing has another price, shipping and observation time than those checked, so the key
  // must not depend on them.
  EXPECT_EQ(alert.offer_key, make_offer_key(listing(kUrlB, 1, 0, at_hour(0))));
  // The lowering replaced title, shop and time, and kept the first URL.
  EXPECT_EQ(alert.title, "Carte graphique RTX 3090 24 Go OC");
  EXPECT_EQ(alert.url, kUrlB);
  EXPECT_EQ(alert.created_at, "2026-03-01T15:00:00.000Z");
  // Both spellings of B share one purchase row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM watch_observations"), 2);
}

// The ceiling applies to the delivered price: 99000 + 1000 = 100000 alerts, 100001 is only
// recorded. The watch starts armed because an unarmed one would treat both listings as its
// baseline.
TEST_F(WatchCheckTest, CeilingIsInclusiveAndEveryListingIsRecorded) {
  Watch watch = add_watch("rtx-3090", 100000, /*armed=*/true);
  const std::vector<Offer> offers = {
      listing(kUrlA, 99000, 1000, at_hour(0)),   // exactly the ceiling
      listing(kUrlB, 99001, 1000, at_hour(0)),   // one cent above
  };
  EXPECT_EQ(check(watch, offers, at_hour(0)), 1u);
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0].url, kUrlA);
  EXPECT_EQ(alerts()[0].price_cents, 100000);
  EXPECT_EQ(observation(kUrlB), 100001);
}

// An offer without a usable delivered price still gets an observation row, holding NULL. That NULL
// does not count as a price already seen, which is why the same listing can alert once its price
// is known.
TEST_F(WatchCheckTest, UnknownDeliveredPriceIsRecordedAsNullAndCountsAsNewLater) {
  Watch watch = add_watch("rtx-3090", 100000, /*armed=*/true);
  const auto now = at_hour(0);
  struct Case {
    const char* name;
    Offer offer;
  };
  std::vector<Case> cases;
  cases.push_back({"no shipping", listing("https://www.ldlc.com/fiche/PB101.html", 50000, std::nullopt, now)});
  Offer stale = listing("https://www.ldlc.com/fiche/PB102.html", 50000, 0, now);
  // Replaces the ten-minute age with 73 hours, too old for the price to count as known.
  stale.observed_at = timeutil::format_rfc3339_millis({now.seconds - 73 * kHour, 0});
  cases.push_back({"too old", stale});
  Offer gone = listing("https://www.ldlc.com/fiche/PB103.html", 50000, 0, now);
  gone.availability = OfferAvailability::Unavailable;
  cases.push_back({"unavailable", gone});
  Offer excluded = listing("https://www.ldlc.com/fiche/PB104.html", 50000, 0, now);
  excluded.exclusion_reason = "Vendeur douteux";
  cases.push_back({"excluded", excluded});
  // The contrast to the other cases: 1'000'000'000 + 1'000'000'000 is a known price, so it is
  // recorded in full, and only the ceiling keeps it from alerting.
  Offer huge = listing("https://www.ldlc.com/fiche/PB105.html", 1'000'000'000, 1'000'000'000, now);
  cases.push_back({"above the ceiling", huge});

  std::vector<Offer> offers;
  for (const auto& c : cases) offers.push_back(c.offer);
  EXPECT_EQ(check(watch, offers, now), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "above the ceiling") {
      EXPECT_EQ(observation(c.offer.url), 2'000'000'000);
    } else {
      EXPECT_EQ(observation(c.offer.url), std::nullopt);
    }
  }
  EXPECT_TRUE(alerts().empty());

  // Back with a known delivered price: new again, so it alerts.
  EXPECT_EQ(check(watch, {listing("https://www.ldlc.com/fiche/PB101.html", 50000, 500, at_hour(1))}, at_hour(1)),
            1u);
  EXPECT_EQ(observation("https://www.ldlc.com/fiche/PB101.html"), 50500);
}

// The price a check recorded, spoilt by hand, failed every later check of the watch, and with
// it the collection of its product. It is passed over, the listing reading as never seen (so
// new), and the check records it anew.
TEST_F(WatchCheckTest, ASpoiltRecordedPriceIsReadAsNeverSeenAndRecordedAnew) {
  // Text, a real and a blob, none of which reads as an integer. The fraction matters, as SQLite
  // may store a whole-valued real as an integer.
  for (const char* spoilt : {"'cher'", "90000.5", "X'00'"}) {
    SCOPED_TRACE(spoilt);
    // Each round starts from empty tables, so add_watch can insert the same product again.
    ASSERT_TRUE(store().execute("DELETE FROM watches; DELETE FROM watch_observations; DELETE FROM alerts"));
    Watch watch = add_watch("rtx-3090", 100000, /*armed=*/true);
    EXPECT_EQ(check(watch, {listing(kUrlA, 89000, 1000, at_hour(0))}, at_hour(0)), 1u);
    // With the alert gone and the price unchanged, a count of 1 on the next check can only come
    // from the listing being taken as new.
    ASSERT_TRUE(store().execute("DELETE FROM alerts"));
    ASSERT_TRUE(store().execute(std::string("UPDATE watch_observations SET delivered_cents=") + spoilt));
    ASSERT_EQ(check(watch, {listing(kUrlA, 89000, 1000, at_hour(1))}, at_hour(1)), 1u);
    EXPECT_EQ(observation(kUrlA), 90000);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].price_cents, 90000);
  }
}

// Arming needs at least one known delivered price. If a check without one armed the watch, the
// first real price would alert instead of serving as the baseline.
TEST_F(WatchCheckTest, NoDeliveredPriceLeavesTheWatchUnarmed) {
  Watch watch = add_watch("rtx-3090", 100000);
  EXPECT_EQ(check(watch, {listing(kUrlA, 50000, std::nullopt, at_hour(0))}, at_hour(0)), 0u);
  EXPECT_FALSE(watch.armed);
  EXPECT_FALSE((*store().get_watch("rtx-3090"))->armed);
  // The next check sees it for the first time with a price: it arms, still without alert.
  EXPECT_EQ(check(watch, {listing(kUrlA, 50000, 0, at_hour(1))}, at_hour(1)), 0u);
  EXPECT_TRUE(watch.armed);
  EXPECT_TRUE(alerts().empty());
}

// Disabling stops the alerts, not the recording, so the observations stay current while the watch
// is off.
TEST_F(WatchCheckTest, DisabledWatchRecordsWithoutAlerting) {
  Watch watch = add_watch("rtx-3090", 100000, /*armed=*/true, /*enabled=*/false);
  EXPECT_EQ(check(watch, {listing(kUrlA, 50000, 0, at_hour(0))}, at_hour(0)), 0u);
  EXPECT_EQ(observation(kUrlA), 50000);
  EXPECT_TRUE(alerts().empty());
}

// Offers are filtered by the watch's product id before anything is recorded: there is no
// observation either, not just no alert.
TEST_F(WatchCheckTest, OffersOfAnotherProductAreIgnored) {
  Watch watch = add_watch("rtx-3090", 100000, /*armed=*/true);
  EXPECT_EQ(check(watch, {listing(kUrlA, 50000, 0, at_hour(0), "rtx-4090")}, at_hour(0)), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM watch_observations"), 0);
  EXPECT_TRUE(alerts().empty());
}

TEST_F(WatchCheckTest, EmptySliceStampsTheWatchAndRaisesALowInterval) {
  Watch watch = add_watch("rtx-3090", 100000);
  watch.interval_secs = 30;  // as a caller may hold it; the table keeps at least 60
  EXPECT_EQ(check(watch, {}, at_hour(2)), 0u);
  EXPECT_FALSE(watch.armed);
  // The minimum applies to the stored value only; the caller's copy keeps its 30 while the row
  // gets 60.
  EXPECT_EQ(watch.interval_secs, 30);
  EXPECT_EQ(watch.last_check, "2026-03-01T14:00:00.000Z");
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches WHERE interval_secs=60 AND armed=0 AND "
                  "last_check='2026-03-01T14:00:00.000Z' AND updated_at=last_check"),
            1);
  // The check writes the caller's interval to the row; 240 is above the minimum and is stored as
  // given.
  watch.interval_secs = 240;
  EXPECT_EQ(check(watch, {}, at_hour(3)), 0u);
  EXPECT_EQ((*store().get_watch("rtx-3090"))->interval_secs, 240);
}

// Each case must leave the tables and the caller's Watch as they were.
TEST_F(WatchCheckTest, RefusalsWriteNothing) {
  Watch watch = add_watch("rtx-3090", 100000, /*armed=*/true);
  Offer refused = listing(kUrlB, 50000, 0, at_hour(0));
  // Placed after a valid offer in its case, so the test also shows that nothing from the first
  // offer stays behind.
  refused.shipping_cents = -1;
  struct Case {
    Watch watch;
    std::vector<Offer> offers;
    std::string message;
  };
  Watch unknown = watch;
  unknown.product_id = "rtx-9999";
  Watch zero = watch;
  zero.max_cents = 0;
  Watch too_high = watch;
  too_high.max_cents = 1'000'000'001;
  const Case cases[] = {
      {unknown, {listing(kUrlA, 50000, 0, at_hour(0))}, "Veille invalide"},
      {zero, {listing(kUrlA, 50000, 0, at_hour(0))}, "Veille invalide"},
      {too_high, {listing(kUrlA, 50000, 0, at_hour(0))}, "Veille invalide"},
      {watch, {listing(kUrlA, 50000, 0, at_hour(0)), refused}, "Frais de livraison invalides"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // check_watch may modify its argument, so it gets a copy that can be compared with the
    // untouched case afterwards.
    Watch w = c.watch;
    auto result = store().check_watch(w, c.offers, at_hour(0));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::Message(c.message));
    EXPECT_EQ(w, c.watch);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM watch_observations") + count("SELECT COUNT(*) FROM alerts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches WHERE last_check IS NULL"), 1);
}

TEST_F(WatchCheckTest, FailingStatementRollsBackTheWholeCheck) {
  Watch watch = add_watch("rtx-3090", 100000, /*armed=*/true);
  // Listing A goes through before B hits the trigger. In SQLite, RAISE(ABORT) undoes only the
  // failing statement and leaves the transaction open, so the check itself has to roll back what
  // it wrote for A.
  ASSERT_TRUE(store().execute(
      "CREATE TRIGGER refuse_b BEFORE INSERT ON watch_observations WHEN NEW.purchase_key LIKE '%PB002%' "
      "BEGIN SELECT RAISE(ABORT,'refused by trigger'); END;"));
  // Kept to show that `armed` and `last_check` change in the caller's copy only when the check
  // succeeds.
  const Watch before = watch;
  auto result = store().check_watch(
      watch, std::vector<Offer>{listing(kUrlA, 50000, 0, at_hour(0)), listing(kUrlB, 50000, 0, at_hour(0))},
      at_hour(0));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Database);
  EXPECT_EQ(result.error().text(), "refused by trigger");
  EXPECT_EQ(watch, before);
  // Listing A's alert and observation went with the rest.
  EXPECT_EQ(count("SELECT COUNT(*) FROM watch_observations") + count("SELECT COUNT(*) FROM alerts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches WHERE last_check IS NULL"), 1);
  // The connection is usable again afterwards.
  ASSERT_TRUE(store().execute("DROP TRIGGER refuse_b"));
  // A counts as new and alerts, because its earlier observation was rolled back.
  EXPECT_EQ(check(watch, {listing(kUrlA, 50000, 0, at_hour(0))}, at_hour(0)), 1u);
}

// The collection job reads the watch, then checks it; the window or an agent may change or
// delete the watch in between through its own connection.
TEST_F(WatchCheckTest, ConcurrentDeleteAndEditsOfTheWatchSurviveTheCheck) {
  Watch watch = add_watch("rtx-3090", 100000);
  auto other = Store::open(db_path_);
  ASSERT_TRUE(other) << other.error();

  // `watch` still holds a ceiling of 100000 and enabled = true, so writing the whole copy back
  // would undo this edit.
  ASSERT_TRUE(other->execute("UPDATE watches SET max_cents=50000, enabled=0 WHERE product_id='rtx-3090'"));
  EXPECT_EQ(check(watch, {listing(kUrlA, 89000, 1000, at_hour(0))}, at_hour(0)), 0u);
  auto stored = store().get_watch("rtx-3090");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->max_cents, 50000);
  EXPECT_FALSE((*stored)->enabled);
  // `armed` and `last_check` belong to the check and are written even though the row changed since
  // it was read.
  EXPECT_TRUE((*stored)->armed);
  EXPECT_EQ((*stored)->last_check, "2026-03-01T12:00:00.000Z");

  ASSERT_TRUE(other->execute("DELETE FROM watches WHERE product_id='rtx-3090'"));
  // A watch deleted in the meantime is not an error, and saving the check's state must not insert
  // the row again.
  auto result = store().check_watch(watch, std::vector<Offer>{listing(kUrlA, 89000, 1000, at_hour(1))}, at_hour(1));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches"), 0);
  auto gone = other->get_watch("rtx-3090");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// Another connection holds the write lock while the check starts: the check waits for it
// (busy timeout) rather than failing with "database is locked" after its first read.
TEST_F(WatchCheckTest, CheckWaitsForAConcurrentWriter) {
  add_watch("rtx-3090", 100000, /*armed=*/true);
  auto writer = Store::open(db_path_);
  ASSERT_TRUE(writer);
  auto checker = Store::open(db_path_);
  ASSERT_TRUE(checker);
  // The checker's connection has a snapshot to lose: it has read the watch already.
  auto watch = checker->get_watch("rtx-3090");
  ASSERT_TRUE(watch && *watch);

  // IMMEDIATE takes the write lock at once instead of at the first write.
  ASSERT_TRUE(writer->execute("BEGIN IMMEDIATE"));
  // A real change, so the commit makes any snapshot the checker took earlier out of date.
  ASSERT_TRUE(writer->execute("INSERT INTO settings(key,value) VALUES('auto_refresh','paused')"));
  // Starts as an error, so a job that never stored its outcome would fail the test with "not run".
  Result<std::uint64_t> result = AppError::Message("not run");
  std::thread job([&] {
    Watch w = **watch;
    result = checker->check_watch(w, std::vector<Offer>{listing(kUrlA, 50000, 0, at_hour(0))}, at_hour(0));
  });
  // Gives the job time to reach the lock while it is held; the pause has to stay shorter than the
  // busy timeout. A job that starts later still succeeds, but without having waited.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(writer->execute("COMMIT"));
  // `result` is written by the job's thread without a lock, so it may be read only after the join.
  job.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 1u);
}

TEST_F(WatchCheckTest, WatchesAreReadInProductOrderAndAWrongTypeFailsTheList) {
  add_watch("rtx-4090", 200000);
  add_watch("psu-850", 12000, /*armed=*/true, /*enabled=*/false);
  // Inserted last but expected second, so the order cannot come from insertion.
  ASSERT_TRUE(store().execute(
      "INSERT INTO watches(product_id,max_cents,enabled,armed,interval_secs,last_check,updated_at) "
      "VALUES('rtx-3090',90000,1,1,600,'2026-02-01T00:00:00.000Z','x')"));
  auto all = store().watches();
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0], (Watch{"psu-850", 12000, false, true, 180, std::nullopt}));
  EXPECT_EQ((*all)[1], (Watch{"rtx-3090", 90000, true, true, 600, "2026-02-01T00:00:00.000Z"}));
  EXPECT_EQ((*all)[2].product_id, "rtx-4090");

  // No such watch is a success holding an empty optional; an error is kept for rows that cannot be
  // read.
  auto none = store().get_watch("case-atx");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // A ceiling stored as text passes the table's check but not the reader.
  ASSERT_TRUE(store().execute(
      "INSERT INTO watches(product_id,max_cents,updated_at) VALUES('ram-32-ddr5','12x','x')"));
  // '12x' does not convert to a number, so SQLite keeps it as text. One such row fails the whole
  // list rather than being left out of it.
  auto broken = store().watches();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AppError::Kind::Database);
  auto one = store().get_watch("ram-32-ddr5");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind(), AppError::Kind::Database);
}

// --- Watches and alerts as the window and the agents change and read them ---------------------

TEST(WatchCreateTest, CatalogFamilyFirstThenCeiling) {
  struct Case {
    const char* product_id;
    std::int64_t max_cents;
    const char* error;  // nullptr: created
  };
  // Both bounds are accepted, 1 and 1'000'000'000. The last case breaks both rules, and its
  // message shows that the family is checked first.
  const Case cases[] = {
      {"rtx-3090", 1, nullptr},
      {"psu-850", 1'000'000'000, nullptr},
      {"rtx-3090", 0, "Plafond d'alerte invalide"},
      {"rtx-3090", -5, "Plafond d'alerte invalide"},
      {"rtx-3090", 1'000'000'001, "Plafond d'alerte invalide"},
      {"rtx-9999", 50'000, "Famille inconnue"},
      {"RTX-3090", 0, "Famille inconnue"},  // ids are compared byte for byte, before the ceiling
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product_id) + " " + std::to_string(c.max_cents));
    auto watch = Watch::create(c.product_id, c.max_cents);
    if (c.error != nullptr) {
      ASSERT_FALSE(watch);
      EXPECT_EQ(watch.error(), AppError::Message(c.error));
      continue;
    }
    ASSERT_TRUE(watch) << watch.error();
    // A new watch is enabled, unarmed and never checked, so its first priced check only sets the
    // baseline.
    EXPECT_EQ(*watch, (Watch{c.product_id, c.max_cents, true, false, 180, std::nullopt}));
  }

  auto watch = Watch::create("rtx-3090", 80'000);
  ASSERT_TRUE(watch);
  // nlohmann::json sorts object keys by default, which makes the whole dump comparable as a
  // string. A missing last_check becomes null rather than being dropped.
  EXPECT_EQ(watch_to_value(*watch).dump(),
            R"({"armed":false,"enabled":true,"interval_secs":180,"last_check":null,"max_cents":80000,)"
            R"("product_id":"rtx-3090"})");
  const Watch list[] = {*watch, Watch{"psu-850", 9'000, false, true, 600, "2026-03-01T12:00:00.000Z"}};
  const nlohmann::json values = watches_to_value(list);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1]["last_check"], "2026-03-01T12:00:00.000Z");
  EXPECT_EQ(values[1]["interval_secs"], 600);
}

class WatchStoreTest : public StoreFixture {
 protected:
  // Joins the columns into one string so a single comparison covers the row, updated_at included.
  // IFNULL is needed because || with a NULL operand yields NULL. Returns an empty string when
  // there is no row.
  std::string row(const std::string& product_id) {
    auto st = store().connection().prepare(
        "SELECT max_cents||'|'||enabled||'|'||armed||'|'||interval_secs||'|'||IFNULL(last_check,'-')||'|'||"
        "updated_at FROM watches WHERE product_id=?1");
    EXPECT_TRUE(st && st->bind(1, product_id));
    auto found = st->step();
    return found && *found ? *st->text(0) : "";
  }
};

TEST_F(WatchStoreTest, UpsertRaisesTheStoredIntervalOnly) {
  // Pairs of the interval given and the one stored: anything under 60, zero and negatives
  // included, becomes 60, while 60 and 61 are kept.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{30, 60}, {0, 60}, {-7, 60}, {60, 60}, {61, 61}};
  for (const auto& [interval, stored] : cases) {
    SCOPED_TRACE(interval);
    Watch watch = *Watch::create("rtx-3090", 80'000);
    watch.interval_secs = interval;
    ASSERT_TRUE(upsert_watch(store(), watch, at_hour(0)));
    EXPECT_EQ(row("rtx-3090"), "80000|1|0|" + std::to_string(stored) + "|-|2026-03-01T12:00:00.000Z");
    EXPECT_EQ(watch_to_value(watch)["interval_secs"], interval);
  }
}

TEST_F(WatchStoreTest, UpsertReplacesTheWholeRowOrWritesNothing) {
  ASSERT_TRUE(upsert_watch(store(), *Watch::create("rtx-3090", 80'000), at_hour(0)));
  // Every field but the id differs from the row just stored, so a column missing from the update
  // would show.
  Watch changed{"rtx-3090", 70'000, false, true, 900, "2026-03-01T12:30:00.000Z"};
  ASSERT_TRUE(upsert_watch(store(), changed, at_hour(1)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches"), 1);
  EXPECT_EQ(row("rtx-3090"), "70000|0|1|900|2026-03-01T12:30:00.000Z|2026-03-01T13:00:00.000Z");
  auto stored = store().get_watch("rtx-3090");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, changed);

  // A caller that set the ceiling to 0, or names no catalog family, writes nothing.
  changed.max_cents = 0;
  auto refused = upsert_watch(store(), changed, at_hour(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::Message("Plafond d'alerte invalide"));
  // Both the id and the ceiling are invalid here; the family is reported, as in Watch::create.
  refused = upsert_watch(store(), Watch{"inconnu", 0, true, false, 180, std::nullopt}, at_hour(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::Message("Famille inconnue"));
  // updated_at still reads 13:00, so neither refusal at hour 2 touched the row.
  EXPECT_EQ(row("rtx-3090"), "70000|0|1|900|2026-03-01T12:30:00.000Z|2026-03-01T13:00:00.000Z");
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches"), 1);
}

TEST_F(WatchStoreTest, AlertsAreTheFiftyHighestIdsUnseenFilteredFirst) {
  auto empty = list_alerts_query(store(), false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(alert_to_value(*empty).dump(), "[]");

  // 70 alerts; the 10 newest have been seen.
  for (int i = 1; i <= 70; ++i) {
    // The table starts empty, so ids run from 1 to 70 and match the number in the key, URL and
    // price.
    ASSERT_TRUE(store().execute(
        "INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at,seen) VALUES('rtx-3090',"
        "'k" + std::to_string(i) + "','RTX 3090','LDLC','https://www.ldlc.com/fiche/PB" + std::to_string(i) +
        ".html'," + std::to_string(90'000 + i) + ",'2026-03-01T12:00:00.000Z'," + (i > 60 ? "1" : "0") + ")"));
  }
  struct Case {
    bool unseen_only;
    std::int64_t first_id, last_id;
  };
  // Ids 70 to 21 are fifty rows, and so are 60 to 11. If the seen rows were removed after the
  // limit, the second case would return only 60 to 21, forty alerts.
  for (const Case& c : {Case{false, 70, 21}, Case{true, 60, 11}}) {
    SCOPED_TRACE(c.unseen_only);
    auto alerts = list_alerts_query(store(), c.unseen_only);
    ASSERT_TRUE(alerts) << alerts.error();
    ASSERT_EQ(alerts->size(), 50u);
    EXPECT_EQ(alerts->front().id, c.first_id);
    EXPECT_EQ(alerts->back().id, c.last_id);
    EXPECT_TRUE(std::is_sorted(alerts->begin(), alerts->end(),
                               [](const Alert& a, const Alert& b) { return a.id > b.id; }));
  }
  auto all = list_alerts_query(store(), false);
  // The span covers the first element only, the newest alert, with price 90'000 + 70.
  EXPECT_EQ(alert_to_value(std::span(all->data(), 1)).dump(),
            R"([{"created_at":"2026-03-01T12:00:00.000Z","id":70,"offer_key":"k70","price_cents":90070,)"
            R"("product_id":"rtx-3090","seen":true,"shop":"LDLC","title":"RTX 3090",)"
            R"("url":"https://www.ldlc.com/fiche/PB70.html"}])");

  // A column of an unexpected type fails the whole list.
  ASSERT_TRUE(store().execute("UPDATE alerts SET price_cents='cher' WHERE id=30"));
  // Id 30 lies within the fifty returned, 70 to 21; a spoilt row below 21 would not exercise this.
  EXPECT_FALSE(list_alerts_query(store(), false));
}

}  // namespace
}  // namespace bw
