// What the side panels of the Marché tab show, decided without drawing: the families matching
// the filter grouped by category, each family's lowest delivered price, the project's slot
// lines and summary counts, and the choice of a family.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time.h"
#include "projects/evaluation.h"
#include "records/catalog.h"
#include "records/listing_memo.h"
#include "records/offer.h"
#include "records/project.h"

namespace bw {

// The categories of the family list, in their order.
inline constexpr ProductCategory FAMILY_CATEGORY_ORDER[] = {
    ProductCategory::Gpu,     ProductCategory::Cpu,  ProductCategory::Motherboard, ProductCategory::Ram,
    ProductCategory::Storage, ProductCategory::Psu,  ProductCategory::Case,        ProductCategory::Cooling,
    ProductCategory::Apple,   ProductCategory::UnifiedMemoryStation,
};

// Catalog id to the lowest delivered cost in cents (price plus known shipping, or the price
// alone) over the usable offers at `now` that have a price. Families without one are absent.
using FamilyPrices = std::map<std::string, std::int64_t, std::less<>>;
FamilyPrices family_lowest_prices(const std::vector<Offer>& offers, timeutil::Instant now);
// The same over offers already judged at one instant.
FamilyPrices family_lowest_prices(std::span<const JudgedOffer> offers);

// One category of the list with its matching entries, in catalog order.
struct FamilyGroup {
  ProductCategory category;
  std::vector<const CatalogEntry*> entries;
};
// The categories with at least one entry whose lowered name contains `lowered_filter` (every
// entry when it is empty), in list order.
std::vector<FamilyGroup> matching_families(std::string_view lowered_filter);

// Where the words that tell a product name apart from the other catalog names begin, in bytes
// into `name` (a display name, whole or without "GeForce "): the word holding its first
// difference with the catalog name that shares its longest beginning, or, when it ends where
// that one goes on, its last word; 0 when it shares no beginning. A name cut to fit keeps
// these words, so that two products never read alike.
std::size_t distinguishing_start(std::string_view name);

// The two parts of a family's row: its name without "GeForce ", and its lowest price or "—";
// `keep_from` is where the words that tell the name apart begin (distinguishing_start).
struct FamilyRow {
  std::string name;
  std::string price;
  std::size_t keep_from = 0;
};
FamilyRow family_row(const CatalogEntry& entry, const FamilyPrices& prices);
// "{name}  {price}": the row as one text.
std::string family_row_text(const CatalogEntry& entry, const FamilyPrices& prices);

// The parts found (slots holding an offer with a known price) and the slot count.
SummaryCounts priced_slot_counts(const Project& project);

// One slot of the project panel: the name shown, and the price line in sand (offers only).
// A catalog product's name keeps the words that tell it apart from `keep_from` on when cut.
struct SlotLine {
  std::string role;
  std::string text;
  std::size_t keep_from = 0;
  enum class Kind { Offer, Owned, Missing } kind = Kind::Missing;
  std::string price;  // delivered price, or "Port à vérifier"; offers only
};
SlotLine slot_line(const ProjectSlot& slot);

}  // namespace bw
