#include "hardware.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

constexpr const char* kGenericCaution =
    "Fiche technique non documentée dans ce catalogue. Ne pas déduire une compatibilité du seul nom.";

TEST(HardwareFactsTest, UndocumentedIdsGetTheGenericSheet) {
  for (const char* id : {"psu-850", "case-atx", "mac-mini-m4", "rtx-9999", "", "RTX-3090"}) {
    SCOPED_TRACE(id);
    HardwareFacts expected;
    expected.product_id = id;
    expected.scope = "famille de recherche, référence à préciser";
    expected.limits = {kGenericCaution};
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
    ASSERT_TRUE(f.source_url);
    EXPECT_TRUE(f.source_url->starts_with("https://"));
    EXPECT_TRUE(f.source_url->ends_with(c.path));
    EXPECT_EQ(f.verified_on, "2026-09-19");
    EXPECT_EQ(f.limits, std::vector<std::string>{
                            "Dimensions, refroidissement et connecteurs varient selon la carte partenaire. "
                            "VRAM = capacité, pas benchmark ni garantie de chargement d'un modèle."});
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

  const HardwareFacts kit = hardware_fact_sheet("ram-64-ddr5");
  EXPECT_EQ(kit.scope, "famille de recherche, référence à préciser");
  EXPECT_EQ(kit.memory_type, "DDR5 UDIMM");
  EXPECT_EQ(kit.ram_gb, 64u);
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
  const PowerCheck incomplete = legacy_power_check("rtx-3090", "psu-750");
  EXPECT_EQ(incomplete.gpu_watts, 350u);
  EXPECT_EQ(incomplete.psu_watts, std::nullopt);
  EXPECT_EQ(fit_verdict_label(FitVerdict::Compatible), "Seuil indicatif satisfait (contrôle partiel)");
  EXPECT_EQ(fit_verdict_label(FitVerdict::Incomplete), "Incomplet (info manquante)");
}

TEST(PowerCheckTest, BoardPowerAndOptionalTextEquality) {
  EXPECT_EQ(gpu_board_power("rtx-5060ti-16"), 180u);
  EXPECT_EQ(gpu_board_power("rtx-5080"), 360u);
  EXPECT_EQ(gpu_board_power("psu-850"), std::nullopt);
  EXPECT_TRUE(option_text_eq(std::string("AM5"), "AM5"));
  EXPECT_FALSE(option_text_eq(std::string("AM5"), "am5"));
  EXPECT_FALSE(option_text_eq(std::nullopt, ""));
}

}  // namespace
}  // namespace bw
