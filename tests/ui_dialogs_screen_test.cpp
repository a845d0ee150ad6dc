// The views whose texts must fit, in the real window on a virtual X screen at 1380 x 880 and in
// the compact layout (990 x 880), over a store of long listing titles and look-alike product
// names: the wand preview, the replacement window, the family list and the project panel, the
// "Configs auto" tab on a tower that does not validate, and the price chart zoomed in and out.
// No text is painted past the right edge of its window's contents, every family's price is
// painted whole, no two families read alike, and every reason reads whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/configurations_tab.h"
#include "app/side_panels.h"
#include "app/tower_dialogs.h"
#include "records/catalog.h"
#include "records/price.h"
#include "store/store.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"
#include "support/ui/cut_text.h"
#include "support/ui/virtual_display.h"
#include "ui/side_panels.h"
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
// 12 345,00 €, all observed now with long titles (the last one five days ago, so that its row
// tells why it cannot be chosen). With `with_tower`, a stored tower of parts whose names look
// alike (a used card, one of three processors, of four boards, of three memory kits, of four
// drives, of three power supplies), and the six towers adapted to it.
void seed(const std::string& path, bool with_tower) {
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
  timeutil::Instant stale = timeutil::now();
  stale.seconds -= 5 * 86'400;
  offers.back().observed_at = timeutil::format_rfc3339_millis(stale);
  Offer used = fixtures::offer("rtx-5060ti-16", listing++, 41'900, 0, OfferCondition::Used, "eBay");
  used.observed_at = now;
  offers.push_back(used);
  const Status inserted = store->insert_offers(std::span<const Offer>(offers));
  ASSERT_TRUE(inserted) << inserted.error();

  if (!with_tower) return;
  Project tower = Project::create("Tour du bureau");
  const std::pair<SlotRole, const char*> parts[] = {
      {SlotRole::Cpu, "ryzen-9950x"}, {SlotRole::Motherboard, "msi-x870e-tomahawk"},
      {SlotRole::Ram, "ram-128-ddr5"}, {SlotRole::Storage, "ssd-nvme"},
      {SlotRole::Psu, "psu-1600"},     {SlotRole::Cooling, "cooling"},
  };
  for (const auto& [role, id] : parts) {
    for (const Offer& o : offers) {
      if (o.product_id == id) fixtures::slot(tower, role).choice = Choice::chosen_offer(o);
    }
  }
  fixtures::slot(tower, SlotRole::Gpu).choice = Choice::chosen_offer(used);
  const Status saved = store->save_project(tower);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(store->set_setting("personalized_configurations", "enabled"));
}

// Twenty days of one new and one used listing of the followed family, far apart in price.
void seed_chart(const std::string& path) {
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error();
  std::vector<Offer> offers;
  for (int day = 0; day < 20; ++day) {
    for (int c = 0; c < 2; ++c) {
      Offer o = fixtures::offer("rtx-3090", 1 + c, c == 0 ? 150'000 - (day % 4) * 1'000 : 40'000 + (day % 3) * 1'500,
                                1'000, c == 0 ? OfferCondition::New : OfferCondition::Used, c == 0 ? "LDLC" : "eBay");
      timeutil::Instant at = timeutil::now();
      at.seconds -= static_cast<std::int64_t>(day) * 86'400 + 60;
      o.observed_at = timeutil::format_rfc3339_millis(at);
      offers.push_back(std::move(o));
    }
  }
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

// A screenshot taken once the window stopped changing: two equal captures in a row.
image::RgbaImage settled_shot(VirtualDisplayProgram& probe, const std::string& window) {
  image::RgbaImage shot, previous;
  for (int i = 0; i < 50; ++i) {
    shot = probe.screenshot(window);
    if (shot.width > 0 && shot.pixels == previous.pixels) break;
    previous = shot;
  }
  return shot;
}

// The report the probe wrote last, once one is there.
std::optional<Report> wait_for_report(const std::string& path) {
  std::optional<Report> report;
  for (int i = 0; i < 300 && !(report = read_report(path)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(report) << "no report";
  return report;
}

// The probe running over a seeded store with one view shown, `width` x 880.
struct Probe {
  TempDir dir;
  std::string report_path;
  std::optional<VirtualDisplayProgram> program;
  std::optional<std::string> window;
  int width = 0;

  // `seeding`, when given, fills the store in place of the mode's own seed.
  Probe(const std::string& mode, int width_points, const std::function<void(const std::string&)>& seeding = {})
      : report_path(dir / "report.tsv"), width(width_points) {
    const std::string db = dir / "b.db";
    if (seeding) {
      seeding(db);
    } else if (mode == "chart") {
      seed_chart(db);
    } else {
      // The wand composes around the followed family: a tower holding another card refuses it.
      seed(db, mode != "wand");
    }
    if (::testing::Test::HasFatalFailure()) return;
    program.emplace(BW_DIALOGS_PROBE, std::vector<std::string>{TITLE, db, mode, report_path, std::to_string(width)},
                    program_env(dir));
    EXPECT_TRUE(program->started()) << program->failure();
    window = program->find_window(TITLE);
    if (!window) {
      const auto ended = program->wait(5);
      ADD_FAILURE() << "no window titled " << TITLE << (ended ? ": " + ended->err : std::string());
    }
  }
  bool open() const { return window.has_value(); }
  // A settled screenshot of the whole window, checked for its size.
  image::RgbaImage shot(const std::string& name) {
    image::RgbaImage taken = settled_shot(*program, *window);
    EXPECT_EQ(taken.width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(taken.height, 880u);
    keep_screenshot(taken, name + "-" + std::to_string(width) + ".png");
    return taken;
  }
  // Closes the window as a window manager would; the probe must end well.
  void close() {
    EXPECT_TRUE(program->request_close(*window));
    const auto ended = program->wait();
    EXPECT_TRUE(ended) << "still running after the close request";
    if (ended) {
      EXPECT_EQ(ended->status, 0) << ended->err;
    }
  }
};

// Runs the probe with one view shown; its report, and a screenshot of the settled window.
struct Shown {
  Report report;
  image::RgbaImage shot;
};
std::optional<Shown> show(const std::string& mode, int width = 1380) {
  Probe probe(mode, width);
  if (!probe.open()) return std::nullopt;
  std::optional<Report> report = wait_for_report(probe.report_path);
  if (!report) return std::nullopt;
  // The frame of the report is the last one drawn: the settled window shows it.
  Shown shown{*report, probe.shot(mode)};
  probe.close();
  if (shown.shot.width != static_cast<std::uint32_t>(width) || shown.shot.height != 880) return std::nullopt;
  return shown;
}

// Whether the middle of `item` lies within the window's box.
bool centred_in(const Item& item, const Window& w) {
  const float x = (item.box.x0 + item.box.x1) / 2, y = (item.box.y0 + item.box.y1) / 2;
  return x >= w.box.x0 && x <= w.box.x1 && y >= w.box.y0 && y <= w.box.y1;
}

// The window named `name`: its items (those in it whose texts `in_dialog` recognises) end
// within its contents, and no text colour is painted in the margin right of them.
void expect_texts_within(const Shown& shown, const std::string& name,
                         const std::function<bool(const std::string&)>& in_dialog) {
  const auto found = shown.report.windows.find(name);
  ASSERT_NE(found, shown.report.windows.end()) << name << " is not open";
  const Window& w = found->second;
  int items = 0;
  for (const Item& item : shown.report.items) {
    if (!centred_in(item, w) || !in_dialog(item.text)) continue;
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
  for (auto y = static_cast<std::uint32_t>(w.box.y0 + 30); y + 2 < w.box.y1 && y < shown.shot.height; ++y) {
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

TEST(DialogsScreenTest, ReplacementRowsWithinTheWindowAndTheirReasonsWhole) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  const std::string reason = "Observation périmée ou date invalide (> 72 h)";
  for (const int width : {1380, 990}) {
    SCOPED_TRACE(width);
    const auto shown = show("replacement", width);
    ASSERT_TRUE(shown);
    expect_texts_within(*shown, "Remplacer — Carte graphique###replace", [&](const std::string& text) {
      // The buttons, prices, titles and both lines of the details.
      return text == "Voir" || text == "Choisir" || text == format_eur(1'234'500) ||
             text.find(" — édition 2026 ") != std::string::npos || text.starts_with("Reconditionné · ") ||
             text.find("Occitanie") != std::string::npos || text.find(reason) != std::string::npos;
    });
    int reasons = 0;
    for (const Item& item : shown->report.items) reasons += item.text.find(reason) != std::string::npos;
    EXPECT_EQ(reasons, 1) << "the stale row's reason, whole on its line";
  }
}

// The items of the report whose middle lies within a window's box.
std::vector<const Item*> items_in(const Report& report, const Window& w) {
  std::vector<const Item*> found;
  for (const Item& item : report.items) {
    if (centred_in(item, w)) found.push_back(&item);
  }
  return found;
}

// The first window whose name begins with `prefix`.
const Window* window_named(const Report& report, std::string_view prefix) {
  for (const auto& [name, window] : report.windows) {
    if (name.starts_with(prefix)) return &window;
  }
  return nullptr;
}

// The Marché tab in both layouts: the families in view read apart, their names and prices
// inside the list; at 1380 the project panel keeps each part's telling words in view and says,
// in place of its figures, why the tower (a used card under "Neuf uniquement") is to mend.
TEST(DialogsScreenTest, FamilyAndSlotNamesReadApartAndTheTowerToMendSaysWhy) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  const std::string price = format_eur(477'900);
  for (const int width : {1380, 990}) {
    SCOPED_TRACE(width);
    const auto shown = show("market", width);
    ASSERT_TRUE(shown);
    const Window* list = window_named(shown->report, "##families/");
    ASSERT_TRUE(list);

    // Each row's name: the item of the row's line that is a cut of a family's name.
    std::map<std::string, std::string> names;  // shown name, by family
    const std::vector<const Item*> in_list = items_in(shown->report, *list);
    for (const CatalogEntry& entry : catalog_entries()) {
      const std::string name = short_product_name(entry.name);
      const Item* row = nullptr;
      for (const Item* item : in_list) {
        if (item->text == name + "  " + price) row = item;
      }
      if (row == nullptr) continue;  // out of view
      for (const Item* item : in_list) {
        if (item->box.y0 < row->box.y0 - 0.5f || item->box.y1 > row->box.y1 + 0.5f || item == row ||
            item->text == price || !is_whole_or_cut(item->text, name)) {
          continue;
        }
        names[std::string(entry.id)] = item->text;
        EXPECT_LE(item->box.x1, list->inner_right) << item->text;
      }
    }
    EXPECT_GT(names.size(), 15u) << "the rows in view";
    std::map<std::string, std::string> seen;
    for (const auto& [id, text] : names) {
      const auto [other, fresh] = seen.emplace(text, id);
      EXPECT_TRUE(fresh) << id << " and " << other->second << " both read \"" << text << "\"";
    }

    const Window* panel = window_named(shown->report, "##project");
    if (width < 1150) {
      EXPECT_FALSE(panel) << "no project panel under 1150 points";
      continue;
    }
    ASSERT_TRUE(panel);
    const std::string why = "Carte graphique : état de l'offre incompatible avec la préférence";
    // The parts in view, top down; each keeps the words that tell it from its look-alikes.
    const char* const parts[] = {"rtx-5060ti-16", "ryzen-9950x", "msi-x870e-tomahawk", "ram-128-ddr5", "ssd-nvme"};
    const auto part_name = [&](const std::string& text) {
      for (const char* id : parts) {
        const std::string_view name = find_catalog_product(id)->name;
        if (text.size() > 3 && is_whole_or_cut(text, name)) return name;
      }
      return std::string_view();
    };
    int slots = 0;
    for (const Item* item : items_in(shown->report, *panel)) {
      const std::string_view name = part_name(item->text);
      if (name.empty()) continue;
      ++slots;
      EXPECT_TRUE(item->text.ends_with(name.substr(distinguishing_start(name)))) << item->text;
    }
    EXPECT_EQ(slots, 5);
    expect_texts_within(*shown, "##project", [&](const std::string& text) {
      return text == std::string(ui::INVALID_TOWER_HEADLINE) || text == why || !part_name(text).empty();
    });
    bool said = false;
    for (const Item* item : items_in(shown->report, *panel)) said |= item->text == why;
    EXPECT_TRUE(said) << "why the tower is to mend";
  }
}

// "Configs auto", adapted to a tower that does not validate: the line naming the tower, its
// fault and the ways out wraps inside the tab at both widths, over the group titles.
TEST(DialogsScreenTest, ConfigurationsNameTheTowerToMendAndTheWayOut) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  const std::string message = personalization_refusal(
      "Tour du bureau", "Carte graphique : état de l'offre incompatible avec la préférence", true);
  for (const int width : {1380, 990}) {
    SCOPED_TRACE(width);
    const auto shown = show("configs", width);
    ASSERT_TRUE(shown);
    int lines = 0;
    for (const Item& item : shown->report.items) {
      if (item.text != message) continue;
      ++lines;
      EXPECT_GT(item.box.y1 - item.box.y0, 20) << "wrapped on several lines";
    }
    EXPECT_EQ(lines, 1);
    expect_texts_within(*shown, "##central", [&](const std::string& text) {
      return text == message || text == "Neuf" || text == "Occasion" || text == "Configurations IA";
    });
  }
}

// The price label of a tick back to euros: "1 250" is 1250, "774,4" is 774.4; nothing for a
// text that is not one.
std::optional<double> euros_of(std::string text) {
  std::erase(text, ' ');
  std::replace(text.begin(), text.end(), ',', '.');
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  return std::stod(text);
}

// The Marché page's chart in both layouts, zoomed in with Ctrl + wheel then all the way out:
// close in, its price ticks carry a decimal comma; far out, none is below zero, the dates read
// in order, and the labels are painted where the report puts them.
TEST(DialogsScreenTest, ChartTicksReadAsPricesAndDatesZoomedInAndOut) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  for (const int width : {1380, 990}) {
    SCOPED_TRACE(width);
    Probe probe("chart", width);
    ASSERT_TRUE(probe.open());
    std::optional<Report> report = wait_for_report(probe.report_path);
    ASSERT_TRUE(report);
    // Where the plot is, kept by value: the reports read later replace this one.
    std::optional<Item> plot;
    for (const Item& item : report->items) {
      if (item.text == "##price_chart") plot = item;
    }
    ASSERT_TRUE(plot) << "the chart in view";
    ASSERT_LT(plot->box.y1, 880);
    const int x = static_cast<int>((plot->box.x0 + plot->box.x1) / 2) + 20;
    const int y = static_cast<int>((plot->box.y0 + plot->box.y1) / 2) - 20;
    // The labels left of the plot and under it, from the report of the frame on screen.
    struct Ticks {
      std::vector<const Item*> prices, dates;
    };
    const auto ticks_of = [&](const Report& r) {
      Ticks t;
      for (const Item& item : r.items) {
        if (item.box.x1 <= plot->box.x0 + 60 && item.box.y0 >= plot->box.y0 - 8 && item.box.y1 <= plot->box.y1 - 20 &&
            euros_of(item.text)) {
          t.prices.push_back(&item);
        } else if (item.text.size() == 5 && item.text[2] == '/' && item.box.y0 >= plot->box.y0) {
          t.dates.push_back(&item);
        }
      }
      return t;
    };
    const auto painted = [](const image::RgbaImage& shot, const Item& item) {
      int lit = 0;
      for (auto py = static_cast<std::uint32_t>(item.box.y0); py < item.box.y1 && py < shot.height; ++py) {
        for (auto px = static_cast<std::uint32_t>(item.box.x0); px < item.box.x1 && px < shot.width; ++px) {
          lit += text_coloured(shot.at(px, py));
        }
      }
      return lit;
    };

    ASSERT_TRUE(probe.program->wheel(*probe.window, x, y, 45, false, true));
    image::RgbaImage shot = probe.shot("chart-in");
    report = wait_for_report(probe.report_path);
    ASSERT_TRUE(report);
    Ticks ticks = ticks_of(*report);
    ASSERT_GE(ticks.prices.size(), 2u);
    for (const Item* tick : ticks.prices) {
      EXPECT_NE(tick->text.find(','), std::string::npos) << tick->text;
      EXPECT_GT(painted(shot, *tick), 3) << tick->text;
    }

    ASSERT_TRUE(probe.program->wheel(*probe.window, x, y, 90, true, true));
    shot = probe.shot("chart-out");
    report = wait_for_report(probe.report_path);
    ASSERT_TRUE(report);
    ticks = ticks_of(*report);
    ASSERT_GE(ticks.prices.size(), 3u);
    for (const Item* tick : ticks.prices) {
      EXPECT_GE(*euros_of(tick->text), 0) << tick->text;
      EXPECT_GT(painted(shot, *tick), 3) << tick->text;
    }
    bool zero = false;
    for (const Item& item : report->items) zero |= item.text == "0";
    EXPECT_TRUE(zero) << "zoomed out, the axis reaches zero and stops there";
    for (const Item& item : report->items) {
      EXPECT_EQ(item.text.find("\u2212"), std::string::npos) << item.text;
    }
    std::sort(ticks.dates.begin(), ticks.dates.end(), [](const Item* a, const Item* b) { return a->box.x0 < b->box.x0; });
    ASSERT_GE(ticks.dates.size(), 2u);
    int travelled = 0;
    for (std::size_t i = 1; i < ticks.dates.size(); ++i) {
      const auto ordinal = [](const std::string& d) { return std::stoi(d.substr(3, 2)) * 31 + std::stoi(d.substr(0, 2)); };
      const int step = (ordinal(ticks.dates[i]->text) - ordinal(ticks.dates[i - 1]->text) + 12 * 31) % (12 * 31);
      EXPECT_GT(step, 0) << ticks.dates[i - 1]->text << " then " << ticks.dates[i]->text;
      travelled += step;
    }
    EXPECT_LT(travelled, 12 * 31) << "within a year";
    for (const Item* tick : ticks.dates) EXPECT_GT(painted(shot, *tick), 3) << tick->text;
    probe.close();
  }
}

// The pixels of `item`'s box in `shot`.
image::RgbaImage crop(const image::RgbaImage& shot, const Item& item) {
  image::RgbaImage part;
  const auto x0 = static_cast<std::uint32_t>(item.box.x0), y0 = static_cast<std::uint32_t>(item.box.y0);
  const auto x1 = std::min(static_cast<std::uint32_t>(item.box.x1), shot.width);
  const auto y1 = std::min(static_cast<std::uint32_t>(item.box.y1), shot.height);
  if (x0 >= x1 || y0 >= y1) return part;
  part.width = x1 - x0;
  part.height = y1 - y0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* row = shot.at(x0, y);
    part.pixels.insert(part.pixels.end(), row, row + std::size_t{part.width} * 4);
  }
  return part;
}

// The store of the ceiling probe: the followed family's watch, armed at `cents`.
std::function<void(const std::string&)> watch_at(std::int64_t cents) {
  return [cents](const std::string& path) {
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(arm_watch(*store, "rtx-3090", cents, timeutil::now()));
  };
}

// The alert ceiling field of the Marché tab as the probe's window paints it, once settled.
std::optional<image::RgbaImage> ceiling_field(Probe& probe, const std::string& shot_name) {
  const std::optional<Report> report = wait_for_report(probe.report_path);
  if (!report) return std::nullopt;
  for (const Item& item : report->items) {
    if (item.text == "##ceiling") return crop(probe.shot(shot_name), item);
  }
  ADD_FAILURE() << "no ceiling field in view";
  return std::nullopt;
}

// An agent's set_watch moves the ceiling from 700 to 600 € while the window shows the Marché
// tab: within seconds the field shows what a window started on 600 € shows.
TEST(DialogsScreenTest, TheCeilingFieldShowsTheCeilingAnAgentSet) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  std::optional<image::RgbaImage> reference;
  {
    Probe started_at_600("ceiling", 1380, watch_at(60'000));
    ASSERT_TRUE(started_at_600.open());
    reference = ceiling_field(started_at_600, "ceiling-600");
    started_at_600.close();
  }
  ASSERT_TRUE(reference);
  ASSERT_GT(reference->width, 20u);

  Probe probe("ceiling", 1380, watch_at(70'000));
  ASSERT_TRUE(probe.open());
  const std::optional<image::RgbaImage> before = ceiling_field(probe, "ceiling-700");
  ASSERT_TRUE(before);
  ASSERT_NE(before->pixels, reference->pixels) << "700 € and 600 € read apart";

  const std::string input =
      R"({"id":0,"jsonrpc":"2.0","method":"initialize"})" "\n"
      R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"name":"set_watch","arguments":)"
      R"({"product_id":"rtx-3090","max_cents":60000}}})" "\n";
  const ProcessResult agent =
      run_process(BW_BINARY, {"mcp", "--db", probe.dir / "b.db", "--allow-write"}, input, program_env(probe.dir));
  ASSERT_EQ(agent.status, 0) << agent.err;
  ASSERT_NE(agent.out.find(R"("isError":false)"), std::string::npos) << agent.out;

  std::optional<image::RgbaImage> after;
  for (int i = 0; i < 50; ++i) {
    after = ceiling_field(probe, "ceiling-after-agent");
    if (!after || after->pixels == reference->pixels) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(after);
  EXPECT_EQ(after->pixels, reference->pixels) << "the field shows 600.00";
  probe.close();
}

}  // namespace
}  // namespace bw
