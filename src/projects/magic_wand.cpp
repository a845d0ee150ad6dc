/*
 * Prepares a copy of the project, runs the lowest-cost basket search on it and describes the
 * outcome in French. magic_wand_proposal validates the project, narrows the free slots to new
 * parts when asked, then binds the start family, so the search sees every constraint at once. Kept
 * slots pass through this preparation untouched. A request that conflicts with a slot ends with a
 * message before the store is used.
 */
#include "projects/magic_wand.h"

#include "projects/fit.h"
#include "records/catalog.h"

namespace bw {

namespace {

// Binds the start family's slot: a free slot takes the family alone; a kept one must already
// hold a part of it.
Status pin_start_family(Project& working, const std::string& family) {
  const CatalogEntry* entry = find_catalog_product(family);
  if (entry == nullptr) return AppError::Message("Famille inconnue");
  const std::optional<SlotRole> role = role_of_category(entry->category);
  if (!role) return AppError::Message("Ce parcours complète une tour, pas une machine intégrée.");
  ProjectSlot* slot = first_slot_of_role(working, *role);
  if (slot == nullptr) return AppError::Message("Rôle absent");
  if (!slot_is_kept(*slot)) {
    // Replaces the allowed families instead of adding to them, so the search has no other choice
    // for this role.
    slot->product_ids = {family};
    return {};
  }
  // A slot can be kept without holding a product; held is then null and the start family is
  // refused like a mismatch.
  const std::string* held = choice_product_id(slot->choice);
  if (held != nullptr && *held == family) return {};
  return AppError::Message(std::string(role_label(slot->role)) +
                           " déjà conservé ou verrouillé : choisissez cette pièce comme départ ou modifiez-la dans "
                           "Ma tour.");
}

}  // namespace

Result<BasketSearchResult> magic_wand_proposal(Store& store, const Project& project, SlotPolicy mode,
                                               const std::optional<std::string>& start_family,
                                               const timeutil::Clock& clock) {
  BW_CHECK(validate_project(project));
  Project working = project.clone();
  // The other modes change no slot: they appear only in the explanation, and each slot keeps its
  // own policy.
  if (mode == SlotPolicy::NewOnly) {
    for (ProjectSlot& slot : working.slots) {
      // A kept used part therefore does not make the new-only mode fail.
      if (slot_is_kept(slot)) continue;
      // A free slot that demands used or refurbished parts is refused rather than overridden.
      // Leaving midway is harmless because only the copy has been changed.
      if (slot.policy == SlotPolicy::UsedOnly || slot.policy == SlotPolicy::UsedOrRefurbished ||
          slot.policy == SlotPolicy::RefurbishedOnly) {
        return AppError::Message("Occasion exigée sur une pièce : incompatible avec le filtre neuf uniquement.");
      }
      slot.policy = SlotPolicy::NewOnly;
    }
  }
  if (start_family) BW_CHECK(pin_start_family(working, *start_family));

  BW_TRY(BasketSearchResult result, basket_search(store, working, BasketObjective::LowestKnownCost, clock));
  // The counts cover all slots of the result, including offers kept from before. Owned and empty
  // slots count in neither.
  std::uint64_t new_parts = 0;
  std::uint64_t used_parts = 0;
  for (const ProjectSlot& slot : result.project.slots) {
    const Offer* offer = slot.choice.offer();
    if (offer == nullptr) continue;
    if (offer->condition == OfferCondition::New) ++new_parts;
    if (offer->condition == OfferCondition::Used || offer->condition == OfferCondition::Refurbished) ++used_parts;
  }
  const std::string name =
      start_family ? std::string(find_catalog_product(*start_family)->name) : std::string("projet actuel");
  result.explanation = "Proposition pour " + name + " (" + std::string(policy_label(mode)) +
                       ") : pièces conservées et verrouillées inchangées. " + std::to_string(used_parts) +
                       " occasion/recond., " + std::to_string(new_parts) + " neuf. " +
                       std::to_string(result.combinations_examined) +
                       " combinaison(s). Port chiffré prioritaire ; capacités mémoire, pas benchmark IA.";
  return result;
}

Result<BasketSearchResult> magic_wand_proposal(Store& store, const Project& project, SlotPolicy mode,
                                               const std::optional<std::string>& start_family) {
  return magic_wand_proposal(store, project, mode, start_family, timeutil::system_clock());
}

}  // namespace bw
