// The recipes adapted to the buyer's project, and the catalog products the configurations
// need collected.
#include <algorithm>

#include "projects/fit.h"
#include "projects/presets.h"

namespace bw {

namespace {

// Returned as an error for the whole request, unlike the four reasons below, which are attached to
// a single recipe.
constexpr std::string_view kSingleGpuOnly =
    "Les six propositions couvrent une tour mono-GPU. Conservez le parcours Ma tour pour deux GPU.";
// These four reasons are rows of kAccented in reader_texts.cpp, matched byte for byte. A change of
// wording here needs the same change there, or the reader sees the text without accents.
constexpr std::string_view kLockedOfferCondition = " : l'offre verrouillee ne respecte pas l'etat de ce palier.";
constexpr std::string_view kLockedOfferShipping = " : frais exiges mais inconnus sur l'offre verrouillee.";
constexpr std::string_view kConditionPreference = " : votre preference d'etat est incompatible avec ce palier.";
constexpr std::string_view kNoFittingFamily =
    " : les familles imposees ne satisfont pas les capacites ou la plateforme demandees.";

// The conditions a policy accepts, one bit each: New 1, Used 2, Refurbished 4.
unsigned accepted_conditions(SlotPolicy policy) {
  switch (policy) {
    case SlotPolicy::Any: return 7;
    case SlotPolicy::NewOnly: return 1;
    case SlotPolicy::UsedOnly: return 2;
    case SlotPolicy::NewOrRefurbished: return 5;
    case SlotPolicy::UsedOrRefurbished: return 6;
    case SlotPolicy::RefurbishedOnly: return 4;
  }
  // A value outside the enum accepts nothing, so it meets no other policy.
  return 0;
}

// Label and reason are joined with nothing between them, which is why each reason begins with " :
// ".
std::string blocker(SlotRole role, std::string_view reason) {
  return std::string(role_label(role)) + std::string(reason);
}

// The families of the list that fit the project, in order.
std::vector<std::string> fitting(const Project& project, const std::vector<std::string>& families) {
  std::vector<std::string> out;
  for (const std::string& id : families) {
    if (product_fits_project(project, id)) out.push_back(id);
  }
  return out;
}

void add_unique(std::vector<std::string>& list, const std::string& id) {
  if (!list_contains_text(list, id)) list.push_back(id);
}

// The lists merged by rank: every list's first entry in list order, then every second one,
// and so on, each id once.
std::vector<std::string> merge_by_rank(const std::vector<std::vector<std::string>>& lists) {
  // With the lists {a, b, c}, {d} and {a, e}, rank 0 gives a and d, rank 1 gives b and e, rank 2
  // gives c: the result is a, d, b, e, c. A long list cannot push the first choice of another list
  // back, and empty lists add nothing.
  std::vector<std::string> merged;
  std::size_t longest = 0;
  for (const auto& list : lists) longest = std::max(longest, list.size());
  for (std::size_t rank = 0; rank < longest; ++rank) {
    for (const auto& list : lists) {
      if (rank < list.size()) add_unique(merged, list[rank]);
    }
  }
  return merged;
}

// Starts from the recipe's own project and lays the buyer's wishes over it slot by slot. A
// conflict does not stop the work: it adds a blocker and the adaptation is still completed, so one
// result can carry several blockers.
RecipeAdaptation adapt(const PresetRecipe& recipe, SourcingMode mode, const Project& buyer) {
  RecipeAdaptation a{project_for_recipe(recipe, mode), {}};
  Project& p = a.project;
  p.budget_cents = buyer.budget_cents;
  p.require_known_shipping = buyer.require_known_shipping;
  // The stricter need wins: a recipe asking for 16 GB and a buyer asking for 24 give 24, and a
  // buyer asking for less does not lower the recipe.
  p.needs.min_vram_gb = std::max(p.needs.min_vram_gb, buyer.needs.min_vram_gb);
  p.needs.min_ram_gb = std::max(p.needs.min_ram_gb, buyer.needs.min_ram_gb);

  // The index also selects recipe.families[i] below, so the slots made by project_for_recipe must
  // stay in the order of the recipe's family columns.
  for (std::size_t i = 0; i < p.slots.size(); ++i) {
    ProjectSlot& slot = p.slots[i];
    const ProjectSlot* theirs = first_slot_of_role(buyer, slot.role);
    if (theirs == nullptr) continue;  // a validated single-GPU project has every role
    if (theirs->locked && theirs->choice.offer() != nullptr) {
      const Offer& offer = *theirs->choice.offer();
      // Both checks come before the slot is overwritten, because slot.policy is still the recipe's
      // here. After the copy the offer would be compared with the buyer's own policy.
      if (!condition_policy_allows(slot.policy, offer.condition)) {
        a.blockers.push_back(blocker(slot.role, kLockedOfferCondition));
      }
      if (buyer.require_known_shipping && !offer.shipping_cents) {
        a.blockers.push_back(blocker(slot.role, kLockedOfferShipping));
      }
      slot = *theirs;
    } else if (theirs->locked || theirs->choice.owned() != nullptr) {
      // An owned part, or a lock without an offer, is taken over whole; neither is compared with
      // the recipe's condition policy.
      slot = *theirs;
    } else {
      if (const std::optional<SlotPolicy> met = policy_meeting(theirs->policy, slot.policy)) {
        slot.policy = *met;
      } else {
        a.blockers.push_back(blocker(slot.role, kConditionPreference));
        // With no condition in common the buyer's policy is kept, and the blocker records the
        // conflict.
        slot.policy = theirs->policy;
      }
      // The buyer's own families replace the recipe's; an empty list means no preference and opens
      // the ladder for the role.
      slot.product_ids = theirs->product_ids.empty() ? family_ladder(slot.role, recipe.families[i])
                                                      : theirs->product_ids;
      // An unlocked offer from the buyer's basket is dropped, so the slot is open to a new choice.
      slot.choice = Choice::missing();
    }
  }
  // A second pass, because the fit test takes the whole project and must see every slot and need
  // in its final state.
  for (const ProjectSlot& slot : p.slots) {
    if (slot.locked || slot.choice.owned() != nullptr || slot.product_ids.empty()) continue;
    if (fitting(p, slot.product_ids).empty()) a.blockers.push_back(blocker(slot.role, kNoFittingFamily));
  }
  return a;
}

}  // namespace

// Intersects the two bit sets and looks for the policy that accepts exactly the result.
// NewOrRefurbished (5) and UsedOrRefurbished (6) share 4, which is RefurbishedOnly; NewOnly (1)
// and UsedOnly (2) share 0, which gives nullopt.
std::optional<SlotPolicy> policy_meeting(SlotPolicy a, SlotPolicy b) {
  const unsigned both = accepted_conditions(a) & accepted_conditions(b);
  for (SlotPolicy policy : ALL_SLOT_POLICIES) {
    if (both != 0 && accepted_conditions(policy) == both) return policy;
  }
  return std::nullopt;
}

// For the graphics card, processor, motherboard, memory and power supply the ladder is the same
// whatever the recipe names. Storage starts at the recipe's size and only goes up, and the
// remaining roles keep the recipe's single family.
std::vector<std::string> family_ladder(SlotRole role, std::string_view recipe_family) {
  switch (role) {
    case SlotRole::Gpu:
      return {"rtx-3060-12", "rtx-5060ti-16", "rtx-3090", "rtx-4090", "rtx-5080", "rtx-5090"};
    case SlotRole::Cpu: return {"ryzen-7600", "ryzen-9900x", "ryzen-9950x"};
    case SlotRole::Motherboard: return {"msi-b850-gaming", "msi-x870e-carbon", "msi-x870e-tomahawk"};
    case SlotRole::Ram: return {"ram-32-ddr5", "ram-64-ddr5", "ram-128-ddr5"};
    case SlotRole::Psu: return {"psu-850", "psu-1000", "psu-1600"};
    case SlotRole::Storage:
      if (recipe_family == "ssd-nvme-1tb") return {"ssd-nvme-1tb", "ssd-nvme-2tb", "ssd-nvme-4tb"};
      if (recipe_family == "ssd-nvme-2tb") return {"ssd-nvme-2tb", "ssd-nvme-4tb"};
      return {std::string(recipe_family)};
    case SlotRole::Gpu2:
    case SlotRole::Case:
    case SlotRole::Cooling: return {std::string(recipe_family)};
  }
  return {std::string(recipe_family)};
}

Result<std::vector<RecipeAdaptation>> recipe_roles_for_project(SourcingMode mode, const Project& project) {
  BW_CHECK(validate_project(project));
  // The recipes have eight family columns, one per slot, so a project with another number of slots
  // cannot be paired with them.
  if (project.slots.size() != 8) return AppError::Message(std::string(kSingleGpuOnly));
  std::vector<RecipeAdaptation> adaptations;
  adaptations.reserve(preset_recipes().size());
  for (const PresetRecipe& recipe : preset_recipes()) adaptations.push_back(adapt(recipe, mode, project));
  return adaptations;
}

// Builds one list per required role, then merges them by rank so that the first candidate of each
// role comes before the second of another.
Result<std::vector<std::string>> recipe_families_for_project(SourcingMode mode, const Project& project) {
  BW_TRY(const std::vector<RecipeAdaptation> adaptations, recipe_roles_for_project(mode, project));
  std::vector<std::vector<std::string>> lists;
  for (SlotRole role : REQUIRED_SLOT_ROLES) {
    std::vector<std::string>& list = lists.emplace_back();
    const auto locked = std::find_if(project.slots.begin(), project.slots.end(),
                                     [&](const ProjectSlot& s) { return s.role == role && s.locked; });
    // The product of a locked offer is listed even when every recipe is blocked. The adapted slots
    // of that role are locked too, so the loop below adds no alternative to it.
    if (locked != project.slots.end()) {
      if (const Offer* offer = locked->choice.offer()) list.push_back(offer->product_id);
    }
    for (const RecipeAdaptation& a : adaptations) {
      // A recipe with any blocker contributes no family at all, not even for its slots without
      // conflict.
      if (!a.blockers.empty()) continue;
      const ProjectSlot* slot = first_slot_of_role(a.project, role);
      if (slot == nullptr || slot->locked || slot->choice.owned() != nullptr) continue;
      for (const std::string& id : fitting(a.project, slot->product_ids)) add_unique(list, id);
    }
  }
  return merge_by_rank(lists);
}

std::vector<std::string> recipe_product_ids() {
  std::vector<std::string> ids;
  // Going column by column groups the ids by role, and within a role they follow the recipe order.
  // Each recipe must have all eight columns.
  for (std::size_t column = 0; column < 8; ++column) {
    for (const PresetRecipe& recipe : preset_recipes()) add_unique(ids, std::string(recipe.families[column]));
  }
  return ids;
}

// Works on the project as it stands, without recipes or validation. Owned parts need nothing, a
// locked offer gives its own product, and a lock without an offer gives no list.
std::vector<std::string> families_for_open_slots(const Project& project) {
  std::vector<std::vector<std::string>> lists;
  for (const ProjectSlot& slot : project.slots) {
    if (slot.choice.owned() != nullptr) continue;
    if (!slot.locked) {
      lists.push_back(fitting(project, slot.product_ids));
    } else if (const Offer* offer = slot.choice.offer()) {
      lists.push_back({offer->product_id});
    }
  }
  return merge_by_rank(lists);
}

}  // namespace bw
