/*
 * Turns catalog, project and offer data into the texts, flags and ordered lists of the owned-part,
 * replacement and wand dialogs, and opens the first two. The free functions hand back new values,
 * except the sort, which reorders the caller's list and reads admissibility through the shared
 * listing memo. For a replacement, open_replace_window settles the family, replacement_offers
 * copies that family's offers, the sort orders the copies and the price and detail functions word
 * each row. The windows remember a slot by its index, so code here checks an index against the
 * project's slots before using it.
 */
#include "app/tower_dialogs.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "projects/evaluation.h"
#include "records/listing_memo.h"
#include "records/offer_checks.h"
#include "records/price.h"

namespace bw {

namespace {

// The separator goes in only once the line has text, so absent facts leave no stray dot: "AM5"
// then "16 Go VRAM" gives "AM5 · 16 Go VRAM".
void append_fact(std::string& line, std::string_view fact) {
  if (!line.empty()) line += " · ";
  line += fact;
}

}  // namespace

std::vector<HardwareFacts> owned_part_matches(std::string_view search, std::optional<SlotRole> role) {
  std::vector<HardwareFacts> found = search_catalog(search, role);
  // Only a longer list is resized: resizing a shorter one would pad it with empty sheets.
  if (found.size() > kOwnedPartMatchLimit) found.resize(kOwnedPartMatchLimit);
  return found;
}

std::string product_title(std::string_view product_id) {
  if (const CatalogEntry* entry = find_catalog_product(product_id)) return std::string(entry->name);
  return std::string(product_id);
}

std::string short_product_name(std::string_view name) {
  constexpr std::string_view kBrand = "GeForce ";
  std::string out;
  out.reserve(name.size());
  // `at` marks the start of the text not yet copied. Each match copies what precedes it and skips
  // the brand with its trailing space, so "GeForce RTX 4070" gives "RTX 4070", while a name ending
  // in "GeForce" keeps that word.
  std::size_t at = 0;
  while (true) {
    const std::size_t found = name.find(kBrand, at);
    if (found == std::string_view::npos) break;
    out.append(name.substr(at, found - at));
    at = found + kBrand.size();
  }
  out.append(name.substr(at));
  return out;
}

std::optional<std::string> facts_line(const HardwareFacts& facts) {
  std::string line;
  if (facts.socket) append_fact(line, *facts.socket);
  if (facts.vram_gb) append_fact(line, std::to_string(*facts.vram_gb) + " Go VRAM");
  if (facts.ram_gb) append_fact(line, std::to_string(*facts.ram_gb) + " Go RAM");
  if (facts.unified_memory_gb) append_fact(line, std::to_string(*facts.unified_memory_gb) + " Go unifiés");
  if (facts.max_unified_memory_gb) {
    append_fact(line, "Jusqu'à " + std::to_string(*facts.max_unified_memory_gb) + " Go unifiés, selon machine");
  }
  if (facts.architecture) append_fact(line, *facts.architecture);
  if (line.empty()) return std::nullopt;
  return line;
}

std::string composition_button_text(const GuiApp& app) {
  if (app.composition_awaiting_job || app.queued_composition) return "Recherche en cours";
  // The Marché tab follows the family being browsed, every other tab the family chosen to start
  // from. An id the catalog does not know falls through to the general text, as an empty one does.
  const std::string& family = app.tab == AppTab::Market ? app.selected_family : app.start_family;
  if (!family.empty()) {
    if (const CatalogEntry* entry = find_catalog_product(family)) {
      return "Composer autour de " + short_product_name(entry->name);
    }
  }
  return "Chercher et compléter ma tour";
}

ProductCategory category_for_role(SlotRole role) {
  switch (role) {
    case SlotRole::Gpu:
    case SlotRole::Gpu2: return ProductCategory::Gpu;
    case SlotRole::Cpu: return ProductCategory::Cpu;
    case SlotRole::Motherboard: return ProductCategory::Motherboard;
    case SlotRole::Ram: return ProductCategory::Ram;
    case SlotRole::Storage: return ProductCategory::Storage;
    case SlotRole::Psu: return ProductCategory::Psu;
    case SlotRole::Case: return ProductCategory::Case;
    case SlotRole::Cooling: return ProductCategory::Cooling;
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler can
  // warn when a new role is left out.
  return ProductCategory::Gpu;
}

std::vector<const CatalogEntry*> replacement_families(const Project& project, std::size_t slot_index) {
  const SlotRole role = slot_index < project.slots.size() ? project.slots[slot_index].role : SlotRole::Gpu;
  return catalog_entries_of_category(category_for_role(role));
}

std::vector<Offer> replacement_offers(const std::vector<Offer>& latest_offers, std::string_view family) {
  std::vector<Offer> listed;
  for (const Offer& offer : latest_offers) {
    // Copied, so the sort can later move the offers about without touching the latest list.
    if (offer.product_id == family) listed.push_back(offer);
  }
  return listed;
}

std::int64_t delivered_cost_for_order(const Offer& offer) {
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  if (!offer.price_cents) return kLast;
  // An offer at 10000 cents with unknown shipping therefore comes before one at 9900 plus 500,
  // which counts as 10400.
  if (!offer.shipping_cents) return *offer.price_cents;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(*offer.price_cents, *offer.shipping_cents, &sum)) return kLast;
  return sum;
}

std::vector<bool> sort_offers_admissible_then_cost(std::vector<Offer>& offers, timeutil::Instant now) {
  // The keys are taken once, at one instant: admissibility reads the clock's value and a
  // comparator must answer the same way every time it is asked.
  struct Key {
    bool not_admissible;
    std::int64_t cost;
  };
  std::vector<Key> keys;
  keys.reserve(offers.size());
  ListingMemo& memo = listing_memo();
  for (const Offer& offer : offers) keys.push_back({!memo.usable(offer, now), delivered_cost_for_order(offer)});
  // Positions are sorted instead of offers, so keys[i] still describes offers[i] while comparing.
  // With costs 300 (not admissible), 500 and 200 (both admissible), the order becomes 2, 1, 0 and
  // the flags returned are true, true, false.
  std::vector<std::size_t> order(offers.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) {
    if (keys[a].not_admissible != keys[b].not_admissible) return !keys[a].not_admissible;
    return keys[a].cost < keys[b].cost;
  });
  std::vector<Offer> sorted;
  sorted.reserve(offers.size());
  std::vector<bool> admissible;
  admissible.reserve(offers.size());
  for (std::size_t i : order) {
    // Each position occurs once in `order`, so no offer is moved from twice; the emptied list is
    // replaced just below.
    sorted.push_back(std::move(offers[i]));
    admissible.push_back(!keys[i].not_admissible);
  }
  offers = std::move(sorted);
  return admissible;
}

