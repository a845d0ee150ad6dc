/*
 * Checks the six preset tower configurations, from recipe to priced and explained result. A plain
 * build turns a recipe into a project, searches the stored offers for it, then gives the
 * components links and price diagnostics. A personalised build first adapts the recipes to the
 * buyer's project, and a recipe with blockers is shown but not searched. The tests index by
 * position: recipes 0 to 2 are the new towers and 3 to 5 the used ones, small to large, while slot
 * 0 is the graphics card and slot 6 the case. Freshness depends on a manual clock set relative to
 * the time at which the fixture offers were observed.
 */
#include "projects/presets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "projects/basket_search.h"
#include "projects/reader_texts.h"
#include "records/hardware.h"
#include "records/catalog.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::at;
using fixtures::slot;

// Expected when a family has neither a stored offer nor a usable collection check. A check that
// stored nothing gives a different message, tested in CollectionTimesAndNoObservation.
constexpr std::string_view kNeverObserved = "Aucune observation disponible, recherche nécessaire";
constexpr std::string_view kRetained = "Prix retenu, stock à confirmer";
constexpr std::string_view kOwned = "Pièce conservée, aucun achat";
constexpr std::string_view kEbayCase3000 =
    "https://www.ebay.fr/sch/i.html?_nkw=boitier+ATX&_ipg=60&LH_BIN=1&_sop=15&LH_ItemCondition=3000";
// %7C is the escaped "|", which puts two conditions in one parameter: this search takes
// refurbished as well as used cards, where the one above takes used parts alone.
constexpr std::string_view kEbay3090Mixed =
    "https://www.ebay.fr/sch/i.html?_nkw=RTX+3090&_ipg=60&LH_BIN=1&_sop=15&LH_ItemCondition=2000%7C3000";
// The words are part of the path here, so the space becomes %20 and not the "+" used in eBay's
// query string.
constexpr std::string_view kLdlcCase = "https://www.ldlc.com/recherche/boitier%20ATX/";

class PresetsTest : public StoreFixture {
 protected:
  // An hour after the fixtures' observations.
  PresetsTest() : clock_(at(3600)) {}

  // A failed build is recorded and gives an empty vector instead of ending the test, so callers
  // should assert the size before they index.
  std::vector<PresetConfiguration> six(SourcingMode mode) {
    auto built = build_six_configurations(store(), mode, clock_);
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(built).value() : std::vector<PresetConfiguration>{};
  }

  // Same contract as six(), for the build that starts from a buyer's project. Strict sourcing is
  // the default.
  std::vector<PresetConfiguration> personalised(const Project& project, SourcingMode mode = SourcingMode::Strict) {
    auto built = configure_toward_recipe(store(), mode, project, clock_);
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(built).value() : std::vector<PresetConfiguration>{};
  }

  // Returns void because ASSERT needs it. Offers add up over a test, so a test that wants a fresh
  // set deletes the old rows first.
  void store_offers(const std::vector<Offer>& offers) { ASSERT_TRUE(store().insert_offers(offers)); }

  timeutil::ManualClock clock_;
};

// --- The six plain towers ------------------------------------------------------------------------

TEST_F(PresetsTest, EmptyStoreGivesSixUnfilledTowersWithSearchLinks) {
  const auto configs = six(SourcingMode::Strict);
  ASSERT_EQ(configs.size(), 6u);
  const char* names[] = {"Petite tour - Neuf",     "Moyenne tour - Neuf",     "Grosse tour - Neuf",
                         "Petite tour - Occasion", "Moyenne tour - Occasion", "Grosse tour - Occasion"};
  // Memory in GB of each recipe's card, in recipe order: rtx-5060ti-16, rtx-5080, rtx-5090,
  // rtx-3060-12, rtx-3090, rtx-4090. The last two recipes share the value 24 with different cards,
  // so the number does not identify a recipe.
  const std::uint32_t vram[] = {16, 16, 32, 12, 24, 24};
  for (std::size_t i = 0; i < 6; ++i) {
    const PresetConfiguration& c = configs[i];
    const PresetRecipe& recipe = preset_recipes()[i];
    SCOPED_TRACE(c.recipe_id);
    EXPECT_EQ(c.recipe_id, recipe.id);
    EXPECT_EQ(c.project.id, "recipe-" + std::string(recipe.id));
    EXPECT_EQ(c.project.name, names[i]);
    EXPECT_EQ(c.recipe_version, "2026-09-21.2");
    EXPECT_EQ(c.condition, recipe.used ? OfferCondition::Used : OfferCondition::New);
    EXPECT_EQ(c.sourcing, SourcingMode::Strict);
    EXPECT_EQ(c.vram_gb, vram[i]);
    EXPECT_EQ(c.project.needs.min_vram_gb, vram[i]);
    EXPECT_EQ(c.ram_gb, recipe.ram_gb);
    // A plain recipe has no budget, so the report says that none was given instead of judging one.
    EXPECT_EQ(c.report.budget_status, "non_renseigne");
    EXPECT_EQ(c.priced_components, 0u);
    EXPECT_FALSE(c.personalized);
    EXPECT_TRUE(c.blockers.empty());
    ASSERT_EQ(c.components.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
      const ConfigurationComponent& part = c.components[k];
      // With no offer retained, the component falls back on the recipe's own family, and its label
      // on the catalog name of that family.
      EXPECT_EQ(part.product_id, recipe.families[k]);
      EXPECT_EQ(part.label, find_catalog_product(part.product_id)->name);
      EXPECT_EQ(part.link_kind, "search");
      EXPECT_FALSE(part.offer);
      EXPECT_EQ(part.price_diagnostics.message, kNeverObserved);
      EXPECT_EQ(part.price_diagnostics.observations, 0u);
      EXPECT_EQ(c.project.slots[k].policy, recipe.used ? SlotPolicy::UsedOnly : SlotPolicy::NewOnly);
    }
    // The case: LDLC for a new tower, eBay "3000" for a used one.
    EXPECT_EQ(c.components[6].link_url, recipe.used ? kEbayCase3000 : kLdlcCase);
  }
}

