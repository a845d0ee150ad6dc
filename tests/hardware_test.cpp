/*
 * Pins the hardware records' exact French wording, figures and ordering, so a changed text or
 * number fails here. The lookup, power and search tests call the functions directly with product
 * IDs and compare the returned sheets, verdicts or ID lists. The compatibility tests go through
 * more steps: a Tower fills the slots of a fresh Project, lines_of runs compatibility_checks on it
 * and flattens each result to a text and status pair, and the pairs are compared in order. The
 * tests share constants and helpers but no mutable state, so they can run in any order.
 */
#include "records/hardware.h"

#include <gtest/gtest.h>

#include "records/project.h"

namespace bw {
namespace {

constexpr const char* kGenericCaution =
    "Fiche technique non documentée dans ce catalogue. Ne pas déduire une compatibilité du seul nom.";

TEST(HardwareFactsTest, UndocumentedIdsGetTheGenericSheet) {
  // The list mixes IDs that the search test finds in the catalog, such as psu-850, with an unknown
  // one, an empty one and an upper-case spelling. The lookup is therefore case-sensitive and
  // echoes back whatever ID it was given.
  for (const char* id : {"psu-850", "case-atx", "mac-mini-m4", "rtx-9999", "", "RTX-3090"}) {
    SCOPED_TRACE(id);
    HardwareFacts expected;
    expected.product_id = id;
    expected.scope = "famille de recherche, référence à préciser";
    expected.limits = {kGenericCaution};
    // Comparing the whole struct also requires every field not set above to keep its default, so a
    // fact added to one of these IDs fails here.
    EXPECT_EQ(hardware_fact_sheet(id), expected);
  }
}

TEST(HardwareFactsTest, GpuSheets) {
  struct Case {
    const char* id;
    const char* memory;
    std::uint32_t vram;
    const char* path;
  };
  const Case cases[] = {
      {"rtx-5090", "GDDR7", 32, "/en-us/geforce/graphics-cards/50-series/rtx-5090/"},
      {"rtx-5080", "GDDR7", 16, "/en-us/geforce/graphics-cards/50-series/rtx-5080/"},
      {"rtx-4090", "GDDR6X", 24, "/en-us/geforce/graphics-cards/40-series/rtx-4090/"},
      {"rtx-3090", "GDDR6X", 24, "/en-us/geforce/graphics-cards/30-series/rtx-3090-3090ti/"},
      {"rtx-5060ti-16", "GDDR7", 16, "/en-us/geforce/graphics-cards/50-series/rtx-5060-family/"},
      {"rtx-3060-12", "GDDR6", 12, "/en-us/geforce/graphics-cards/30-series/rtx-3060-3060ti/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const HardwareFacts f = hardware_fact_sheet(c.id);
    EXPECT_EQ(f.product_id, c.id);
    EXPECT_EQ(f.scope, "famille GPU, pas modèle partenaire exact");
    EXPECT_EQ(f.memory_type, c.memory);
    EXPECT_EQ(f.vram_gb, c.vram);
    // The next two lines dereference the URL, so an absent one has to end the test here. That also
    // skips the remaining rows, whereas the EXPECT checks let the loop go on.
    ASSERT_TRUE(f.source_url);
    EXPECT_TRUE(f.source_url->starts_with("https://"));
    EXPECT_TRUE(f.source_url->ends_with(c.path));
    EXPECT_EQ(f.verified_on, "2026-09-19");
    // The two adjacent literals join into one string, so the list holds a single limit. A comma
    // between them would make it two.
    EXPECT_EQ(f.limits, std::vector<std::string>{
                            "Dimensions, refroidissement et connecteurs varient selon la carte partenaire. "
                            "VRAM = capacité, pas benchmark ni garantie de chargement d'un modèle."});
    // Each operand is tested for presence, so one filled field is enough to fail. A graphics card
    // reports vram_gb and must leave the system memory, processor and board fields empty.
    EXPECT_FALSE(f.socket || f.ram_gb || f.cores || f.unified_memory_gb || f.board_format);
  }
}

TEST(HardwareFactsTest, CpuBoardKitAndSystemSheets) {
  const HardwareFacts cpu = hardware_fact_sheet("ryzen-9900x");
  EXPECT_EQ(cpu.scope, "modèle constructeur documenté");
  EXPECT_EQ(cpu.socket, "AM5");
  EXPECT_EQ(cpu.memory_type, "DDR5 UDIMM");
  EXPECT_EQ(cpu.cores, 12u);
  EXPECT_EQ(hardware_fact_sheet("ryzen-7600").cores, 6u);
  EXPECT_EQ(hardware_fact_sheet("ryzen-9950x").cores, 16u);
  EXPECT_TRUE(cpu.source_url->ends_with("/en/products/processors/desktops/ryzen/9000-series/amd-ryzen-9-9900x.html"));
  // Indexing a vector is unchecked, so the size is asserted before limits[0] is read. It also
  // fixes the number of limits at exactly one.
  ASSERT_EQ(cpu.limits.size(), 1u);
  EXPECT_TRUE(cpu.limits[0].starts_with("BIOS et refroidissement à qualifier ;"));

  for (const char* id : {"msi-b850-gaming", "msi-x870e-carbon", "msi-x870e-tomahawk"}) {
    SCOPED_TRACE(id);
    const HardwareFacts b = hardware_fact_sheet(id);
    EXPECT_EQ(b.scope, "modèle constructeur documenté");
    EXPECT_EQ(b.socket, "AM5");
    EXPECT_EQ(b.memory_type, "DDR5 UDIMM");
    EXPECT_EQ(b.board_format, "ATX");
    EXPECT_EQ(b.memory_slots, 4u);
    EXPECT_EQ(b.max_memory_gb, 256u);
    EXPECT_EQ(b.verified_on, "2026-09-19");
    ASSERT_EQ(b.limits.size(), 1u);
    EXPECT_TRUE(b.limits[0].ends_with("Un slot x16 physique n'implique pas 16 lignes actives."));
  }
  EXPECT_TRUE(hardware_fact_sheet("msi-x870e-carbon")
                  .source_url->ends_with("/Motherboard/MPG-X870E-CARBON-WIFI/Specification"));

  // This kit shares its scope text with the generic sheet but does carry facts: a memory type and
  // a capacity of 64 GB.
  const HardwareFacts kit = hardware_fact_sheet("ram-64-ddr5");
  EXPECT_EQ(kit.scope, "famille de recherche, référence à préciser");
  EXPECT_EQ(kit.memory_type, "DDR5 UDIMM");
  EXPECT_EQ(kit.ram_gb, 64u);
  // Both must be absent: a product family has no manufacturer page and hence no date on which one
  // was checked.
  EXPECT_FALSE(kit.source_url || kit.verified_on);
  ASSERT_EQ(kit.limits.size(), 1u);  // its own caution, not the generic one
  EXPECT_TRUE(kit.limits[0].starts_with("Caractéristiques de la famille recherchée"));

  const HardwareFacts spark = hardware_fact_sheet("dgx-spark");
  EXPECT_EQ(spark.scope, "système intégré constructeur");
  EXPECT_EQ(spark.unified_memory_gb, 128u);
  EXPECT_EQ(spark.architecture, "Arm64 / NVIDIA GB10 / CUDA");
  EXPECT_TRUE(spark.source_url->ends_with("/dgx/dgx-spark/hardware.html"));
  EXPECT_EQ(spark.limits.size(), 1u);

  const HardwareFacts ai = hardware_fact_sheet("ryzen-ai-max-395");
  EXPECT_EQ(ai.scope, "famille de PC intégrés, mémoire installée à préciser");
  EXPECT_EQ(ai.max_unified_memory_gb, 128u);
  EXPECT_EQ(ai.architecture, "x86-64 / Radeon 8060S");
  EXPECT_EQ(ai.cores, 16u);
  // 128 GB is the ceiling for this family, so it goes in max_unified_memory_gb while the installed
  // amount stays empty. The dgx-spark sheet above does the reverse, because its 128 GB is a stated
  // capacity.
  EXPECT_FALSE(ai.unified_memory_gb || ai.socket);
  EXPECT_EQ(ai.verified_on, "2026-09-19");
  ASSERT_EQ(ai.limits.size(), 1u);
  EXPECT_TRUE(ai.limits[0].ends_with("Pas une plateforme CUDA."));
}

TEST(PowerCheckTest, Verdicts) {
  struct Case {
    const char* gpu;
    const char* psu;
    FitVerdict verdict;
    const char* detail;
  };
  // A supply equal to the recommendation passes, as 1000 W does for the rtx-5090. One below it,
  // such as 850 W for the same card, gives Conditional rather than a refusal. A missing wattage
  // gives Incomplete.
  const Case cases[] = {
      {"rtx-5090", "psu-1000", FitVerdict::Compatible,
       "TDP GPU 575 W, alim 1000 W ≥ reco. Connectique à confirmer sur la fiche exacte."},
      {"rtx-5090", "psu-850", FitVerdict::Conditional,
       "TDP GPU 575 W, alim 850 W, reco constructeur ~1000 W. Sous-dimensionnée : vérifier 12VHPWR / 8-pin et "
       "le modèle exact."},
      {"rtx-4090", "psu-850", FitVerdict::Compatible,  // exactly the recommendation
       "TDP GPU 450 W, alim 850 W ≥ reco. Connectique à confirmer sur la fiche exacte."},
      {"rtx-3060-12", "psu-850", FitVerdict::Compatible,
       "TDP GPU 170 W, alim 850 W ≥ reco. Connectique à confirmer sur la fiche exacte."},
      {"rtx-3090", "psu-750", FitVerdict::Incomplete, "TDP ou wattage alim non documenté pour ces références."},
      {"dgx-spark", "psu-1600", FitVerdict::Incomplete, "TDP ou wattage alim non documenté pour ces références."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gpu) + " " + c.psu);
    const PowerCheck p = legacy_power_check(c.gpu, c.psu);
    EXPECT_EQ(p.gpu_id, c.gpu);
    EXPECT_EQ(p.psu_id, c.psu);
    EXPECT_EQ(p.verdict, c.verdict);
    EXPECT_EQ(p.detail, c.detail);
  }
  // The known half is still reported when the verdict is Incomplete: the card has its 350 W, while
  // psu-750 has no documented wattage and stays empty instead of becoming 0.
  const PowerCheck incomplete = legacy_power_check("rtx-3090", "psu-750");
  EXPECT_EQ(incomplete.gpu_watts, 350u);
  EXPECT_EQ(incomplete.psu_watts, std::nullopt);
  EXPECT_EQ(fit_verdict_label(FitVerdict::Compatible), "Seuil indicatif satisfait (contrôle partiel)");
  EXPECT_EQ(fit_verdict_label(FitVerdict::Incomplete), "Incomplet (info manquante)");
}

TEST(PowerCheckTest, BoardPowerAndOptionalTextEquality) {
  EXPECT_EQ(gpu_board_power("rtx-5060ti-16"), 180u);
  EXPECT_EQ(gpu_board_power("rtx-5080"), 360u);
  // A product that is not a graphics card yields no value, which callers must tell apart from a
  // power of zero.
  EXPECT_EQ(gpu_board_power("psu-850"), std::nullopt);
  EXPECT_TRUE(option_text_eq(std::string("AM5"), "AM5"));
  EXPECT_FALSE(option_text_eq(std::string("AM5"), "am5"));
  // An absent text does not equal an empty one, so two undocumented fields cannot pass for a match
  // by way of a blank default.
  EXPECT_FALSE(option_text_eq(std::nullopt, ""));
}

// Keeps the result order, so the search tests check ranking as well as membership.
std::vector<std::string> ids_of(const std::vector<HardwareFacts>& sheets) {
  std::vector<std::string> ids;
  for (const auto& f : sheets) ids.push_back(f.product_id);
  return ids;
}

TEST(CatalogSearchTest, WordsRolesAndOrder) {
  using Ids = std::vector<std::string>;
  // The expected order is part of the contract and is not alphabetical by ID: tomahawk precedes
  // carbon here, and psu-1600 precedes psu-850 below. The parentheses around Ids{...} keep the
  // macro from splitting its arguments at the inner comma.
  EXPECT_EQ(ids_of(search_catalog("MSI x870e", std::nullopt)), (Ids{"msi-x870e-tomahawk", "msi-x870e-carbon"}));
  // Words are split on any run of spaces, tabs or newlines, and neither their order nor their case
  // matters.
  EXPECT_EQ(ids_of(search_catalog("  x870e\tMSI\n", SlotRole::Motherboard)),
            (Ids{"msi-x870e-tomahawk", "msi-x870e-carbon"}));
  // The second GPU slot accepts the same cards as the first, which the size comparison further
  // down checks for the full list.
  EXPECT_EQ(ids_of(search_catalog("3090", SlotRole::Gpu2)), (Ids{"rtx-3090"}));
  EXPECT_EQ(ids_of(search_catalog("ryzen", SlotRole::Cpu)), (Ids{"ryzen-7600", "ryzen-9950x", "ryzen-9900x"}));
  // Without a role the integrated PC ryzen-ai-max-395 joins the list. The Cpu role above leaves it
  // out because it is not a processor that fits a socket.
  EXPECT_EQ(ids_of(search_catalog("ryzen", std::nullopt)),
            (Ids{"ryzen-7600", "ryzen-ai-max-395", "ryzen-9950x", "ryzen-9900x"}));
  EXPECT_EQ(ids_of(search_catalog("psu", SlotRole::Psu)), (Ids{"psu-1600", "psu-850", "psu-1000"}));
  // Full Unicode lower-casing of the query and of the names.
  EXPECT_EQ(ids_of(search_catalog("BOÎTIER", std::nullopt)), (Ids{"case-atx"}));
  EXPECT_EQ(ids_of(search_catalog("mac", std::nullopt)), (Ids{"mac-mini-m4", "mac-mini-m4-pro"}));
  // Integrated systems fill no slot of a tower, so every role must hide them, although the search
  // without a role just above does find the mac entries.
  for (SlotRole role : ALL_SLOT_ROLES) {
    SCOPED_TRACE(role_name(role));
    EXPECT_TRUE(search_catalog("mac", role).empty());
    EXPECT_TRUE(search_catalog("dgx", role).empty());
  }
  // A blank query matches the whole catalog, so this count has to change whenever a product is
  // added or removed.
  EXPECT_EQ(search_catalog("", std::nullopt).size(), 31u);
  EXPECT_EQ(search_catalog(" \t ", std::nullopt).size(), 31u);
  EXPECT_EQ(search_catalog("", SlotRole::Gpu).size(), search_catalog("", SlotRole::Gpu2).size());
  // Every word has to match: "rtx" alone would find cards, but "zzz" rejects them all.
  EXPECT_TRUE(search_catalog("rtx zzz", std::nullopt).empty());
  // Each match comes with its fact sheet.
  const auto sheets = search_catalog("rtx-3090", std::nullopt);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0], hardware_fact_sheet("rtx-3090"));
}

