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

// The facts of a product id; an id outside the catalog has none. The fit is asked for every
// pair the basket search tries, so the sheets of the fixed catalog are built once.
const FitFacts& fit_facts(std::string_view product_id) {
  static const std::vector<FitFacts> table = [] {
    std::vector<FitFacts> facts;
    for (const CatalogEntry& entry : catalog_entries()) {
      HardwareFacts sheet = hardware_fact_sheet(entry.id);
      facts.push_back({sheet.vram_gb, sheet.ram_gb, std::move(sheet.socket), std::move(sheet.memory_type)});
    }
    return facts;
  }();
  static const FitFacts none;
  const CatalogEntry* entry = find_catalog_product(product_id);
  if (entry == nullptr) return none;
  return table[static_cast<std::size_t>(entry - catalog_entries().data())];
}

// The partner's product: the first slot of the role, its chosen or owned product, else its
// single allowed family; none when there is nothing to compare with yet.
const std::string* partner_product(const Project& project, SlotRole role) {
  const ProjectSlot* slot = first_slot_of_role(project, role);
  if (slot == nullptr) return nullptr;
  if (const std::string* id = choice_product_id(slot->choice)) return id;
  return slot->product_ids.size() == 1 ? &slot->product_ids.front() : nullptr;
}

bool matches_partner(const Project& project, SlotRole partner_role, const FitFacts& own,
                     std::optional<std::string> FitFacts::*field) {
  const std::string* partner = partner_product(project, partner_role);
  if (partner == nullptr) return true;
  const std::optional<std::string>& wanted = fit_facts(*partner).*field;
  if (!wanted) return true;
  return option_text_eq(own.*field, *wanted);
}

}  // namespace

bool product_fits_project(const Project& project, std::string_view product_id) {
  const CatalogEntry* entry = find_catalog_product(product_id);
  if (entry == nullptr) return false;
  const FitFacts& own = fit_facts(product_id);
  switch (entry->category) {
    case ProductCategory::Gpu: {
      const std::uint32_t need = project.needs.min_vram_gb;
      return need == 0 || (own.vram_gb && *own.vram_gb >= need);
    }
    case ProductCategory::Ram: {
      const std::uint32_t need = project.needs.min_ram_gb;
      if (need != 0 && (!own.ram_gb || *own.ram_gb < need)) return false;
      return matches_partner(project, SlotRole::Motherboard, own, &FitFacts::memory_type);
    }
    case ProductCategory::Cpu:
      return matches_partner(project, SlotRole::Motherboard, own, &FitFacts::socket);
    case ProductCategory::Motherboard:
      return matches_partner(project, SlotRole::Cpu, own, &FitFacts::socket);
    case ProductCategory::Apple:
    case ProductCategory::UnifiedMemoryStation:
    case ProductCategory::Psu:
    case ProductCategory::Case:
    case ProductCategory::Storage:
    case ProductCategory::Cooling:
      return true;
  }
  return true;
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