TEST_F(PresetsTest, MixedSourcingChangesOnlyTheUsedRecipes) {
  const auto strict = six(SourcingMode::Strict);
  const auto mixed = six(SourcingMode::Mixed);
  ASSERT_EQ(mixed.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The new towers report Strict even though Mixed was asked for, and the rest of their content
    // has to equal the strict build.
    EXPECT_EQ(mixed[i].sourcing, SourcingMode::Strict);
    EXPECT_EQ(mixed[i].condition_label, "Neuf");
    EXPECT_EQ(mixed[i].components, strict[i].components);
    EXPECT_EQ(mixed[i].project.slots, strict[i].project.slots);
  }
  const char* names[] = {"Petite tour - Mixte", "Moyenne tour - Mixte", "Grosse tour - Mixte"};
  for (std::size_t i = 3; i < 6; ++i) {
    const PresetConfiguration& c = mixed[i];
    SCOPED_TRACE(c.recipe_id);
    EXPECT_EQ(c.project.name, names[i - 3]);
    EXPECT_EQ(c.condition_label, "Mixte");
    // The condition stays Used although the label says "Mixte". Code that reads the condition
    // alone cannot tell a mixed tower from a strict used one; sourcing can.
    EXPECT_EQ(c.condition, OfferCondition::Used);
    EXPECT_EQ(c.sourcing, SourcingMode::Mixed);
    // Mixed loosens the graphics card to used or refurbished and at the same time moves the other
    // seven slots from used to new, so their links change shop as well.
    EXPECT_EQ(c.project.slots[0].policy, SlotPolicy::UsedOrRefurbished);
    EXPECT_TRUE(c.components[0].link_url.ends_with("&LH_ItemCondition=2000%7C3000"));
    for (std::size_t k = 1; k < 8; ++k) {
      EXPECT_EQ(c.project.slots[k].policy, SlotPolicy::NewOnly);
      EXPECT_TRUE(c.components[k].link_url.starts_with("https://www.ldlc.com/recherche/"));
    }
  }
  EXPECT_EQ(mixed[4].components[0].link_url, kEbay3090Mixed);
}

TEST_F(PresetsTest, FilledSlotLinksToItsOfferAndKeepsTheRecipeFamily) {
  // A used RTX 3090 for the medium used tower, a new one that only the mixed tower can take,
  // and a new case for the new towers.
  const Offer used_gpu = fixtures::offer("rtx-3090", 1, 65000, 1500, OfferCondition::Used, "eBay");
  const Offer refurbished_gpu = fixtures::offer("rtx-3090", 2, 60000, 0, OfferCondition::Refurbished, "eBay");
  const Offer case_new = fixtures::offer("case-atx", 3, 9000, 500);
  store_offers({used_gpu, refurbished_gpu, case_new});

  const auto strict = six(SourcingMode::Strict);
  const ConfigurationComponent& gpu = strict[4].components[0];
  EXPECT_EQ(gpu.link_kind, "offer");
  EXPECT_EQ(gpu.link_url, used_gpu.url);
  EXPECT_EQ(gpu.offer, used_gpu);
  EXPECT_EQ(gpu.product_id, "rtx-3090");
  EXPECT_EQ(gpu.label, "GeForce RTX 3090");
  EXPECT_EQ(gpu.price_diagnostics.message, kRetained);
  // Diagnostics cover the stored offers of the family, not just those the tower may take: one
  // usable plus one in the wrong condition makes two.
  EXPECT_EQ(gpu.price_diagnostics.observations, 2u);
  EXPECT_EQ(gpu.price_diagnostics.usable, 1u);
  EXPECT_EQ(gpu.price_diagnostics.wrong_condition, 1u);
  EXPECT_EQ(gpu.price_diagnostics.last_observed_at, "2025-01-31T12:00:00+00:00");
  EXPECT_EQ(strict[4].priced_components, 1u);
  // Covered equals priced here because no part is owned; owned parts raise the covered count
  // alone.
  EXPECT_EQ(strict[4].covered_components, 1u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(strict[i].components[6].offer, case_new);
  // The used towers keep the case unfilled: their policy wants it second-hand.
  EXPECT_EQ(strict[4].components[6].link_url, kEbayCase3000);

  // Under Mixed the refurbished card is cheaper and allowed; the new case fills the used towers.
  const auto mixed = six(SourcingMode::Mixed);
  // The refurbished card costs 60000 with free shipping, against 65000 + 1500 = 66500 for the used
  // one.
  EXPECT_EQ(mixed[4].components[0].offer, refurbished_gpu);
  EXPECT_EQ(mixed[4].components[6].offer, case_new);
  // The card and the case, the two families of this tower that have an admissible offer.
  EXPECT_EQ(mixed[4].priced_components, 2u);
}

TEST_F(PresetsTest, SharedReadsChooseWhatSeparateSearchesChoose) {
  // Several listings of every recipe family, in all three conditions, some without shipping.
  std::vector<Offer> offers;
  // Runs on across the families so that listing numbers stay distinct, and it also drives the
  // prices.
  int listing = 0;
  for (const std::string& id : recipe_product_ids()) {
    for (int k = 0; k < 4; ++k, ++listing) {
      // k = 0 and k = 3 give new offers, 1 a used one and 2 a refurbished one, so each family has
      // something for both the new and the used towers.
      const OfferCondition condition = k % 3 == 0 ? OfferCondition::New
                                       : k % 3 == 1 ? OfferCondition::Used
                                                    : OfferCondition::Refurbished;
      // The offers with k = 2, the refurbished ones, have unknown shipping. The others get an
      // amount below 1500 cents.
      const std::optional<std::int64_t> shipping =
          k == 2 ? std::nullopt : std::optional<std::int64_t>((listing * 37) % 1500);
      // The remainder scatters prices between 10000 and 99999 without randomness, so a failure can
      // be repeated. Listing 12 gives 12 * 7919 = 95028, remainder 5028, price 15028, with 444 for
      // shipping.
      offers.push_back(fixtures::offer(id, listing, 10000 + (listing * 7919) % 90000, shipping, condition,
                                       k % 2 == 0 ? "LDLC" : "eBay"));
    }
  }
  store_offers(offers);
  for (SourcingMode mode : {SourcingMode::Strict, SourcingMode::Mixed}) {
    const auto configs = six(mode);
    ASSERT_EQ(configs.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      // The same recipe searched on its own is the reference. Whatever the build of six shares
      // between recipes must not change a choice or a report.
      auto alone = basket_search(store(), project_for_recipe(preset_recipes()[i], mode),
                                 BasketObjective::LowestKnownCost, clock_);
      ASSERT_TRUE(alone) << alone.error();
      EXPECT_EQ(configs[i].project.slots, alone->project.slots) << configs[i].recipe_id;
      EXPECT_EQ(configs[i].report, alone->report);
      // Guards against an empty comparison: if neither side found anything, the equalities above
      // would hold as well.
      EXPECT_GT(configs[i].priced_components, 4u);
    }
  }
}

TEST_F(PresetsTest, StoreFailureGivesNoConfiguration) {
  // Collection times are part of the diagnostics, so without this table the build fails as a
  // whole; it does not hand back configurations with a gap.
  ASSERT_TRUE(store().execute("DROP TABLE collection_checks"));
  auto built = build_six_configurations(store(), SourcingMode::Strict, clock_);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), AppError::Kind::Database);
}