// A project with the given choices; the default tower has one Missing slot per required role.
struct Tower {
  // Held by value, so copying a Tower into a test case copies the whole project and later changes
  // to one do not reach the other.
  Project project = Project::create("Tour");

  // An owned part that carries a catalog ID. The checks look up its facts just as they do for a
  // chosen offer, and returning the Tower allows chained calls.
  Tower& product(SlotRole role, const std::string& id) { return set(role, Choice::owned_part("Pièce", id)); }
  Tower& offer(SlotRole role, const std::string& id) {
    Offer o;
    o.product_id = id;
    return set(role, Choice::chosen_offer(o));
  }
  // Replaces the choice in the first slot of that role, or appends a slot if there is none.
  // Setting a role twice therefore overwrites it and cannot create a duplicate.
  Tower& set(SlotRole role, Choice choice) {
    for (auto& slot : project.slots) {
      if (slot.role == role) {
        // Moving from choice is fine here because the function returns at once; the second move
        // below is reached only when no slot matched.
        slot.choice = std::move(choice);
        return *this;
      }
    }
    ProjectSlot slot;
    slot.role = role;
    slot.choice = std::move(choice);
    project.slots.push_back(std::move(slot));
    return *this;
  }
  // Amounts are in GB, graphics memory first. A zero means no requirement, and the checks then
  // print no line for that kind of memory.
  Tower& needs(std::uint32_t vram, std::uint32_t ram) {
    project.needs = AiNeeds{vram, ram};
    return *this;
  }
};

