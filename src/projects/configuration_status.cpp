// The collection status of the parts of a preset configuration, and the shared store reads of
// one computation of configurations.
#include <utility>

#include "projects/configuration_reads.h"
#include "projects/fit.h"
#include "projects/presets.h"
#include "records/offer_checks.h"

namespace bw {

namespace {

constexpr std::string_view kOwnedMessage = "Pièce conservée, aucun achat";
constexpr std::string_view kRetainedMessage = "Prix retenu, stock à confirmer";
// Chosen when at least one listing counts as usable while the component itself holds no usable
// offer.
constexpr std::string_view kNotRetainedMessage =
    "Offres repérées, non retenues dans cet assemblage : budget, verrouillage ou compatibilité à examiner";
constexpr std::string_view kNeverObservedMessage = "Aucune observation disponible, recherche nécessaire";
constexpr std::string_view kCollectedEmptyMessage = "Collecte effectuée, aucune annonce exploitable enregistrée";

// The seconds of 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: a check time outside them
// cannot be written as an RFC 3339 date.
constexpr std::int64_t kFirstDateSecond = -62'167'219'200;
constexpr std::int64_t kLastDateSecond = 253'402'300'799;

// The age and the bounds are computed in 128 bits because 64-bit nanoseconds cover only about 292
// years, less than the span of RFC 3339 dates.
constexpr __int128 kNanosPerSecond = 1'000'000'000;

// Observations from 300 s ahead to 72 h back of now are fresh (both ends included).
bool fresh_age(timeutil::Instant at, timeutil::Instant now) {
  // The age is positive for a past observation and negative for one ahead of now. 259'200 s is 72
  // h, so an observation exactly 72 h old passes and one a nanosecond older does not.
  const __int128 age = timeutil::nanos_between(at, now);
  return age >= -300 * kNanosPerSecond && age <= 259'200 * kNanosPerSecond;
}

// The counts' part of a status text: "2 à actualiser · 1 hors état demandé".
std::string counts_message(const PriceDiagnostics& d) {
  // The order here is the order in the text. diagnose calls this with observations counted and
  // none usable, so at least one of these counts is above zero and the text is not empty.
  const std::pair<std::uint64_t, std::string_view> parts[] = {
      {d.stale, "à actualiser"},
      {d.unavailable, "indisponible(s)"},
      {d.wrong_condition, "hors état demandé"},
      {d.excluded, "prix ou référence non admissible"},
      {d.missing_shipping, "sans frais de port exigés"},
  };
  std::string out;
  for (const auto& [count, label] : parts) {
    if (count == 0) continue;
    if (!out.empty()) out += " · ";
    out += std::to_string(count);
    out += ' ';
    out += label;
  }
  return out;
}

// The families a part is judged on: the component's own when its slot is locked, else the
// slot's families that fit the project.
std::vector<std::string> judged_families(const Project& project, const ProjectSlot& slot,
                                         const ConfigurationComponent& component) {
  // A locked slot is judged on its own product without a fit test, since the buyer's choice there
  // is fixed.
  if (slot.locked) return {component.product_id};
  std::vector<std::string> families;
  // When no family fits, the result is empty: diagnose then reads nothing from the store and
  // reports the part as never observed.
  for (const std::string& id : slot.product_ids) {
    if (product_fits_project(project, id)) families.push_back(id);
  }
  return families;
}

// Builds the diagnostics in a local value and moves them into the component at the end, so a
// failed store read leaves the component's earlier diagnostics in place.
Status diagnose(ConfigurationReads& reads, const Project& project, ConfigurationComponent& component) {
  PriceDiagnostics d;
  if (component.owned) {
    d.message = std::string(kOwnedMessage);
    component.price_diagnostics = std::move(d);
    return {};
  }
  const ProjectSlot* slot = first_slot_of_role(project, component.role);
  if (slot == nullptr) {
    // Every component comes from a slot of its project; one without is described as unseen.
    d.message = std::string(kNeverObservedMessage);
    component.price_diagnostics = std::move(d);
    return {};
  }
  const timeutil::Instant now = reads.now();
  std::optional<std::int64_t> last_checked;
  std::optional<timeutil::Instant> last_observed;
  for (const std::string& family : judged_families(project, *slot, component)) {
    BW_TRY(const std::optional<CollectionCheck> check, reads.collection_check(family));
    // Keeps the latest check among the families. A check dated after now, or outside the writable
    // dates, is ignored, which also guarantees that the formatting after the loop gets a valid
    // second.
    if (check && check->checked_at <= now.seconds && check->checked_at >= kFirstDateSecond &&
        check->checked_at <= kLastDateSecond && (!last_checked || check->checked_at > *last_checked)) {
      last_checked = check->checked_at;
    }
    // offers_of can grow the vectors behind facts and offer, so references into them must not be
    // kept past the current family.
    BW_TRY(const std::vector<std::uint32_t>* listings, reads.offers_of(family));
    for (const std::uint32_t index : *listings) {
      const ObservationFacts& facts = reads.facts(index);
      const Offer& offer = reads.offer(index);
      ++d.observations;
      // A stale observation still counts here; one dated ahead of now does not, because facts
      // leaves its observed_at empty.
      if (facts.observed_at && (!last_observed || *facts.observed_at > *last_observed)) {
        last_observed = facts.observed_at;
      }
      // Each listing adds to one counter, the first reason that applies. The class is cached and
      // shared by all components, so the tests that depend on the slot or the project are made
      // here: an offer with a refused condition and no shipping cost counts as wrong_condition
      // alone.
      switch (facts.klass) {
        case ObservationClass::Stale: ++d.stale; break;
        case ObservationClass::Unavailable: ++d.unavailable; break;
        case ObservationClass::Excluded: ++d.excluded; break;
        case ObservationClass::Open:
          if (!condition_policy_allows(slot->policy, offer.condition)) {
            ++d.wrong_condition;
          } else if (!offer.shipping_cents && project.require_known_shipping) {
            ++d.missing_shipping;
          } else {
            ++d.usable;
          }
          break;
      }
    }
  }
  if (last_observed) d.last_observed_at = timeutil::format_rfc3339_auto(*last_observed);
  if (last_checked) d.last_checked_at = timeutil::format_rfc3339_auto(timeutil::Instant{*last_checked, 0});

  // The order matters: an attached usable offer wins over the counts, then usable listings, then
  // the reasons for refusal. Without any observation, the presence of a check date separates
  // "searched and found nothing" from "not yet searched".
  if (component.offer && is_usable_offer(*component.offer, now)) {
    d.message = std::string(kRetainedMessage);
  } else if (d.usable > 0) {
    d.message = std::string(kNotRetainedMessage);
  } else if (d.observations > 0) {
    d.message = counts_message(d);
  } else if (!d.last_checked_at) {
    d.message = std::string(kNeverObservedMessage);
  } else {
    d.message = std::string(kCollectedEmptyMessage);
  }
  component.price_diagnostics = std::move(d);
  return {};
}

}  // namespace

// Takes the caller's list when there is one, else reads the store once, then rebuilds everything
// keyed by position. Facts computed for an earlier list are dropped because their positions no
// longer mean the same offers.
Status ConfigurationReads::load_all_offers(std::optional<std::vector<Offer>> held) {
  if (held) {
    offers_ = std::move(*held);
  } else {
    BW_TRY(offers_, store_.latest_offers(std::nullopt, false));
  }
  facts_.assign(offers_.size(), std::nullopt);
  by_product_.clear();
  for (std::uint32_t i = 0; i < offers_.size(); ++i) by_product_[offers_[i].product_id].push_back(i);
  // From here on offers_of neither reads the store nor appends, so the positions stay aligned with
  // search_facts_, which is built from this same list.
  all_loaded_ = true;
  search_facts_.emplace(offers_, now_);
  return {};
}

// Answers from the index when the product is known. Otherwise it reads that product's offers,
// unless the full list is loaded, in which case an unknown product simply has none.
Result<const std::vector<std::uint32_t>*> ConfigurationReads::offers_of(const std::string& product_id) {
  if (const auto found = by_product_.find(product_id); found != by_product_.end()) return &found->second;
  std::vector<std::uint32_t> positions;
  if (!all_loaded_) {
    BW_TRY(std::vector<Offer> read, store_.latest_offers(product_id, false));
    for (Offer& offer : read) {
      positions.push_back(static_cast<std::uint32_t>(offers_.size()));
      offers_.push_back(std::move(offer));
    }
    // Adds empty entries for the new offers and keeps the facts already computed for the earlier
    // ones.
    facts_.resize(offers_.size());
  }
  // An empty list is stored too, so asking again for a product without offers costs no second
  // read.
  return &by_product_.emplace(product_id, std::move(positions)).first->second;
}

Result<std::optional<CollectionCheck>> ConfigurationReads::collection_check(const std::string& product_id) {
  if (const auto found = checks_.find(product_id); found != checks_.end()) return found->second;
  BW_TRY(std::optional<CollectionCheck> check, store_.collection_check(product_id));
  // The absence of a check is remembered like a check. A store error returns before this point and
  // is not cached, so a later call tries again.
  checks_.emplace(product_id, check);
  return check;
}

// Classifies an offer on first request and keeps the answer. The tests run from staleness to
// availability to exclusion, and an offer that passes them all keeps the default class of
// ObservationFacts.
const ObservationFacts& ConfigurationReads::facts(std::uint32_t index) {
  std::optional<ObservationFacts>& slot = facts_[index];
  if (slot) return *slot;
  const Offer& offer = offers_[index];
  ObservationFacts f;
  const std::optional<timeutil::Instant> at = timeutil::parse_rfc3339(offer.observed_at);
  // An observation 60 s ahead of now is fresh under the 300 s tolerance, yet it gets no
  // observed_at, so it cannot appear as the last observation date. An unreadable date is classed
  // as stale below.
  if (at && *at <= now_) f.observed_at = at;
  if (!at || !fresh_age(*at, now_)) {
    f.klass = ObservationClass::Stale;
  } else if (offer.availability == OfferAvailability::Unavailable) {
    f.klass = ObservationClass::Unavailable;
  } else if (search_facts_ ? !search_facts_->admissible(index) : !is_usable_offer(offer, now_)) {
    // Fresh and available: what remains of admissibility is exactly the exclusion tests.
    f.klass = ObservationClass::Excluded;
  }
  slot = f;
  return *slot;
}

// All components share one set of reads, so a family used twice is read once. The first error
// stops the loop, with the components before it already updated.
Status attach_collection_status(ConfigurationReads& reads, PresetConfiguration& configuration) {
  for (ConfigurationComponent& component : configuration.components) {
    BW_CHECK(diagnose(reads, configuration.project, component));
  }
  return {};
}

Status recipe_status_text(Store& store, PresetConfiguration& configuration, const timeutil::Clock& clock) {
  // No full load here: offers_of reads the offers family by family, as the components ask for
  // them.
  ConfigurationReads reads(store, clock.now());
  return attach_collection_status(reads, configuration);
}

Status recipe_status_text(Store& store, PresetConfiguration& configuration) {
  return recipe_status_text(store, configuration, timeutil::system_clock());
}

}  // namespace bw
