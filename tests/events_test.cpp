/*
 * Checks the feed of facts that collect_events builds from the store, a project and the clock:
 * alerts, possible savings, new lowest prices, listings under their band and sources in cooldown.
 * Tests write rows, ask for a feed from a start time and compare whole events or their keys. The
 * start time filters alerts, lowest prices and band listings by when they occurred; savings and
 * cooldowns are dated at the clock's present and appear whatever it is. The merged list is ordered
 * by priority, then time text, then key, and cut to the limit last.
 */
#include "market/events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "records/offer_key.h"
#include "records/price.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::offer;
using fixtures::slot;
using fixtures::stamp;

std::vector<std::string> keys_of(const std::vector<Event>& events) {
  std::vector<std::string> keys;
  for (const Event& e : events) keys.push_back(e.key);
  return keys;
}

// One stored situation can give facts of several kinds, so tests about a single kind filter first;
// the feed's order is kept.
std::vector<Event> of_kind(const std::vector<Event>& events, EventKind kind) {
  std::vector<Event> kept;
  for (const Event& e : events) {
    if (e.kind == kind) kept.push_back(e);
  }
  return kept;
}

class EventsTest : public StoreFixture {
 protected:
  void store_offers(const std::vector<Offer>& offers) {
    auto stored = store().insert_offers(offers);
    ASSERT_TRUE(stored) << stored.error();
  }
  // An alert row as the watch check leaves it.
  void add_alert(const std::string& key, const std::string& created_at, std::int64_t price = 90'000,
                 bool seen = false) {
    // Plain SQL puts created_at in unparsed, so a test can store a date with another offset, or a
    // text that is no date at all.
    auto st = store().connection().prepare(
        "INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at,seen) "
        "VALUES('rtx-3090',?1,'RTX 3090 24 Go','LDLC',?2,?3,?4,?5)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, key));
    ASSERT_TRUE(st->bind(2, "https://www.ldlc.com/fiche/" + key + ".html"));
    ASSERT_TRUE(st->bind(3, price));
    ASSERT_TRUE(st->bind(4, created_at));
    ASSERT_TRUE(st->bind(5, std::int64_t{seen ? 1 : 0}));
    ASSERT_TRUE(st->run());
  }
  void cool_down(const std::string& host, std::int64_t retry_at, std::int64_t status) {
    auto st = store().connection().prepare("INSERT INTO source_cooldowns(host,retry_at,status) VALUES(?1,?2,?3)");
    ASSERT_TRUE(st && st->bind(1, host) && st->bind(2, retry_at) && st->bind(3, status) && st->run());
  }
  std::vector<Event> feed(const Project& project, timeutil::Instant since, std::size_t limit = 50) {
    auto events = collect_events(store(), project, since, limit, clock_);
    EXPECT_TRUE(events) << events.error();
    // A failed feed is recorded as a test failure and yields an empty list, so the caller can go
    // on reading the result.
    return events ? std::move(events).value() : std::vector<Event>{};
  }

  // An hour after the fixtures' observations: 2025-01-31T13:00:00Z.
  timeutil::ManualClock clock_{fixtures::at(3600)};
  const Project empty_ = fixtures::tower();
};

TEST_F(EventsTest, AlertsFromSinceOnAmongTheFiftyNewest) {
  const timeutil::Instant since = *timeutil::parse_rfc3339("2025-01-31T12:00:00.5Z");
  // Ids 1 to 6: in the window, but older ids than the 50 the feed reads.
  for (int i = 1; i <= 52; ++i) add_alert(std::string(1, 'k').append(std::to_string(i)), "2025-01-31T12:30:00.000Z");
  add_alert("at-since", "2025-01-31T12:00:00.500Z", 80'000, true);  // seen alerts count too
  // One nanosecond before since, so dates have to be compared at full precision.
  add_alert("just-before", "2025-01-31T12:00:00.499999999Z");
  add_alert("unreadable", "hier");
  add_alert("other-offset", "2025-01-31T13:00:00.5+01:00");  // since itself, written otherwise

  const std::vector<Event> events = feed(empty_, since, 100);
  const std::vector<std::string> keys = keys_of(events);
  // The 50 newest ids are 7 to 56. Ids 54 and 55, just-before and unreadable, use up two of those
  // places and are dropped afterwards, which leaves 48; the limit of 100 does not widen the
  // reading.
  ASSERT_EQ(events.size(), 48u);  // ids 7 to 52, at-since and other-offset
  for (const char* absent : {"alert|k6", "alert|just-before", "alert|unreadable"}) {
    EXPECT_EQ(std::count(keys.begin(), keys.end(), absent), 0) << absent;
  }
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "alert|k7"), 1);
  const auto at_since = std::find(keys.begin(), keys.end(), "alert|at-since");
  ASSERT_NE(at_since, keys.end());
  const Event& e = events[static_cast<std::size_t>(at_since - keys.begin())];
  EXPECT_EQ(e, (Event{"alert|at-since", EventKind::BelowThreshold, "Sous votre plafond", 1,
                      "2025-01-31T12:00:00.500Z", "rtx-3090", "RTX 3090 24 Go",
                      "Prix livré 800,00 € sous votre plafond", 80'000,
                      "https://www.ldlc.com/fiche/at-since.html", "Ouvrir l'annonce"}));
}