using Lines = std::vector<std::pair<std::string, std::string>>;

// Turns the status into its text so that expected tables read plainly and a failure prints both
// strings.
Lines lines_of(const Project& project) {
  Lines lines;
  for (const CompatCheck& c : compatibility_checks(project)) {
    lines.emplace_back(c.detail, std::string(compat_status_text(c.status)));
  }
  return lines;
}

constexpr const char* kDoubleGpuChecks =
    "Double GPU : largeur et espacement des cartes, ventilation, câbles, puissance transitoire et lignes PCIe à "
    "vérifier sur les références exactes.";

// The caller passes the threshold already worked out, so the expected figure stays independent of
// the formula under test. The supply text includes its unit, or is "inconnue".
std::string power_line(int need, const std::string& supply) {
  return "Double GPU : seuil de présélection alimentation " + std::to_string(need) +
         " W (somme des puissances GPU + 250 W plateforme, marge 25 %). Estimation conservatrice, pas validation "
         "électrique. Alimentation sélectionnée : " +
         supply + ".";
}

TEST(CompatibilityTest, EveryLineInOrder) {
  Tower t;
  // The parts are picked to set off every kind of line at once: 24 GB of graphics memory meets the
  // 16 asked, 32 GB of RAM misses the 64 asked, and the Carbon board adds its lane warning. The
  // processor is an owned part and the board an offer, yet their sockets are still compared.
  t.offer(SlotRole::Motherboard, "msi-x870e-carbon")
      .product(SlotRole::Cpu, "ryzen-9950x")
      .offer(SlotRole::Ram, "ram-32-ddr5")
      .offer(SlotRole::Gpu, "rtx-3090")
      .offer(SlotRole::Gpu2, "rtx-3060-12")
      .offer(SlotRole::Psu, "psu-1000")
      .set(SlotRole::Cooling, Choice::owned_part("Ventirad du grenier"))
      .set(SlotRole::Case, Choice::owned_part("Vieux boîtier"))
      .needs(16, 64);
  // Socket and memory type come first, then the stated needs, the lines about two GPUs, the
  // supply, and last the unidentified owned parts. The supply line stays conditional even though
  // 1000 W exceeds 963 W, since it is an estimate.
  const Lines expected = {
      {"Socket CPU/carte mère : AM5. BIOS exact à confirmer.", "matched"},
      {"Type mémoire : DDR5 UDIMM. Kit exact, fréquence et QVL restent à vérifier.", "matched"},
      {"Carte graphique : 24 Go, minimum demandé 16 Go.", "matched"},
      {"Mémoire : 32 Go, en dessous des 64 Go demandés. Pièce conservée, pas remplacée automatiquement.", "blocked"},
      {"Deux GPU : 24 + 12 Go physiques. Pas un bloc VRAM unique : partage du modèle/runtime à qualifier, ni vitesse "
       "ni capacité utilisable garanties.",
       "conditional"},
      {kDoubleGpuChecks, "unknown"},
      {"X870E Carbon : avec Ryzen 9000/7000, PCI_E1/PCI_E2 jusqu'à x8/x4, pas x8/x8. Partage avec M.2_2 ; BIOS et "
       "manuel requis.",
       "conditional"},
      // 1.25 × (350 + 170 + 250) = 962.5, rounded up.
      {power_line(963, "1000 W"), "conditional"},
      // Owned parts without reference, in slot order (the case slot comes before cooling).
      {"Boîtier conservé : référence non identifiée, compatibilité inconnue.", "unknown"},
      {"Refroidissement conservé : référence non identifiée, compatibilité inconnue.", "unknown"},
  };
  EXPECT_EQ(lines_of(t.project), expected);
}

