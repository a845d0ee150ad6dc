/*
 * Checks the product catalog and the rules that tie a listing's title to one of its products. The
 * first tests pin the table itself: its order, its 31 entries, unique lower-case ids, lookup by id
 * and grouping by category. The title tests then look an entry up by id, pass it with a title and
 * an extract to title_matches_product, and compare the verdict with the expected one. Positions
 * are part of what is pinned, so inserting a product in the middle of the table changes
 * expectations in several tests.
 */
#include "records/catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/text.h"

namespace bw {
namespace {

using C = ProductCategory;

// Pins the position of each product as well as its id and category. A new product needs a row here
// at the same index, and the bound of 19 below holds only while the products without a
// legacy_query come first, from rtx-5060ti-16 (0) to cooling (18).
TEST(CatalogTest, EntriesInOrder) {
  struct Row {
    std::string_view id;
    C category;
  };
  const Row rows[] = {
      {"rtx-5060ti-16", C::Gpu},
      {"rtx-3060-12", C::Gpu},
      {"ryzen-7600", C::Cpu},
      {"msi-b850-gaming", C::Motherboard},
      {"ssd-nvme-1tb", C::Storage},
      {"ssd-nvme-2tb", C::Storage},
      {"ssd-nvme-4tb", C::Storage},
      {"cooling-am5", C::Cooling},
      {"dgx-spark", C::UnifiedMemoryStation},
      {"ryzen-ai-max-395", C::UnifiedMemoryStation},
      {"psu-1600", C::Psu},
      {"ram-128-ddr5", C::Ram},
      {"msi-x870e-tomahawk", C::Motherboard},
      {"msi-x870e-carbon", C::Motherboard},
      {"ryzen-9950x", C::Cpu},
      {"ryzen-9900x", C::Cpu},
      {"cpu", C::Cpu},
      {"ssd-nvme", C::Storage},
      {"cooling", C::Cooling},
      {"rtx-5090", C::Gpu},
      {"rtx-5080", C::Gpu},
      {"rtx-4090", C::Gpu},
      {"rtx-3090", C::Gpu},
      {"mac-mini-m4", C::Apple},
      {"mac-mini-m4-pro", C::Apple},
      {"ram-32-ddr5", C::Ram},
      {"ram-64-ddr5", C::Ram},
      {"psu-850", C::Psu},
      {"psu-1000", C::Psu},
      {"mb-b850", C::Motherboard},
      {"case-atx", C::Case},
  };
  const auto entries = catalog_entries();
  // Must stop the test on a mismatch, because the loop indexes rows by the size of entries and
  // would read past the end of a shorter table.
  ASSERT_EQ(entries.size(), std::size(rows));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].id, rows[i].id) << i;
    EXPECT_EQ(entries[i].category, rows[i].category) << rows[i].id;
    // The first 19 products have no older search text, the others do.
    EXPECT_EQ(entries[i].legacy_query.empty(), i < 19) << rows[i].id;
  }
}

TEST(CatalogTest, FieldsOfSomeEntries) {
  const CatalogEntry* e = find_catalog_product("ryzen-ai-max-395");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "PC AMD Ryzen AI Max+ 395 (RAM à préciser)");
  EXPECT_EQ(e->query, "mini PC Ryzen AI Max 395");
  // The words are copied into vectors so that one comparison covers their number, spelling and
  // order; reordering them in the catalog fails here too.
  EXPECT_EQ(std::vector<std::string_view>(e->required.begin(), e->required.end()),
            (std::vector<std::string_view>{"395", "max"}));
  EXPECT_EQ(std::vector<std::string_view>(e->excluded.begin(), e->excluded.end()),
            (std::vector<std::string_view>{"support seul", "carte mère", "motherboard", "barebone"}));

  e = find_catalog_product("psu-850");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "Alimentation 850 W");
  EXPECT_EQ(e->legacy_query, "alimentation 850W 80PLUS");
  EXPECT_EQ(e->excluded.size(), 5u);
}

