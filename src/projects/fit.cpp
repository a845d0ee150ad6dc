/*
 * Decides whether a catalog product suits a project by comparing memory sizes, sockets and memory
 * types. Ids are first turned into catalog positions, with -1 for none, and a position indexes
 * both the catalog and a table of facts built on first use. product_fits_project resolves the
 * product and its two partners, then leaves the decision to product_fits, which can also be called
 * directly with positions resolved beforehand. An unknown product does not fit, whereas an unknown
 * partner sets no constraint.
 */
#include "projects/fit.h"

#include <string>
#include <vector>

#include "records/hardware.h"

namespace bw {

namespace {

// The four facts the fit reads, for one catalog product.
struct FitFacts {
  std::optional<std::uint32_t> vram_gb;
  std::optional<std::uint32_t> ram_gb;
  std::optional<std::string> socket;
  std::optional<std::string> memory_type;
};

// The facts of a catalog position; none outside the catalog. The fit is asked for every pair
// the basket search tries, so the sheets of the fixed catalog are built once.
const FitFacts& fit_facts(int position) {
  // The table follows the order of catalog_entries, so one position serves both. It must come from
  // catalog_position, as an upper bound is not checked.
  static const std::vector<FitFacts> table = [] {
    std::vector<FitFacts> facts;
    for (const CatalogEntry& entry : catalog_entries()) {
      HardwareFacts sheet = hardware_fact_sheet(entry.id);
      facts.push_back({sheet.vram_gb, sheet.ram_gb, std::move(sheet.socket), std::move(sheet.memory_type)});
    }
    return facts;
  }();
  static const FitFacts none;
  return position < 0 ? none : table[static_cast<std::size_t>(position)];
}

// True when the product's field equals the partner's, or the partner has nothing to compare.
bool matches_partner(const FitFacts& own, int partner, std::optional<std::string> FitFacts::*field) {
  // The comparison is one-sided: a partner without the field accepts anything, while a partner
  // with a value requires the product to match it.
  const std::optional<std::string>& wanted = fit_facts(partner).*field;
  return !wanted || option_text_eq(own.*field, *wanted);
}

}  // namespace

int catalog_position(std::string_view product_id) {
  const CatalogEntry* entry = find_catalog_product(product_id);
  // The pointer difference requires that the entry found lies in the same contiguous array as
  // catalog_entries.
  return entry == nullptr ? -1 : static_cast<int>(entry - catalog_entries().data());
}

int fit_partner(const Project& project, SlotRole role) {
  const ProjectSlot* slot = first_slot_of_role(project, role);
  if (slot == nullptr) return -1;
  // A held product outside the catalog gives -1 here, without falling back to the slot's allowed
  // families.
  if (const std::string* id = choice_product_id(slot->choice)) return catalog_position(*id);
  // With two or more allowed families the partner is still undecided, so it must not constrain the
  // other parts.
  return slot->product_ids.size() == 1 ? catalog_position(slot->product_ids.front()) : -1;
}

bool product_fits(const AiNeeds& needs, int product, int board_partner, int cpu_partner) {
  if (product < 0) return false;
  const FitFacts& own = fit_facts(product);
  switch (catalog_entries()[static_cast<std::size_t>(product)].category) {
    case ProductCategory::Gpu:
      // A minimum of 0 means no demand. With 24 asked, a 16 GB card fails, a 24 GB card passes,
      // and a card of unknown size is refused.
      return needs.min_vram_gb == 0 || (own.vram_gb && *own.vram_gb >= needs.min_vram_gb);
    case ProductCategory::Ram:
      if (needs.min_ram_gb != 0 && (!own.ram_gb || *own.ram_gb < needs.min_ram_gb)) return false;
      return matches_partner(own, board_partner, &FitFacts::memory_type);
    case ProductCategory::Cpu:
      return matches_partner(own, board_partner, &FitFacts::socket);
    case ProductCategory::Motherboard:
      // Board and processor are tested against each other in both directions, so whichever is
      // fixed first limits the other. Memory is compared with the board alone.
      return matches_partner(own, cpu_partner, &FitFacts::socket);
    case ProductCategory::Apple:
    case ProductCategory::UnifiedMemoryStation:
    case ProductCategory::Psu:
    case ProductCategory::Case:
    case ProductCategory::Storage:
    case ProductCategory::Cooling:
      return true;
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a category is added.
  return true;
}

bool product_fits_project(const Project& project, std::string_view product_id) {
  return product_fits(project.needs, catalog_position(product_id), fit_partner(project, SlotRole::Motherboard),
                      fit_partner(project, SlotRole::Cpu));
}

std::optional<SlotRole> role_of_category(ProductCategory category) {
  switch (category) {
    case ProductCategory::Gpu: return SlotRole::Gpu;
    case ProductCategory::Apple:
    case ProductCategory::UnifiedMemoryStation: return std::nullopt;
    case ProductCategory::Ram: return SlotRole::Ram;
    case ProductCategory::Psu: return SlotRole::Psu;
    case ProductCategory::Motherboard: return SlotRole::Motherboard;
    case ProductCategory::Case: return SlotRole::Case;
    case ProductCategory::Cpu: return SlotRole::Cpu;
    case ProductCategory::Storage: return SlotRole::Storage;
    case ProductCategory::Cooling: return SlotRole::Cooling;
  }
  return std::nullopt;
}

}  // namespace bw
