// The Marché tab's decisions without a display: the listing filter and order, the header
// amounts and condition lines, the cards' texts, the kept listing model, and the watch, alert,
// manual offer and family operations against a real store.
#include "app/market_view.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "app/frame_actions.h"
#include "records/offer_key.h"
#include "support/gui_app_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::at;
using fixtures::base_instant;
using fixtures::stamp;

// Fixed "now" handed to the pure functions tested here. Observation dates are written as offsets
// from it with stamp(), so the age of a listing never depends on the machine's clock.
const timeutil::Instant kNow = base_instant();

// Amounts are in cents, and std::nullopt means the amount is unknown, which the tests keep apart
// from 0, free shipping. The number n tells the listings apart: tests compare by URL, so two
// listings in one test need different numbers.
Offer listing(int n, std::optional<std::int64_t> price, std::optional<std::int64_t> shipping,
              OfferCondition condition = OfferCondition::New, std::string_view family = "rtx-3090") {
  return fixtures::offer(family, n, price, shipping, condition);
}

// Reduces listings to their URLs, in order, so that an expectation checks both which listings are
// present and their sequence.
std::vector<std::string> urls(const std::vector<Offer>& offers) {
  std::vector<std::string> out;
  for (const Offer& o : offers) out.push_back(o.url);
  return out;
}

// --- Filter -------------------------------------------------------------------------------

