/*
 * Answers hardware questions from small constant tables keyed by product id: a fact sheet per
 * product, GPU and supply wattages, a text search, and the compatibility lines of a project. The
 * tables feed hardware_fact_sheet, gpu_board_power and psu_rating; search_catalog and
 * compatibility_checks work from those results and do not read the tables themselves. An
 * undocumented fact travels as an empty optional, which has to be tested before its value is
 * compared. Nothing at file scope is mutable, so the functions can be called in any order.
 */
#include "records/hardware.h"

#include "records/catalog.h"
#include "platform/text.h"

namespace bw {

namespace {

// The starting scope of each sheet. It stays in place for memory kits and for ids found in no
// table; the other branches of hardware_fact_sheet replace it.
constexpr std::string_view kGenericScope = "famille de recherche, référence à préciser";
constexpr std::string_view kDocumentedModel = "modèle constructeur documenté";
constexpr std::string_view kGpuScope = "famille GPU, pas modèle partenaire exact";
constexpr std::string_view kVerifiedOn = "2026-09-19";

// The makers' sites the fact pages live on.
constexpr std::string_view kGpuMakerSite = "https://www.nvidia.com";
constexpr std::string_view kGpuMakerDocs = "https://docs.nvidia.com";
constexpr std::string_view kCpuMakerSite = "https://www.amd.com";
constexpr std::string_view kBoardMakerSite = "https://www.msi.com";
constexpr std::string_view kBoardMakerRegionalSite = "https://fr.msi.com";

constexpr std::string_view kCpuCaution =
    "BIOS et refroidissement à qualifier ; la presence du ventirad depend de la version achetee. "
    "Le nombre de coeurs ne mesure pas la vitesse d'un modèle IA.";
constexpr std::string_view kBoardCaution =
    "BIOS, liste CPU/RAM et partage des lignes PCIe à vérifier pour les références choisies. "
    "Un slot x16 physique n'implique pas 16 lignes actives.";
// Memory kits get this caution instead of kGenericCaution, although their sheet has no source page
// either.
constexpr std::string_view kRamCaution =
    "Caractéristiques de la famille recherchée, pas d'un kit exact. Référence, capacité, type UDIMM "
    "et QVL à confirmer sur l'annonce.";
constexpr std::string_view kSparkCaution =
    "128 Go partagés CPU/GPU, pas 128 Go de VRAM dédiée. Débit mémoire constructeur 273 Go/s ; aucun "
    "tok/s déduit. DGX OS Linux Arm64, logiciels et conteneurs compatibles à vérifier. Stockage 1 ou "
    "4 To selon version.";
constexpr std::string_view kAiMaxCaution =
    "32 à 128 Go selon système ; jusqu'à 96 Go allouables au GPU sur une configuration 128 Go "
    "compatible. BIOS, pilote et runtime à vérifier. Le maximum de la plateforme n'est pas la mémoire "
    "de l'annonce. Pas une plateforme CUDA.";
constexpr std::string_view kGpuCaution =
    "Dimensions, refroidissement et connecteurs varient selon la carte partenaire. VRAM = capacité, "
    "pas benchmark ni garantie de chargement d'un modèle.";
constexpr std::string_view kGenericCaution =
    "Fiche technique non documentée dans ce catalogue. Ne pas déduire une compatibilité du seul nom.";

// One row supplies both the fact sheet and the power checks. board_watts is the draw of the card
// alone, while recommended_psu_watts is sized for a whole machine, so the two must not be compared
// with each other.
struct GpuFacts {
  std::string_view id;
  std::string_view memory_type;
  std::uint32_t vram_gb;
  std::string_view page;
  std::uint32_t board_watts;
  std::uint32_t recommended_psu_watts;  // the maker's recommended supply
};

constexpr GpuFacts kGpus[] = {
    {"rtx-5090", "GDDR7", 32, "/en-us/geforce/graphics-cards/50-series/rtx-5090/", 575, 1000},
    {"rtx-5080", "GDDR7", 16, "/en-us/geforce/graphics-cards/50-series/rtx-5080/", 360, 850},
    {"rtx-4090", "GDDR6X", 24, "/en-us/geforce/graphics-cards/40-series/rtx-4090/", 450, 850},
    {"rtx-3090", "GDDR6X", 24, "/en-us/geforce/graphics-cards/30-series/rtx-3090-3090ti/", 350, 750},
    {"rtx-5060ti-16", "GDDR7", 16, "/en-us/geforce/graphics-cards/50-series/rtx-5060-family/", 180, 600},
    {"rtx-3060-12", "GDDR6", 12, "/en-us/geforce/graphics-cards/30-series/rtx-3060-3060ti/", 170, 550},
};

struct CpuFacts {
  std::string_view id;
  std::uint32_t cores;
  std::string_view page;
};

// A row here also implies socket AM5 and DDR5 UDIMM memory, which hardware_fact_sheet sets for the
// whole table. A processor with another socket needs its own field, not just a new row.
constexpr CpuFacts kCpus[] = {
    {"ryzen-7600", 6, "/en/products/processors/desktops/ryzen/7000-series/amd-ryzen-5-7600.html"},
    {"ryzen-9900x", 12, "/en/products/processors/desktops/ryzen/9000-series/amd-ryzen-9-9900x.html"},
    {"ryzen-9950x", 16, "/en/products/processors/desktops/ryzen/9000-series/amd-ryzen-9-9950x.html"},
};

// The site is stored per row because the board pages live on two different hosts.
struct BoardFacts {
  std::string_view id;
  std::string_view site;
  std::string_view page;
};

// Socket, memory type, ATX format, 4 slots and the 256 GB ceiling are not stored here:
// hardware_fact_sheet gives the same values to each row, so a board that differs in one of them
// cannot simply be added.
constexpr BoardFacts kBoards[] = {
    {"msi-b850-gaming", kBoardMakerSite, "/Motherboard/B850-GAMING-PLUS-WIFI/Specification"},
    {"msi-x870e-carbon", kBoardMakerRegionalSite, "/Motherboard/MPG-X870E-CARBON-WIFI/Specification"},
    {"msi-x870e-tomahawk", kBoardMakerRegionalSite, "/Motherboard/MAG-X870E-TOMAHAWK-WIFI/Specification"},
};

struct RamFacts {
  std::string_view id;
  std::uint32_t ram_gb;
};

constexpr RamFacts kRamKits[] = {{"ram-32-ddr5", 32}, {"ram-64-ddr5", 64}, {"ram-128-ddr5", 128}};

// Read by psu_rating only. hardware_fact_sheet does not consult this table, so a power supply gets
// the generic sheet, without its wattage.
struct PsuFacts {
  std::string_view id;
  std::uint32_t watts;
};

constexpr PsuFacts kPsus[] = {{"psu-850", 850}, {"psu-1000", 1000}, {"psu-1600", 1600}};

// Linear scan with an exact, case-sensitive comparison; the first match wins. The pointer refers
// to a row of the table passed in, so with the constant tables above it stays valid for the whole
// run.
template <class T, std::size_t N>
const T* find_by_id(const T (&table)[N], std::string_view id) {
  for (const T& row : table) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Adds no separator: the site must end without a slash and the page must begin with one.
std::string joined(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

}  // namespace

std::string_view fit_verdict_label(FitVerdict verdict) {
  switch (verdict) {
    case FitVerdict::Compatible: return "Seuil indicatif satisfait (contrôle partiel)";
    case FitVerdict::Conditional: return "Compatible sous condition";
    case FitVerdict::Incompatible: return "Incompatible";
    case FitVerdict::Incomplete: return "Incomplet (info manquante)";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // can still warn when a new verdict is left unhandled.
  return "Incomplet (info manquante)";
}

std::string_view compat_status_text(CompatStatus status) {
  switch (status) {
    case CompatStatus::Matched: return "matched";
    case CompatStatus::Conditional: return "conditional";
    case CompatStatus::Blocked: return "blocked";
    case CompatStatus::Unknown: return "unknown";
  }
  return "unknown";
}

// Starts from a generic sheet, then fills it from the first table that knows the id. The steps
// after the chain depend on which optionals were filled, so they must stay last.
HardwareFacts hardware_fact_sheet(std::string_view product_id) {
  HardwareFacts f;
  f.product_id = std::string(product_id);
  f.scope = std::string(kGenericScope);

  if (const GpuFacts* gpu = find_by_id(kGpus, product_id)) {
    f.memory_type = std::string(gpu->memory_type);
    f.vram_gb = gpu->vram_gb;
    f.source_url = joined(kGpuMakerSite, gpu->page);
  } else if (const CpuFacts* cpu = find_by_id(kCpus, product_id)) {
    f.scope = std::string(kDocumentedModel);
    f.socket = "AM5";
    f.memory_type = "DDR5 UDIMM";
    f.cores = cpu->cores;
    f.source_url = joined(kCpuMakerSite, cpu->page);
    f.limits.emplace_back(kCpuCaution);
  } else if (const BoardFacts* board = find_by_id(kBoards, product_id)) {
    f.scope = std::string(kDocumentedModel);
    f.socket = "AM5";
    f.memory_type = "DDR5 UDIMM";
    f.board_format = "ATX";
    f.memory_slots = 4;
    f.max_memory_gb = 256;
    f.source_url = joined(board->site, board->page);
    f.limits.emplace_back(kBoardCaution);
  } else if (const RamFacts* kit = find_by_id(kRamKits, product_id)) {
    f.memory_type = "DDR5 UDIMM";
    f.ram_gb = kit->ram_gb;
    f.limits.emplace_back(kRamCaution);
  } else if (product_id == "dgx-spark") {
    f.scope = "système intégré constructeur";
    f.unified_memory_gb = 128;
    f.architecture = "Arm64 / NVIDIA GB10 / CUDA";
    f.source_url = joined(kGpuMakerDocs, "/dgx/dgx-spark/hardware.html");
    f.limits.emplace_back(kSparkCaution);
  } else if (product_id == "ryzen-ai-max-395") {
    f.scope = "famille de PC intégrés, mémoire installée à préciser";
    // A ceiling for the family, not the memory of a given machine, hence a separate field from
    // unified_memory_gb.
    f.max_unified_memory_gb = 128;
    f.architecture = "x86-64 / Radeon 8060S";
    f.cores = 16;
    f.source_url = joined(kCpuMakerSite, "/en/blogs/2025/amd-ryzen-ai-max-395-processor-breakthrough-ai-.html");
    f.limits.emplace_back(kAiMaxCaution);
  }
  // One shared date covers every sheet that cites a page; a sheet without a source carries no
  // date.
  if (f.source_url) f.verified_on = std::string(kVerifiedOn);

  // Only the GPU branch sets vram_gb, so its presence identifies a graphics card. The test is on
  // presence, not on a non-zero value.
  if (f.vram_gb) {
    f.scope = std::string(kGpuScope);
    f.limits.emplace_back(kGpuCaution);
  }
  // Memory kits cite no page but already carry kRamCaution, so ram_gb exempts them. A power supply
  // such as psu-850 has neither fact and gets the generic caution.
  if (!f.source_url && !f.ram_gb) f.limits.emplace_back(kGenericCaution);
  return f;
}

std::optional<std::uint32_t> gpu_board_power(std::string_view product_id) {
  if (const GpuFacts* gpu = find_by_id(kGpus, product_id)) return gpu->board_watts;
  return std::nullopt;
}

std::optional<std::uint32_t> psu_rating(std::string_view product_id) {
  if (const PsuFacts* psu = find_by_id(kPsus, product_id)) return psu->watts;
  return std::nullopt;
}

// Compares the supply with the maker's recommendation, not with the card's own draw. For example,
// rtx-3090 with psu-850 is Compatible (850 against 750), while rtx-5090 with psu-850 is
// Conditional (850 against 1000), even though the card draws 575 W.
PowerCheck legacy_power_check(std::string_view gpu_id, std::string_view psu_id) {
  PowerCheck check;
  check.gpu_id = std::string(gpu_id);
  check.psu_id = std::string(psu_id);
  check.gpu_watts = gpu_board_power(gpu_id);
  check.psu_watts = psu_rating(psu_id);
  if (!check.gpu_watts || !check.psu_watts) {
    check.verdict = FitVerdict::Incomplete;
    check.detail = "TDP ou wattage alim non documenté pour ces références.";
    return check;
  }
  // The dereference relies on the early return above: gpu_watts has a value only when the id is in
  // kGpus, so this second lookup finds the same row. It would break if gpu_board_power ever read
  // another source.
  const std::uint32_t recommended = find_by_id(kGpus, gpu_id)->recommended_psu_watts;
  const std::string head = "TDP GPU " + std::to_string(*check.gpu_watts) + " W, alim " +
                           std::to_string(*check.psu_watts) + " W";
  if (*check.psu_watts < recommended) {
    check.verdict = FitVerdict::Conditional;
    check.detail = head + ", reco constructeur ~" + std::to_string(recommended) +
                   " W. Sous-dimensionnée : vérifier 12VHPWR / 8-pin et le modèle exact.";
  } else {
    check.verdict = FitVerdict::Compatible;
    check.detail = head + " ≥ reco. Connectique à confirmer sur la fiche exacte.";
  }
  return check;
}

bool option_text_eq(const std::optional<std::string>& fact, std::string_view wanted) {
  return fact.has_value() && *fact == wanted;
}

}  // namespace bw

// ---- Catalog search and compatibility lines ----

namespace bw {

namespace {

// The product the first slot of the role names, if any.
std::optional<std::string> first_product(const Project& project, SlotRole role) {
  // Only the first slot of a role counts in the pairwise checks. The id is copied, so the result
  // does not depend on the project's storage.
  const std::string* id = first_slot_product(project, role);
  return id != nullptr ? std::optional<std::string>(*id) : std::nullopt;
}

// The member pointer chooses which capacity is compared, so one function serves both VRAM and RAM.
// A missing product and a product without that fact both give Unknown. Reaching the minimum
// exactly is enough: for a need of 24, rtx-3090 (24) is Matched and rtx-5080 (16) is Blocked.
CompatCheck memory_need_line(SlotRole role, const std::optional<std::string>& product, std::uint32_t need,
                             std::optional<std::uint32_t> (HardwareFacts::*capacity)) {
  const std::string label(role_label(role));
  std::optional<std::uint32_t> have;
  if (product) have = hardware_fact_sheet(*product).*capacity;
  if (!have) return {label + " : minimum " + std::to_string(need) + " Go non vérifié.", CompatStatus::Unknown};
  if (*have < need) {
    return {label + " : " + std::to_string(*have) + " Go, en dessous des " + std::to_string(need) +
                " Go demandés. Pièce conservée, pas remplacée automatiquement.",
            CompatStatus::Blocked};
  }
  return {label + " : " + std::to_string(*have) + " Go, minimum demandé " + std::to_string(need) + " Go.",
          CompatStatus::Matched};
}

}  // namespace

std::vector<HardwareFacts> search_catalog(std::string_view query, std::optional<SlotRole> role) {
  std::vector<std::string> words;
  // Lower-cased once here, as the haystack is below, which makes the search case-insensitive.
  for (const std::string_view word : text::split_whitespace(query)) words.push_back(text::to_lower(word));
  std::vector<HardwareFacts> found;
  for (const CatalogEntry& entry : catalog_entries()) {
    if (role && !category_fills_role(entry.category, *role)) continue;
    std::string haystack(entry.name);
    // The space keeps a word from matching across the end of the name and the start of the id,
    // since query words contain no whitespace.
    haystack += ' ';
    haystack += entry.id;
    haystack = text::to_lower(haystack);
    // Stays true when there are no words, so an empty or blank query returns each product the role
    // lets through. Words match as substrings in any order: "3090 rtx" finds rtx-3090.
    bool all = true;
    for (const std::string& word : words) {
      if (!text::contains(haystack, word)) {
        all = false;
        break;
      }
    }
    if (all) found.push_back(hardware_fact_sheet(entry.id));
  }
  return found;
}

// Lines are appended in a fixed order. A pairwise check adds nothing when either product is
// missing, whereas a requested memory minimum gets a line even without a product.
std::vector<CompatCheck> compatibility_checks(const Project& project) {
  std::vector<CompatCheck> lines;
  const auto board = first_product(project, SlotRole::Motherboard);
  const auto cpu = first_product(project, SlotRole::Cpu);
  const auto ram = first_product(project, SlotRole::Ram);
  const auto gpu = first_product(project, SlotRole::Gpu);
  const auto gpu2 = first_product(project, SlotRole::Gpu2);

  if (board && cpu) {
    const HardwareFacts b = hardware_fact_sheet(*board);
    const HardwareFacts c = hardware_fact_sheet(*cpu);
    // Tested before the comparison because two empty optionals would compare equal and pass for a
    // match.
    if (!b.socket || !c.socket) {
      lines.push_back({"Socket CPU/carte mère non vérifié : référence exacte manquante.", CompatStatus::Unknown});
    } else if (*b.socket != *c.socket) {
      lines.push_back({"Sockets incompatibles : carte mère " + *b.socket + ", CPU " + *c.socket + ".",
                       CompatStatus::Blocked});
    } else {
      lines.push_back({"Socket CPU/carte mère : " + *b.socket + ". BIOS exact à confirmer.", CompatStatus::Matched});
    }
  }

  if (board && ram) {
    const HardwareFacts b = hardware_fact_sheet(*board);
    const HardwareFacts k = hardware_fact_sheet(*ram);
    if (!b.memory_type || !k.memory_type) {
      // The types are compared as whole strings, so the board and kit branches of
      // hardware_fact_sheet must spell them identically ("DDR5 UDIMM").
      lines.push_back({"Type mémoire non vérifié.", CompatStatus::Unknown});
    } else if (*b.memory_type != *k.memory_type) {
      lines.push_back({"Mémoire incompatible : carte mère " + *b.memory_type + ", kit " + *k.memory_type + ".",
                       CompatStatus::Blocked});
    } else {
      lines.push_back({"Type mémoire : " + *b.memory_type + ". Kit exact, fréquence et QVL restent à vérifier.",
                       CompatStatus::Matched});
    }
  }

  // Zero means no requirement, so no line is written.
  if (project.needs.min_vram_gb != 0) {
    lines.push_back(memory_need_line(SlotRole::Gpu, gpu, project.needs.min_vram_gb, &HardwareFacts::vram_gb));
  }
  if (project.needs.min_ram_gb != 0) {
    lines.push_back(memory_need_line(SlotRole::Ram, ram, project.needs.min_ram_gb, &HardwareFacts::ram_gb));
  }

  // Tests that the slot exists, not that it is filled: the general two-card warning appears even
  // before a second card is chosen.
  if (first_slot_of_role(project, SlotRole::Gpu2) != nullptr) {
    if (gpu && gpu2) {
      const auto v1 = hardware_fact_sheet(*gpu).vram_gb;
      const auto v2 = hardware_fact_sheet(*gpu2).vram_gb;
      if (v1 && v2) {
        // The capacities are shown side by side and never added up, because two cards do not form
        // one pool of memory.
        lines.push_back({"Deux GPU : " + std::to_string(*v1) + " + " + std::to_string(*v2) +
                             " Go physiques. Pas un bloc VRAM unique : partage du modèle/runtime à qualifier, "
                             "ni vitesse ni capacité utilisable garanties.",
                         CompatStatus::Conditional});
      }
    }
    lines.push_back({"Double GPU : largeur et espacement des cartes, ventilation, câbles, puissance transitoire et "
                     "lignes PCIe à vérifier sur les références exactes.",
                     CompatStatus::Unknown});
    // An empty optional compares unequal to the text, so no separate presence test is needed.
    if (board == "msi-x870e-carbon") {
      lines.push_back({"X870E Carbon : avec Ryzen 9000/7000, PCI_E1/PCI_E2 jusqu'à x8/x4, pas x8/x8. Partage avec "
                       "M.2_2 ; BIOS et manuel requis.",
                       CompatStatus::Conditional});
    }
    const auto p1 = gpu ? gpu_board_power(*gpu) : std::nullopt;
    const auto p2 = gpu2 ? gpu_board_power(*gpu2) : std::nullopt;
    if (p1 && p2) {
      // 1.25 × (P1 + P2 + 250 W), rounded up, in integers.
      const std::uint64_t sum = std::uint64_t{*p1} + *p2;
      // Here 31'250 is 125 × 250 and the added 99 rounds the division up. Two rtx-3090 cards: sum
      // 700, 87500 + 31250 + 99 = 118849, giving 1188 W for an exact 1187.5. The 64-bit sum keeps
      // the multiplication from overflowing.
      const std::uint64_t need = (125 * sum + 31'250 + 99) / 100;
      const auto psu = first_product(project, SlotRole::Psu);
      const auto supply = psu ? psu_rating(*psu) : std::nullopt;
      // Reaching the threshold gives Conditional, not Matched, because this is only an estimate.
      // An unknown supply is Blocked just like one that is too small. For two rtx-3090 cards (1188
      // W), psu-1600 is Conditional and psu-1000 is Blocked.
      lines.push_back({"Double GPU : seuil de présélection alimentation " + std::to_string(need) +
                           " W (somme des puissances GPU + 250 W plateforme, marge 25 %). Estimation "
                           "conservatrice, pas validation électrique. Alimentation sélectionnée : " +
                           (supply ? std::to_string(*supply) + " W" : std::string("inconnue")) + ".",
                       supply && *supply >= need ? CompatStatus::Conditional : CompatStatus::Blocked});
    }
  }

  // Walks all slots, not just the first of each role, so each owned part without a product id gets
  // its own line.
  for (const ProjectSlot& slot : project.slots) {
    const OwnedPart* owned = slot.choice.owned();
    if (owned != nullptr && !owned->product_id) {
      lines.push_back({std::string(role_label(slot.role)) +
                           " conservé : référence non identifiée, compatibilité inconnue.",
                       CompatStatus::Unknown});
    }
  }
  return lines;
}

}  // namespace bw
