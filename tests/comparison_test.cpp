/*
 * Stores small tables of listings and checks which of them the family comparison counts, names as
 * cheapest or sets aside. A test describes its listings as Spec rows; store_specs turns them into
 * offers in the fixture's store, compare runs the comparison against a hand-set clock, and name_of
 * maps the offers of the summary back to row names. Age is judged by that clock, so the fixed
 * instants have to move together. Other tests cover reference matching on a bare offer, refused
 * families, a store failure and the JSON form.
 */
#include "market/comparison.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/offer_key.h"
#include "support/offer_rows.h"
#include "support/store_fixture.h"

namespace bw {
namespace {

using timeutil::Instant;

const Instant kNow = *timeutil::parse_rfc3339("2025-03-10T12:00:00Z");
const std::string kFresh = "2025-03-10T11:00:00.000Z";
const std::string kStale = "2025-03-07T11:00:00.000Z";  // 73 hours before kNow

constexpr auto N = OfferCondition::New;
constexpr auto U = OfferCondition::Used;
constexpr auto R = OfferCondition::Refurbished;

// What store_specs does with a row: Stale gives it the kStale time, Unavailable changes its
// availability, and Archived takes effect through the listing's name, not through this value.
enum class State { Admissible, Stale, Unavailable, Archived };

// One listing of the fixture, named by its address.
struct Spec {
  const char* name;
  OfferCondition condition;
  std::int64_t price;
  // No value means an unknown shipping cost, which differs from 0: an offer without one still
  // counts as eligible but can't be a cheapest offer.
  std::optional<std::int64_t> shipping;
  State state = State::Admissible;
  std::optional<std::string> reference = std::nullopt;
};

// The listing name of an offer of the fixture ("" for none).
std::string name_of(const std::optional<Offer>& offer) {
  if (!offer) return "";
  const std::string& url = offer->url;
  // The address must hold "/PB", then the row's name, then five closing characters: with nine
  // characters after "/PB", the first four are the name.
  const std::size_t from = url.find("/PB") + 3;
  return url.substr(from, url.size() - from - 5);
}

std::vector<std::string> names_of(const std::vector<Offer>& offers) {
  std::vector<std::string> names;
  for (const Offer& o : offers) names.push_back(name_of(o));
  return names;
}

class OfferComparisonTest : public StoreFixture {
 protected:
  // Replaces the store's whole content, so the cases of a table don't add up. A failed ASSERT in
  // here ends this helper only; the calling test goes on.
  void store_specs(const std::vector<Spec>& specs) {
    // The flags go with the offers, or a listing archived by one case could still be archived when
    // a later case stores it again.
    ASSERT_TRUE(store().execute("DELETE FROM offers; DELETE FROM listing_flags"));
    std::vector<Offer> offers;
    for (const Spec& s : specs) {
      Offer o = listed_offer(s.name, s.price, s.state == State::Stale ? kStale : kFresh);
      o.condition = s.condition;
      o.shipping_cents = s.shipping;
      o.reference = s.reference;
      if (s.state == State::Unavailable) o.availability = OfferAvailability::Unavailable;
      offers.push_back(o);
    }
    auto stored = store().insert_offers(offers);
    ASSERT_TRUE(stored) << stored.error();
    for (const Offer& o : offers) {
      // Archiving goes by the address: a row meant to be archived needs "archived" in its name,
      // whatever its state says.
      if (o.url.find("archived") != std::string::npos) {
        ASSERT_TRUE(store().set_listing_archived(make_offer_key(o), true));
      }
    }
  }
  OffersSummary compare(const std::optional<std::string>& reference = std::nullopt) {
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value; on
    // failure the caller gets an empty summary and its own checks fail too.
    auto summary = compare_offers_by_family(store(), "rtx-3090", reference, clock_);
    EXPECT_TRUE(summary) << summary.error();
    return summary ? *summary : OffersSummary{};
  }

