// Project validation: the rules every tower project passes before it is evaluated, searched,
// completed or saved. Pure: reads neither the store nor the clock, never changes the project.
#include <algorithm>
#include <set>

#include "records/catalog.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "records/project.h"

namespace bw {

namespace {

// These limits are inclusive: validate_project refuses 257 GB of VRAM but accepts 256. The three
// byte limits count UTF-8 bytes where the text is UTF-8, so an accented letter uses up two.
constexpr std::uint32_t kMaxVramGb = 256;
constexpr std::uint32_t kMaxRamGb = 4096;
constexpr std::size_t kMaxIdBytes = 96;
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxOwnedLabelBytes = 300;

AppError message(std::string_view text) { return AppError::Message(std::string(text)); }

}  // namespace

// Each condition is tested by name, so even Any refuses a value that is none of the three. A
// policy outside the listed cases matches nothing and falls to the final false.
bool condition_policy_allows(SlotPolicy policy, OfferCondition condition) {
  const bool is_new = condition == OfferCondition::New;
  const bool used = condition == OfferCondition::Used;
  const bool refurbished = condition == OfferCondition::Refurbished;
  switch (policy) {
    case SlotPolicy::Any: return is_new || used || refurbished;
    case SlotPolicy::NewOnly: return is_new;
    case SlotPolicy::UsedOnly: return used;
    case SlotPolicy::NewOrRefurbished: return is_new || refurbished;
    case SlotPolicy::UsedOrRefurbished: return used || refurbished;
    case SlotPolicy::RefurbishedOnly: return refurbished;
  }
  return false;
}

bool category_fills_role(ProductCategory category, SlotRole role) {
  switch (category) {
    case ProductCategory::Gpu: return role == SlotRole::Gpu || role == SlotRole::Gpu2;
    case ProductCategory::Apple:
    // These two categories fill no slot of a tower, so family_fits_role refuses such a product in
    // whatever role it is put.
    case ProductCategory::UnifiedMemoryStation: return false;
    case ProductCategory::Ram: return role == SlotRole::Ram;
    case ProductCategory::Psu: return role == SlotRole::Psu;
    case ProductCategory::Motherboard: return role == SlotRole::Motherboard;
    case ProductCategory::Case: return role == SlotRole::Case;
    case ProductCategory::Cpu: return role == SlotRole::Cpu;
    case ProductCategory::Storage: return role == SlotRole::Storage;
    case ProductCategory::Cooling: return role == SlotRole::Cooling;
  }
  return false;
}

// An id missing from the catalog and a known product in the wrong role end in the same error. A
// Ram product passes for SlotRole::Ram, but for SlotRole::Gpu2 it falls through to the message.
Status family_fits_role(std::string_view product_id, SlotRole role) {
  if (const CatalogEntry* entry = find_catalog_product(product_id)) {
    if (category_fills_role(entry->category, role)) return {};
  }
  return AppError::Message("La référence " + std::string(product_id) + " ne correspond pas au rôle " +
                           std::string(role_label(role)));
}

bool list_contains_text(std::span<const std::string> list, std::string_view text) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s == text; });
}

bool valid_project_id(std::string_view id) {
  // The empty test is needed because all_of is true on an empty range.
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    // Explicit ASCII ranges keep the result independent of the locale and refuse the bytes of
    // accented letters, as well as spaces, slashes and underscores.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The first rule broken decides the message, so moving a check changes what the user reads for a
// project with several faults. Project-wide fields come first, then the set of roles, then each
// slot in list order.
Status validate_project(const Project& p) {
  if (p.needs.min_vram_gb > kMaxVramGb || p.needs.min_ram_gb > kMaxRamGb) {
    return message("Besoin mémoire hors limites du configurateur");
  }
  if (p.schema_version != 1 || p.revision < 0 || !valid_project_id(p.id)) {
    return message("Identifiant, version ou révision de projet invalide");
  }
  if (!required_text(p.name, kMaxNameBytes)) return message("Nom de projet requis (200 caractères maximum)");
  // A project without a budget passes, while a budget of 0 is refused: no limit is expressed by
  // absence, not by zero.
  if (p.budget_cents && (*p.budget_cents < 1 || *p.budget_cents > kMaxAmountCents)) {
    return message("Budget invalide");
  }

  const auto has_role = [&](SlotRole role) {
    return std::any_of(p.slots.begin(), p.slots.end(), [&](const ProjectSlot& s) { return s.role == role; });
  };
  // Size and presence alone would let a ninth slot repeat a role. The seen_roles test in the loop
  // closes that gap, so an extra slot must bring a role of its own.
  if ((p.slots.size() != 8 && p.slots.size() != 9) || !std::all_of(std::begin(REQUIRED_SLOT_ROLES),
                                                                   std::end(REQUIRED_SLOT_ROLES), has_role)) {
    return message("Une tour doit décrire ses huit rôles matériels, même manquants");
  }

  std::set<SlotRole> seen_roles;
  std::set<std::string> seen_listings;  // canonical URLs of the offers of earlier slots
  for (const ProjectSlot& slot : p.slots) {
    if (!seen_roles.insert(slot.role).second) return message("Rôle présent deux fois");
    for (const std::string& id : slot.product_ids) BW_CHECK(family_fits_role(id, slot.role));

    // A slot holding neither an owned part nor an offer passes with its role and families checked,
    // which is how a missing part is described. An owned part is not held to the slot's condition
    // policy or its product_ids.
    if (const OwnedPart* owned = slot.choice.owned()) {
      if (!required_text(owned->label, kMaxOwnedLabelBytes)) return message("Décrivez la pièce conservée");
      if (owned->product_id) BW_CHECK(family_fits_role(*owned->product_id, slot.role));
    } else if (const Offer* offer = slot.choice.offer()) {
      BW_CHECK(validate_offer(*offer));
      // Needed even though product_ids were checked above: with an empty list, this is the only
      // test tying the offer's product to the role.
      BW_CHECK(family_fits_role(offer->product_id, slot.role));
      if (!condition_policy_allows(slot.policy, offer->condition)) {
        return AppError::Message(std::string(role_label(slot.role)) +
                                 " : état de l'offre incompatible avec la préférence");
      }
      // An empty list locks nothing, so whatever product fits the role is accepted.
      if (!slot.product_ids.empty() && !list_contains_text(slot.product_ids, offer->product_id)) {
        return message("Offre incompatible avec la famille verrouillée");
      }
      // Comparing canonical URLs catches one listing written in two ways. If the Gpu and Gpu2
      // slots hold the same listing, the second insert returns false and the project is refused.
      if (!seen_listings.insert(canonical_offer_url(offer->url)).second) {
        return message(
            "Une même annonce ne peut pas fournir deux pièces distinctes. Les lots ne sont pas encore gérés.");
      }
    }
  }
  return {};
}

}  // namespace bw