std::string offer_price_text(const Offer& offer) {
  // The test is for presence, so a price of 0 cents is still formatted as an amount.
  return offer.price_cents ? format_eur(*offer.price_cents) : std::string(kUnknownAmount);
}

ReplacementDetails replacement_offer_detail_parts(const Offer& offer, timeutil::Instant now) {
  ReplacementDetails parts{std::string(condition_label(offer.condition)), offer_status_label(offer, now)};
  parts.lead += " · ";
  parts.lead += offer.shop;
  return parts;
}

std::string replacement_offer_details(const Offer& offer, timeutil::Instant now) {
  const ReplacementDetails parts = replacement_offer_detail_parts(offer, now);
  return parts.lead + " · " + parts.status;
}

std::string wand_search_line(std::uint64_t combinations_examined, bool limited_search) {
  return std::to_string(combinations_examined) + " combinaison(s) · bornage : " + (limited_search ? "oui" : "non");
}

WandSlotLine wand_slot_line(const ProjectSlot& slot) {
  const std::string role(role_label(slot.role));
  // A kept part is tested first, then an offer; only a slot with neither reaches the last line and
  // its warning flag.
  if (const OwnedPart* owned = slot.choice.owned()) return {role + " · " + owned->label + " (conservé)", false};
  if (const Offer* offer = slot.choice.offer()) {
    return {role + " · " + std::string(condition_label(offer->condition)) + " · " + offer->title + " · " +
                offer_price_text(*offer),
            false};
  }
  return {role + " · manquant", true};
}

std::optional<BudgetBadge> budget_badge_of(std::string_view budget_status) {
  // The badge's text is a view of a literal, so it stays valid however long the badge is kept.
  if (budget_status == kBudgetWithinPriced) return BudgetBadge{"Dans le budget chiffré", true};
  if (budget_status == kBudgetExceeded) return BudgetBadge{"Budget dépassé", false};
  return std::nullopt;
}

// --- Opening the dialogs ----------------------------------------------------------------------

void GuiApp::open_owned_part_editor(std::string_view product_id) {
  const CatalogEntry* entry = find_catalog_product(product_id);
  // An unknown product, a category without a role or a project without a slot of that role returns
  // with owned_part_window unchanged.
  if (!entry) return;
  const std::optional<SlotRole> role = role_for_category(entry->category);
  if (!role) return;
  for (std::size_t i = 0; i < project.slots.size(); ++i) {
    if (project.slots[i].role != *role) continue;
    OwnedPartWindow window;
    window.reference = std::string(entry->name);
    window.product_id = std::string(entry->id);
    window.search = std::string(entry->name);
    // The first slot of the role wins, even if it is already filled. Index and role are stored
    // together so that a later move of the slots can be noticed.
    window.slot_index = i;
    window.role = *role;
    owned_part_window = std::move(window);
    return;
  }
}

void GuiApp::open_owned_part_editor(std::size_t slot_index) {
  // Unlike the overload by product, this one opens a window even for an index past the last slot,
  // with the other fields left at their defaults.
  OwnedPartWindow window;
  window.slot_index = slot_index;
  if (slot_index < project.slots.size()) {
    const ProjectSlot& slot = project.slots[slot_index];
    window.role = slot.role;
    if (const OwnedPart* owned = slot.choice.owned()) {
      window.reference = owned->label;
      // A kept part without a catalog product leaves the id empty and shows its label alone.
      window.product_id = owned->product_id.value_or(std::string());
    }
  }
  owned_part_window = std::move(window);
}

void GuiApp::open_replace_window(std::size_t slot_index) {
  std::string family(kDefaultFamily);
  if (slot_index < project.slots.size()) {
    const ProjectSlot& slot = project.slots[slot_index];
    if (const Offer* offer = slot.choice.offer()) {
      family = offer->product_id;
    } else {
      // A kept or missing part names no offer family, so the first catalog entry of the role's
      // category is taken. The default family remains when the slot does not exist or the category
      // is empty.
      const auto entries = catalog_entries_of_category(category_for_role(slot.role));
      if (!entries.empty()) family = std::string(entries.front()->id);
    }
  }
  // composition_button_text reads this same field on the Marché tab, so opening the window also
  // changes the family named there.
  selected_family = family;
  replace_window = ReplaceWindow{family, slot_index};
  // The window lists what the store holds; a failed reload is tried again by the poll.
  (void)reload_local_data();
}

}  // namespace bw