// Savings of ten euros or more make a fact; 9,99 € does not.
TEST_F(EventsTest, BasketSavingFromTenEuros) {
  Project p = fixtures::tower();
  // The chosen offer costs 99000 + 1000 = 100000 delivered and is not stored, so the only
  // candidate is the one each pass inserts.
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(offer("rtx-3090", 1, 99'000, 1'000));
  for (const std::int64_t saving : {999, 1000}) {
    SCOPED_TRACE(saving);
    ASSERT_TRUE(store().execute("DELETE FROM offers"));
    // For a saving of 999 the price is 98501, or 99001 delivered; for 1000 it is 98500, or 99000
    // delivered. The comparison is thus between delivered amounts.
    store_offers({offer("rtx-3090", 2, 100'000 - saving - 500, 500)});
    const std::vector<Event> events = feed(p, fixtures::at(-86'400));
    if (saving < 1000) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Event{"basket|p-test|Carte graphique|https://www.ldlc.com/fiche/PBrtx-3090-2.html",
                                EventKind::BasketSaving, "Économie possible", 2, "2025-01-31T13:00:00+00:00",
                                "rtx-3090", "GeForce RTX 3090",
                                "Carte graphique à 990,00 € livré, 10,00 € d'économie vs votre choix (état identique)",
                                99'000, "https://www.ldlc.com/fiche/PBrtx-3090-2.html", "Examiner dans Ma tour"}));
  }
  // The saving is dated when it was computed, whatever the window.
  EXPECT_EQ(feed(p, fixtures::at(86'400)).size(), 1u);
}

// The last two points of a product's lowest-price series, for the basket's products and every
// watched one.
TEST_F(EventsTest, NewLowestFromTheLastTwoPoints) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> lowest;  // one stored time per price, an hour apart, the last at stamp(0)
    bool event;
  };
  // The last case gives a fact at 45000 although 40000 came earlier: only the point just before
  // it, 50000, is compared.
  const Case cases[] = {
      {"one point", {50'000}, false},
      {"equal", {50'000, 50'000}, false},
      {"higher", {50'000, 50'001}, false},
      {"one cent lower", {50'000, 49'999}, true},
      {"lower after a rise", {40'000, 50'000, 45'000}, true},
  };
  Project p = fixtures::tower();
  // Puts rtx-3090 among the basket's products. At one cent no stored offer can save anything
  // against it, and as the copy itself is not stored it adds no point to the series.
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(offer("rtx-3090", 99, 1, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store().execute("DELETE FROM offers"));
    std::vector<Offer> rows;
    for (std::size_t i = 0; i < c.lowest.size(); ++i) {
      const std::int64_t hours_back = static_cast<std::int64_t>(c.lowest.size() - 1 - i);
      for (int listing = 1; listing <= 2; ++listing) {
        // The second listing costs 700 cents more at each time, so each point has to be the lowest
        // of the two.
        Offer o = offer("rtx-3090", listing, c.lowest[i] + (listing - 1) * 700, 0);
        o.observed_at = stamp(-3600 * hours_back);
        rows.push_back(o);
      }
    }
    store_offers(rows);
    // The window opens a minute before the last point. The previous one lies an hour back, outside
    // it, and still serves as the comparison.
    const std::vector<Event> lowest = of_kind(feed(p, fixtures::at(-60)), EventKind::NewLowest);
    if (!c.event) {
      EXPECT_TRUE(lowest.empty());
      continue;
    }
    ASSERT_EQ(lowest.size(), 1u);
    const std::int64_t last = c.lowest.back(), previous = c.lowest[c.lowest.size() - 2];
    EXPECT_EQ(lowest[0], (Event{"lowest|rtx-3090|2025-01-31T12:00:00.000Z", EventKind::NewLowest,
                                "Nouveau plus bas", 2, "2025-01-31T12:00:00.000Z", "rtx-3090", "GeForce RTX 3090",
                                "Plus bas " + format_eur(last) + " (précédent " + format_eur(previous) + ")", last,
                                std::nullopt, "Voir la famille"}));
    // A last point before the window gives nothing.
    EXPECT_TRUE(of_kind(feed(p, fixtures::at(1)), EventKind::NewLowest).empty());
  }
}

TEST_F(EventsTest, NewLowestOfWatchedProducts) {
  // A disabled watch counts; a product outside the catalog is titled by its id.
  Watch psu = *Watch::create("psu-850", 20'000);
  psu.enabled = false;
  ASSERT_TRUE(upsert_watch(store(), psu));
  // Its cap of 100 cents is below both prices, 500 and 400: being watched is enough, the cap is
  // not a condition of this fact.
  ASSERT_TRUE(store().execute(
      "INSERT INTO watches(product_id,max_cents,updated_at) VALUES('hors-catalogue',100,'2025-01-01T00:00:00.000Z')"));
  Offer before = offer("psu-850", 1, 12'000, 0);
  before.observed_at = stamp(-3600);
  store_offers({before, offer("psu-850", 1, 11'000, 0)});
  ASSERT_TRUE(store().execute(
      "INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured) VALUES"
      "('hors-catalogue','saisie','X','x','https://x.fr/1','new',500,'2025-01-31T10:00:00Z',0),"
      "('hors-catalogue','saisie','X','x','https://x.fr/1','new',400,'2025-01-31T11:00:00Z',0)"));

  const std::vector<Event> lowest = of_kind(feed(empty_, fixtures::at(-86'400)), EventKind::NewLowest);
  ASSERT_EQ(lowest.size(), 2u);
  // Priorities are equal, so the supply seen at 12:00 comes before the product seen at 11:00.
  EXPECT_EQ(lowest[0].title, "Alimentation 850 W");
  EXPECT_EQ(lowest[0].detail, "Plus bas 110,00 € (précédent 120,00 €)");
  EXPECT_EQ(lowest[1].key, "lowest|hors-catalogue|2025-01-31T11:00:00Z");
  EXPECT_EQ(lowest[1].title, "hors-catalogue");
}

// Listings priced under their band: once each, even when two slots see the same band.
TEST_F(EventsTest, ListingsUnderTheBand) {
  std::vector<Offer> rows;
  // Five listings at 100000 weigh on the band and give no fact themselves; the lower prices below
  // are the ones tested against it.
  for (int i = 1; i <= 5; ++i) rows.push_back(offer("rtx-3090", i, 100'000, 0));
  const Offer no_shipping = offer("rtx-3090", 6, 50'000, std::nullopt);
  const Offer shipped = offer("rtx-3090", 7, 60'000, 1'500);
  Offer earlier = offer("rtx-3090", 8, 55'000, 0);
  // Cheap enough to be reported, since 61500 is, but seen an hour before the window opens.
  earlier.observed_at = stamp(-7200);
  rows.insert(rows.end(), {no_shipping, shipped, earlier});
  store_offers(rows);

  Project p = fixtures::tower(true);
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(offer("rtx-3090", 1, 100'000, 0));
  slot(p, SlotRole::Gpu2).choice = Choice::chosen_offer(offer("rtx-3090", 2, 100'000, 0));
  const std::vector<Event> under = of_kind(feed(p, fixtures::at(-3600)), EventKind::OutsideBandLow);
  // Two slots and two listings still give two facts, not four. They share priority and time, so
  // listing 6 precedes listing 7 by key.
  ASSERT_EQ(under.size(), 2u);
  EXPECT_EQ(under[0].key, "bandlow|" + make_offer_key(no_shipping));
  EXPECT_EQ(under[0].detail, "prix inconnu livré, sous la bande locale — variante, lot ou vendeur à vérifier");
  // With shipping unknown the price alone, 50000, is judged and reported, while the detail says
  // the delivered price is unknown.
  EXPECT_EQ(under[0].amount_cents, 50'000);
  EXPECT_EQ(under[0].priority, 3);
  EXPECT_EQ(under[0].url, no_shipping.url);
  EXPECT_EQ(under[1].key, "bandlow|" + make_offer_key(shipped));
  EXPECT_EQ(under[1].detail, "615,00 € livré, sous la bande locale — variante, lot ou vendeur à vérifier");
  EXPECT_EQ(under[1].amount_cents, 61'500);

  // A product with too few offers for a band adds nothing beside the others.
  slot(p, SlotRole::Cooling).choice = Choice::chosen_offer(offer("cooling-am5", 1, 5'000, 0, OfferCondition::Used));
  // No offer of cooling-am5 is stored in this test, and the lack of a band must neither fail the
  // feed nor hide the GPU's facts.
  EXPECT_EQ(of_kind(feed(p, fixtures::at(-3600)), EventKind::OutsideBandLow).size(), 2u);
}

TEST_F(EventsTest, SourcesCoolingDownWhateverTheWindow) {
  // The clock stands at 13:00, so +900 and +3600 seconds give the resumption times 13:15 and 14:00
  // in the details.
  const std::int64_t now = clock_.now().seconds;
  cool_down("www.ldlc.com", now - 1, 429);  // over
  cool_down("www.ebay.fr", now + 900, 429);
  cool_down("www.ipczen.com", now + 3600, 451);
  const std::vector<Event> events = feed(empty_, fixtures::at(10 * 86'400));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events_to_value(events).dump(),
            R"j([{"action":"Attendre la reprise","amount_cents":null,)j"
            R"j("detail":"Différée jusqu'à 14:00 UTC (HTTP 451) ; reprise automatique.","key":"source|IPCZEN (RTX 3090)",)j"
            R"j("kind":"SourceDown","kind_label":"Source différée","occurred_at":"2025-01-31T13:00:00.000Z",)j"
            R"j("priority":4,"product_id":"","title":"IPCZEN (RTX 3090)","url":null},)j"
            R"j({"action":"Attendre la reprise","amount_cents":null,)j"
            R"j("detail":"Différée jusqu'à 13:15 UTC (HTTP 429) ; reprise automatique.","key":"source|eBay",)j"
            R"j("kind":"SourceDown","kind_label":"Source différée","occurred_at":"2025-01-31T13:00:00.000Z",)j"
            R"j("priority":4,"product_id":"","title":"eBay","url":null}])j");
}

// Priority first, then the newer time text, then the key; then the cut.
TEST_F(EventsTest, OrderAndCut) {
  cool_down("www.ebay.fr", clock_.now().seconds + 600, 429);
  add_alert("k-old", "2025-01-31T09:00:00.000Z");
  add_alert("k-b", "2025-01-31T12:00:00.000Z");
  add_alert("k-a", "2025-01-31T12:00:00.000Z");
  add_alert("k-offset", "2025-01-31T12:00:00+00:00");  // the same instant; '+' sorts before '.'
  for (int i = 10; i < 26; ++i) {
    const std::string n = std::to_string(i);
    add_alert(std::string("k-").append(n), std::string("2025-01-31T08:").append(n).append(":00Z"));
  }
  Offer before = offer("psu-850", 1, 12'000, 0);
  before.observed_at = stamp(-3600);
  store_offers({before, offer("psu-850", 1, 11'000, 0)});
  ASSERT_TRUE(upsert_watch(store(), *Watch::create("psu-850", 100)));

  const std::vector<Event> all = feed(empty_, fixtures::at(-86'400));
  // 4 + 16 alerts of priority 1, then one lowest price of priority 2, then one source of priority
  // 4, hence positions 20 and 21 below.
  ASSERT_EQ(all.size(), 22u);
  const std::vector<std::string> keys = keys_of(all);
  const std::vector<std::string> head(keys.begin(), keys.begin() + 5);
  EXPECT_EQ(head, (std::vector<std::string>{"alert|k-a", "alert|k-b", "alert|k-offset", "alert|k-old", "alert|k-25"}));
  EXPECT_EQ(keys[20], "lowest|psu-850|2025-01-31T12:00:00.000Z");
  EXPECT_EQ(keys[21], "source|eBay");

  // Covers an empty cut, one inside the alerts, the exact size and a limit beyond it; each result
  // has to be a prefix of the full list.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{12}, std::size_t{22}, std::size_t{50}}) {
    const std::vector<Event> cut = feed(empty_, fixtures::at(-86'400), limit);
    ASSERT_EQ(cut.size(), std::min<std::size_t>(limit, 22));
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), all.begin()));
  }
}

TEST_F(EventsTest, InvalidProjectFailsTheFeed) {
  add_alert("k", "2025-01-31T12:00:00.000Z");
  Project p = fixtures::tower();
  // The stored alert lies in the window and would give a fact, so the refusal has to replace the
  // whole feed, and it carries the validator's own error.
  p.id = "id invalide";
  auto events = collect_events(store(), p, fixtures::at(-86'400), 12, clock_);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error(), validate_project(p).error());

  // A table that cannot be read fails the feed as a whole; it is not treated as having no alerts.
  ASSERT_TRUE(store().execute("DROP TABLE alerts"));
  events = collect_events(store(), empty_, fixtures::at(-86'400), 12, clock_);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().kind(), AppError::Kind::Database);
}

}  // namespace
}  // namespace bw
