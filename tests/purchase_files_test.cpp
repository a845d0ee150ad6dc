#include "projects/purchase_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ledger/ledger.h"
#include "support/golden.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using fixtures::at;
using fixtures::slot;

TEST(Escapes, FixedOrderOfReplacements) {
  struct Case {
    std::string_view in, markdown, html;
  };
  const Case cases[] = {
      {"a\\b", "a\\\\b", "a\\b"},
      {"[x](javascript:y)", "\\[x\\](javascript:y)", "[x](javascript:y)"},
      {"*`_#", "\\*\\`_#", "*`_#"},
      {"<b>&amp;\"'", "&lt;b&gt;&amp;\"'", "&lt;b&gt;&amp;amp;&quot;&#39;"},
      {"l1\r\nl2\nl3", "l1  l2 l3", "l1\r\nl2\nl3"},
      {"\\[", "\\\\\\[", "\\["},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(markdown_escape(c.in), c.markdown) << c.in;
    EXPECT_EQ(html_escape(c.in), c.html) << c.in;
  }
}

class PurchaseFilesTest : public StoreFixture {
 protected:
  PurchaseFilesTest() : clock_(at(3600)) {}

  ProjectEvaluation evaluate(const Project& p) {
    auto e = evaluate_project(store(), p, clock_);
    EXPECT_TRUE(e) << e.error();
    return e ? *e : ProjectEvaluation{};
  }

  Project fixed_tower(bool with_gpu2 = false) {
    Project p = fixtures::tower(with_gpu2);
    p.id = "p-20250131-42";
    p.name = "Tour *atelier* [IA]";
    p.revision = 3;
    p.updated_at = "2025-01-31T12:00:00.000Z";
    return p;
  }

  timeutil::ManualClock clock_;
};

TEST_F(PurchaseFilesTest, ProjectWithEverySlotMissing) {
  const Project p = fixed_tower();
  const std::string text = render_project_markdown(p, evaluate(p));
  expect_golden("project_missing.md", text);
  EXPECT_EQ(text.find("Preuve locale"), std::string::npos);
}

TEST_F(PurchaseFilesTest, ProjectWithOffersOwnedPartsAndStaleRoles) {
  Project p = fixed_tower(true);
  p.budget_cents = 300000;
  const Offer gpu = fixtures::offer("rtx-3090", 1, 70000, 1000, OfferCondition::Used, "eBay");
  Offer gpu2 = fixtures::offer("rtx-3090", 2, 68000, std::nullopt, OfferCondition::Used, "eBay");
  const Offer psu = fixtures::offer("psu-1600", 3, 25000, 0);
  ASSERT_TRUE(store().insert_offers(std::vector<Offer>{gpu, gpu2, psu}));
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(gpu);
  // The second card's price has changed since it was chosen: its role is stale.
  gpu2.price_cents = 66000;
  slot(p, SlotRole::Gpu2).choice = Choice::chosen_offer(gpu2);
  slot(p, SlotRole::Psu).choice = Choice::chosen_offer(psu);
  slot(p, SlotRole::Cpu).choice = Choice::owned_part("Ryzen `9` <de> mon ancien PC", "ryzen-9950x");
  slot(p, SlotRole::Case).choice = Choice::owned_part("Boîtier du grenier");
  const ProjectEvaluation e = evaluate(p);
  ASSERT_FALSE(e.stale_observation_roles.empty());

  const std::string text = render_project_markdown(p, e);
  expect_golden("project_priced.md", text);

  // The proof seals the three chosen offers, in slot order.
  const std::vector<std::string> leaves = slot_offer_leaf_hashes(p.slots);
  ASSERT_EQ(leaves.size(), 3u);
  EXPECT_EQ(leaves[0], observation_leaf_hex(gpu));
  EXPECT_NE(text.find("- Racine de Merkle : `" + *merkle_root_hex(leaves) + "`\n"), std::string::npos);
  EXPECT_NE(text.find("- Tête de chaîne : `" + *chain_head_hex(leaves) + "`\n"), std::string::npos);
  EXPECT_NE(text.find("- 3 observation(s) scellée(s) dans cet export.\n"), std::string::npos);
}

// The six towers on a small store, mixed sourcing, adapted to a project with an owned board
// and a refurbished graphics card wanted: the new towers are blocked and left unsearched,
// the mixed ones take the refurbished card where it has the memory asked for.
class ConfigurationFilesTest : public PurchaseFilesTest {
 protected:
  std::vector<PresetConfiguration> towers() {
    const std::vector<Offer> offers = {
        fixtures::offer("rtx-3090", 1, 65000, 1500, OfferCondition::Used, "eBay"),
        fixtures::offer("rtx-3060-12", 2, 18000, std::nullopt, OfferCondition::Refurbished, "eBay"),
        fixtures::offer("ryzen-7600", 3, 19900, 0),
        fixtures::offer("ssd-nvme-2tb", 4, 12000, 499),
    };
    EXPECT_TRUE(store().insert_offers(offers));
    EXPECT_TRUE(store().record_collection_check("case-atx", at(-600).seconds, 0));
    Project p = fixtures::tower();
    p.budget_cents = 250000;
    slot(p, SlotRole::Gpu).policy = SlotPolicy::RefurbishedOnly;
    slot(p, SlotRole::Motherboard).choice = Choice::owned_part("Carte <b>&\"mère\"</b>", "msi-b850-gaming");
    auto six = configure_toward_recipe(store(), SourcingMode::Mixed, p, clock_);
    EXPECT_TRUE(six) << six.error();
    return six ? std::move(six).value() : std::vector<PresetConfiguration>{};
  }
};

