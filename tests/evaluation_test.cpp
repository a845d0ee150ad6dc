/*
 * Checks how a project's chosen offers and owned parts become sums, a budget verdict, lists of
 * roles and ordered warnings, and how that evaluation turns into JSON and summary lines. The
 * fixture fills eight roles, stores two offers and evaluates the tower against a clock set by
 * hand. A chosen offer lives twice, as a copy frozen in the project and as rows in the store: sums
 * use the frozen copy, while staleness comes from its age and from comparing it with the store.
 * The last two tests fill a ProjectEvaluation by hand and need no store.
 */
#include "projects/evaluation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "platform/json.h"
#include "records/offer_key.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::at;
using fixtures::slot;

// Names the wattages of the fixture's own pair, 350 W for rtx-3090 and 850 W for psu-850, so it
// holds for a tower with those two products, bought or owned.
constexpr const char* kPowerOk =
    "Contrôle partiel d'alimentation : Seuil indicatif satisfait (contrôle partiel) — TDP GPU 350 W, alim 850 W "
    "≥ reco. Connectique à confirmer sur la fiche exacte.";
// This caution and the next follow the role warnings and the power line, in this order, and come
// before any compatibility detail.
constexpr const char* kCaution1 =
    "Compatibilité physique/BIOS/connectique et références exactes non certifiées. Vérifiez les fiches "
    "constructeur avant achat.";
constexpr const char* kCaution2 =
    "Prix affichés ou déclarés, pas des ventes conclues. Frais additionnés par annonce sans remise de "
    "livraison supposée. Disponibilité à confirmer.";
constexpr const char* kChanged =
    "Carte graphique : titre, référence, prix, livraison ou état modifié depuis la sélection. Actualisez cette "
    "pièce explicitement.";

// Keeps the two stored offers at hand, so that a test can derive newer or altered observations of
// the same listing from gpu_. Both are set only once priced_tower has run.
class EvaluationTest : public StoreFixture {
 protected:
  // One hour after the fixtures' observations.
  EvaluationTest() : clock_(at(3600)) {}

  // A GPU offer (700 € + 10 €) and a supply offer (100 € + 5 €), both stored; the six other
  // roles held as owned parts with their references, which match each other.
  Project priced_tower() {
    Project p = fixtures::tower();
    gpu_ = fixtures::offer("rtx-3090", 1, 70000, 1000);
    psu_ = fixtures::offer("psu-850", 2, 10000, 500);
    // Without these rows each chosen offer would be reported as absent from the store and its role
    // as stale. EXPECT is used because a fatal ASSERT cannot appear in a function that returns a
    // value.
    EXPECT_TRUE(store().insert_offers(std::vector<Offer>{gpu_, psu_}));
    // These two offers give a bound of 70000 + 1000 + 10000 + 500 = 81500 cents; the owned parts
    // below add nothing.
    slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(gpu_);
    slot(p, SlotRole::Psu).choice = Choice::chosen_offer(psu_);
    slot(p, SlotRole::Cpu).choice = Choice::owned_part("mon processeur", "ryzen-7600");
    slot(p, SlotRole::Motherboard).choice = Choice::owned_part("ma carte", "msi-b850-gaming");
    slot(p, SlotRole::Ram).choice = Choice::owned_part("ma mémoire", "ram-64-ddr5");
    slot(p, SlotRole::Storage).choice = Choice::owned_part("mon SSD", "ssd-nvme-2tb");
    slot(p, SlotRole::Case).choice = Choice::owned_part("mon boîtier", "case-atx");
    slot(p, SlotRole::Cooling).choice = Choice::owned_part("mon ventirad", "cooling-am5");
    return p;
  }

  ProjectEvaluation evaluate(const Project& p) {
    auto e = evaluate_project(store(), p, clock_);
    EXPECT_TRUE(e) << e.error();
    // After a failure, already recorded above, the default evaluation lets the test go on without
    // dereferencing an error.
    return e ? *e : ProjectEvaluation{};
  }