  timeutil::ManualClock clock_{kNow};
};

TEST(ReferenceMatchTest, TrimmedAndAsciiFolded) {
  // The whole trimmed text has to match: a longer reference with the same beginning is a different
  // one, and an empty declared reference equals an empty question.
  struct Case {
    std::optional<std::string> declared;
    const char* asked;
    bool matches;
  } cases[] = {
      {"ABC-123", " abc-123 ", true},
      {"\u00A0abc-123\u3000", "ABC-123", true},  // Unicode white space is trimmed too
      {"ABC-123-B", "abc-123", false},
      {std::nullopt, "abc-123", false},
      {"", "", true},
      {"ÉTÉ-1", "été-1", false},  // only A to Z are folded
      {"été-1", "été-1", true},
      {"abc 123", "abc  123", false},  // inner white space is kept
  };
  for (const Case& c : cases) {
    Offer o;
    o.reference = c.declared;
    EXPECT_EQ(reference_matches(o, c.asked), c.matches) << c.declared.value_or("(none)") << " / " << c.asked;
  }
}

// Delivered price is price plus shipping: in the first case A costs 10000 + 1000 = 11000 and B
// 10500 + 0 = 10500, so B wins despite its higher price. When new, used and refurbished all come
// to 10000, the new one is named although it is stored last.
TEST_F(OfferComparisonTest, CountsAndCheapestOffers) {
  struct Case {
    const char* name;
    std::vector<Spec> specs;
    // Stale and unavailable offers count as excluded; archived ones appear in neither number,
    // hence 1 and 2 for the case with four listings.
    std::uint64_t eligible, excluded;
    std::string delivered, cheapest_new, cheapest_used, cheapest_refurbished;
    // At most three names, lowest price first: of five offers from 6000 to 10000, only d, b and c
    // are listed, yet all five are eligible.
    std::vector<std::string> shipping_unknown;
  } cases[] = {
      {"delivered price decides", {{"A", N, 10000, 1000}, {"B", N, 10500, 0}}, 2, 0, "B", "B", "", "", {}},
      {"no shipping cost is never cheapest",
       {{"used", U, 5000, std::nullopt}, {"new", N, 20000, 0}}, 2, 0, "new", "new", "", "", {"used"}},
      {"three cheapest without shipping",
       {{"a", U, 9000, std::nullopt}, {"b", U, 7000, std::nullopt}, {"c", U, 8000, std::nullopt},
        {"d", U, 6000, std::nullopt}, {"e", U, 10000, std::nullopt}},
       5, 0, "", "", "", "", {"d", "b", "c"}},
      {"equal delivered prices by condition",
       {{"used", U, 10000, 0}, {"refurb", R, 9000, 1000}, {"new", N, 9500, 500}}, 3, 0, "new", "new", "used",
       "refurb", {}},
      {"stale and unavailable excluded, archived nowhere",
       {{"ok", N, 1000, 0},
        {"stale", N, 100, 0, State::Stale},
        {"gone", N, 100, 0, State::Unavailable},
        {"archived", N, 100, 0, State::Archived}},
       1, 2, "ok", "ok", "", "", {}},
      {"nothing admissible", {{"stale", N, 100, 0, State::Stale}}, 0, 1, "", "", "", "", {}},
      {"empty store", {}, 0, 0, "", "", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_specs(c.specs);
    const OffersSummary s = compare();
    EXPECT_EQ(s.product_id, "rtx-3090");
    EXPECT_FALSE(s.reference);
    EXPECT_EQ(s.eligible_offers, c.eligible);
    EXPECT_EQ(s.excluded_offers, c.excluded);
    EXPECT_EQ(name_of(s.cheapest_delivered), c.delivered);
    EXPECT_EQ(name_of(s.cheapest_new), c.cheapest_new);
    EXPECT_EQ(name_of(s.cheapest_used), c.cheapest_used);
    EXPECT_EQ(name_of(s.cheapest_refurbished), c.cheapest_refurbished);
    EXPECT_EQ(names_of(s.shipping_unknown), c.shipping_unknown);
    EXPECT_EQ(s.scope,
              "Même famille seulement : variantes partenaires et garanties peuvent différer. Sources locales datées, "
              "pas tout le marché.");
  }
}

TEST_F(OfferComparisonTest, ReferenceNarrowsTheScope) {
  store_specs({
      {"exact", N, 30000, 0, State::Admissible, "ABC-123"},
      {"stale", N, 100, 0, State::Stale, "abc-123"},
      {"longer", N, 100, 0, State::Admissible, "ABC-123-B"},
      {"none", N, 100, 0},
      {"archived", N, 100, 0, State::Archived, "abc-123"},
  });
  // Only "exact" and "stale" are left to count: "longer" and "none" don't match, and "archived"
  // matches but is skipped. The offers at 100 must not beat the one at 30000.
  const OffersSummary s = compare(" abc-123 ");
  EXPECT_EQ(s.reference, " abc-123 ");  // as asked, not trimmed
  EXPECT_EQ(s.eligible_offers, 1u);
  EXPECT_EQ(s.excluded_offers, 1u);
  EXPECT_EQ(name_of(s.cheapest_delivered), "exact");
  EXPECT_EQ(s.scope, "Même référence déclarée ; authenticité, garantie et stock non vérifiés.");

  // A reference nobody declares is an empty summary, not an error, and keeps the wording for
  // references.
  const OffersSummary none = compare("XYZ");
  EXPECT_EQ(none.eligible_offers, 0u);
  EXPECT_EQ(none.excluded_offers, 0u);
  EXPECT_FALSE(none.cheapest_delivered);
  EXPECT_EQ(none.scope, "Même référence déclarée ; authenticité, garantie et stock non vérifiés.");

  const OffersSummary family = compare();
  // Without a reference "exact", "longer" and "none" are all eligible.
  EXPECT_EQ(family.eligible_offers, 3u);
  EXPECT_EQ(family.excluded_offers, 1u);
}

TEST_F(OfferComparisonTest, AdmissibilityFollowsTheClock) {
  store_specs({{"a", N, 1000, 0}});
  EXPECT_EQ(compare().eligible_offers, 1u);
  // The offer was one hour old at kNow and is now 73 hours old; the stored row is unchanged, so
  // only the clock moves it from eligible to excluded.
  clock_.set(Instant{kNow.seconds + 72 * 3600, 0});
  const OffersSummary later = compare();
  EXPECT_EQ(later.eligible_offers, 0u);
  EXPECT_EQ(later.excluded_offers, 1u);
}

TEST_F(OfferComparisonTest, RefusalsAndStoreFailures) {
  // The family identifier is matched exactly: unlike a reference, it isn't folded to lower case.
  for (const char* id : {"rtx-9999", "RTX-3090", ""}) {
    auto s = compare_offers_by_family(store(), id, std::nullopt, clock_);
    ASSERT_FALSE(s) << id;
    EXPECT_EQ(s.error(), AppError::Message("Famille inconnue"));
  }
  // The family is a known one here, so the error has to come from reading the store. This step is
  // last because the table is gone afterwards.
  ASSERT_TRUE(store().execute("DROP TABLE offers"));
  auto s = compare_offers_by_family(store(), "rtx-3090", std::nullopt, clock_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), AppError::Kind::Database);
}

TEST_F(OfferComparisonTest, SummaryAsJson) {
  store_specs({{"used", U, 5000, std::nullopt}, {"new", N, 20000, 0}});
  const OffersSummary s = compare();
  const nlohmann::json v = offers_summary_to_value(s);
  std::vector<std::string> keys;
  for (const auto& [key, value] : v.items()) keys.push_back(key);
  // The JSON object iterates its keys in alphabetical order, so this list is sorted and doesn't
  // follow the order in which the fields are written.
  EXPECT_EQ(keys, (std::vector<std::string>{"cheapest_delivered", "cheapest_new", "cheapest_refurbished",
                                            "cheapest_used", "eligible_offers", "excluded_offers", "product_id",
                                            "reference", "scope", "shipping_unknown"}));
  // The new offer is the only one with a known shipping cost, so it fills both places; the used
  // one leaves cheapest_used null and shows up under shipping_unknown.
  EXPECT_EQ(v["cheapest_delivered"], offer_to_value(*s.cheapest_new));
  EXPECT_EQ(v["cheapest_new"], offer_to_value(*s.cheapest_new));
  EXPECT_TRUE(v["cheapest_used"].is_null());
  EXPECT_TRUE(v["cheapest_refurbished"].is_null());
  EXPECT_TRUE(v["reference"].is_null());
  EXPECT_EQ(v["eligible_offers"], 2);
  EXPECT_EQ(v["excluded_offers"], 0);
  ASSERT_EQ(v["shipping_unknown"].size(), 1u);
  EXPECT_EQ(v["shipping_unknown"][0]["price_cents"], 5000);

  EXPECT_EQ(offers_summary_to_value(compare("ref"))["reference"], "ref");
  // No offer declares "ref": the list must be an empty array, not null.
  EXPECT_EQ(offers_summary_to_value(compare("ref"))["shipping_unknown"], nlohmann::json::array());
}

}  // namespace
}  // namespace bw