TEST_F(ConfigurationFilesTest, HtmlPage) {
  const auto six = towers();
  ASSERT_EQ(six.size(), 6u);
  const std::string html = render_configurations_html(six);
  expect_golden("configurations.html", html);
  EXPECT_TRUE(
      html.starts_with("<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\">\n<meta name=\"viewport\""));
  EXPECT_TRUE(html.ends_with("</html>"));
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("Mode mixte : GPU occasion"), std::string::npos);
  EXPECT_NE(html.find("<strong>Carte &lt;b&gt;&amp;&quot;mère&quot;&lt;/b&gt;</strong>"), std::string::npos);

  // Plain strict towers on an empty store: the strict footer, no proof, every tier class.
  ASSERT_TRUE(store().execute("DELETE FROM offers"));
  const std::string strict =
      render_configurations_html(*build_six_configurations(store(), SourcingMode::Strict, clock_));
  EXPECT_EQ(strict.find("Preuve locale"), std::string::npos);
  EXPECT_NE(strict.find("<p>Neuf et occasion restent distincts ; aucun remplacement implicite par du reconditionné. "
                        "Capacité mémoire"),
            std::string::npos);
  for (const char* tier : {"tier0", "tier1", "tier2"}) EXPECT_NE(strict.find(tier), std::string::npos);
}

TEST_F(ConfigurationFilesTest, MarkdownText) {
  const auto six = towers();
  const std::string text = render_configurations_markdown(six);
  expect_golden("configurations.md", text);
  const std::vector<std::string> leaves = recipe_offer_leaf_hashes(six);
  std::size_t offers = 0;
  for (const PresetConfiguration& c : six) offers += c.priced_components;
  EXPECT_EQ(leaves.size(), offers);
  EXPECT_NE(text.find("- " + std::to_string(offers) + " observation(s) scellée(s) dans cet export.\n"),
            std::string::npos);

  // The closing line says "livré" once: the delivered total of the tower, or of the parts still
  // to buy beside the kept ones, or "inconnu".
  std::vector<PresetConfiguration> priced(six.begin(), six.begin() + 1);
  priced[0].report.cost_complete = true;
  priced[0].report.priced_total_cents = 132'788;
  const struct {
    std::vector<std::string> owned;
    const char* line;
  } totals[] = {{{}, "\nTotal livré : 1 327,88 €\n"},
                {{"Carte mère"}, "\nTotal livré des achats restants : 1 327,88 €\n"}};
  for (const auto& t : totals) {
    priced[0].report.owned_roles = t.owned;
    const std::string one = render_configurations_markdown(priced);
    EXPECT_NE(one.find(t.line), std::string::npos) << one;
    EXPECT_EQ(one.find("€ livré\n"), std::string::npos);
  }
  priced[0].report.priced_total_cents.reset();
  EXPECT_NE(render_configurations_markdown(priced).find("\nTotal livré des achats restants : inconnu\n"),
            std::string::npos);
}

TEST_F(PurchaseFilesTest, HostileTextsStayInert) {
  const std::string hostile = "<script>alert(1)</script> & \"x\" ](javascript:alert(1)) \nsuite";
  Project p = fixed_tower();
  p.name = hostile;
  Offer o = fixtures::offer("rtx-3090", 1, 70000, 1000, OfferCondition::Used, "eBay");
  o.title = "RTX 3090 " + hostile;  // titles are not checked once chosen
  o.shop = hostile;
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(o);
  slot(p, SlotRole::Case).choice = Choice::owned_part(hostile);
  // Such texts fail validation, so the file is rendered with an evaluation made by hand.
  ProjectEvaluation e;
  e.budget_status = "non_renseigne";
  e.warnings = {hostile};
  const std::string md = render_project_markdown(p, e);
  EXPECT_EQ(md.find("<script>"), std::string::npos);
  EXPECT_EQ(md.find(" ](javascript:"), std::string::npos);
  EXPECT_NE(md.find("# Brickwarden — &lt;script&gt;alert(1)&lt;/script&gt; & \"x\" \\](javascript:alert(1)) "
                    " suite\n"),
            std::string::npos);

  PresetConfiguration c;
  c.tier = "Grosse";
  c.condition_label = "Neuf";
  c.blockers = {hostile};
  ConfigurationComponent owned;
  owned.role = SlotRole::Case;
  owned.label = hostile;
  owned.owned = true;
  owned.link_kind = "owned";
  ConfigurationComponent offered;
  offered.label = "GeForce RTX 3090";
  offered.offer = o;
  offered.link_kind = "offer";
  // A stored address may hold what would close a Markdown link and open another.
  offered.link_url = "https://www.ebay.fr/itm/1)[Cliquez](javascript:alert(1))";
  c.components = {owned, offered};
  const std::string html = render_configurations_html(std::span(&c, 1));
  const std::string six_md = render_configurations_markdown(std::span(&c, 1));
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("\"x\""), std::string::npos);
  EXPECT_NE(html.find("href=\"https://www.ebay.fr/itm/1)[Cliquez](javascript:alert(1))\""), std::string::npos);
  EXPECT_EQ(six_md.find("<script>"), std::string::npos);
  EXPECT_EQ(six_md.find(" ](javascript:"), std::string::npos);
  EXPECT_NE(six_md.find("[GeForce RTX 3090](https://www.ebay.fr/itm/1%29%5BCliquez%5D%28javascript:alert%281%29%29)"),
            std::string::npos);
  // No hostile line break survives: every escaped text stays on its line.
  EXPECT_EQ(six_md.find("\nsuite"), std::string::npos);
  EXPECT_EQ(md.find("\nsuite"), std::string::npos);
}