TEST(CatalogTest, IdsUniqueAndWordsLowerCase) {
  std::set<std::string_view> ids;
  for (const CatalogEntry& e : catalog_entries()) {
    // insert reports false in second when the id is already in the set, so a duplicate is named by
    // the message. Lower case matters for ids because lookup is exact: "RTX-3090" finds nothing.
    EXPECT_TRUE(ids.insert(e.id).second) << e.id;
    EXPECT_EQ(text::to_lower(e.id), e.id);
    for (std::string_view w : e.required) EXPECT_EQ(text::to_lower(w), w) << e.id;
    for (std::string_view w : e.excluded) EXPECT_EQ(text::to_lower(w), w) << e.id;
  }
}

// Compares addresses, not contents: the lookup has to return a pointer into the table that
// catalog_entries exposes, not to a copy. Indexes 22 and 30 are the places of these ids in that
// table. A different case, a leading space or an empty id gives null, so a caller has to normalise
// the id itself.
TEST(CatalogTest, Lookup) {
  EXPECT_EQ(find_catalog_product("rtx-3090"), &catalog_entries()[22]);
  EXPECT_EQ(find_catalog_product("case-atx"), &catalog_entries()[30]);
  EXPECT_EQ(find_catalog_product("RTX-3090"), nullptr);
  EXPECT_EQ(find_catalog_product(" rtx-3090"), nullptr);
  EXPECT_EQ(find_catalog_product(""), nullptr);
}

// Shows that the categories split the table. Each list holds only its own category and rises
// strictly, so it has no repeats; a total of 31 then means that no entry is left out. No category
// may be empty.
TEST(CatalogTest, CategoriesKeepCatalogOrder) {
  std::size_t total = 0;
  for (C category : ALL_PRODUCT_CATEGORIES) {
    const auto list = catalog_entries_of_category(category);
    EXPECT_FALSE(list.empty()) << category_label(category);
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i]->category, category);
      if (i > 0) {
        // Ordering these pointers is meaningful because they point into one array, where a lower
        // address means an earlier entry.
        EXPECT_LT(list[i - 1], list[i]);  // table order
      }
    }
    total += list.size();
  }
  EXPECT_EQ(total, 31u);
  const auto gpus = catalog_entries_of_category(C::Gpu);
  std::vector<std::string_view> ids;
  for (const CatalogEntry* e : gpus) ids.push_back(e->id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"rtx-5060ti-16", "rtx-3060-12", "rtx-5090",
                                                "rtx-5080", "rtx-4090", "rtx-3090"}));
}

// Ties three things together: the enum's numeric values 0 to 9, the order of
// ALL_PRODUCT_CATEGORIES and the displayed labels. Inserting a category in the middle of the enum
// shifts all that follow it.
TEST(CatalogTest, CategoryLabels) {
  const std::string_view labels[] = {"GPU",  "Apple",      "Stations mémoire unifiée",
                                     "Mémoire", "Alim",    "Carte mère",
                                     "Boîtier", "Processeur", "Stockage",
                                     "Refroidissement"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(static_cast<int>(ALL_PRODUCT_CATEGORIES[i]), i);
    EXPECT_EQ(category_label(ALL_PRODUCT_CATEGORIES[i]), labels[i]);
  }
}

struct TitleCase {
  std::string_view id;
  // Owned rather than viewed, since some titles are built at run time, such as title500 + "a"; a
  // view of that temporary would dangle before the case is checked.
  std::string title;
  std::string_view extract;
  bool accepted;
};

// An unknown id ends this call and skips the cases after it, since ASSERT returns from the helper
// only, not from the test that called it. A wrong verdict is recorded and the loop goes on, so one
// run lists every title that differs.
void check_titles(const std::vector<TitleCase>& cases) {
  for (const TitleCase& c : cases) {
    const CatalogEntry* entry = find_catalog_product(c.id);
    ASSERT_NE(entry, nullptr) << c.id;
    EXPECT_EQ(title_matches_product(*entry, c.title, c.extract), c.accepted)
        << c.id << " | " << c.title << " | " << c.extract;
  }
}