  timeutil::ManualClock clock_;
  Offer gpu_, psu_;
};

TEST_F(EvaluationTest, SumsAndBudgetVerdicts) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> budget;
    std::function<void(Project&)> change;
    const char* status;
    std::int64_t lower_bound;
    bool cost_complete;
  };
  const auto no_change = [](Project&) {};
  // Only the supply is left to buy, so the bound falls to 10000 + 500 = 10500.
  const auto drop_gpu = [](Project& p) { slot(p, SlotRole::Gpu).choice = Choice::missing(); };
  // The budget is inclusive: 81500 passes against 81500 and 81499 fails. With the GPU missing,
  // 10500 is only a minimum, so it can prove a budget of 10000 exceeded but cannot prove that
  // 1000000 is enough, hence indetermine.
  const Case cases[] = {
      {"no budget", std::nullopt, no_change, "non_renseigne", 81500, true},
      {"budget equal to the bound", 81500, no_change, "dans_budget_chiffre", 81500, true},
      {"one cent less", 81499, no_change, "depasse", 81500, true},
      {"known costs alone exceed", 10000, drop_gpu, "depasse", 10500, false},
      {"missing role under budget", 1'000'000, drop_gpu, "indetermine", 10500, false},
      {"missing role without budget", std::nullopt, drop_gpu, "non_renseigne", 10500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass inserts the same two offers into the same store again; the repeat has to succeed
    // and leave the verdicts unchanged.
    Project p = priced_tower();
    p.budget_cents = c.budget;
    c.change(p);
    const ProjectEvaluation e = evaluate(p);
    EXPECT_EQ(e.budget_status, c.status);
    EXPECT_EQ(e.known_lower_bound_cents, c.lower_bound);
    EXPECT_EQ(e.cost_complete, c.cost_complete);
    // While the cost is incomplete the total must be empty, not zero and not the bound.
    EXPECT_EQ(e.priced_total_cents, c.cost_complete ? std::optional<std::int64_t>(c.lower_bound) : std::nullopt);
    EXPECT_FALSE(e.compatibility_verified);
  }
}

TEST_F(EvaluationTest, CompleteTowerListsAndWarnings) {
  Project p = priced_tower();
  p.budget_cents = 100000;
  const ProjectEvaluation e = evaluate(p);
  EXPECT_EQ(e.parts_subtotal_cents, 80000);
  EXPECT_EQ(e.known_shipping_cents, 1500);
  EXPECT_TRUE(e.parts_complete);
  EXPECT_TRUE(e.missing_roles.empty());
  EXPECT_TRUE(e.stale_observation_roles.empty());
  EXPECT_EQ(e.owned_roles, (std::vector<std::string>{"Processeur", "Carte mère", "Mémoire", "Stockage",
                                                     "Boîtier", "Refroidissement"}));
  EXPECT_EQ(e.warnings, (std::vector<std::string>{kPowerOk, kCaution1, kCaution2}));
}

TEST_F(EvaluationTest, OfferWithoutPriceOrShipping) {
  Project p = priced_tower();
  Offer unpriced = fixtures::offer("rtx-4090", 3, std::nullopt, 2500);
  Offer unshipped = fixtures::offer("psu-1000", 4, 12000, std::nullopt);
  ASSERT_TRUE(store().insert_offers(std::vector<Offer>{unpriced, unshipped}));
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(unpriced);
  slot(p, SlotRole::Psu).choice = Choice::chosen_offer(unshipped);
  const ProjectEvaluation e = evaluate(p);
  // Only the supply's 12000 counts; a missing price adds nothing to the sum and is reported in
  // missing_roles instead.
  EXPECT_EQ(e.parts_subtotal_cents, 12000);
  EXPECT_EQ(e.known_shipping_cents, 2500);  // the unpriced offer's shipping still counts
  EXPECT_EQ(e.missing_roles, std::vector<std::string>{"Carte graphique : prix manquant"});
  // An unknown shipping cost is listed apart and does not by itself make the role missing or
  // stale.
  EXPECT_EQ(e.unknown_shipping_roles, std::vector<std::string>{"Alimentation"});
  EXPECT_FALSE(e.parts_complete);
  // The unpriced offer is not admissible, so its role is stale too.
  EXPECT_EQ(e.stale_observation_roles, std::vector<std::string>{"Carte graphique"});
  ASSERT_FALSE(e.warnings.empty());
  EXPECT_EQ(e.warnings[0], "Carte graphique : Prix inexploitable");
}