TEST(CompatibilityTest, DoubleGpuSupplyThreshold) {
  struct Case {
    const char* gpu1;
    const char* gpu2;
    // Left empty, the supply slot is not filled at all. The case-atx row instead fills it with a
    // product that has no wattage, and both must read as unknown and blocked.
    std::optional<std::string> psu;
    int need;
    const char* supply;
    const char* status;
  };
  // The threshold is 1.25 × (both cards + 250), rounded up. Two rtx-3090 give 1.25 × 950 = 1187.5,
  // so 1188, which blocks 1000 W and lets 1600 W through. Two rtx-3060-12 give 1.25 × 590 = 737.5,
  // so 738. Two rtx-5090 give exactly 1750.
  const Case cases[] = {
      {"rtx-3090", "rtx-3090", "psu-1000", 1188, "1000 W", "blocked"},
      {"rtx-3090", "rtx-3090", "psu-1600", 1188, "1600 W", "conditional"},
      {"rtx-3060-12", "rtx-3060-12", "psu-850", 738, "850 W", "conditional"},
      {"rtx-5090", "rtx-5090", "psu-1600", 1750, "1600 W", "blocked"},  // exact, no rounding
      {"rtx-3060-12", "rtx-3060-12", std::nullopt, 738, "inconnue", "blocked"},
      {"rtx-3060-12", "rtx-3060-12", "case-atx", 738, "inconnue", "blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gpu1) + " + " + c.gpu2 + " / " + c.psu.value_or("none"));
    Tower t;
    t.offer(SlotRole::Gpu, c.gpu1).offer(SlotRole::Gpu2, c.gpu2);
    if (c.psu) t.product(SlotRole::Psu, *c.psu);
    const Lines lines = lines_of(t.project);
    // With no needs and no board set, three lines remain: combined capacity, general two-card
    // checks and supply. The count also guards the indexing below.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].first, kDoubleGpuChecks);
    EXPECT_EQ(lines[2], (std::pair<std::string, std::string>{power_line(c.need, c.supply), c.status}));
  }
}

TEST(CompatibilityTest, PartialProjects) {
  struct Case {
    const char* name;
    Tower tower;
    Lines expected;
  };
  std::vector<Case> cases;
  cases.push_back({"empty project", Tower{}, {}});
  {
    Tower t;
    // The socket line needs both a board and a processor, so leaving out the processor drops it
    // while the memory comparison still runs.
    t.offer(SlotRole::Motherboard, "msi-b850-gaming").offer(SlotRole::Ram, "ram-64-ddr5");
    cases.push_back({"no CPU: memory line only", t,
                     {{"Type mémoire : DDR5 UDIMM. Kit exact, fréquence et QVL restent à vérifier.", "matched"}}});
  }
  {
    Tower t;
    // mb-b850 names a product whose socket and memory type are not documented, so both comparisons
    // are printed as unknown instead of being dropped.
    t.offer(SlotRole::Motherboard, "mb-b850").offer(SlotRole::Cpu, "ryzen-7600").offer(SlotRole::Ram, "ram-32-ddr5");
    cases.push_back({"generic board", t,
                     {{"Socket CPU/carte mère non vérifié : référence exacte manquante.", "unknown"},
                      {"Type mémoire non vérifié.", "unknown"}}});
  }
  {
    Tower t;
    // Without an ID the board cannot take part in the socket comparison at all, unlike mb-b850
    // above. The one line left reports the unidentified part.
    t.set(SlotRole::Motherboard, Choice::owned_part("Carte mère inconnue")).offer(SlotRole::Cpu, "ryzen-7600");
    cases.push_back({"owned board without reference", t,
                     {{"Carte mère conservé : référence non identifiée, compatibilité inconnue.", "unknown"}}});
  }
  {
    Tower t;
    // The unified memory of dgx-spark does not count as graphics memory, so the need stays
    // unverified. The RAM slot is empty and gives the same unknown status, not a blocked one.
    t.needs(24, 64).offer(SlotRole::Gpu, "dgx-spark");
    cases.push_back({"needs without known capacities", t,
                     {{"Carte graphique : minimum 24 Go non vérifié.", "unknown"},
                      {"Mémoire : minimum 64 Go non vérifié.", "unknown"}}});
  }
  {
    Tower t;
    t.needs(0, 64).offer(SlotRole::Ram, "ram-128-ddr5");
    cases.push_back({"enough memory", t, {{"Mémoire : 128 Go, minimum demandé 64 Go.", "matched"}}});
  }
  {
    Tower t;
    // Two cards of 12 GB must not be added up to satisfy a need of 24 GB.
    t.needs(24, 0).offer(SlotRole::Gpu, "rtx-3060-12").offer(SlotRole::Gpu2, "rtx-3060-12");
    cases.push_back({"graphics memory judged on the first GPU only", t,
                     {{"Carte graphique : 12 Go, en dessous des 24 Go demandés. Pièce conservée, pas remplacée "
                       "automatiquement.",
                       "blocked"},
                      {"Deux GPU : 12 + 12 Go physiques. Pas un bloc VRAM unique : partage du modèle/runtime à "
                       "qualifier, ni vitesse ni capacité utilisable garanties.",
                       "conditional"},
                      {kDoubleGpuChecks, "unknown"},
                      {power_line(738, "inconnue"), "blocked"}}});
  }
  {
    Tower t;
    // The slot exists but names no product. Its presence is enough for the general two-card
    // warning and the Carbon lane note, while the capacity and supply lines need two identified
    // cards and are left out.
    t.set(SlotRole::Gpu2, Choice::missing()).offer(SlotRole::Gpu, "rtx-4090");
    t.offer(SlotRole::Motherboard, "msi-x870e-carbon");
    cases.push_back({"empty second GPU slot", t,
                     {{kDoubleGpuChecks, "unknown"},
                      {"X870E Carbon : avec Ryzen 9000/7000, PCI_E1/PCI_E2 jusqu'à x8/x4, pas x8/x8. Partage avec "
                       "M.2_2 ; BIOS et manuel requis.",
                       "conditional"}}});
  }
  {
    Tower t;
    // cooling-am5 has a reference and so prints nothing; the storage part has none and gets the
    // line.
    t.product(SlotRole::Cooling, "cooling-am5");
    t.set(SlotRole::Storage, Choice::owned_part("SSD"));
    cases.push_back({"owned parts: only those without reference", t,
                     {{"Stockage conservé : référence non identifiée, compatibilité inconnue.", "unknown"}}});
  }
  {
    // Only the first slot of a role counts, even when it names nothing.
    Tower t;
    t.offer(SlotRole::Motherboard, "msi-b850-gaming");
    ProjectSlot second_cpu;
    second_cpu.role = SlotRole::Cpu;
    second_cpu.choice = Choice::owned_part("CPU", "ryzen-7600");
    // Pushed directly because Tower::set would have filled the existing empty CPU slot instead of
    // adding a second one.
    t.project.slots.push_back(second_cpu);
    cases.push_back({"first CPU slot is missing", t, {}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing complete lists means an extra line fails just as a missing one does, which is what
    // the cases expecting no lines rely on.
    EXPECT_EQ(lines_of(c.tower.project), c.expected);
  }
}

}  // namespace
}  // namespace bw