TEST(TitleMatchTest, LengthLimits) {
  std::string title500 = "RTX 3090 ";
  // "RTX 3090 " is 9 bytes, so 491 letters are added to land exactly on the limit; one more byte
  // in the second case is refused.
  title500.append(500 - title500.size(), 'a');
  ASSERT_EQ(title500.size(), 500u);
  // The accepted "éé" shows that case-atx demands no particular word, which lets these cases test
  // length alone. Length is taken after trimming: "ab" between two no-break spaces is 7 bytes raw
  // but 2 trimmed, and is refused. The upper end allows 500 bytes and refuses 501.
  check_titles({
      {"rtx-3090", title500, "", true},
      {"rtx-3090", title500 + "a", "", false},
      // Bytes, not characters: "é" is two bytes, "éé" four.
      {"case-atx", "éé", "", true},
      {"case-atx", " é ", "", false},
      {"case-atx", "ab", "", false},
      {"case-atx", "\u00A0ab\u202F", "", false},
      {"case-atx", "   ", "", false},
      {"case-atx", "", "", false},
  });
}

TEST(TitleMatchTest, DamageWordsAndPhrases) {
  // A damage word counts only as a whole word: "(hs)" is caught, "HSX" is not. Phrases are found
  // whatever their case, with or without accents, and across a no-break space, in the title or the
  // extract. An extract of blanks alone changes nothing.
  check_titles({
      {"rtx-3090", "RTX 3090", "", true},
      {"rtx-3090", "RTX 3090 HS", "", false},
      {"rtx-3090", "RTX 3090 (hs)", "", false},
      {"rtx-3090", "RTX 3090 broken", "", false},
      {"rtx-3090", "RTX 3090 Defekt", "", false},
      {"rtx-3090", "RTX 3090 HSX", "", true},
      {"rtx-3090", "RTX 3090 pour pièces", "", false},
      {"rtx-3090", "RTX 3090 POUR PIÈCES", "", false},
      {"rtx-3090", "RTX 3090 DÉFECTUEUX", "", false},
      {"rtx-3090", "RTX 3090 non testé", "", false},
      {"rtx-3090", "RTX 3090", "Vendu pour pieces, ne démarre pas", false},
      {"rtx-3090", "RTX 3090", "Vendu POUR\u00A0PIÈCES", false},
      {"rtx-3090", "RTX 3090", "Carte en parfait état", true},
      {"rtx-3090", "RTX 3090", " \u00A0 ", true},
      // The extract is searched for phrases only, never for the damage words.
      {"rtx-3090", "RTX 3090", "pas HS", true},
  });
}

TEST(TitleMatchTest, GraphicsCards) {
  // A variant suffix makes another product, whether it is spaced, hyphenated or glued on as in
  // "3090Ti". For entries with a capacity, the readable values have to agree: "12 Go / 8 Go" is
  // refused although 12 is present. A number too large to read is skipped like an unreadable one,
  // so "99999999999 Go 12 Go" counts as 12, but a title with no readable capacity is refused.
  check_titles({
      {"rtx-3090", "MSI GeForce RTX 3090 Gaming X Trio 24 Go", "", true},
      {"rtx-3090", "MSI RTX 3090 Ti", "", false},
      {"rtx-3090", "RTX-3090-Ti", "", false},
      {"rtx-3090", "RTX 3090-TI", "", false},
      {"rtx-3090", "RTX 3090 Super", "", false},
      {"rtx-3090", "RTX 3090Ti", "", false},
      {"rtx-3090", "Waterblock RTX 3090", "", false},
      {"rtx-3090", "Lot de 2 RTX 3090", "", false},
      {"rtx-3090", "PC Gamer RTX 3090", "", false},
      {"rtx-3090", "Câble RTX 3090", "", false},
      {"rtx-3090", "RTX\u00A03090", "", true},
      {"rtx-3090", "RTX\u202F3090", "", true},
      {"rtx-3090", "RTX 3080", "", false},
      {"rtx-4090", "RTX 3090", "", false},
      {"rtx-3060-12", "RTX 3060 12 Go", "", true},
      {"rtx-3060-12", "RTX 3060 12GB", "", true},
      {"rtx-3060-12", "RTX 3060 8 Go", "", false},
      {"rtx-3060-12", "RTX 3060", "", false},
      {"rtx-3060-12", "RTX 3060 12 Go / 8 Go", "", false},
      {"rtx-3060-12", "RTX 3060 Ti 12 Go", "", false},
      // An Arabic-Indic capacity is unreadable and skipped; the readable one decides.
      {"rtx-3060-12", "RTX 3060 ١٢ Go 12 Go", "", true},
      {"rtx-3060-12", "RTX 3060 ١٢ Go", "", false},
      {"rtx-3060-12", "RTX 3060 99999999999 Go 12 Go", "", true},
      {"rtx-5060ti-16", "RTX 5060 Ti 16 Go", "", true},
      {"rtx-5060ti-16", "RTX 5060 Ti 8 Go", "", false},
      {"rtx-5060ti-16", "RTX 5060 16 Go", "", false},
  });
}

