/*
 * Turns the records behind the "Ma tour" tab into French display strings and picks the catalog
 * entries offered as starting points. Amounts follow one path: delivered_cents adds price and
 * shipping, and amount_or_dash formats the result or prints the dash, so a total that cannot be
 * computed never shows as a figure. Nothing here keeps state between calls.
 */
#include "app/tower_tab.h"

#include "app/tower_dialogs.h"
#include "records/price.h"

namespace bw {

std::string amount_or_dash(std::optional<std::int64_t> cents) {
  return cents ? format_eur(*cents) : std::string(kUnknownAmount);
}

std::optional<std::int64_t> delivered_cents(const Offer& offer) {
  // One missing amount leaves the whole total unknown rather than partial: 19900 with 590 gives
  // 20490, 19900 without a shipping cost gives nullopt.
  if (!offer.price_cents || !offer.shipping_cents) return std::nullopt;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(*offer.price_cents, *offer.shipping_cents, &sum)) return std::nullopt;
  return sum;
}

std::string slot_price_text(const Offer& offer) {
  // Shipping alone picks the wording, so a known shipping cost with an unknown price reads "—
  // livré", not "— + port".
  if (offer.shipping_cents) return amount_or_dash(delivered_cents(offer)) + " livré";
  return amount_or_dash(offer.price_cents) + " + port";
}

std::string slot_product_text(const Offer& offer) {
  if (const CatalogEntry* entry = find_catalog_product(offer.product_id)) return std::string(entry->name);
  return offer.title;
}

std::string slot_choice_text(const Choice& choice) {
  if (const OwnedPart* owned = choice.owned()) return owned->label + " · conservé";
  return "À trouver";
}

std::vector<std::string> best_prices_counts(std::uint64_t tracked, std::uint64_t unknown, std::uint64_t locked) {
  std::vector<std::string> labels;
  labels.push_back(std::to_string(tracked) + " pièce(s) comparée(s)");
  if (unknown != 0) labels.push_back(std::to_string(unknown) + " prix livré(s) inconnu(s)");
  if (locked != 0) labels.push_back(std::to_string(locked) + " choix verrouillé(s)");
  return labels;
}

std::string alternative_delivered_text(const Offer& alternative) {
  return amount_or_dash(delivered_cents(alternative)) + " livré";
}

std::string saving_text(std::int64_t saving_cents) { return format_eur(saving_cents) + " de moins que le panier"; }

std::string_view reference_note(bool same_declared_reference) {
  return same_declared_reference ? "Même référence déclarée ; vendeur et disponibilité à vérifier."
                                 : "Même famille ; variante, montage, vendeur et disponibilité à vérifier.";
}

std::vector<const CatalogEntry*> starting_point_entries() {
  std::vector<const CatalogEntry*> entries;
  for (const CatalogEntry& entry : catalog_entries()) {
    if (entry.category == ProductCategory::Apple || entry.category == ProductCategory::UnifiedMemoryStation) continue;
    // Stores the address of the catalog's entry, not a copy, so the list is valid only as long as
    // the catalog's storage.
    entries.push_back(&entry);
  }
  return entries;
}

std::string starting_point_text(std::string_view start_family) {
  if (!start_family.empty()) {
    // An id the catalog does not know falls through to the same text as an empty one.
    if (const CatalogEntry* entry = find_catalog_product(start_family)) return std::string(entry->name);
  }
  return std::string(kNoStartingPoint);
}

bool has_dual_gpu(const Project& project) { return first_slot_of_role(project, SlotRole::Gpu2) != nullptr; }

}  // namespace bw