TEST(SourcingArgument, ReadsOnlyTheTwoLowerCaseWords) {
  const nlohmann::json strict = "strict", mixed = "mixed", upper = "Mixed", null = nullptr, number = 1;
  // A null pointer stands for an argument that was left out and gives Strict. A JSON null is an
  // argument that was given, and it is refused below.
  EXPECT_EQ(*sourcing_from_argument(nullptr), SourcingMode::Strict);
  EXPECT_EQ(*sourcing_from_argument(&strict), SourcingMode::Strict);
  EXPECT_EQ(*sourcing_from_argument(&mixed), SourcingMode::Mixed);
  // The comparison is exact, so "Mixed" with a capital is refused, as are values that are not
  // strings.
  for (const nlohmann::json* bad : {&upper, &null, &number}) {
    auto read = sourcing_from_argument(bad);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "sourcing requis : strict ou mixed");
  }
  EXPECT_EQ(sourcing_mode_text(SourcingMode::Mixed), "mixed");
}

// --- Collection status of the parts --------------------------------------------------------------

// The plain small used configuration, unsearched: every component a search link.
class StatusTest : public PresetsTest {
 protected:
  // Builds the components straight from the slots without a search, so a test decides by itself
  // what was retained or is owned. Components keep the order of the slots, which makes index 0 the
  // graphics card.
  PresetConfiguration configuration(const Project& project) {
    PresetConfiguration c;
    c.project = project;
    for (const ProjectSlot& s : project.slots) {
      ConfigurationComponent part;
      part.role = s.role;
      // The test for emptiness comes first because front() on an empty vector is undefined
      // behaviour.
      part.product_id = s.product_ids.empty() ? "" : s.product_ids.front();
      c.components.push_back(part);
    }
    return c;
  }

  // The diagnostics of the GPU of the project judged at `now`.
  PriceDiagnostics gpu_status(const Project& project, timeutil::Instant now,
                              std::optional<Offer> chosen = std::nullopt) {
    PresetConfiguration c = configuration(project);
    // An offer placed here plays the part of the one a search would have retained; by default
    // there is none.
    c.components[0].offer = std::move(chosen);
    timeutil::ManualClock clock(now);
    // Works in place: the diagnostics are written into the components of c, which is why they are
    // read from c afterwards.
    const Status done = recipe_status_text(store(), c, clock);
    EXPECT_TRUE(done) << done.error();
    return c.components[0].price_diagnostics;
  }

  // Recipe 3 is the small used tower, built around the rtx-3060-12. Under Strict its slots accept
  // used parts alone.
  Project used_small() { return project_for_recipe(preset_recipes()[3], SourcingMode::Strict); }

  Offer gpu(int listing, std::int64_t seconds_from_base, OfferCondition condition = OfferCondition::Used) {
    Offer o = fixtures::offer("rtx-3060-12", listing, 20000, 1000, condition, "eBay");
    // Seconds are counted from the fixtures' base time, so a negative value gives an older
    // observation.
    o.observed_at = fixtures::stamp(seconds_from_base);
    return o;
  }
};