TEST(TitleMatchTest, Storage) {
  // "To" and "TB" are the same unit here. Entries with a size need it in the title, so a bare "SSD
  // NVMe" fails for ssd-nvme-2tb, while the generic ssd-nvme takes 500 Go.
  check_titles({
      {"ssd-nvme-2tb", "SSD NVMe 2 To", "", true},
      {"ssd-nvme-2tb", "SSD NVMe 2TB", "", true},
      {"ssd-nvme-2tb", "SSD NVMe 1 To", "", false},
      {"ssd-nvme-2tb", "SSD NVMe 2 To boîtier", "", false},
      {"ssd-nvme-2tb", "SSD SATA 2 To", "", false},
      {"ssd-nvme-2tb", "SSD NVMe", "", false},
      {"ssd-nvme-1tb", "Samsung 990 Pro SSD NVMe M.2 1 To", "", true},
      {"ssd-nvme", "SSD NVMe 500 Go", "", true},
      {"ssd-nvme", "SSD M.2 SATA", "", false},
      {"ssd-nvme", "Adaptateur SSD NVMe USB", "", false},
  });
}

TEST(TitleMatchTest, Memory) {
  // A kit is multiplied out: 2x16 and 4 x 8 both give 32, 5x8 gives 40 and is refused. A total
  // stated beside its kit must agree with it, so "32 Go (2 x 16 Go)" passes and "2x16 Go 16 Go"
  // does not. Two kits in one title are refused even when each makes 32. A zero count or a product
  // like 2x2147483648, which reaches 4294967296 and no longer fits 32 bits, refuses the title
  // instead of being skipped, even if a correct 32 Go follows.
  check_titles({
      {"ram-32-ddr5", "DDR5 2x16 Go", "", true},
      {"ram-32-ddr5", "Kit DDR5 32 Go", "", true},
      {"ram-32-ddr5", "Kit 32 Go (2 x 16 Go) DDR5", "", true},
      {"ram-32-ddr5", "DDR5 2×16 Go", "", true},
      {"ram-32-ddr5", "DDR5 4 x 8 GB", "", true},
      {"ram-32-ddr5", "Corsair Vengeance DDR5 32 Go PC5-48000", "", true},
      {"ram-32-ddr5", "DDR5 32 Go SO-DIMM", "", false},
      {"ram-32-ddr5", "DDR5 32 Go portable", "", false},
      {"ram-32-ddr5", "DDR5 32 Go pour PC", "", false},
      {"ram-32-ddr5", "DDR5 32 Go RDIMM", "", false},
      {"ram-32-ddr5", "DDR5 5x8 Go", "", false},
      {"ram-32-ddr5", "DDR5 2x16 Go + 2x16 Go", "", false},
      {"ram-32-ddr5", "DDR5 32 Go", "Mémoire pour serveur", false},
      {"ram-32-ddr5", "DDR5 32 Go", "Pour ordinateur de bureau", false},
      {"ram-32-ddr5", "DDR5 64 Go", "", false},
      {"ram-32-ddr5", "DDR5", "", false},
      {"ram-32-ddr5", "DDR5 2x16 Go 16 Go", "", false},
      {"ram-32-ddr5", "DDR5 ٣٢ Go", "", false},
      {"ram-32-ddr5", "DDR5 0x32 Go 32 Go", "", false},
      {"ram-32-ddr5", "DDR5 2x2147483648 Go", "", false},
      {"ram-32-ddr5", "DDR5 2x16 Go", "so dimm", false},
      {"ram-64-ddr5", "DDR5 2x32 Go", "", true},
      {"ram-64-ddr5", "DDR5 2x16 Go", "", false},
      {"ram-128-ddr5", "DDR5 2x32 Go", "", false},
      {"ram-128-ddr5", "Kit DDR5 128 Go (4 x 32 Go)", "", true},
  });
}