TEST_F(EvaluationTest, AllOwnedTowerIsCompleteAtZero) {
  Project p = priced_tower();
  slot(p, SlotRole::Gpu).choice = Choice::owned_part("ma carte graphique", "rtx-3090");
  slot(p, SlotRole::Psu).choice = Choice::owned_part("mon alimentation", "psu-850");
  p.budget_cents = 1;
  const ProjectEvaluation e = evaluate(p);
  EXPECT_EQ(e.known_lower_bound_cents, 0);
  // Present and zero, unlike the empty total of an incomplete tower, so even a budget of one cent
  // covers it.
  EXPECT_EQ(e.priced_total_cents, 0);
  EXPECT_EQ(e.budget_status, "dans_budget_chiffre");
  EXPECT_EQ(e.owned_roles.size(), 8u);
  // The owned GPU and supply name their products, so the power check still runs.
  EXPECT_EQ(e.warnings.front(), kPowerOk);
  const EvaluationSummary s = summarize_evaluation(e, std::nullopt);
  EXPECT_EQ(s.headline, "Achats restants : 0,00 € livré");
  EXPECT_EQ(s.progress, "Tous les rôles ont une pièce");
  EXPECT_EQ(s.owned_line, "8 pièce(s) conservée(s) ; le montant concerne les achats restants, pas la tour entière.");
  EXPECT_FALSE(s.subtotal_line);
}

TEST_F(EvaluationTest, FrozenCopyIsJudgedAtEachSideOfSeventyTwoHours) {
  Project p = priced_tower();
  p.budget_cents = 100000;
  // A newer, identical observation of the same listing does not refresh the frozen copy.
  Offer newer = gpu_;
  // Stored at the very moment of the first evaluation, so that in the second the GPU's latest row
  // is one second old and only its frozen copy has expired.
  newer.observed_at = fixtures::stamp(72 * 3600);
  ASSERT_TRUE(store().insert_offers(std::vector<Offer>{newer}));

  clock_.set(at(72 * 3600));  // exactly 72 h after the frozen copies
  // The limit is inclusive: an age of 259200 seconds still counts as current, one second more does
  // not.
  const ProjectEvaluation fresh = evaluate(p);
  EXPECT_TRUE(fresh.stale_observation_roles.empty());
  EXPECT_EQ(fresh.budget_status, "dans_budget_chiffre");

  clock_.set(at(72 * 3600 + 1));
  const ProjectEvaluation old = evaluate(p);
  // Both frozen copies are too old; the supply's listing has no newer row, so its latest
  // observation is not admissible either.
  EXPECT_EQ(old.stale_observation_roles, (std::vector<std::string>{"Carte graphique", "Alimentation"}));
  EXPECT_EQ(old.warnings[0], "Carte graphique : Observation périmée ou date invalide (> 72 h)");
  EXPECT_EQ(old.warnings[1], "Alimentation : Observation périmée ou date invalide (> 72 h)");
  EXPECT_EQ(old.warnings[2], "Alimentation : dernière observation non admissible");
  // 81500 is within the budget of 100000, yet stale prices leave the cost open, so the verdict
  // moves from dans_budget_chiffre to indetermine.
  EXPECT_FALSE(old.cost_complete);
  EXPECT_FALSE(old.priced_total_cents);
  EXPECT_EQ(old.budget_status, "indetermine");
  EXPECT_EQ(old.known_lower_bound_cents, 81500);  // stale parts keep their price in the sums
}