// An offer falls into one class, the first that applies, so the counts of a row add up to its
// number of offers. Staleness is tested before availability.
TEST_F(StatusTest, MessagesFollowTheFirstClassThatApplies) {
  constexpr std::int64_t kDays = 86'400;
  Offer excluded = gpu(6, 0);
  excluded.exclusion_reason = "Lot de deux cartes";
  // Judged at 3600 seconds, an offer four days old has an age of 345600 + 3600 = 349200 seconds,
  // past the limit of 259200.
  Offer unavailable_old = gpu(7, -4 * kDays);
  unavailable_old.availability = OfferAvailability::Unavailable;
  Offer unavailable = gpu(8, 0);
  unavailable.availability = OfferAvailability::Unavailable;
  Offer no_shipping = gpu(9, 0);
  // Unknown shipping is a fault when the project demands a known amount, which the third case
  // does.
  no_shipping.shipping_cents.reset();

  struct Case {
    const char* name;
    std::vector<Offer> offers;
    bool require_shipping;
    std::string message;
    std::uint64_t stale, unavailable, wrong, excluded, missing, usable;
  };
  // The message lists the classes that are not zero, in a fixed order. In the last case one usable
  // offer replaces the whole list with the text about offers not retained, although the stale one
  // is still counted in its field.
  const Case cases[] = {
      {"two stale, one wrong condition", {gpu(1, -4 * kDays), gpu(2, -5 * kDays), gpu(3, 0, OfferCondition::New)},
       false, "2 à actualiser · 1 hors état demandé", 2, 0, 1, 0, 0, 0},
      {"unavailable and old counts as stale", {unavailable_old}, false, "1 à actualiser", 1, 0, 0, 0, 0, 0},
      {"unavailable, excluded, no shipping when asked",
       {unavailable, excluded, no_shipping},
       true,
       "1 indisponible(s) · 1 prix ou référence non admissible · 1 sans frais de port exigés",
       0, 1, 0, 1, 1, 0},
      {"usable offer not retained outweighs stale ones",
       {gpu(1, -4 * kDays), gpu(4, 0)},
       false,
       "Offres repérées, non retenues dans cet assemblage : budget, verrouillage ou compatibilité à examiner",
       1, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the store and reuse listing numbers, so the offers of the previous case have
    // to go first.
    ASSERT_TRUE(store().execute("DELETE FROM offers"));
    store_offers(c.offers);
    Project p = used_small();
    p.require_known_shipping = c.require_shipping;
    const PriceDiagnostics d = gpu_status(p, at(3600));
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.observations, c.offers.size());
    EXPECT_EQ(std::tuple(d.stale, d.unavailable, d.wrong_condition, d.excluded, d.missing_shipping, d.usable),
              std::tuple(c.stale, c.unavailable, c.wrong, c.excluded, c.missing, c.usable));
    // No collection check is recorded in this test, and stored offers alone do not give a check
    // time.
    EXPECT_FALSE(d.last_checked_at);
  }
}

TEST_F(StatusTest, FreshnessWindowEndsAndObservationTime) {
  store_offers({gpu(1, 0)});
  const Project p = used_small();
  // Three days of 86400 seconds.
  constexpr std::int64_t kWindow = 259'200;
  struct Case {
    timeutil::Instant now;
    std::uint64_t stale;
    bool observed;  // a candidate for last_observed_at
  };
  timeutil::Instant one_nano_late = at(kWindow);
  one_nano_late.nanos = 1;
  // The window includes both its ends: an offer is current at an age of exactly 259200 seconds and
  // stale one nanosecond later. On the other side it may lie up to 300 seconds ahead of the clock,
  // and 301 is too much. An offer ahead of the clock is usable but does not supply the last
  // observation time.
  const Case cases[] = {{at(kWindow), 0, true}, {one_nano_late, 1, true}, {at(-300), 0, false}, {at(-301), 1, false}};
  for (const Case& c : cases) {
    const PriceDiagnostics d = gpu_status(p, c.now);
    EXPECT_EQ(d.stale, c.stale) << timeutil::format_rfc3339_auto(c.now);
    // There is a single offer, so it is either stale or usable.
    EXPECT_EQ(d.usable, 1 - c.stale);
    EXPECT_EQ(d.last_observed_at.has_value(), c.observed);
  }
}

TEST_F(StatusTest, CollectionTimesAndNoObservation) {
  const Project p = used_small();
  EXPECT_EQ(gpu_status(p, at(0)).message, kNeverObserved);

  ASSERT_TRUE(store().record_collection_check("rtx-3060-12", at(10).seconds, 0));
  const PriceDiagnostics before = gpu_status(p, at(5));  // checked in the future: ignored
  EXPECT_EQ(before.message, kNeverObserved);
  EXPECT_FALSE(before.last_checked_at);

  // A check made at this very instant already counts; the one above was still five seconds ahead.
  const PriceDiagnostics after = gpu_status(p, at(10));
  EXPECT_EQ(after.message, "Collecte effectuée, aucune annonce exploitable enregistrée");
  EXPECT_EQ(after.last_checked_at, "2025-01-31T12:00:10+00:00");
  EXPECT_FALSE(after.last_observed_at);

  // A value no date can hold is ignored, not written as a nonsense year.
  ASSERT_TRUE(store().record_collection_check("rtx-3060-12", std::numeric_limits<std::int64_t>::min(), 0));
  // The new record takes the place of the one made at 10 seconds for the same family; otherwise
  // that earlier check would still be reported here.
  EXPECT_EQ(gpu_status(p, at(10)).message, kNeverObserved);
}

