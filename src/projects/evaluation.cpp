/*
 * Prices a project from the offers chosen in its slots, re-checks each of them against the store,
 * and turns the result into JSON or a short French summary. evaluate_project validates first, then
 * walks the slots once to fill the sums and role lists. Builder carries the evaluation through
 * that walk, and its flag, cleared by any failed re-check, keeps the cost from being called
 * complete. The totals, the budget verdict and the general warnings follow the walk because they
 * depend on the finished sums and lists. The two readers at the end work on the evaluation alone,
 * without the store.
 */
#include "projects/evaluation.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "records/hardware.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "records/price.h"

namespace bw {

namespace {

constexpr std::string_view kPhysicalCaution =
    "Compatibilité physique/BIOS/connectique et références exactes non certifiées. Vérifiez les fiches "
    "constructeur avant achat.";
constexpr std::string_view kPriceCaution =
    "Prix affichés ou déclarés, pas des ventes conclues. Frais additionnés par annonce sans remise de "
    "livraison supposée. Disponibilité à confirmer.";

// The evaluation being built, with the one flag that every re-check failure clears.
struct Builder {
  ProjectEvaluation e;
  bool all_current = true;

  // An offer that fails two re-checks gives its label once in the role list but two warnings.
  void stale(const std::string& label, std::string warning) {
    all_current = false;
    if (!list_contains_text(e.stale_observation_roles, label)) e.stale_observation_roles.push_back(label);
    e.warnings.push_back(label + " : " + std::move(warning));
  }
};

// The five re-checks of one chosen offer, in their order; each failure is a warning.
Status recheck_offer(Store& store, const timeutil::Clock& clock, const std::string& label, const Offer& offer,
                     Builder& b) {
  // One instant serves both the test and its label, so the text describes the same moment as the
  // verdict.
  const timeutil::Instant now = clock.now();
  if (!is_usable_offer(offer, now)) b.stale(label, offer_status_label(offer, now));
  const std::string key = make_offer_key(offer);
  BW_TRY(const bool archived, store.listing_archived(key));
  if (archived) b.stale(label, "annonce archivée, pièce conservée dans le projet");
  BW_TRY(const std::optional<Offer> latest, store.latest_observation(key));
  // With no stored observation there is nothing to compare, so the remaining checks are skipped.
  // This is a warning on the project, not an error, hence the successful return.
  if (!latest) {
    b.stale(label, "observation absente de cette base");
    return {};
  }
  if (!is_usable_offer(*latest, clock.now())) b.stale(label, "dernière observation non admissible");
  // Any difference counts, even a favourable one: an offer chosen at 50 000 cents and now seen at
  // 48 000 is reported as changed, and the sums keep the 50 000 held by the project.
  if (latest->price_cents != offer.price_cents || latest->shipping_cents != offer.shipping_cents ||
      latest->condition != offer.condition || latest->title != offer.title || latest->reference != offer.reference) {
    b.stale(label,
            "titre, référence, prix, livraison ou état modifié depuis la sélection. Actualisez cette pièce "
            "explicitement.");
  }
  return {};
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

Result<ProjectEvaluation> evaluate_project(Store& store, const Project& project, const timeutil::Clock& clock) {
  BW_CHECK(validate_project(project));
  Builder b;
  ProjectEvaluation& e = b.e;
  // Stays as the verdict when the project has no budget.
  e.budget_status = std::string(kBudgetUnset);

  for (const ProjectSlot& slot : project.slots) {
    const std::string label(role_label(slot.role));
    if (slot.choice.is_missing()) {
      e.missing_roles.push_back(label);
    } else if (slot.choice.owned() != nullptr) {
      e.owned_roles.push_back(label);
    } else if (const Offer* offer = slot.choice.offer()) {
      // Validation bounds both amounts, so these sums cannot overflow over nine slots.
      if (offer->price_cents) {
        e.parts_subtotal_cents += *offer->price_cents;
      } else {
        // A chosen offer without a price counts as a missing role, so parts_complete turns false
        // although the slot is filled.
        e.missing_roles.push_back(label + " : prix manquant");
      }
      if (offer->shipping_cents) {
        e.known_shipping_cents += *offer->shipping_cents;
      } else {
        e.unknown_shipping_roles.push_back(label);
      }
      BW_CHECK(recheck_offer(store, clock, label, *offer, b));
    }
  }

  // Parts at 60 000 cents and known shipping at 1 000 give a bound of 61 000. Absent prices and
  // shipping costs add nothing, so the real cost can be higher.
  e.known_lower_bound_cents = e.parts_subtotal_cents + e.known_shipping_cents;
  e.parts_complete = e.missing_roles.empty();
  // Owned parts do not stand in the way: a tower made entirely of owned parts is complete with a
  // priced total of 0.
  e.cost_complete = e.parts_complete && e.unknown_shipping_roles.empty() && b.all_current;
  if (e.cost_complete) e.priced_total_cents = e.known_lower_bound_cents;
  if (project.budget_cents) {
    // The bound alone can prove an overrun, since absent amounts could only raise it, so this is
    // tested before completeness. A bound equal to the budget is within it, but that verdict is
    // given only when the cost is complete.
    if (e.known_lower_bound_cents > *project.budget_cents) {
      e.budget_status = std::string(kBudgetExceeded);
    } else {
      e.budget_status = std::string(e.cost_complete ? kBudgetWithinPriced : kBudgetUndetermined);
    }
  }

  // Only the first GPU slot is checked against the supply; the second card is left to the
  // compatibility lines.
  const std::string* gpu = first_slot_product(project, SlotRole::Gpu);
  const std::string* psu = first_slot_product(project, SlotRole::Psu);
  // The power line is added whatever its verdict, but only when both products are known.
  if (gpu != nullptr && psu != nullptr) {
    const PowerCheck check = legacy_power_check(*gpu, *psu);
    e.warnings.push_back("Contrôle partiel d'alimentation : " + std::string(fit_verdict_label(check.verdict)) +
                         " — " + check.detail);
  }
  e.warnings.emplace_back(kPhysicalCaution);
  e.warnings.emplace_back(kPriceCaution);
  for (CompatCheck& check : compatibility_checks(project)) {
    // Blocked and undecided checks both end up as plain warnings here; matched ones are dropped.
    if (check.status != CompatStatus::Matched) e.warnings.push_back(std::move(check.detail));
  }
  e.compatibility_verified = false;
  // The evaluation is a member of a local object, so without the explicit move it would be copied.
  return std::move(b.e);
}

Result<ProjectEvaluation> evaluate_project(Store& store, const Project& project) {
  return evaluate_project(store, project, timeutil::system_clock());
}

nlohmann::json evaluation_to_value(const ProjectEvaluation& e) {
  nlohmann::json v = nlohmann::json::object();
  v["budget_status"] = e.budget_status;
  v["compatibility_verified"] = e.compatibility_verified;
  v["cost_complete"] = e.cost_complete;
  map_put_i64(v, "known_lower_bound_cents", e.known_lower_bound_cents);
  map_put_i64(v, "known_shipping_cents", e.known_shipping_cents);
  map_put_strings(v, "missing_roles", e.missing_roles);
  map_put_strings(v, "owned_roles", e.owned_roles);
  v["parts_complete"] = e.parts_complete;
  map_put_i64(v, "parts_subtotal_cents", e.parts_subtotal_cents);
  map_put_opt_i64(v, "priced_total_cents", e.priced_total_cents);
  map_put_strings(v, "stale_observation_roles", e.stale_observation_roles);
  map_put_strings(v, "unknown_shipping_roles", e.unknown_shipping_roles);
  map_put_strings(v, "warnings", e.warnings);
  return v;
}

// Builds each text from the evaluation and leaves an optional line unset when its list is empty.
// The counts come from the caller and are not compared with the evaluation.
EvaluationSummary summarize_evaluation(const ProjectEvaluation& e, std::optional<SummaryCounts> counts) {
  EvaluationSummary s;
  if (e.cost_complete) {
    // evaluate_project sets the total whenever the cost is complete; this branch covers an
    // evaluation put together in another way.
    if (!e.priced_total_cents) {
      s.headline = "Prix total inconnu";
    } else {
      const std::string total = format_eur(*e.priced_total_cents) + " livré";
      s.headline = e.owned_roles.empty() ? total : "Achats restants : " + total;
    }
  } else {
    // Parts can be complete while the cost is not, through an unknown shipping cost or a failed
    // re-check.
    s.headline = e.parts_complete ? "Prix total inconnu" : "Configuration incomplète";
  }

  if (counts) {
    s.progress = std::to_string(counts->found) + "/" + std::to_string(counts->total) + " offres relevées";
  } else if (e.parts_complete) {
    s.progress = "Tous les rôles ont une pièce";
  } else {
    // The list also holds filled slots whose offer has no price, which is why the text speaks of
    // roles without a price.
    s.progress = std::to_string(e.missing_roles.size()) + " rôle(s) sans prix";
  }

  // A complete cost is already in the headline, and a zero bound has nothing to show. With counts
  // of 0 found but a bound above zero, the general wording at the end is used.
  if (!e.cost_complete && e.known_lower_bound_cents != 0) {
    const std::string bound = format_eur(e.known_lower_bound_cents);
    if (counts && counts->found == 1) {
      s.subtotal_line = "Sous-total du composant trouvé, pas de la tour : " + bound;
    } else if (counts && counts->found != 0) {
      s.subtotal_line =
          "Sous-total des " + std::to_string(counts->found) + " composants trouvés, pas de la tour : " + bound;
    } else {
      s.subtotal_line = "Sous-total des composants trouvés uniquement, pas de la tour : " + bound;
    }
  }
  if (!e.missing_roles.empty()) s.missing_line = "Manquant : " + joined(e.missing_roles);
  if (!e.unknown_shipping_roles.empty()) s.unknown_shipping_line = "Port inconnu : " + joined(e.unknown_shipping_roles);
  if (!e.stale_observation_roles.empty()) {
    s.stale_line = "Observations non actuelles : " + joined(e.stale_observation_roles);
  }
  if (!e.owned_roles.empty()) {
    s.owned_line = std::to_string(e.owned_roles.size()) +
                   " pièce(s) conservée(s) ; le montant concerne les achats restants, pas la tour entière.";
  }
  return s;
}

}  // namespace bw
