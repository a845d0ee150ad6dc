// The basket search: fills the free slots of a tower project (neither locked nor owned) with
// admissible local offers, within its budget and compatibility rules, by a bounded beam
// search over the latest observation of every listing. At most 24 offers are tried per slot
// and 128 partial baskets carried from one slot to the next, so the answer is a good basket
// among those explored, not a proven optimum. It reads the store and never writes it.
//
// Also here: the admission test of one offer into one slot, the pinning of an agent's offer
// into a project, and the JSON form of a search result.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/time.h"
#include "projects/basket.h"
#include "projects/evaluation.h"
#include "records/project.h"
#include "store/store.h"

namespace bw {

// The most offers tried for one slot.
inline constexpr std::size_t kCandidatesPerSlot = 24;

inline constexpr std::string_view kSearchExplanation =
    "Prévisualisation sur les seules annonces locales admissibles. Pièces conservées et verrous respectés. "
    "Recherche bornée ; optimum global non garanti. Livraison inconnue : borne inférieure, jamais un total "
    "complet.";

struct BasketSearchResult {
  Project project;                          // the chosen basket
  ProjectEvaluation report;                 // its evaluation
  std::uint64_t combinations_examined = 0;  // every (basket, offer) pair tried
  bool limited_search = false;              // a slot's offers or the beam were cut
  std::string explanation;
};

// Fills the free slots of a valid project: the latest non-archived observation of every
// listing is read once, every admission is judged at one reading of the clock, and the chosen
// basket is evaluated. An invalid project fails with its validation message.
Result<BasketSearchResult> basket_search(Store& store, const Project& project, BasketObjective objective,
                                         const timeutil::Clock& clock);
Result<BasketSearchResult> basket_search(Store& store, const Project& project, BasketObjective objective);

// Offers already read for several searches (the latest non-archived observation of every
// listing, in the store's order), judged at one instant, with what the searches work out
// about each offer (admissibility, listing, seller), worked out once for all of them. The
// offers must outlive it; one thread at a time.
class SearchOfferFacts {
 public:
  SearchOfferFacts(std::span<const Offer> offers, timeutil::Instant now);
  ~SearchOfferFacts();
  SearchOfferFacts(const SearchOfferFacts&) = delete;
  SearchOfferFacts& operator=(const SearchOfferFacts&) = delete;

  std::span<const Offer> offers() const;
  timeutil::Instant now() const;
  // is_usable_offer of the offer at that position, at now(), judged once.
  bool admissible(std::uint32_t index);

  struct Table;  // defined with the search
  Table& table() { return *table_; }

 private:
  std::unique_ptr<Table> table_;
};

// The same on offers already read: callers that search several projects read them once.
Result<BasketSearchResult> basket_search(Store& store, const Project& project, BasketObjective objective,
                                         SearchOfferFacts& facts, const timeutil::Clock& clock);

// The beam search itself, on the given offers (one per listing, in the store's order), judged
// at `now`: the chosen basket's project and the search's counts. The project must be valid.
struct BeamOutcome {
  Project project;
  std::uint64_t combinations_examined = 0;
  bool limited_search = false;
};
BeamOutcome search_baskets(const Project& project, std::span<const Offer> offers, BasketObjective objective,
                           timeutil::Instant now);
// The same on offers whose facts are shared with other searches.
BeamOutcome search_baskets(const Project& project, SearchOfferFacts& facts, BasketObjective objective);

// A slot is kept (never changed by the search) when it is locked or holds an owned part.
bool slot_is_kept(const ProjectSlot& slot);
// The project with every free slot emptied: what the search starts from.
Project search_working_copy(const Project& project);

// Whether the search may put the offer into the slot of the project (the working copy decides
// the product fit): admissible at `now`, of a condition the policy allows, shipping known
// when the project asks for it, of a family of the role (and of the slot's families when it
// names some), fitting the parts, and within the budget.
bool offer_fits_slot(const Project& project, const Project& working, const ProjectSlot& slot, const Offer& offer,
                     timeutil::Instant now);
bool offer_fits_slot(const Project& project, const Project& working, const ProjectSlot& slot, const Offer& offer);

// Pins an agent's offer into the first slot of its role, whatever it held, and locks the slot.
// Every test runs before anything changes: on a refusal the slots are as they were.
Status place_offer_in_project(std::vector<ProjectSlot>& slots, Offer offer, timeutil::Instant now);
Status place_offer_in_project(std::vector<ProjectSlot>& slots, Offer offer);

// {"combinations_examined","explanation","limited_search","project","report"}.
nlohmann::json search_result_to_value(const BasketSearchResult& result);
// Sets "project" to the project's value form, or "report" to the evaluation's JSON object.
void map_put_project(nlohmann::json& object, const Project& project);
void map_put_evaluation(nlohmann::json& object, const ProjectEvaluation& evaluation);

// A variant name ("LowestKnownCost", "FewerSellers", or a one-key object of it with null),
// or the reader's unknown-variant or invalid-type error.
Result<BasketObjective, json::Error> objective_deserialize(json::Reader& reader);
Result<BasketObjective> objective_from_value(const nlohmann::json& value);

}  // namespace bw