TEST_F(EvaluationTest, OneRoleFailingThreeChecksIsListedOnce) {
  Project p = priced_tower();
  // The frozen GPU copy is 100 hours old; its listing has since been seen at another price and
  // archived.
  Offer frozen = gpu_;
  frozen.observed_at = fixtures::stamp(-100 * 3600);
  // Carries the same observation time as the row priced_tower stored at 70000, so the change
  // warning below depends on this later insertion being taken as the listing's state.
  Offer repriced = gpu_;
  repriced.price_cents = 65000;
  ASSERT_TRUE(store().insert_offers(std::vector<Offer>{frozen, repriced}));
  // The flag belongs to the listing, found by its key, and not to one observation, so it reaches
  // the frozen copy although that copy is older.
  ASSERT_TRUE(store().set_listing_archived(make_offer_key(gpu_), true));
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(frozen);
  const ProjectEvaluation e = evaluate(p);
  EXPECT_EQ(e.stale_observation_roles, std::vector<std::string>{"Carte graphique"});
  EXPECT_EQ(e.warnings, (std::vector<std::string>{
                            "Carte graphique : Observation périmée ou date invalide (> 72 h)",
                            "Carte graphique : annonce archivée, pièce conservée dans le projet",
                            kChanged,
                            kPowerOk,
                            kCaution1,
                            kCaution2,
                        }));
  EXPECT_EQ(e.parts_subtotal_cents, 80000);  // the frozen price, not the new one
}

TEST_F(EvaluationTest, OnlyTheFiveComparedFieldsMarkTheRoleChanged) {
  struct Case {
    const char* field;
    std::function<void(Offer&)> change;
    bool changed;
  };
  // One cent is enough to count as a price change, and a shipping cost that becomes unknown counts
  // as well. Shop and availability may differ without marking the role.
  const Case cases[] = {
      {"price", [](Offer& o) { o.price_cents = 69999; }, true},
      {"shipping", [](Offer& o) { o.shipping_cents = std::nullopt; }, true},
      {"condition", [](Offer& o) { o.condition = OfferCondition::Used; }, true},
      {"title", [](Offer& o) { o.title += " Founders"; }, true},
      {"reference", [](Offer& o) { o.reference = "REF-2"; }, true},
      {"shop", [](Offer& o) { o.shop = "Autre boutique"; }, false},
      {"availability", [](Offer& o) { o.availability = OfferAvailability::Unknown; }, false},
  };
  // Cases use listings 11 to 17, so that rows left by one case, or by priced_tower under listing
  // 1, are not taken for observations of the next.
  int listing = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Project p = priced_tower();
    const Offer frozen = fixtures::offer("rtx-3090", ++listing, 70000, 1000);
    Offer later = frozen;
    // One minute newer than the frozen copy, which makes the changed row the latest; both stay far
    // below 72 hours, so age plays no part.
    later.observed_at = fixtures::stamp(60);
    c.change(later);
    ASSERT_TRUE(store().insert_offers(std::vector<Offer>{frozen, later}));
    slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(frozen);
    const ProjectEvaluation e = evaluate(p);
    EXPECT_EQ(e.stale_observation_roles.size(), c.changed ? 1u : 0u);
    EXPECT_EQ(e.warnings[0], c.changed ? kChanged : kPowerOk);
  }
}

TEST_F(EvaluationTest, OfferAbsentFromTheStore) {
  Project p = priced_tower();
  // Same product, price and shipping as the stored GPU offer, but listing 99 is never inserted: a
  // recent, priced offer is stale all the same when the store does not know it.
  Offer elsewhere = fixtures::offer("rtx-3090", 99, 70000, 1000);
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(elsewhere);
  const ProjectEvaluation e = evaluate(p);
  EXPECT_EQ(e.stale_observation_roles, std::vector<std::string>{"Carte graphique"});
  EXPECT_EQ(e.warnings[0], "Carte graphique : observation absente de cette base");
  EXPECT_EQ(e.warnings[1], kPowerOk);
}

