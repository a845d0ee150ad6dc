// The product catalog: the 31 hardware products the program follows (the "families" of the
// user texts), and the test that decides whether a listing title designates one of them.
//
// The catalog is a read-only table built into the program; its order is visible (lookups
// return the first match, category lists keep it). Every function here may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bw {

// The number is the stored value.
enum class ProductCategory : std::uint8_t {
  Gpu = 0,
  Apple = 1,
  UnifiedMemoryStation = 2,
  Ram = 3,
  Psu = 4,
  Motherboard = 5,
  Case = 6,
  Cpu = 7,
  Storage = 8,
  Cooling = 9,
};

inline constexpr ProductCategory ALL_PRODUCT_CATEGORIES[] = {
    ProductCategory::Gpu,         ProductCategory::Apple, ProductCategory::UnifiedMemoryStation,
    ProductCategory::Ram,         ProductCategory::Psu,   ProductCategory::Motherboard,
    ProductCategory::Case,        ProductCategory::Cpu,   ProductCategory::Storage,
    ProductCategory::Cooling,
};

// The French text shown for a category ("GPU", "Mémoire", "Boîtier"...).
std::string_view category_label(ProductCategory category);

// One catalog product. All texts are static.
struct CatalogEntry {
  std::string_view id;     // lower-case key such as "rtx-3090"; unique
  std::string_view name;   // French display name
  std::string_view query;  // merchant search text, and the base of the graphics-card variant test
  std::span<const std::string_view> required;  // lower case; each must occur in the title
  std::span<const std::string_view> excluded;  // lower case; none may occur in the title
  std::string_view legacy_query;               // an older search text; may be empty
  ProductCategory category;
};

// The 31 entries in catalog order.
std::span<const CatalogEntry> catalog_entries();

// The entry whose id equals `id` byte for byte (case-sensitive, no trimming), or nullptr.
const CatalogEntry* find_catalog_product(std::string_view id);

// Every entry of the category, in catalog order (never empty).
std::vector<const CatalogEntry*> catalog_entries_of_category(ProductCategory category);

// True when the listing title (with an optional extract of the listing page, empty when
// there is none) designates that product: right model and capacity, not damaged, not an
// accessory, a whole machine or a bundle. Never fails; a refusal is false.
bool title_matches_product(const CatalogEntry& entry, std::string_view title,
                           std::string_view listing_extract);

}  // namespace bw