TEST(TitleMatchTest, Coolers) {
  // Here the extract can supply what the title lacks: "Compatible AM5" completes a plain "Ventirad
  // Noctua", and "pour processeur AMD" turns a bare fan into a processor cooler. It can also
  // refuse, as a fixing kit sold alone does.
  check_titles({
      {"cooling-am5", "Ventirad Noctua AM5", "", true},
      {"cooling-am5", "Ventirad Noctua", "", false},
      {"cooling-am5", "Ventirad Noctua", "Compatible AM5", true},
      {"cooling", "Ventirad Noctua", "", true},
      {"cooling", "Ventilateur boîtier 120 mm", "", false},
      {"cooling", "Ventilateur 120 mm", "pour processeur AMD", true},
      {"cooling", "Watercooling 360 mm", "", true},
      {"cooling", "Ventirad + kit de fixation", "", false},
      {"cooling", "Ventirad", "kit fixation seul", false},
      {"cooling", "Ventirad Ryzen", "", false},
      {"cooling", "Ventirad 2U rackable", "", false},
      {"cooling", "Carte mère AM5", "", false},
  });
}

TEST(TitleMatchTest, OtherFamilies) {
  // Near names are told apart by whole model words: 7600 is not 7600X, 9950X is not 9950X3D, B850
  // is not B850M and ATX is not mATX. The plain M4 entry refuses a Pro, which has its own entry.
  // The generic cpu entry wants the word "Processeur", so a bare model name is not enough.
  check_titles({
      {"dgx-spark", "NVIDIA DGX Spark 128 Go", "", true},
      {"dgx-spark", "DGX Spark", "", false},
      {"dgx-spark", "NVIDIA DGX Spark câble", "", false},
      {"dgx-spark", "NVIDIA DGX Spark accessoire", "", false},
      {"ryzen-ai-max-395", "Mini PC Ryzen AI Max+ 395 128 Go", "", true},
      {"ryzen-ai-max-395", "Barebone Ryzen AI Max 395", "", false},
      {"psu-850", "Alimentation Corsair RM850x 850W 80+ Gold", "", true},
      {"psu-850", "Câble alimentation 850W", "", false},
      {"psu-850", "Testeur alimentation 850", "", false},
      {"psu-850", "Boîtier + alimentation 850W", "", false},
      {"psu-1600", "Alimentation 1600 W Platinum", "", true},
      {"cpu", "Processeur Intel Core i5", "", true},
      {"cpu", "Intel Core i5 14400F", "", false},
      {"cpu", "Processeur Ryzen + carte mère", "", false},
      {"ryzen-7600", "AMD Ryzen 5 7600", "", true},
      {"ryzen-7600", "AMD Ryzen 5 7600X", "", false},
      {"ryzen-7600", "AMD Ryzen 5 7600 pour slot AM5", "", false},  // "lot" inside "slot"
      {"ryzen-9950x", "AMD Ryzen 9 9950X", "", true},
      {"ryzen-9950x", "AMD Ryzen 9 9950X3D", "", false},
      {"mac-mini-m4", "Apple Mac mini M4 16 Go", "", true},
      {"mac-mini-m4", "Apple Mac mini M4 Pro", "", false},
      {"mac-mini-m4-pro", "Apple Mac mini M4 Pro", "", true},
      {"msi-b850-gaming", "MSI B850 GAMING PLUS WIFI", "", true},
      {"msi-b850-gaming", "MSI B850M GAMING PLUS WIFI", "", false},
      {"mb-b850", "Carte mère MSI B850 Tomahawk", "", true},
      {"case-atx", "Boîtier ATX Fractal North", "", true},
      {"case-atx", "Boîtier mATX", "", false},
  });
}

}  // namespace
}  // namespace bw