TEST_F(StatusTest, ChosenOfferTurnedStaleFallsThrough) {
  const Offer chosen = gpu(1, 0);
  store_offers({chosen});
  const Project p = used_small();
  EXPECT_EQ(gpu_status(p, at(3600), chosen).message, kRetained);
  // The offer is still attached to the component, but being chosen does not exempt it from the age
  // limit. After 345600 seconds it is counted like another stale offer.
  EXPECT_EQ(gpu_status(p, at(4 * 86'400), chosen).message, "1 à actualiser");
}

TEST_F(StatusTest, LockedSlotIsJudgedOnItsOwnFamilyAndOwnedPartsAreNotRead) {
  store_offers({gpu(1, 0), fixtures::offer("rtx-3090", 2, 70000, 0, OfferCondition::Used, "eBay")});
  Project p = used_small();
  // configuration() takes the first id of this list for the component, which decides what the
  // locked case below reads.
  slot(p, SlotRole::Gpu).product_ids = {"rtx-3060-12", "rtx-3090"};
  // An open slot is judged on the families it accepts, so the offers of both cards are counted.
  EXPECT_EQ(gpu_status(p, at(60)).observations, 2u);
  slot(p, SlotRole::Gpu).locked = true;
  EXPECT_EQ(gpu_status(p, at(60)).observations, 1u);  // the component names rtx-3060-12

  PresetConfiguration c = configuration(p);
  c.components[0].owned = true;
  timeutil::ManualClock clock(at(60));
  ASSERT_TRUE(recipe_status_text(store(), c, clock));
  // Apart from the message, the expected value keeps its defaults. A stored offer exists for this
  // family, so counts of zero show that an owned part skips the offers.
  PriceDiagnostics owned;
  owned.message = std::string(kOwned);
  EXPECT_EQ(c.components[0].price_diagnostics, owned);
}

// --- Adapting the recipes to a project -----------------------------------------------------------

TEST(PolicyMeeting, FollowsTheConditionsBothAccept) {
  using P = SlotPolicy;
  const std::optional<P> none;
  struct Row {
    P buyer;
    std::optional<P> with_new, with_used, with_used_or_refurbished;
  };
  // The result is the set of conditions accepted by both sides, written as a policy, or nothing
  // when they share none. New or refurbished against used or refurbished leaves refurbished alone,
  // hence RefurbishedOnly; new or refurbished against used leaves nothing.
  const Row rows[] = {
      {P::Any, P::NewOnly, P::UsedOnly, P::UsedOrRefurbished},
      {P::NewOnly, P::NewOnly, none, none},
      {P::UsedOnly, none, P::UsedOnly, P::UsedOnly},
      {P::NewOrRefurbished, P::NewOnly, none, P::RefurbishedOnly},
      {P::UsedOrRefurbished, none, P::UsedOnly, P::UsedOrRefurbished},
      {P::RefurbishedOnly, none, none, P::RefurbishedOnly},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(policy_name(r.buyer));
    // The second argument is the recipe's side. These are the three policies recipes use: new
    // parts, used parts, and the graphics card of a mixed tower.
    EXPECT_EQ(policy_meeting(r.buyer, P::NewOnly), r.with_new);
    EXPECT_EQ(policy_meeting(r.buyer, P::UsedOnly), r.with_used);
    EXPECT_EQ(policy_meeting(r.buyer, P::UsedOrRefurbished), r.with_used_or_refurbished);
  }
  EXPECT_EQ(policy_meeting(P::Any, P::Any), P::Any);
}

std::vector<RecipeAdaptation> adapt(const Project& p, SourcingMode mode = SourcingMode::Strict) {
  auto adapted = recipe_roles_for_project(mode, p);
  EXPECT_TRUE(adapted) << adapted.error();
  // Six blank adaptations stand in after a failure, so the tests that index 0 to 5 stay within
  // bounds while the failure is reported.
  return adapted ? std::move(adapted).value() : std::vector<RecipeAdaptation>(6);
}

TEST(RecipeAdaptation, RefusesTwoGpuTowersAndInvalidProjects) {
  const std::string refusal =
      "Les six propositions couvrent une tour mono-GPU. Conservez le parcours Ma tour pour deux GPU.";
  // Both entry points, the one for roles and the one for families, have to refuse a two-card
  // tower, with the same text and under either sourcing mode.
  const Project two = fixtures::tower(true);
  EXPECT_EQ(recipe_roles_for_project(SourcingMode::Strict, two).error().text(), refusal);
  EXPECT_EQ(recipe_families_for_project(SourcingMode::Mixed, two).error().text(), refusal);
  Project invalid = fixtures::tower();
  invalid.name = " ";
  EXPECT_FALSE(recipe_roles_for_project(SourcingMode::Strict, invalid));
}

TEST(RecipeAdaptation, BuyerBudgetShippingAndNeedsReachEveryRecipe) {
  Project p = fixtures::tower();
  p.budget_cents = 250000;
  p.require_known_shipping = true;
  p.needs = {48, 16};  // more VRAM than any card of the ladder
  const auto adapted = adapt(p);
  ASSERT_EQ(adapted.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const Project& a = adapted[i].project;
    EXPECT_EQ(a.budget_cents, 250000);
    EXPECT_TRUE(a.require_known_shipping);
    EXPECT_EQ(a.needs.min_vram_gb, 48u);
    // The buyer's 16 GB do not lower what the recipe provides, since the recipes' memory families
    // start at 32 GB. The 48 GB of video memory, above each recipe's own figure, do replace it.
    EXPECT_EQ(a.needs.min_ram_gb, preset_recipes()[i].ram_gb);
    EXPECT_EQ(adapted[i].blockers,
              std::vector<std::string>{"Carte graphique : les familles imposees ne satisfont pas les capacites ou la "
                                       "plateforme demandees."});
    // No card has 48 GB, yet the list is not emptied: the slot keeps its six cards and the blocker
    // says why the recipe cannot be met.
    EXPECT_EQ(a.slots[0].product_ids.size(), 6u);  // the whole graphics-card ladder
  }
}

// The configurations' texts are made without accents, as the agents read them; the window and
// the exports show each of them, whole or composed, with its accents.
TEST(ReaderTexts, TheWindowAndTheExportsPutTheAccentsBack) {
  // Composed rows hold a role, product names or amounts between the fixed words, so they check
  // that the accents are put back inside a longer text and that the variable parts come through
  // untouched.
  const struct {
    std::string made;
    const char* read;
  } cases[] = {
      {std::string(preset_recipes()[2].focus), "Capacité GPU et multitâche"},
      {"Capacites memoire visees, pas un benchmark", "Capacités mémoire visées, pas un benchmark"},
      {"Carte graphique : votre preference d'etat est incompatible avec ce palier.",
       "Carte graphique : votre préférence d'état est incompatible avec ce palier."},
      {"Boîtier : l'offre verrouillee ne respecte pas l'etat de ce palier.",
       "Boîtier : l'offre verrouillée ne respecte pas l'état de ce palier."},
      {"Carte graphique : frais exiges mais inconnus sur l'offre verrouillee.",
       "Carte graphique : frais exigés mais inconnus sur l'offre verrouillée."},
      {"Carte graphique : les familles imposees ne satisfont pas les capacites ou la plateforme demandees.",
       "Carte graphique : les familles imposées ne satisfont pas les capacités ou la plateforme demandées."},
      {"Une offre verrouillee doit etre actualisee avant adoption.",
       "Une offre verrouillée doit être actualisée avant adoption."},
      {"Les pieces verrouillees depassent deja le budget d'achat.",
       "Les pièces verrouillées dépassent déjà le budget d'achat."},
      {"Choix parmi les offres locales admissibles ; recherche bornee, pas tout le marche. Capacite memoire ne "
       "signifie pas vitesse IA equivalente.",
       "Choix parmi les offres locales admissibles ; recherche bornée, pas tout le marché. Capacité mémoire ne "
       "signifie pas vitesse IA équivalente."},
      {"Carte graphique : GeForce RTX 3090 plutot que GeForce RTX 4090 pour le cout connu et les contraintes "
       "retenues. Performances non comparees.",
       "Carte graphique : GeForce RTX 3090 plutôt que GeForce RTX 4090 pour le coût connu et les contraintes "
       "retenues. Performances non comparées."},
      {"Budget des achats restants : 710,00 €. Marge chiffree : 0,00 €.",
       "Budget des achats restants : 710,00 €. Marge chiffrée : 0,00 €."},
      {"Budget des achats restants : 710,00 €. Budget final non confirme : pieces, frais ou observations manquants.",
       "Budget des achats restants : 710,00 €. Budget final non confirmé : pièces, frais ou observations manquants."},
      {"Pièce conservée, aucun achat", "Pièce conservée, aucun achat"},  // already accented: unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(readable_text(c.made), c.read) << c.made;
  // The processors' caution in the part facts.
  const std::vector<std::string> limits = hardware_fact_sheet("ryzen-9950x").limits;
  ASSERT_FALSE(limits.empty());
  EXPECT_TRUE(readable_text(limits[0]).starts_with(
      "BIOS et refroidissement à qualifier ; la présence du ventirad dépend de la version achetée. "))
      << limits[0];
}

TEST(RecipeAdaptation, ConditionPreferenceAndLockedOffers) {
  const std::string preference = "Carte graphique : votre preference d'etat est incompatible avec ce palier.";
  const std::string locked_condition = "Carte graphique : l'offre verrouillee ne respecte pas l'etat de ce palier.";
  Project used_only = fixtures::tower();
  slot(used_only, SlotRole::Gpu).policy = SlotPolicy::UsedOnly;
  const auto a = adapt(used_only);
  for (std::size_t i = 0; i < 6; ++i) {
    // The buyer's policy stays in the slot even where it blocks the recipe, so what is shown later
    // follows the buyer's wish.
    EXPECT_EQ(a[i].project.slots[0].policy, SlotPolicy::UsedOnly);
    // Used parts and the new recipes share no condition, which blocks the first three. The used
    // recipes accept the preference as it is.
    EXPECT_EQ(a[i].blockers, i < 3 ? std::vector<std::string>{preference} : std::vector<std::string>{});
  }

  Project locked = fixtures::tower();
  locked.require_known_shipping = true;
  // A new card with unknown shipping, locked in a project that demands known shipping. That is one
  // fault for the new towers and two for the used ones.
  slot(locked, SlotRole::Gpu).choice = Choice::chosen_offer(fixtures::offer("rtx-3090", 1, 80000, std::nullopt));
  slot(locked, SlotRole::Gpu).locked = true;
  const std::string shipping = "Carte graphique : frais exiges mais inconnus sur l'offre verrouillee.";
  for (SourcingMode mode : {SourcingMode::Strict, SourcingMode::Mixed}) {
    const auto b = adapt(locked, mode);
    for (std::size_t i = 0; i < 6; ++i) {
      // A locked slot passes through unchanged, even in the recipes that its offer blocks.
      EXPECT_EQ(b[i].project.slots[0], locked.slots[0]);
      const std::vector<std::string> expected =
          i < 3 ? std::vector<std::string>{shipping} : std::vector<std::string>{locked_condition, shipping};
      EXPECT_EQ(b[i].blockers, expected);
    }
  }
}

TEST(RecipeAdaptation, UnlockedOfferIsDroppedAndLaddersOpen) {
  Project p = fixtures::tower();
  slot(p, SlotRole::Gpu).product_ids = {"rtx-3090", "rtx-4090"};
  // Chosen but not locked, so the adaptation drops the offer and searches again, within the two
  // cards the buyer listed.
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(fixtures::offer("rtx-3090", 1, 80000, 0));
  slot(p, SlotRole::Case).choice = Choice::owned_part("mon boîtier");
  const auto a = adapt(p);
  const std::vector<std::string> small_storage{"ssd-nvme-1tb", "ssd-nvme-2tb", "ssd-nvme-4tb"};
  const std::vector<std::string> large_storage{"ssd-nvme-4tb"};
  for (std::size_t i = 0; i < 6; ++i) {
    const Project& q = a[i].project;
    EXPECT_TRUE(q.slots[0].choice.is_missing());
    EXPECT_EQ(q.slots[0].product_ids, (std::vector<std::string>{"rtx-3090", "rtx-4090"}));
    EXPECT_EQ(q.slots[6], slot(p, SlotRole::Case));  // the owned case is kept as it is
    // The processor opens to the same three models in the six recipes, unlike storage, where the
    // list depends on the recipe.
    EXPECT_EQ(q.slots[1].product_ids, (std::vector<std::string>{"ryzen-7600", "ryzen-9900x", "ryzen-9950x"}));
    EXPECT_EQ(q.slots[7].product_ids, std::vector<std::string>{"cooling-am5"});
  }
  EXPECT_EQ(a[0].project.slots[4].product_ids, small_storage);
  // The storage list starts at the recipe's own size and goes up: from 1 TB for the first recipe,
  // 2 TB for the second, and 4 TB alone for the large used one. A smaller drive than the recipe's
  // is not offered.
  EXPECT_EQ(a[1].project.slots[4].product_ids, (std::vector<std::string>{"ssd-nvme-2tb", "ssd-nvme-4tb"}));
  EXPECT_EQ(a[5].project.slots[4].product_ids, large_storage);
}

TEST(RecipeFamilies, PlainAdaptedAndOpenSlotLists) {
  const std::vector<std::string> plain = recipe_product_ids();
  // Taken role by role over the six recipes, with repeated families listed once: the 6 * 8 = 48
  // slots come down to 21 ids, the graphics cards first and cooling last.
  EXPECT_EQ(plain, (std::vector<std::string>{"rtx-5060ti-16", "rtx-5080", "rtx-5090", "rtx-3060-12", "rtx-3090",
                                             "rtx-4090", "ryzen-7600", "ryzen-9900x", "ryzen-9950x",
                                             "msi-b850-gaming", "msi-x870e-tomahawk", "ram-32-ddr5", "ram-64-ddr5",
                                             "ram-128-ddr5", "ssd-nvme-1tb", "ssd-nvme-2tb", "ssd-nvme-4tb",
                                             "psu-850", "psu-1000", "case-atx", "cooling-am5"}));

  // Only a free GPU slot with three cards and a free CPU slot with two have families.
  Project p = fixtures::tower();
  slot(p, SlotRole::Gpu).product_ids = {"rtx-3090", "rtx-4090", "rtx-5090"};
  slot(p, SlotRole::Cpu).product_ids = {"ryzen-7600", "ryzen-9900x"};
  // The lists are merged by rank, not joined: the first choice of each slot, then the second
  // choices, then the third. The shorter processor list simply runs out, which leaves rtx-5090 at
  // the end.
  EXPECT_EQ(families_for_open_slots(p),
            (std::vector<std::string>{"rtx-3090", "ryzen-7600", "rtx-4090", "ryzen-9900x", "rtx-5090"}));

  // A locked offer leads its role's list; blocked recipes add nothing; the lists merge by rank.
  Project locked = fixtures::tower();
  slot(locked, SlotRole::Gpu).choice = Choice::chosen_offer(fixtures::offer("rtx-4090", 1, 150000, 0));
  slot(locked, SlotRole::Gpu).locked = true;
  // Owned parts close their slots. Storage is opened again below, so the locked card and the
  // drives are what remains to be listed.
  for (SlotRole role : {SlotRole::Cpu, SlotRole::Motherboard, SlotRole::Ram, SlotRole::Storage, SlotRole::Psu,
                        SlotRole::Case, SlotRole::Cooling}) {
    slot(locked, role).choice = Choice::owned_part("déjà là");
  }
  slot(locked, SlotRole::Storage).choice = Choice::missing();
  auto families = recipe_families_for_project(SourcingMode::Strict, locked);
  ASSERT_TRUE(families) << families.error();
  // The used recipes are blocked by the locked new card; the new ones open 1, 2 and 4 TB drives.
  EXPECT_EQ(*families, (std::vector<std::string>{"rtx-4090", "ssd-nvme-1tb", "ssd-nvme-2tb", "ssd-nvme-4tb"}));
}

// --- Personalised towers -------------------------------------------------------------------------

TEST_F(PresetsTest, OwnedMotherboardIsCoveredNotPriced) {
  // One new and one used case, so that the new towers and the used ones each find one they can
  // price.
  store_offers({fixtures::offer("case-atx", 1, 9000, 500), fixtures::offer("case-atx", 2, 9500, 0,
                                                                           OfferCondition::Used, "eBay")});
  Project p = fixtures::tower();
  slot(p, SlotRole::Motherboard).choice = Choice::owned_part("Ma carte mère", "msi-b850-gaming");
  const auto configs = personalised(p);
  ASSERT_EQ(configs.size(), 6u);
  for (const PresetConfiguration& c : configs) {
    SCOPED_TRACE(c.recipe_id);
    EXPECT_TRUE(c.personalized);
    // A personalised tower shows this fixed text instead of the recipe's own focus.
    EXPECT_EQ(c.focus, "Capacites memoire visees, pas un benchmark");
    EXPECT_EQ(c.recipe_version, "2026-09-21.2");
    EXPECT_TRUE(c.blockers.empty()) << c.blockers.front();
    // Slot 2, the motherboard. Label and product id come from the buyer's owned part, in the
    // recipes built on another board too, and there is no link because there is nothing to buy.
    const ConfigurationComponent& board = c.components[2];
    EXPECT_TRUE(board.owned);
    EXPECT_EQ(board.link_kind, "owned");
    EXPECT_EQ(board.link_url, "");
    EXPECT_EQ(board.label, "Ma carte mère");
    EXPECT_EQ(board.product_id, "msi-b850-gaming");
    EXPECT_EQ(board.price_diagnostics.message, kOwned);
    EXPECT_EQ(c.priced_components, 1u);  // the case
    // One priced case plus one owned motherboard.
    EXPECT_EQ(c.covered_components, 2u);
    // With no budget and no substituted card, the general caution is the single explanation.
    EXPECT_EQ(c.explanations, std::vector<std::string>{"Choix parmi les offres locales admissibles ; recherche "
                                                       "bornee, pas tout le marche. Capacite memoire ne signifie "
                                                       "pas vitesse IA equivalente."});
  }
}

TEST_F(PresetsTest, BlockedRecipeIsNotSearched) {
  // Both offers are new and would suit a new tower, so a search that ran by mistake would show up
  // as priced components.
  store_offers({fixtures::offer("case-atx", 1, 9000, 500), fixtures::offer("rtx-5080", 2, 120000, 0)});
  Project p = fixtures::tower();
  slot(p, SlotRole::Gpu).policy = SlotPolicy::UsedOnly;
  // Refurbished and the new recipes' condition have nothing in common, which gives the second
  // blocker.
  slot(p, SlotRole::Case).policy = SlotPolicy::RefurbishedOnly;
  const auto configs = personalised(p);
  for (std::size_t i = 0; i < 3; ++i) {
    const PresetConfiguration& c = configs[i];
    SCOPED_TRACE(c.recipe_id);
    // The message of a further check may follow, so the test sets a minimum and fixes the first
    // two, which come in slot order.
    ASSERT_GE(c.blockers.size(), 2u);
    EXPECT_EQ(c.blockers[0], "Carte graphique : votre preference d'etat est incompatible avec ce palier.");
    EXPECT_EQ(c.blockers[1], "Boîtier : votre preference d'etat est incompatible avec ce palier.");
    EXPECT_EQ(c.priced_components, 0u);  // the stored new case was not searched for
    // The links follow the buyer's policy and not the recipe's: these are new towers, yet the two
    // restricted slots point to second-hand searches.
    for (const ConfigurationComponent& part : c.components) EXPECT_EQ(part.link_kind, "search");
    // A refurbished-only part is looked for second-hand.
    EXPECT_TRUE(c.components[6].link_url.ends_with("LH_ItemCondition=2000%7C3000"));
    // The first fitting family of the graphics-card ladder is shown, on eBay in used condition.
    EXPECT_TRUE(c.components[0].link_url.ends_with("LH_ItemCondition=3000"));
  }
}

TEST_F(PresetsTest, SubstitutedCardIsExplained) {
  // Only an RTX 3090 is on offer: the large used tower takes it instead of its RTX 4090.
  const Offer card = fixtures::offer("rtx-3090", 1, 70000, 1000, OfferCondition::Used, "eBay");
  store_offers({card});
  const auto configs = personalised(fixtures::tower());
  const PresetConfiguration& large = configs[5];
  ASSERT_EQ(large.components[0].offer, card);
  // The component is named after the offer retained. The recipe's own card appears in the
  // explanation alone.
  EXPECT_EQ(large.components[0].product_id, "rtx-3090");
  // The general caution comes first, then one line for the replaced card.
  ASSERT_EQ(large.explanations.size(), 2u);
  EXPECT_EQ(large.explanations[1],
            "Carte graphique : GeForce RTX 3090 plutot que GeForce RTX 4090 pour le cout connu et les contraintes "
            "retenues. Performances non comparees.");
  // The medium used tower's own card is the 3090: nothing to explain.
  EXPECT_EQ(configs[4].explanations.size(), 1u);
}

TEST_F(PresetsTest, BudgetMarginAndLockedPartsOverBudget) {
  // Every part but the GPU is owned; the one used card costs 700 € + 10 €.
  const Offer card = fixtures::offer("rtx-3090", 1, 70000, 1000, OfferCondition::Used, "eBay");
  store_offers({card});
  Project p = fixtures::tower();
  // Starts at 1 to leave slot 0, the graphics card, as the one thing to buy.
  for (std::size_t k = 1; k < 8; ++k) p.slots[k].choice = Choice::owned_part("pièce " + std::to_string(k));

  // Exactly the price with shipping, 70000 + 1000, so the margin is zero and the budget is still
  // met.
  p.budget_cents = 71000;
  auto configs = personalised(p);
  EXPECT_EQ(configs[4].explanations.back(), "Budget des achats restants : 710,00 €. Marge chiffree : 0,00 €.");
  // Seven owned parts and the card found for this tower.
  EXPECT_EQ(configs[4].covered_components, 8u);
  // The new towers find no card: the budget cannot be confirmed.
  EXPECT_EQ(configs[0].explanations.back(),
            "Budget des achats restants : 710,00 €. Budget final non confirme : pieces, frais ou observations "
            "manquants.");

  // The same card locked in the buyer's project, over a smaller budget.
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(card);
  slot(p, SlotRole::Gpu).locked = true;
  // The locked card alone costs 71000, which is 21000 more than this budget, so no choice for the
  // other slots could help.
  p.budget_cents = 50000;
  configs = personalised(p);
  for (const PresetConfiguration& c : configs) {
    ASSERT_FALSE(c.blockers.empty());
    // The budget blocker is added last. The new towers already have one about the condition of the
    // locked used card, which is why the test looks at the end of the list.
    EXPECT_EQ(c.blockers.back(), "Les pieces verrouillees depassent deja le budget d'achat.") << c.recipe_id;
  }
}

}  // namespace
}  // namespace bw