TEST_F(EvaluationTest, PowerCheckNeedsTheFirstGpuAndSupplyProducts) {
  struct Case {
    const char* name;
    std::function<void(Project&)> change;
    bool power_line;
  };
  // A role takes part in the check through a product: an offer or an owned part with a reference
  // supplies one, a free label such as "une carte" does not.
  const Case cases[] = {
      {"supply without a GPU", [](Project& p) { slot(p, SlotRole::Gpu).choice = Choice::missing(); }, false},
      {"GPU owned without reference",
       [](Project& p) { slot(p, SlotRole::Gpu).choice = Choice::owned_part("une carte"); }, false},
      {"no supply", [](Project& p) { slot(p, SlotRole::Psu).choice = Choice::missing(); }, false},
      {"owned supply with reference",
       [](Project& p) { slot(p, SlotRole::Psu).choice = Choice::owned_part("alim", "psu-850"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p = priced_tower();
    c.change(p);
    const ProjectEvaluation e = evaluate(p);
    bool has_power = false;
    for (const std::string& w : e.warnings) has_power |= w.starts_with("Contrôle partiel d'alimentation");
    EXPECT_EQ(has_power, c.power_line);
  }
}

TEST_F(EvaluationTest, CompatibilityDetailsFollowTheCautions) {
  Project p = priced_tower();
  slot(p, SlotRole::Cpu).choice = Choice::owned_part("processeur inconnu");
  p.needs.min_vram_gb = 32;
  Offer big_gpu = fixtures::offer("rtx-5090", 6, 200000, 0);
  ASSERT_TRUE(store().insert_offers(std::vector<Offer>{big_gpu}));
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(big_gpu);
  const ProjectEvaluation e = evaluate(p);
  ASSERT_EQ(e.warnings.size(), 4u);
  // The rtx-5090 at 575 W with the same 850 W supply moves the verdict from satisfied to
  // conditional; the rest of the sentence is left unchecked.
  EXPECT_TRUE(e.warnings[0].starts_with("Contrôle partiel d'alimentation : Compatible sous condition — TDP GPU 575 W"))
      << e.warnings[0];
  EXPECT_EQ(e.warnings[1], kCaution1);
  EXPECT_EQ(e.warnings[2], kCaution2);
  // The VRAM line is matched (32 Go asked, 32 Go held): only the unidentified owned part shows.
  EXPECT_EQ(e.warnings[3], "Processeur conservé : référence non identifiée, compatibilité inconnue.");
}

TEST_F(EvaluationTest, InvalidProjectAndStoreErrors) {
  Project p = priced_tower();
  p.name = "  ";
  auto refused = evaluate_project(store(), p, clock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Nom de projet requis (200 caractères maximum)");

  // Offers can still be inserted without this table, so priced_tower works and the failure comes
  // from evaluate_project. It must surface as a database error and not as a listing without flags.
  ASSERT_TRUE(store().execute("DROP TABLE listing_flags"));
  auto failed = evaluate_project(store(), priced_tower(), clock_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Database);
}

TEST(EvaluationValueTest, ThirteenKeysInByteOrder) {
  // Fields left unset show their defaults: flags as false, lists as empty arrays and the absent
  // total as null, so no key is dropped for lack of a value.
  ProjectEvaluation e;
  e.parts_subtotal_cents = 1000;
  e.known_shipping_cents = 50;
  e.known_lower_bound_cents = 1050;
  e.missing_roles = {"Carte graphique"};
  e.budget_status = "indetermine";
  e.warnings = {"w"};
  EXPECT_EQ(json::dump(evaluation_to_value(e)),
            R"({"budget_status":"indetermine","compatibility_verified":false,"cost_complete":false,)"
            R"("known_lower_bound_cents":1050,"known_shipping_cents":50,"missing_roles":["Carte graphique"],)"
            R"("owned_roles":[],"parts_complete":false,"parts_subtotal_cents":1000,"priced_total_cents":null,)"
            R"("stale_observation_roles":[],"unknown_shipping_roles":[],"warnings":["w"]})");
  e.priced_total_cents = 1050;
  EXPECT_EQ(evaluation_to_value(e)["priced_total_cents"], 1050);
}

TEST(EvaluationSummaryTest, HeadlinesProgressAndLines) {
  ProjectEvaluation incomplete;
  incomplete.known_lower_bound_cents = 123456;
  incomplete.missing_roles = {"Carte graphique", "Mémoire : prix manquant"};
  incomplete.unknown_shipping_roles = {"Boîtier"};
  incomplete.stale_observation_roles = {"Stockage", "Boîtier"};

  // The first count also picks the wording of the subtotal: a plural with its number for 3, a
  // singular for 1, a general phrase for 0.
  EvaluationSummary s = summarize_evaluation(incomplete, SummaryCounts{3, 8});
  EXPECT_EQ(s.headline, "Configuration incomplète");
  EXPECT_EQ(s.progress, "3/8 offres relevées");
  EXPECT_EQ(s.subtotal_line, "Sous-total des 3 composants trouvés, pas de la tour : 1 234,56 €");
  EXPECT_EQ(s.missing_line, "Manquant : Carte graphique, Mémoire : prix manquant");
  EXPECT_EQ(s.unknown_shipping_line, "Port inconnu : Boîtier");
  EXPECT_EQ(s.stale_line, "Observations non actuelles : Stockage, Boîtier");
  EXPECT_FALSE(s.owned_line);

  s = summarize_evaluation(incomplete, SummaryCounts{1, 8});
  EXPECT_EQ(s.subtotal_line, "Sous-total du composant trouvé, pas de la tour : 1 234,56 €");
  s = summarize_evaluation(incomplete, SummaryCounts{0, 8});
  EXPECT_EQ(s.subtotal_line, "Sous-total des composants trouvés uniquement, pas de la tour : 1 234,56 €");
  // Without counts, progress falls back to the size of missing_roles, 2 here, and the subtotal to
  // the wording used for zero.
  s = summarize_evaluation(incomplete, std::nullopt);
  EXPECT_EQ(s.progress, "2 rôle(s) sans prix");
  EXPECT_EQ(s.subtotal_line, "Sous-total des composants trouvés uniquement, pas de la tour : 1 234,56 €");

  ProjectEvaluation nothing_priced = incomplete;
  nothing_priced.known_lower_bound_cents = 0;
  // A bound of 0 gives no subtotal line, even with roles missing.
  EXPECT_FALSE(summarize_evaluation(nothing_priced, SummaryCounts{0, 8}).subtotal_line);

  ProjectEvaluation stale_only;
  // cost_complete keeps its default of false, so the total is unknown although each role is
  // filled; headline and progress are decided separately.
  stale_only.parts_complete = true;
  stale_only.known_lower_bound_cents = 5000;
  stale_only.stale_observation_roles = {"Stockage"};
  s = summarize_evaluation(stale_only, std::nullopt);
  EXPECT_EQ(s.headline, "Prix total inconnu");
  EXPECT_EQ(s.progress, "Tous les rôles ont une pièce");

  ProjectEvaluation priced;
  priced.parts_complete = priced.cost_complete = true;
  priced.known_lower_bound_cents = 123456;
  priced.priced_total_cents = 123456;
  s = summarize_evaluation(priced, std::nullopt);
  EXPECT_EQ(s.headline, "1 234,56 € livré");
  EXPECT_FALSE(s.subtotal_line);
  priced.owned_roles = {"Boîtier"};
  EXPECT_EQ(summarize_evaluation(priced, std::nullopt).headline, "Achats restants : 1 234,56 € livré");
  // cost_complete is still true here: the headline follows the presence of the total and not the
  // flag.
  priced.priced_total_cents.reset();
  EXPECT_EQ(summarize_evaluation(priced, std::nullopt).headline, "Prix total inconnu");
}

}  // namespace
}  // namespace bw
