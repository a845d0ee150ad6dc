// The wand preview, the replacement window and the family list in the real window on a virtual
// X screen at 1380 x 880, over a store of long listing titles: no text is painted past the right
// edge of its dialog's contents, and every family's price is painted whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "records/catalog.h"
#include "records/price.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"
#include "support/ui/virtual_display.h"
#include "ui/update.h"

namespace bw {
namespace {

const std::string TITLE = "Brickwarden - dialogues";

struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct Window {
  Box box;
  float content_right = 0;  // where the contents end
  float inner_right = 0;    // where the area left of the scroll bar ends
};
struct Item {
  std::string text;
  Box box;
};
struct Report {
  std::map<std::string, Window> windows;
  std::vector<Item> items;
};

// What the probe wrote, once it wrote all of it.
std::optional<Report> read_report(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  Report report;
  while (std::getline(in, line)) {
    if (line == "ready") return report;
    std::istringstream fields(line);
    std::string kind, name;
    std::getline(fields, kind, '\t');
    std::getline(fields, name, '\t');
    Box b;
    fields >> b.x0 >> b.y0 >> b.x1 >> b.y1;
    if (kind == "window") {
      Window w{b};
      fields >> w.content_right >> w.inner_right;
      report.windows[name] = w;
    } else {
      report.items.push_back({name, b});
    }
  }
  return std::nullopt;
}

// A listing title as merchants write them: the catalog name and a long sales pitch.
std::string long_title(const CatalogEntry& entry) {
  return std::string(entry.name) +
         " — édition 2026 garantie constructeur trois ans, expédiée depuis un entrepôt en France sous 48 heures "
         "ouvrées, facture et emballage d'origine";
}

// Every family at 4 779,00 € delivered, and six more listings of the first graphics card at
// 12 345,00 €, all observed now with long titles.
void seed(const std::string& path) {
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error();
  const std::string now = timeutil::format_rfc3339_millis(timeutil::now());
  std::vector<Offer> offers;
  int listing = 1;
  for (const CatalogEntry& entry : catalog_entries()) {
    Offer o = fixtures::offer(entry.id, listing++, 477'900, 0, OfferCondition::New, "Boutique partenaire du Grand Est");
    o.title = long_title(entry);
    offers.push_back(o);
  }
  const CatalogEntry& gpu = *catalog_entries_of_category(ProductCategory::Gpu).front();
  for (int i = 0; i < 6; ++i) {
    Offer o = fixtures::offer(gpu.id, listing++, 1'234'500, 0, OfferCondition::Refurbished,
                              "Boutique officielle partenaire Île-de-France Occitanie");
    o.title = long_title(gpu) + " n°" + std::to_string(i);
    offers.push_back(o);
  }
  for (Offer& o : offers) o.observed_at = now;
  const Status inserted = store->insert_offers(std::span<const Offer>(offers));
  ASSERT_TRUE(inserted) << inserted.error();
}

// True when the pixel is one a text colour paints: light, grey, sand, mint or orange.
bool text_coloured(const std::uint8_t* px) {
  static const int colours[][3] = {
      {236, 239, 243}, {155, 165, 178}, {225, 193, 127}, {141, 220, 187}, {240, 168, 96}};
  for (const auto& c : colours) {
    if (std::abs(px[0] - c[0]) <= 30 && std::abs(px[1] - c[1]) <= 30 && std::abs(px[2] - c[2]) <= 30) return true;
  }
  return false;
}

// Neither the user's data folder nor, under AddressSanitizer, Mesa's allocations kept until exit.
std::vector<std::string> program_env(const TempDir& dir) {
  return {"XDG_DATA_HOME=" + (dir / "data"), "HOME=" + (dir / "home"), "ASAN_OPTIONS=detect_leaks=0"};
}

// Runs the probe with one dialog open; its report, and a screenshot of the settled window.
struct Shown {
  Report report;
  image::RgbaImage shot;
};
std::optional<Shown> show(const std::string& mode) {
  TempDir dir;
  const std::string db = dir / "b.db";
  seed(db);
  if (::testing::Test::HasFatalFailure()) return std::nullopt;
  const std::string report_path = dir / "report.tsv";
  VirtualDisplayProgram probe(BW_DIALOGS_PROBE, {TITLE, db, mode, report_path}, program_env(dir));
  EXPECT_TRUE(probe.started()) << probe.failure();
  const auto window = probe.find_window(TITLE);
  EXPECT_TRUE(window) << "no window titled " << TITLE;
  if (!window) return std::nullopt;
  std::optional<Report> report;
  for (int i = 0; i < 300 && !(report = read_report(report_path)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(report) << "no report";
  if (!report) return std::nullopt;
  // The frame of the report is the last one drawn: two equal captures in a row show it.
  Shown shown{*report, {}};
  image::RgbaImage previous;
  for (int i = 0; i < 50; ++i) {
    shown.shot = probe.screenshot(*window);
    if (shown.shot.width == 1380 && shown.shot.pixels == previous.pixels) break;
    previous = shown.shot;
  }
  EXPECT_TRUE(probe.request_close(*window));
  const auto ended = probe.wait();
  EXPECT_TRUE(ended) << "still running after the close request";
  if (ended) {
    EXPECT_EQ(ended->status, 0) << ended->err;
  }
  EXPECT_EQ(shown.shot.width, 1380u);
  EXPECT_EQ(shown.shot.height, 880u);
  if (shown.shot.width != 1380 || shown.shot.height != 880) return std::nullopt;
  return shown;
}

// The dialog named `name`: its items (those whose texts `in_dialog` recognises) end within its
// contents, and no text colour is painted in the margin right of them.
void expect_texts_within(const Shown& shown, const std::string& name, bool (*in_dialog)(const std::string&)) {
  const auto found = shown.report.windows.find(name);
  ASSERT_NE(found, shown.report.windows.end()) << name << " is not open";
  const Window& w = found->second;
  int items = 0;
  for (const Item& item : shown.report.items) {
    if (!in_dialog(item.text)) continue;
    ++items;
    EXPECT_GE(item.box.x0, w.box.x0) << item.text;
    EXPECT_LE(item.box.x1, w.content_right + 0.5f) << item.text;
  }
  EXPECT_GT(items, 3);
  // The strip between the end of the contents and the edge (or the scroll bar), under the
  // title bar: anything painted there in a text colour is a text running off.
  const auto x0 = static_cast<std::uint32_t>(w.content_right + 1), x1 = static_cast<std::uint32_t>(w.inner_right - 1);
  ASSERT_LT(x0, x1);
  int painted = 0;
  for (auto y = static_cast<std::uint32_t>(w.box.y0 + 30); y + 2 < w.box.y1 && y < 880; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) painted += text_coloured(shown.shot.at(x, y));
  }
  EXPECT_EQ(painted, 0) << "text painted in the right margin of " << name;
}

TEST(DialogsScreenTest, WandPreviewAndFamilyPricesWithinTheirWindows) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  const auto shown = show("wand");
  ASSERT_TRUE(shown);
  expect_texts_within(*shown, ui::WAND_WINDOW_NAME, [](const std::string& text) {
    // The explanation, the slot lines ("{role} · Neuf · {title} · {price}") and the buttons.
    return text.starts_with("Proposition pour") ||
           (text.find(" · Neuf · ") != std::string::npos && text.find(" — édition 2026 ") != std::string::npos) ||
           text == "Appliquer au projet" || text == "Garder mon panier";
  });

  // The family list (the scroll area of the left panel): each row's price ends inside it, left
  // of its scroll bar, and its last glyph, the euro sign, is painted.
  const Window* list = nullptr;
  for (const auto& [name, window] : shown->report.windows) {
    if (name.starts_with("##families/")) list = &window;
  }
  ASSERT_TRUE(list);
  int prices = 0;
  for (const Item& item : shown->report.items) {
    if (item.text != format_eur(477'900) || item.box.x0 > list->box.x1 || item.box.y1 > list->box.y1) continue;
    ++prices;
    EXPECT_LE(item.box.x1, list->inner_right + 0.5f);
    int lit = 0;
    for (auto y = static_cast<std::uint32_t>(item.box.y0); y < item.box.y1; ++y) {
      for (auto x = static_cast<std::uint32_t>(item.box.x1 - 6); x < item.box.x1; ++x) {
        lit += text_coloured(shown->shot.at(x, y));
      }
    }
    EXPECT_GT(lit, 3) << "the euro sign of the price at y " << item.box.y0;
  }
  EXPECT_GT(prices, 15) << "the rows in view";
}

TEST(DialogsScreenTest, ReplacementRowsWithinTheWindow) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  const auto shown = show("replacement");
  ASSERT_TRUE(shown);
  expect_texts_within(*shown, "Remplacer — Carte graphique###replace", [](const std::string& text) {
    // The buttons, prices, titles and details of the rows.
    return text == "Voir" || text == "Choisir" || text == format_eur(1'234'500) ||
           text.find(" — édition 2026 ") != std::string::npos || text.starts_with("Reconditionné · ");
  });
}

}  // namespace
}  // namespace bw
