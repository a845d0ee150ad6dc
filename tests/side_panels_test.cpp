// What the Marché tab's side panels show: the families kept by the filter, each family's
// lowest delivered price, the slot lines and the counts given to the summary, and the
// choice of a family.
#include "app/side_panels.h"

#include <gtest/gtest.h>

#include "records/price.h"
#include "support/gui_app_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::offer;

TEST(FamilyListTest, FilterKeepsMatchingCategoriesOnly) {
  EXPECT_EQ(matching_families("").size(), std::size(FAMILY_CATEGORY_ORDER));
  EXPECT_EQ(matching_families("").front().category, ProductCategory::Gpu);

  for (const char* filter : {"3090", "geforce"}) {
    SCOPED_TRACE(filter);
    const auto groups = matching_families(filter);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].category, ProductCategory::Gpu);
    bool has_3090 = false;
    for (const CatalogEntry* entry : groups[0].entries) has_3090 |= entry->id == "rtx-3090";
    EXPECT_TRUE(has_3090);
  }
  EXPECT_TRUE(matching_families("introuvable xyz").empty());
}

TEST(FamilyListTest, LowestDeliveredPriceOfUsableOffers) {
  const timeutil::Instant now = fixtures::base_instant();
  Offer stale = offer("rtx-3090", 4, 10'000, 0);
  stale.observed_at = fixtures::stamp(-4 * 24 * 3600);  // older than 72 h: not usable
  const std::vector<Offer> offers = {
      offer("rtx-3090", 1, 70'000, 2'000),         // 720.00 delivered
      offer("rtx-3090", 2, 71'000, std::nullopt),  // unknown shipping: the price alone, 710.00
      offer("rtx-3090", 3, std::nullopt, 0),       // no price
      stale,
  };
  const FamilyPrices prices = family_lowest_prices(offers, now);
  ASSERT_TRUE(prices.contains("rtx-3090"));
  EXPECT_EQ(prices.at("rtx-3090"), 71'000);

  const CatalogEntry* gpu = find_catalog_product("rtx-3090");
  ASSERT_TRUE(gpu);
  EXPECT_EQ(family_row_text(*gpu, prices), "RTX 3090  " + format_eur(71'000));
  EXPECT_EQ(family_row_text(*gpu, {}), "RTX 3090  —");
}

// A name keeps, when cut, the words from where it parts from the catalog name that shares its
// longest beginning; a name that another one only lengthens keeps its last word.
TEST(FamilyListTest, WordsThatTellANameApart) {
  struct Case {
    const char* name;
    const char* kept;  // the words from the distinguishing start on
  };
  const Case cases[] = {
      {"AMD Ryzen 9 9950X", "9950X"},            // against "AMD Ryzen 9 9900X"
      {"AMD Ryzen 5 7600", "5 7600"},            // parts from the two others at the digit
      {"Alimentation 850 W", "850 W"},
      {"Mac mini M4", "M4"},                     // "Mac mini M4 Pro" goes on after it
      {"Mac mini M4 Pro", "M4 Pro"},
      {"MSI MAG X870E TOMAHAWK WIFI", "MAG X870E TOMAHAWK WIFI"},
      {"RTX 3090", "3090"},                      // as the family list shows it
      {"GeForce RTX 3090", "3090"},              // as the slot list shows it
      {"SSD NVMe (capacité et format à préciser)", "(capacité et format à préciser)"},
      {"Boîtier ATX", "Boîtier ATX"},            // no other name begins like it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view name(c.name);
    EXPECT_EQ(name.substr(distinguishing_start(name)), c.kept);
  }
  const CatalogEntry* board = find_catalog_product("msi-x870e-carbon");
  ASSERT_TRUE(board);
  const FamilyRow row = family_row(*board, {});
  EXPECT_EQ(row.name.substr(row.keep_from), "MPG X870E CARBON WIFI");
}

TEST(ProjectPanelTest, SlotLinesAndPricedCounts) {
  Project project = fixtures::tower(true);
  fixtures::slot(project, SlotRole::Gpu).choice = Choice::chosen_offer(offer("rtx-3090", 1, 70'000, std::nullopt));
  fixtures::slot(project, SlotRole::Cpu).choice = Choice::chosen_offer(offer("rtx-3090", 2, 20'000, 1'000));
  Offer unpriced = offer("rtx-3090", 3, std::nullopt, 0);
  fixtures::slot(project, SlotRole::Ram).choice = Choice::chosen_offer(unpriced);
  fixtures::slot(project, SlotRole::Case).choice = Choice::owned_part("Boîtier du grenier");

  const SummaryCounts counts = priced_slot_counts(project);
  EXPECT_EQ(counts.found, 2u);
  EXPECT_EQ(counts.total, project.slots.size());

  const SlotLine gpu = slot_line(fixtures::slot(project, SlotRole::Gpu));
  EXPECT_EQ(gpu.kind, SlotLine::Kind::Offer);
  EXPECT_EQ(gpu.text, "GeForce RTX 3090");
  EXPECT_EQ(gpu.text.substr(gpu.keep_from), "3090");
  EXPECT_EQ(gpu.price, "Port à vérifier");  // while the family list counts the price alone
  EXPECT_EQ(slot_line(fixtures::slot(project, SlotRole::Cpu)).price, format_eur(21'000));
  const SlotLine owned = slot_line(fixtures::slot(project, SlotRole::Case));
  EXPECT_EQ(owned.kind, SlotLine::Kind::Owned);
  EXPECT_EQ(owned.text, "Boîtier du grenier");
  EXPECT_EQ(owned.keep_from, 0u) << "the user's own words are cut at their end";
  const SlotLine missing = slot_line(fixtures::slot(project, SlotRole::Psu));
  EXPECT_EQ(missing.text, "À trouver");
  EXPECT_EQ(missing.role, "Alimentation");
}

class ChooseFamilyTest : public GuiAppFixture {};

TEST_F(ChooseFamilyTest, ChoosingTheSelectedFamilyStillStampsAndReloads) {
  auto app = start();
  ASSERT_TRUE(app);
  app->listing_filter.title_filter = "ventus";
  const std::vector<Offer> stored = {offer("rtx-3090", 1, 70'000, 1'000)};
  ASSERT_TRUE(other().insert_offers(stored));
  now_ += std::chrono::seconds(5);
  app->choose_family("rtx-3090");
  EXPECT_EQ(app->family_chosen_at, now_);
  EXPECT_TRUE(app->listing_filter.title_filter.empty());
  ASSERT_TRUE(app->family_prices.contains("rtx-3090"));
  EXPECT_EQ(app->family_prices.at("rtx-3090"), 71'000);
}

}  // namespace
}  // namespace bw
