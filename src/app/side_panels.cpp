/*
 * Turns judged offers, the catalog and a project's slots into ready-to-draw text and numbers. The
 * lowest delivered cost per product id is gathered first, and the family rows then look their
 * price up in that map. Both family rows and slot lines ask distinguishing_start for the byte
 * offset of the words to keep when a name is cut. The one state kept between calls is its list of
 * catalog names, built on first use.
 */
#include "app/side_panels.h"

#include <limits>

#include "app/tower_dialogs.h"
#include "platform/text.h"
#include "records/price.h"

namespace bw {

// The judged list is a temporary that lives until the call returns, long enough for the span over
// it; the map returned holds its own ids and costs.
FamilyPrices family_lowest_prices(const std::vector<Offer>& offers, timeutil::Instant now) {
  return family_lowest_prices(judge_offers(offers, now).offers);
}

FamilyPrices family_lowest_prices(std::span<const JudgedOffer> judged) {
  FamilyPrices lowest;
  for (const JudgedOffer& listing : judged) {
    const Offer& offer = *listing.offer;
    if (!offer.price_cents || !listing.usable) continue;
    // Saturating: a corrupt stored amount must not wrap into a bargain.
    std::int64_t cost = *offer.price_cents;
    if (offer.shipping_cents && __builtin_add_overflow(cost, *offer.shipping_cents, &cost)) {
      cost = std::numeric_limits<std::int64_t>::max();
    }
    auto [at, inserted] = lowest.try_emplace(offer.product_id, cost);
    // try_emplace leaves an existing entry untouched, so a later offer must lower it here: 52000
    // then 49900 cents ends at 49900.
    if (!inserted && cost < at->second) at->second = cost;
  }
  return lowest;
}

std::vector<FamilyGroup> matching_families(std::string_view lowered_filter) {
  std::vector<FamilyGroup> groups;
  for (ProductCategory category : FAMILY_CATEGORY_ORDER) {
    FamilyGroup group{category, {}};
    for (const CatalogEntry* entry : catalog_entries_of_category(category)) {
      // Only the catalog name is lowered here, so a filter holding capitals would match nothing.
      if (lowered_filter.empty() || text::to_lower(entry->name).find(lowered_filter) != std::string::npos) {
        group.entries.push_back(entry);
      }
    }
    if (!group.entries.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

std::size_t distinguishing_start(std::string_view name) {
  // The catalog is fixed: its names, whole and as the family list shows them, are made once.
  static const std::vector<std::string> shown_names = [] {
    std::vector<std::string> names;
    for (const CatalogEntry& entry : catalog_entries()) {
      names.emplace_back(entry.name);
      std::string shown = short_product_name(entry.name);
      if (shown != entry.name) names.push_back(std::move(shown));
    }
    return names;
  }();
  // For "A 10" against "A 10 X", 4 bytes are shared and the walk back stops at 2, keeping "10".
  // Stopping after a space or at 0 never splits a UTF-8 character.
  std::size_t shared = 0;
  for (const std::string& other : shown_names) {
    if (other == name) continue;
    const std::size_t n = std::min(other.size(), name.size());
    std::size_t i = 0;
    while (i < n && other[i] == name[i]) ++i;
    shared = std::max(shared, i);
  }
  // Back to the start of the word the difference falls in. A difference on a blank (the other
  // name goes on with more words) or past the end keeps the word before it.
  std::size_t at = shared;
  while (at > 0 && name[at - 1] != ' ') --at;
  return at;
}

FamilyRow family_row(const CatalogEntry& entry, const FamilyPrices& prices) {
  const auto price = prices.find(entry.id);
  std::string name = short_product_name(entry.name);
  // Measured before the name is moved into the row, and on the short name, since the offset
  // indexes that very text.
  const std::size_t keep_from = distinguishing_start(name);
  return {std::move(name), price != prices.end() ? format_eur(price->second) : std::string("—"), keep_from};
}

std::string family_row_text(const CatalogEntry& entry, const FamilyPrices& prices) {
  const FamilyRow row = family_row(entry, prices);
  return row.name + "  " + row.price;
}

SummaryCounts priced_slot_counts(const Project& project) {
  SummaryCounts counts{0, project.slots.size()};
  for (const ProjectSlot& slot : project.slots) {
    const Offer* offer = slot.choice.offer();
    if (offer && offer->price_cents) ++counts.found;
  }
  return counts;
}

SlotLine slot_line(const ProjectSlot& slot) {
  SlotLine line;
  line.role = std::string(role_label(slot.role));
  if (const Offer* offer = slot.choice.offer()) {
    line.kind = SlotLine::Kind::Offer;
    const CatalogEntry* entry = find_catalog_product(offer->product_id);
    if (entry) {
      line.text = std::string(entry->name);
      line.keep_from = distinguishing_start(line.text);
    } else {
      line.text = offer->title;
    }
    std::int64_t delivered = 0;
    // Unlike the family prices, a total needs known shipping: 20000 + 500 cents shows 20500, while
    // missing shipping or an overflow falls to the text below.
    if (offer->price_cents && offer->shipping_cents &&
        !__builtin_add_overflow(*offer->price_cents, *offer->shipping_cents, &delivered)) {
      line.price = format_eur(delivered);
    } else {
      line.price = "Port à vérifier";
    }
  } else if (const OwnedPart* owned = slot.choice.owned()) {
    line.kind = SlotLine::Kind::Owned;
    line.text = owned->label;
  } else {
    line.text = "À trouver";
  }
  return line;
}

}  // namespace bw