TEST(MarketListingFilter, EdgeCases) {
  // Each listing differs from the rest by the one property a case looks at. The filter result
  // keeps the input order, so the expected lists below have to follow the order of `all`.
  Offer lower = listing(1, 50000, 0);
  lower.title = "Carte graphique rtx 3090 founders";
  Offer other_model = listing(2, 50000, 0);
  other_model.title = "Carte graphique RTX 3080 founders";
  Offer no_price = listing(3, std::nullopt, 1000);
  Offer used = listing(4, 60000, 0, OfferCondition::Used);
  Offer unknown = listing(5, 60000, 0, OfferCondition::Unknown);
  Offer at_limit = listing(6, 70000, 0);
  // 72 h is 259,200 s: this listing sits exactly on the limit and passes the recent filter, while
  // the next one, a second older, does not.
  at_limit.observed_at = stamp(-259'200);
  Offer past_limit = listing(7, 70000, 0);
  past_limit.observed_at = stamp(-259'201);
  Offer ahead = listing(8, 70000, 0);
  // A date slightly in the future is tolerated: 300 s ahead still counts as recent, 301 s does
  // not.
  ahead.observed_at = stamp(300);
  Offer too_far_ahead = listing(9, 70000, 0);
  too_far_ahead.observed_at = stamp(301);
  Offer unreadable = listing(10, 70000, 0);
  // A date that does not parse leaves the listing visible without the recent filter and hides it
  // with it.
  unreadable.observed_at = "hier";
  Offer archived = listing(11, 40000, 0);
  Offer other_family = listing(12, 40000, 0, OfferCondition::New, "rtx-4090");
  const std::vector<Offer> all = {lower, other_model, no_price, used, unknown, at_limit, past_limit, ahead,
                                  too_far_ahead, unreadable, archived, other_family};
  // Archiving is tracked by offer key outside the offer itself, so the same listing is archived or
  // not depending on the set passed in.
  const ArchivedKeys archived_keys = {make_offer_key(archived)};

  struct Case {
    const char* name;
    ListingFilter filter;
    std::vector<Offer> expected;
  };
  // Argument order is title, maximum price, condition, recent only, show archives. The condition
  // is one value, not a mask: 1 keeps only the used listing and 3 only the unknown one, while
  // kAllConditions turns the criterion off.
  const auto filter = [](std::string title, std::string max, std::uint8_t condition, bool recent, bool show) {
    return ListingFilter{std::move(title), std::move(max), condition, recent, show};
  };
  const std::vector<Case> cases = {
      {"no filter: the family, archives hidden, in input order",
       filter("", "", kAllConditions, false, false),
       {lower, other_model, no_price, used, unknown, at_limit, past_limit, ahead, too_far_ahead, unreadable}},
      {"capitals find lower case; rtx 3090 hides rtx 3080",
       filter("RTX 3090 FOUNDERS", "", kAllConditions, false, false),
       {lower}},
      {"unreadable maximum is ignored, other filters apply",
       filter("", "beaucoup", 1, false, false),
       {used}},
      {"a maximum hides a listing without price though its shipping is known",
       filter("", "500", kAllConditions, false, false),
       {lower, other_model}},
      {"blank maximum is no maximum", filter("", "   ", 3, false, false), {unknown}},
      {"72 hours and 5 minutes ahead, both bounds included",
       filter("", "", kAllConditions, true, false),
       {lower, other_model, no_price, used, unknown, at_limit, ahead}},
      {"archives shown", filter("", "450", kAllConditions, false, true), {archived}},
  };
  for (const Case& c : cases) {
    // The typed texts are prepared before filtering: the title becomes a lower-case needle and the
    // price an optional amount in cents. "500" gives 50000 and keeps the two listings at exactly
    // that price, so the maximum is inclusive; "beaucoup" and blanks must act as no maximum at
    // all.
    const std::string needle = listing_title_needle(c.filter.title_filter);
    const auto max_cents = listing_max_cents(c.filter.max_price_text);
    const auto kept = market_listing_filter(all, "rtx-3090", c.filter, needle, max_cents, archived_keys, kNow);
    EXPECT_EQ(urls(kept), urls(c.expected)) << c.name;
  }
}

// Lower-casing has to cover accented capitals too; an ASCII-only conversion would leave the É
// unchanged and the needle would miss lower-case titles.
TEST(MarketListingFilter, UnicodeTitleNeedle) {
  EXPECT_EQ(listing_title_needle("ÉDITION Spéciale"), "édition spéciale");
}

// --- Order --------------------------------------------------------------------------------

TEST(MarketListingOrder, Table) {
  struct Case {
    const char* name;
    std::vector<Offer> input;
    std::vector<int> expected;  // indices into input
    ArchivedKeys archived;
  };
  // Price 100 makes this stale listing far cheaper than any admissible one, so a sort that looked
  // at cost before admissibility would put it first.
  Offer stale = listing(1, 100, 0);
  stale.observed_at = stamp(-259'201);
  // INT64_MAX plus 1 cent of shipping does not fit in 64 bits. The sum must be treated as unknown
  // instead of wrapping to a negative cost, which would sort first. It then ranks by price among
  // unknown costs: after the listing at 99999, before the one without a price.
  Offer overflow = listing(2, INT64_MAX, 1);
  Offer refurbished = listing(3, 50000, 0, OfferCondition::Refurbished);
  Offer used = listing(4, 50000, 0, OfferCondition::Used);
  Offer archived = listing(5, 10, 0);
  Offer no_price = listing(6, std::nullopt, std::nullopt);
  // In the first case the delivered costs are 50000 for index 2 and 51000 for index 1. Index 0
  // costs 48000 before shipping, yet comes last because its shipping is unknown. In the tie case
  // the expected order is computed from the keys themselves, since nothing here says how the keys
  // of listings 9 and 10 compare.
  const std::vector<Case> cases = {
      {"known delivered cost first, then by price among unknown shipping",
       {listing(1, 48000, std::nullopt), listing(2, 50000, 1000), listing(3, 50000, 0)}, {2, 1, 0}, {}},
      {"refurbished before used at equal cost", {used, refurbished}, {1, 0}, {}},
      {"equal cost and condition: smaller offer key first",
       {listing(9, 50000, 0), listing(10, 50000, 0)},
       {make_offer_key(listing(9, 50000, 0)) < make_offer_key(listing(10, 50000, 0)) ? 0 : 1,
        make_offer_key(listing(9, 50000, 0)) < make_offer_key(listing(10, 50000, 0)) ? 1 : 0},
       {}},
      {"a stale listing after every admissible one, however cheap", {stale, listing(7, 90000, 0)}, {1, 0}, {}},
      {"archived after every other, even admissible and cheapest",
       {archived, stale, listing(8, 90000, 0)}, {2, 1, 0}, {make_offer_key(archived)}},
      {"an overflowing sum counts as unknown cost, with the largest cost",
       {overflow, listing(11, 99999, std::nullopt), no_price}, {1, 0, 2}, {}},
  };
  for (const Case& c : cases) {
    // Sorts a copy, because the expected indices refer to positions in the untouched input.
    std::vector<Offer> sorted = c.input;
    sort_market_listings(sorted, c.archived, kNow);
    std::vector<Offer> expected;
    for (int i : c.expected) expected.push_back(c.input[static_cast<std::size_t>(i)]);
    EXPECT_EQ(urls(sorted), urls(expected)) << c.name;
    // The comparator agrees with the sort, and is a strict order.
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
      // Checking both directions on neighbours catches a comparator that calls two distinct
      // listings equal, or each smaller than the other, which std::sort does not allow.
      EXPECT_TRUE(compare_market_listings(c.archived, sorted[i], sorted[i + 1], kNow)) << c.name;
      EXPECT_FALSE(compare_market_listings(c.archived, sorted[i + 1], sorted[i], kNow)) << c.name;
    }
  }
}

// A listing is current only when three conditions hold together: it belongs to the family, is not
// archived and is still admissible. Each refusal below breaks one of them and leaves the other two
// true.
TEST(MarketListingOrder, CurrentFamilyOffer) {
  const Offer ok = listing(1, 50000, 0);
  Offer stale = ok;
  stale.observed_at = stamp(-259'201);
  EXPECT_TRUE(is_current_family_offer("rtx-3090", {}, ok, kNow));
  EXPECT_FALSE(is_current_family_offer("rtx-4090", {}, ok, kNow));
  EXPECT_FALSE(is_current_family_offer("rtx-3090", {}, stale, kNow));
  EXPECT_FALSE(is_current_family_offer("rtx-3090", {make_offer_key(ok)}, ok, kNow));
}

// --- Header and condition lines ----------------------------------------------------------

TEST(MarketHeader, AmountsAndConditionLines) {
  const Offer no_shipping = listing(1, 45000, std::nullopt, OfferCondition::Used);
  const Offer delivered = listing(2, 47000, 1000, OfferCondition::Used);
  // The two refurbished listings are the cheapest of all, but one is stale and the other archived.
  // Neither may reach the header or its condition line.
  Offer stale = listing(3, 100, 0, OfferCondition::Refurbished);
  stale.observed_at = stamp(-300'000);
  const Offer archived = listing(4, 200, 0, OfferCondition::Refurbished);
  const std::vector<Offer> offers = {no_shipping, delivered, stale, archived};
  const ArchivedKeys keys = {make_offer_key(archived)};

  // A listing without known shipping counts by its price alone: 45000 beats the delivered 47000 +
  // 1000 = 48000. The 100 and 200 listings are skipped as stale and archived.
  EXPECT_EQ(cheapest_known_cost(offers, "rtx-3090", keys, kNow), 45000);
  EXPECT_EQ(cheapest_known_cost({}, "rtx-3090", keys, kNow), std::nullopt);
  EXPECT_EQ(delivered_headline(std::nullopt), std::nullopt);

  // Without a summary offer the listings are scanned; "hors port" even for a delivered one.
  EXPECT_EQ(condition_line_value(std::nullopt, offers, "rtx-3090", keys, OfferCondition::Used, kNow),
            "450,00 € hors port");
  // Both refurbished listings are ruled out, so the line reads as if none had been received.
  EXPECT_EQ(condition_line_value(std::nullopt, offers, "rtx-3090", keys, OfferCondition::Refurbished, kNow),
            "aucune offre reçue");
  // A summary offer with both amounts wins, whatever the listings cost.
  OffersSummary summary;
  // 80000 + 500 gives "805,00 €" delivered, although the scanned listings hold a used one at
  // 450,00 €: the summary takes precedence over the scan.
  summary.cheapest_used = listing(9, 80000, 500, OfferCondition::Used);
  // A separate copy, so that spoiling its shipping further down changes the delivered headline
  // alone and not the cheapest used offer.
  summary.cheapest_delivered = Offer(*summary.cheapest_used);
  EXPECT_EQ(condition_line_value(summary, offers, "rtx-3090", keys, OfferCondition::Used, kNow), "805,00 € livré");
  EXPECT_EQ(delivered_headline(summary), 80500);
  summary.cheapest_delivered->shipping_cents = INT64_MAX;
  EXPECT_EQ(delivered_headline(summary), std::nullopt) << "an overflowing sum is no headline";
}

// --- Cards --------------------------------------------------------------------------------

TEST(MarketCardTexts, EveryAdmissibilityReason) {
  // Each case changes a single field of an admissible listing, so the status shown can come from
  // that field only. No status means admissible, and for this unarchived component that also means
  // it can go into the configuration.
  struct Case {
    const char* name;
    Offer offer;
    std::optional<std::string> status;
  };
  const Offer base = listing(1, 50000, 1500);
  // Takes a fresh copy of the base each time, which keeps one case's change from leaking into the
  // next.
  const auto with = [&](auto change) {
    Offer o = base;
    change(o);
    return o;
  };
  const std::vector<Case> cases = {
      {"admissible", base, std::nullopt},
      {"excluded", with([](Offer& o) { o.exclusion_reason = "Lot de deux cartes"; }), "Lot de deux cartes"},
      {"legacy", with([](Offer& o) { o.origin = OfferOrigin::Legacy; }),
       "Donnée héritée : ressaisir ou réobserver avant ajout au panier"},
      {"title", with([](Offer& o) { o.title = "Ventilateur pour RTX 3090"; }), "Titre, variante ou URL non admissible"},
      {"unavailable", with([](Offer& o) { o.availability = OfferAvailability::Unavailable; }), "Indisponible"},
      {"stale", with([](Offer& o) { o.observed_at = stamp(-259'201); }),
       "Observation périmée ou date invalide (> 72 h)"},
      {"unknown condition", with([](Offer& o) { o.condition = OfferCondition::Unknown; }), "État à renseigner"},
      {"no price", with([](Offer& o) { o.price_cents.reset(); }), "Prix inexploitable"},
      {"not measured", with([](Offer& o) { o.measured = false; }), "Prix non observé"},
  };
  for (const Case& c : cases) {
    const MarketCard card = market_card(c.offer, 0, false, false, kNow);
    EXPECT_EQ(card.status, c.status) << c.name;
    EXPECT_EQ(card.admissible, !c.status.has_value()) << c.name;
    EXPECT_EQ(card.can_put_in_config, !c.status.has_value()) << c.name;
  }
  const MarketCard ok = market_card(base, 0, false, false, kNow);
  EXPECT_EQ(ok.price, "500,00 €");
  EXPECT_EQ(ok.meta, "Neuf · Prix extrait d'une page · LDLC");
  EXPECT_EQ(ok.details, "Port : 15,00 € · Relevé : " + base.observed_at + " · Fiabilité vendeur non vérifiée");

  Offer no_price = base;
  no_price.price_cents.reset();
  no_price.shipping_cents.reset();
  const MarketCard bare = market_card(no_price, 0, false, false, kNow);
  EXPECT_EQ(bare.price, "—");
  // rfind with position 0 only tests whether the text starts with this prefix; the rest of the
  // line holds the observation date and is not compared here.
  EXPECT_EQ(bare.details.rfind("Port : inconnu · ", 0), 0u) << bare.details;
  // The third argument is the archived flag: it blocks the listing even though the same offer is
  // accepted without it.
  EXPECT_FALSE(market_card(base, 0, true, false, kNow).can_put_in_config) << "archived";
  // A complete machine is never put into the tower.
  const Offer machine = fixtures::offer("mac-mini-m4-pro", 1, 500000, 0);
  EXPECT_FALSE(market_card(machine, 0, false, false, kNow).can_put_in_config);
}

// --- The app's model and operations --------------------------------------------------------

class MarketViewTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
  }
  // Inserts through the window's own store, then reloads, because the model is built from the
  // app's loaded listings and not from the database. An ASSERT failing here leaves this helper
  // only; the calling test goes on.
  void store_offers(const std::vector<Offer>& offers) {
    ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(offers))) << "insert";
    ASSERT_TRUE(app_->reload_local_data());
  }
  // No toast reads as an empty string, so a missing message fails a comparison instead of
  // dereferencing an empty optional.
  std::string toast() const { return app_->toast.text.value_or(""); }
  // Reads through the second store, so the tests see what was really written to the file and not
  // what the window remembers. The outer test is for a read that failed, the inner one for a
  // missing row. EXPECT is used because gtest's ASSERT cannot appear in a function that returns a
  // value; the default Watch lets the test continue.
  Watch stored_watch(const std::string& family = "rtx-3090") {
    auto w = other().get_watch(family);
    EXPECT_TRUE(w && *w) << "a stored watch";
    return w && *w ? **w : Watch{};
  }
  std::unique_ptr<GuiApp> app_;
};

// The model is reused until something it depends on changes. Listings are reached through two
// levels: `shown` holds indices into `cards`, and each card's `offer` is an index into the app's
// latest_offers.
TEST_F(MarketViewTest, ModelIsKeptUntilFilterDataOrTheNext72HourBoundary) {
  Offer older = listing(1, 30000, 0);
  older.observed_at = stamp(-259'000);  // leaves its window 200 s from now
  store_offers({listing(2, 50000, 0), older, listing(3, 60000, 0, OfferCondition::Used)});
  auto first = current_market_model(*app_);
  ASSERT_EQ(first->shown.size(), 3u);
  EXPECT_EQ(first->count_text, "3 annonce(s) · tri : admissibles d'abord, puis coût connu");
  EXPECT_EQ(app_->latest_offers[first->cards[first->shown[0]].offer].url, older.url) << "cheapest first";
  EXPECT_EQ(first->cheapest, 30000);
  // Compares the handles, not the contents: a rebuilt model with identical cards would fail here.
  EXPECT_EQ(current_market_model(*app_), first) << "nothing moved: the same model";

  // A filter edit filters the kept cards again.
  app_->listing_filter.condition = 1;
  auto filtered = current_market_model(*app_);
  // Still the same model, yet only the used listing remains shown: a filter edit redoes the
  // selection in place and does not rebuild the cards. `first` therefore sees the narrowed list
  // too.
  EXPECT_EQ(filtered, first);
  EXPECT_EQ(filtered->shown.size(), 1u);
  // Has to be restored before the clock moves: with only used listings shown, the old one would
  // not be in `shown` and could not be checked as the last.
  app_->listing_filter.condition = kAllConditions;

  // Past the boundary the old listing is no longer admissible: it goes last and leaves the
  // cheapest known cost.
  clock_.set(at(201));
  // At 201 s the listing is 259,000 + 201 = 259,201 s old, one second over the 72 h limit, with no
  // write to the store to signal the change.
  auto later = current_market_model(*app_);
  EXPECT_NE(later, first);
  EXPECT_EQ(app_->latest_offers[later->cards[later->shown.back()].offer].url, older.url);
  // The cards themselves are in listing order, so the one that expired is also the last card, not
  // just the last shown.
  EXPECT_FALSE(later->cards.back().admissible);
  EXPECT_EQ(later->cheapest, 50000);

  // A clock set back makes it admissible again.
  clock_.set(at(0));
  EXPECT_EQ(app_->latest_offers[current_market_model(*app_)->cards.front().offer].url, older.url);

  // A reload brings the new listing.
  store_offers({listing(4, 20000, 0)});
  // Three listings plus the new one: the insert adds to the earlier listings and does not replace
  // them.
  EXPECT_EQ(current_market_model(*app_)->shown.size(), 4u);
}

// The model's order is checked twice: against the separate filter and sort functions, then against
// a list written out by hand, which would catch a mistake shared by both.
TEST_F(MarketViewTest, ModelOrderIsTheListingOrderArchivesLast) {
  Offer stale = listing(1, 10000, 0);
  stale.observed_at = stamp(-300'000);
  Offer archived = listing(2, 15000, 0);
  const std::vector<Offer> offers = {stale,
                                     archived,
                                     listing(3, 50000, 0),
                                     listing(4, 50000, 1000),
                                     listing(5, 48000, std::nullopt),
                                     listing(6, 50000, 0, OfferCondition::Used),
                                     listing(7, 50000, 0, OfferCondition::Refurbished),
                                     listing(8, std::nullopt, 0),
                                     listing(9, 20000, 0, OfferCondition::New, "rtx-4090")};
  ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(offers)));
  ASSERT_TRUE(app_->store.set_listing_archived(make_offer_key(archived), true));
  ASSERT_TRUE(app_->reload_local_data());
  // Without this the archived listing would be left out and its place in the order could not be
  // checked.
  app_->listing_filter.show_archived = true;

  const auto model = current_market_model(*app_);
  std::vector<std::string> shown;
  for (const std::size_t i : model->shown) shown.push_back(app_->latest_offers[model->cards[i].offer].url);
  // The empty needle and absent maximum match the untouched filter fields, so both sides select
  // the same eight listings; the ninth belongs to another family.
  std::vector<Offer> reference = market_listing_filter(app_->latest_offers, "rtx-3090", app_->listing_filter, "",
                                                       std::nullopt, app_->archived_keys, kNow);
  sort_market_listings(reference, app_->archived_keys, kNow);
  EXPECT_EQ(shown, urls(reference));
  ASSERT_EQ(shown.size(), 8u);
  EXPECT_EQ(shown.back(), archived.url) << "archived after every other listing";
  // Indices 2, 6 and 5 tie at 50000 and are separated by condition: new, refurbished, used. Index
  // 3 follows at 51000, then index 4, whose shipping is unknown. The inadmissible ones come next,
  // stale at a known 10000 before the one without a price, and the archived listing closes the
  // list.
  EXPECT_EQ(shown, (std::vector<std::string>{offers[2].url, offers[6].url, offers[5].url, offers[3].url,
                                              offers[4].url, stale.url, offers[7].url, archived.url}))
      << "delivered cost, then condition; unknown shipping after; the stale one after every admissible one";
}

TEST_F(MarketViewTest, ArmStopAndRearmAWatch) {
  // With tracking off, arming starts no background reading, so no job can write to the watch while
  // the test inspects it.
  app_->auto_refresh = false;
  app_->ceiling_text = "800";
  toggle_family_watch(*app_);
  EXPECT_EQ(toast(), ARM_TEXT);
  Watch w = stored_watch();
  EXPECT_EQ(w.max_cents, 80000);
  EXPECT_TRUE(w.enabled);
  // Enabled and armed are separate: the click enables the watch, but only a later check of the
  // listings sets the armed flag.
  EXPECT_FALSE(w.armed);
  EXPECT_EQ(w.interval_secs, 180);
  EXPECT_TRUE(family_watch_enabled(*app_)) << "read back by the reload";
  EXPECT_FALSE(app_->job_receiver) << "tracking off: no reading";

  // Stopping keeps the row and its ceiling.
  ASSERT_TRUE(other().connection().execute("UPDATE watches SET interval_secs=600 WHERE product_id='rtx-3090'"));
  // The interval was set to 600 behind the window's back so that it differs from the initial 180;
  // otherwise a re-arm that reset it would go unnoticed.
  toggle_family_watch(*app_);
  EXPECT_EQ(toast(), STOP_TEXT);
  w = stored_watch();
  EXPECT_FALSE(w.enabled);
  EXPECT_EQ(w.max_cents, 80000);
  EXPECT_FALSE(family_watch_enabled(*app_));

  // Re-arming takes the ceiling typed now and keeps the interval.
  app_->ceiling_text = " 650,50 ";
  // The ceiling is accepted with surrounding spaces and a decimal comma: " 650,50 " becomes 65050
  // cents.
  toggle_family_watch(*app_);
  w = stored_watch();
  EXPECT_TRUE(w.enabled);
  EXPECT_EQ(w.max_cents, 65050);
  EXPECT_EQ(w.interval_secs, 600);
}

TEST_F(MarketViewTest, InvalidCeilingsStoreNothing) {
  // Empty, not a number, above the accepted range and zero: all four are refused with the same
  // message, before any row is created.
  for (const char* text : {"", "abc", "10000001", "0"}) {
    app_->ceiling_text = text;
    toggle_family_watch(*app_);
    EXPECT_EQ(toast(), BAD_CEILING_TEXT) << text;
    EXPECT_TRUE(app_->toast.is_error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM watches"), 0) << text;
  }
}

TEST_F(MarketViewTest, ThresholdAndStopLeaveTheCheckColumnsToAConcurrentCheck) {
  // Keeps the window from launching a reading of its own, so the check made by hand below is the
  // only one touching the watch.
  app_->auto_refresh = false;
  toggle_family_watch(*app_);
  // The collection job's check, in its own connection, arms the watch meanwhile.
  Watch checked = stored_watch();
  const Offer seen = listing(1, 50000, 0);
  // The check updates both the stored row and `checked`, while the window still holds the watch as
  // loaded before, unarmed. Writing that old copy back whole would erase the armed flag and the
  // last check, so the window may only write the columns it changes.
  ASSERT_TRUE(other().check_watch(checked, std::span<const Offer>(&seen, 1), kNow));
  ASSERT_TRUE(checked.armed);

  app_->ceiling_text = "abc";
  change_watch_threshold(*app_);
  EXPECT_EQ(toast(), BAD_THRESHOLD_TEXT);
  // 80000 comes from the ceiling field as the window filled it at start, since this test typed
  // nothing before arming.
  EXPECT_EQ(stored_watch().max_cents, 80000);

  app_->ceiling_text = "700";
  change_watch_threshold(*app_);
  EXPECT_EQ(toast(), THRESHOLD_TEXT);
  Watch w = stored_watch();
  EXPECT_EQ(w.max_cents, 70000);
  EXPECT_TRUE(w.armed) << "the check's flag is not written back";
  EXPECT_EQ(w.last_check, checked.last_check);

  // Stopping follows the same rule as the threshold: it clears `enabled` and leaves the check's
  // columns alone.
  toggle_family_watch(*app_);  // stop
  w = stored_watch();
  EXPECT_FALSE(w.enabled);
  EXPECT_TRUE(w.armed);
  EXPECT_EQ(w.last_check, checked.last_check);
}

TEST_F(MarketViewTest, AnUnreadableWatchIsShownAndNeverOverwritten) {
  app_->ceiling_text = "800";
  app_->auto_refresh = false;
  toggle_family_watch(*app_);
  ASSERT_TRUE(other().connection().execute("UPDATE watches SET interval_secs='x' WHERE product_id='rtx-3090'"));
  ASSERT_TRUE(app_->reload_local_data()) << "the reload goes on without the watch";
  // SQLite accepts the text 'x' in this column, so the row exists but cannot be read as a watch.
  // The window has to remember this error: an unreadable watch also reports as not enabled, and a
  // click could otherwise be taken for arming a new one.
  ASSERT_TRUE(app_->family_watch_error);
  EXPECT_FALSE(family_watch_enabled(*app_));

  app_->ceiling_text = "500";
  toggle_family_watch(*app_);
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_NE(toast().find("Veille illisible"), std::string::npos) << toast();
  change_watch_threshold(*app_);
  EXPECT_TRUE(app_->toast.is_error);
  // Queries the columns directly, because reading the row as a Watch would fail on its interval.
  // 80000 and 1 show that neither click touched it.
  EXPECT_EQ(count("SELECT max_cents FROM watches WHERE product_id='rtx-3090'"), 80000);
  EXPECT_EQ(count("SELECT enabled FROM watches WHERE product_id='rtx-3090'"), 1);
}

// A ceiling write the store refuses (here a trigger of another program's making aborts every
// write to the watches, as a failed commit would): the error is shown and the field shows the
// ceiling the file holds, not the one typed, for the threshold and for arming a stopped watch.
TEST_F(MarketViewTest, ARefusedCeilingWriteLeavesTheFieldShowingTheStoredCeiling) {
  app_->auto_refresh = false;
  app_->ceiling_text = "700";
  toggle_family_watch(*app_);
  ASSERT_EQ(stored_watch().max_cents, 70'000);
  // Both operations share one signature, so a plain function pointer is enough to run them through
  // the same steps.
  const struct {
    const char* name;
    bool stopped_first;
    void (*click)(GuiApp&);
  } cases[] = {
      {"Modifier le seuil", false, change_watch_threshold},
      {"Surveiller ≤ plafond over a stopped watch", true, toggle_family_watch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "SELECT 1" does nothing and keeps one code path for both cases. The stop must come before
    // the trigger is created, since the trigger would refuse that update as well.
    ASSERT_TRUE(other().connection().execute(c.stopped_first ? "UPDATE watches SET enabled=0" : "SELECT 1"));
    // Makes the window see the watch as stopped; without it the click would stop the watch instead
    // of arming it with the new ceiling.
    ASSERT_TRUE(app_->reload_local_data());
    ASSERT_TRUE(other().connection().execute(
        "CREATE TRIGGER no_update BEFORE UPDATE ON watches BEGIN SELECT RAISE(ABORT, 'écriture refusée'); END"));
    app_->ceiling_text = "661";
    c.click(*app_);
    EXPECT_TRUE(app_->toast.is_error);
    EXPECT_NE(toast().find("écriture refusée"), std::string::npos) << toast();
    // "700.00" and not the "700" first typed: the text is rebuilt from the 70000 cents in the
    // store.
    EXPECT_EQ(app_->ceiling_text, "700.00");
    EXPECT_EQ(stored_watch().max_cents, 70'000);
    EXPECT_EQ(stored_watch().enabled, !c.stopped_first);
    // Must go before the next round, whose own UPDATE on the watches would otherwise be aborted.
    ASSERT_TRUE(other().connection().execute("DROP TRIGGER no_update"));
  }
}

TEST_F(MarketViewTest, AlertsSeen) {
  ASSERT_TRUE(other().connection().execute(
      "INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at,seen) VALUES"
      "('rtx-3090','k1','t','s','https://www.ldlc.com/a',50000,'2025-01-31T11:00:00.000Z',0)"));
  ASSERT_TRUE(app_->reload_local_data());
  ASSERT_EQ(app_->alerts.size(), 1u);
  mark_alerts_seen(*app_);
  EXPECT_EQ(toast(), ALERTS_SEEN_TEXT);
  EXPECT_TRUE(app_->alerts.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM alerts WHERE seen=0"), 0);
}

// While the edited tower does not validate, the reloads still go through: the alerts are
// marked read and the banner goes, with nothing on the status bar.
TEST_F(MarketViewTest, AlertsSeenWhileTheEditedTowerDoesNotValidate) {
  const Offer used = fixtures::offer("rtx-3090", 1, 50'000, 0, OfferCondition::Used);
  ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(&used, 1)));
  Project tower = fixtures::tower();
  fixtures::slot(tower, SlotRole::Gpu).choice = Choice::chosen_offer(used);
  // The tower is committed while its slot still accepts a used card. Only the later change of
  // policy makes it invalid, as happens when a user edits a valid tower.
  ASSERT_TRUE(app_->commit_project(tower));
  ASSERT_TRUE(other().connection().execute(
      "INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at,seen) VALUES"
      "('rtx-3090','k1','t','s','https://www.ldlc.com/a',50000,'2025-01-31T11:00:00.000Z',0)"));
  ASSERT_TRUE(app_->reload_local_data());
  ASSERT_EQ(app_->alerts.size(), 1u);
  app_->set_slot_policy(0, SlotPolicy::NewOnly);  // "Neuf uniquement" on the used card
  ASSERT_TRUE(app_->reload_local_data());
  // Guards the premise: if the tower still validated, the rest of the test would pass without
  // exercising the case.
  ASSERT_TRUE(app_->evaluation_error);

  mark_alerts_seen(*app_);
  EXPECT_EQ(toast(), ALERTS_SEEN_TEXT);
  EXPECT_FALSE(app_->toast.is_error);
  EXPECT_TRUE(app_->alerts.empty()) << "the banner and the button go at once";
  EXPECT_EQ(count("SELECT COUNT(*) FROM alerts WHERE seen=0"), 0);
  EXPECT_FALSE(app_->status_notice.starts_with(kReloadFailedPrefix)) << app_->status_notice;
}

TEST_F(MarketViewTest, ManualOfferFormAndItsMessages) {
  // Leftovers are put in the form first, to show that opening it clears the title, takes the
  // family currently selected and sets the condition back to used.
  app_->choose_family("rtx-4090");
  app_->offer_form.title = "reste";
  app_->offer_form.condition = 0;
  open_manual_offer_form(*app_);
  EXPECT_TRUE(app_->offer_window_open);
  EXPECT_EQ(app_->offer_form.title, "");
  EXPECT_EQ(app_->offer_form.product_id, "rtx-4090");
  EXPECT_EQ(app_->offer_form.condition, static_cast<std::uint8_t>(OfferCondition::Used));

  struct Case {
    const char* name;
    OfferForm form;
    std::string message;
  };
  // A form that would be accepted as it stands; each case spoils one field of it, so the message
  // can only concern that field.
  const OfferForm good{"GeForce RTX 4090 Founders Edition", "Jean", "https://www.leboncoin.fr/annonce/9", "1500", "",
                       "", static_cast<std::uint8_t>(OfferCondition::Used), "rtx-4090"};
  const auto with = [&](auto change) {
    OfferForm f = good;
    change(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"family", with([](OfferForm& f) { f.product_id = "inconnue"; }), "Référence inconnue"},
      {"title", with([](OfferForm& f) { f.title = "GeForce RTX 4080"; }),
       "Titre incompatible avec cette famille, variante différente ou article exclu (HS/accessoire/lot)"},
      {"price", with([](OfferForm& f) { f.price = "1500-1600"; }),
       "Prix exact en EUR requis, positif, sans fourchette ni mensualité"},
      {"shipping", with([](OfferForm& f) { f.shipping = "-3"; }),
       "Livraison : montant positif/nul, ou champ vide pour inconnue"},
  };
  for (const Case& c : cases) {
    // Puts the whole form back for each case, so a refusal is never affected by what the previous
    // case left.
    app_->offer_form = c.form;
    act_on_offer_window(*app_, true, true);
    EXPECT_TRUE(app_->toast.is_error) << c.name;
    EXPECT_EQ(toast(), c.message) << c.name;
    EXPECT_TRUE(app_->offer_window_open) << c.name;
  }
  // None of the refused forms may have left a row, which also makes the count of 1 below
  // meaningful.
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers"), 0);

  // Stored with unknown shipping; a reload that then fails does not make it a failure.
  app_->offer_form = good;
  // A family outside the catalog makes the reload fail after the insert. The offer itself is
  // stored under the form's own family, so the success message has to stand and the window has to
  // close.
  app_->selected_family = "pas-au-catalogue";
  act_on_offer_window(*app_, true, true);
  EXPECT_EQ(toast(), "Offre enregistrée.");
  EXPECT_FALSE(app_->offer_window_open);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers"), 1);
  auto stored = other().latest_offers(std::nullopt, true);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().source, "saisie");
  EXPECT_EQ(stored->front().origin, OfferOrigin::ManualUser);
  EXPECT_FALSE(stored->front().shipping_cents) << "an empty field is an unknown shipping";
}

TEST_F(MarketViewTest, FamilyChangesGoThroughOneOperation) {
  app_->listing_filter.title_filter = "founders";
  ASSERT_TRUE(other().connection().execute(
      "INSERT INTO watches(product_id,max_cents,enabled,armed,interval_secs,updated_at) "
      "VALUES('rtx-4090',150000,1,0,180,'2025-01-01T00:00:00.000Z')"));
  // Changing family clears the title filter, which was meant for the previous listings, and loads
  // the new family's ceiling: 150000 cents shown as "1500.00".
  app_->choose_family("rtx-4090");
  EXPECT_EQ(app_->selected_family, "rtx-4090");
  EXPECT_EQ(app_->listing_filter.title_filter, "");
  EXPECT_EQ(app_->ceiling_text, "1500.00");
  EXPECT_TRUE(family_watch_enabled(*app_)) << "the new family's watch";

  app_->listing_filter.title_filter = "founders";
  // Catalog ids are matched exactly, capitals included. The refusal must come before anything
  // changes, which is why the title filter typed above is still there afterwards.
  app_->choose_family("RTX-4090");
  EXPECT_EQ(app_->selected_family, "rtx-4090") << "not a catalog id";
  EXPECT_EQ(app_->listing_filter.title_filter, "founders");
  EXPECT_TRUE(app_->toast.is_error);

  // The replacement window's family goes the same way.
  app_->replace_window = ReplaceWindow{"rtx-4090", 0};
  ReplacementFlags flags;
  // The window was opened for the family already selected; the edited id is not in the catalog, so
  // the selection has to stay as it was.
  flags.given_family = "rtx-4090";
  flags.edited_family = "nimporte";
  act_on_replacement_window(*app_, flags);
  EXPECT_EQ(app_->selected_family, "rtx-4090");
}

TEST_F(MarketViewTest, PutListingInProject) {
  const Offer gpu = listing(1, 50000, 0);
  store_offers({gpu});
  // The graphics card slot holds no offer yet, so the listing goes straight in and no confirmation
  // is left pending.
  put_listing_in_project(*app_, gpu);
  const ProjectSlot* slot = first_slot_of_role(app_->project, SlotRole::Gpu);
  ASSERT_TRUE(slot);
  ASSERT_TRUE(slot->choice.offer()) << toast();
  EXPECT_FALSE(app_->pending_replacement);

  const Offer second = listing(2, 45000, 0);
  store_offers({second});
  put_listing_in_project(*app_, second);
  ASSERT_TRUE(app_->pending_replacement) << "an occupied slot asks first";
  EXPECT_EQ(app_->pending_replacement->url, second.url);
  // The slot is looked up again instead of reusing the earlier pointer, which could be out of date
  // if the project was replaced in between. Until the user answers, the first card stays in place
  // and the second is only held in pending_replacement.
  EXPECT_EQ(first_slot_of_role(app_->project, SlotRole::Gpu)->choice.offer()->url, gpu.url);
}

}  // namespace
}  // namespace bw