TEST(ConfigurationMarkdown, LinkTargetsThatWouldEndTheLinkArePercentEncoded) {
  struct Case {
    std::string url, target;
  };
  const Case cases[] = {
      {"https://www.ldlc.com/recherche/RTX 3090/", "https://www.ldlc.com/recherche/RTX%203090/"},
      {"https://www.ebay.fr/sch/i.html?_nkw=a\tb\nc", "https://www.ebay.fr/sch/i.html?_nkw=a%09b%0Ac"},
      {"https://www.ebay.fr/itm/1)<img src=x>", "https://www.ebay.fr/itm/1%29%3Cimg%20src=x%3E"},
      {"https://www.ebay.fr/itm/(1)", "https://www.ebay.fr/itm/%281%29"},
      {"https://www.ebay.fr/itm/%20d%C3%A9j%C3%A0", "https://www.ebay.fr/itm/%20d%C3%A9j%C3%A0"},
  };
  for (const Case& c : cases) {
    PresetConfiguration tower;
    tower.tier = "Petite";
    tower.condition_label = "Neuf";
    ConfigurationComponent part;
    part.label = "Carte";
    part.link_url = c.url;
    part.link_kind = "search";
    tower.components = {part};
    const std::string md = render_configurations_markdown(std::span(&tower, 1));
    EXPECT_NE(md.find("- Carte graphique : [Carte](" + c.target + ") - prix inconnu"), std::string::npos)
        << c.url << "\n" << md;
  }
}

TEST(BudgetVerdict, InFrenchForTheFileTheWindowWrites) {
  const std::pair<const char*, const char*> cases[] = {
      {"non_renseigne", "non renseigné"},
      {"depasse", "dépassé"},
      {"dans_budget_chiffre", "dans le budget chiffré"},
      {"indetermine", "indéterminé"},
      {"autre_chose", "autre_chose"},
  };
  for (const auto& [code, french] : cases) EXPECT_EQ(budget_verdict_in_french(code), french);
}

TEST(ExportNames, FoldersAndFileNames) {
  EXPECT_EQ(exports_folder("/data/bw/brickwarden.db"), fs::path("/data/bw/exports"));
  EXPECT_EQ(exports_folder("brickwarden.db"), fs::path("exports"));

  Project p = fixtures::tower();
  p.id = "p-1";
  p.revision = 3;
  EXPECT_EQ(*project_export_path("/data/bw/brickwarden.db", p), fs::path("/data/bw/exports/p-1-r3.md"));

  const ConfigurationExportPaths paths = configuration_export_paths("/d/b.db", at(0));
  EXPECT_EQ(paths.markdown, fs::path("/d/exports/six-configurations-20250131T120000000000000.md"));
  EXPECT_EQ(paths.html, fs::path("/d/exports/six-configurations-20250131T120000000000000.html"));
  EXPECT_EQ(paths.illustration, fs::path("/d/exports/configuration-towers-v1.png"));
  timeutil::Instant later = at(1);
  later.nanos = 5;
  EXPECT_EQ(configuration_export_paths("/d/b.db", later).markdown.filename(),
            "six-configurations-20250131T120001000000005.md");
}

TEST(ExportNames, UnsafeProjectIdIsRefusedBeforeAnyFile) {
  const TempDir dir;
  const fs::path db = dir / "bw.db";
  const std::vector<std::string> ids = {"../../etc/passwd", "a/b", "a\\b", "..", std::string("a\0b", 3), "a\nb", "",
                                        std::string(97, 'a'), "été"};
  for (const std::string& id : ids) {
    Project p = fixtures::tower();
    p.id = id;
    auto path = project_export_path(db, p);
    ASSERT_FALSE(path) << id;
    EXPECT_EQ(path.error().text(),
              "Identifiant de projet inutilisable comme nom de fichier (1 à 96 lettres ASCII, chiffres ou tirets) : "
              "export annulé.");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace bw
