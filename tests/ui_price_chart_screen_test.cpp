// The price chart in the real window on a virtual X screen: each curve's markers are painted in
// the colour of its position; on the program's own Marché page the wheel scrolls the page past
// the chart, and the chart's zoom stays near its data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/gui_app.h"
#include "platform/time.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"
#include "support/ui/headless.h"
#include "support/ui/virtual_display.h"
#include "ui/price_history_view.h"
#include "ui/update.h"

namespace bw {
namespace {

const std::string TITLE = "Brickwarden - courbes";

// Mesa's software renderer keeps allocations until exit, which LeakSanitizer would report.
const std::vector<std::string> PROBE_ENV = {"ASAN_OPTIONS=detect_leaks=0"};

bool near_colour(const std::uint8_t* px, int r, int g, int b) {
  return std::abs(px[0] - r) <= 2 && std::abs(px[1] - g) <= 2 && std::abs(px[2] - b) <= 2;
}

// Every marker, the first ones of the top curve in the plot's upper left corner included: no
// legend lies over the data.
TEST(PriceChartScreenTest, EachCurveIsPaintedInItsPositionsColour) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  VirtualDisplayProgram probe(BW_CHART_PROBE, {TITLE}, PROBE_ENV);
  ASSERT_TRUE(probe.started()) << probe.failure();
  const auto window = probe.find_window(TITLE);
  ASSERT_TRUE(window) << "no window titled " << TITLE;

  // The panel's slate fill, once seen, says a whole frame reached the screen.
  image::RgbaImage shot;
  for (int i = 0; i < 50; ++i) {
    shot = probe.screenshot(*window);
    if (shot.width > 0 && near_colour(shot.at(5, 5), 26, 29, 34)) break;
  }
  ASSERT_GT(shot.width, 0u);
  ASSERT_TRUE(probe.request_close(*window));
  const auto ended = probe.wait();
  ASSERT_TRUE(ended) << "still running after the close request";
  ASSERT_EQ(ended->status, 0) << ended->err;

  const int colours[3][3] = {{141, 220, 187}, {225, 193, 127}, {183, 148, 246}};
  std::istringstream out(ended->out);
  std::string word;
  int markers = 0;
  while (out >> word) {
    if (word != "marker") continue;
    std::size_t position = 0;
    int x = 0, y = 0;
    ASSERT_TRUE(out >> position >> x >> y);
    ASSERT_LT(position, 3u);
    ASSERT_TRUE(x >= 1 && y >= 1 && x + 1 < static_cast<int>(shot.width) && y + 1 < static_cast<int>(shot.height));
    const int* c = colours[position];
    // The marker's middle and its neighbours, well inside its radius of 3.
    for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
      const std::uint8_t* px = shot.at(static_cast<std::uint32_t>(x + dx), static_cast<std::uint32_t>(y + dy));
      EXPECT_TRUE(near_colour(px, c[0], c[1], c[2]))
          << "curve " << position << " at " << x + dx << "," << y + dy << ": " << int(px[0]) << " " << int(px[1])
          << " " << int(px[2]);
    }
    ++markers;
  }
  EXPECT_EQ(markers, 9) << ended->out;
}

// A family with twenty days of readings of three listings in each condition: the Marché page
// holds their nine cards, then the chart at the bottom.
void seed_market(const std::string& db) {
  auto store = Store::open(db);
  ASSERT_TRUE(store) << store.error();
  const timeutil::Instant now = timeutil::now();
  std::vector<Offer> offers;
  const OfferCondition conditions[] = {OfferCondition::New, OfferCondition::Used, OfferCondition::Refurbished};
  for (int day = 0; day < 20; ++day) {
    for (int c = 0; c < 3; ++c) {
      const std::int64_t price = 150'000 - c * 40'000 + (day % 5) * 2'000;
      Offer o = fixtures::offer("rtx-3090", 1 + (day % 3) * 3 + c, price, 1'000, conditions[c], c == 0 ? "LDLC" : "eBay");
      timeutil::Instant at = now;
      at.seconds -= static_cast<std::int64_t>(day) * 86'400 + 60;
      o.observed_at = timeutil::format_rfc3339_millis(at);
      offers.push_back(std::move(o));
    }
  }
  ASSERT_TRUE(store->insert_offers(offers));
}

bool series_colour(const image::RgbaImage& shot, std::uint32_t x, std::uint32_t y, std::size_t series) {
  const ImU32 c = ui::SERIES_COLOURS[series];
  return near_colour(shot.at(x, y), c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The pixels of the three curves' colours in a screenshot, and how wide the third curve spreads
// (its lilac is the chart's alone; mint and sand also write texts of the page). The legend's
// swatches (solid squares of 10, the only runs of 9 pixels of one colour down a column) count
// but do not widen the spread.
struct CurvePixels {
  int counts[3] = {0, 0, 0};
  int min_x = 1 << 30, max_x = -1;
  int width() const { return max_x - min_x; }
};
CurvePixels curve_pixels(const image::RgbaImage& shot) {
  CurvePixels found;
  for (std::uint32_t x = 0; x < shot.width; ++x) {
    for (std::size_t i = 0; i < CHART_MAX_SERIES; ++i) {
      std::uint32_t run = 0;
      for (std::uint32_t y = 0; y <= shot.height; ++y) {
        if (y < shot.height && series_colour(shot, x, y, i)) {
          ++run;
          continue;
        }
        found.counts[i] += static_cast<int>(run);
        if (i == 2 && run > 0 && run < 9) {
          found.min_x = std::min(found.min_x, static_cast<int>(x));
          found.max_x = std::max(found.max_x, static_cast<int>(x));
        }
        run = 0;
      }
    }
  }
  return found;
}

TEST(PriceChartScreenTest, OnTheMarketPageTheWheelScrollsPastTheChartAndItsZoomStaysNearTheData) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  TempDir dir;
  const std::string db = dir / "b.db";
  seed_market(db);
  // Where the header draws "Marché": the same window drawn without a display.
  Rect tab;
  {
    StartOptions start;
    start.offline = true;
    auto app = build_gui_app(db, start);
    ASSERT_TRUE(app) << app.error();
    HeadlessUi ui(ImVec2(1380, 880));
    ui.frames(2, [&] { ui::update(**app); });
    const auto item = ui.item("Marché");
    ASSERT_TRUE(item);
    tab = *item;
  }

  VirtualDisplayProgram program(BW_BINARY, {"--db", db, "--offline"},
                                {"XDG_DATA_HOME=" + (dir / "data"), "HOME=" + (dir / "home"),
                                 "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_TRUE(program.started()) << program.failure();
  const auto window = program.find_window("Brickwarden 0.4.5 - Mervokan");
  ASSERT_TRUE(window) << program.failure();
  const auto settled_shot = [&] {
    // Three equal captures in a row: the window has drawn what the input asked for.
    image::RgbaImage last = program.screenshot(*window);
    int same = 0;
    for (int i = 0; i < 30 && same < 2; ++i) {
      image::RgbaImage next = program.screenshot(*window);
      same = next.width > 0 && next.pixels == last.pixels ? same + 1 : 0;
      last = std::move(next);
    }
    return last;
  };
  // Once the window shows its header, "Marché" is clicked until its tab takes the selection's
  // fill (a click before the first frame is lost).
  const auto tab_selected = [&](const image::RgbaImage& shot) {
    return shot.width == 1380 && shot.height == 880 &&
           !near_colour(shot.at(static_cast<std::uint32_t>(tab.min.x) + 2, static_cast<std::uint32_t>(tab.centre().y)),
                        26, 29, 34);
  };
  image::RgbaImage top;
  for (int i = 0; i < 50 && !(top.width > 0 && near_colour(top.at(1300, 28), 26, 29, 34)); ++i) {
    top = program.screenshot(*window);
  }
  for (int i = 0; i < 10 && !tab_selected(top); ++i) {
    ASSERT_TRUE(program.click(*window, static_cast<int>(tab.centre().x), static_cast<int>(tab.centre().y)));
    top = settled_shot();
  }
  ASSERT_TRUE(tab_selected(top)) << "the Marché tab never showed";
  keep_screenshot(top, "market-top.png");

  // Down to the end of the page, the chart at the bottom.
  ASSERT_TRUE(program.wheel(*window, 680, 700, 60, true));
  const image::RgbaImage scrolled = settled_shot();
  keep_screenshot(scrolled, "market-scrolled.png");
  const CurvePixels fitted = curve_pixels(scrolled);
  for (int i = 0; i < 3; ++i) EXPECT_GT(fitted.counts[i], 100) << "curve " << i << " drawn whole after the scroll";
  ASSERT_GT(fitted.width(), 400) << "the curves span the plot";

  // The wheel turned on, the pointer resting on the chart just above its lowest curve: the page
  // is at its end, and the chart keeps its view.
  const int middle = (fitted.min_x + fitted.max_x) / 2;
  int row = 0;
  for (int dx = 0; dx < 40 && row == 0; ++dx) {
    for (std::uint32_t y = 0; y < scrolled.height && row == 0; ++y) {
      if (series_colour(scrolled, static_cast<std::uint32_t>(middle + dx), y, 2)) row = static_cast<int>(y);
    }
  }
  ASSERT_GT(row, 20);
  ASSERT_TRUE(program.wheel(*window, middle, row - 10, 15, true));
  const image::RgbaImage rested = settled_shot();
  keep_screenshot(rested, "market-wheel-on-chart.png");
  const CurvePixels still = curve_pixels(rested);
  EXPECT_EQ(still.min_x, fitted.min_x);
  EXPECT_EQ(still.max_x, fitted.max_x);

  // Ctrl + wheel there zooms the chart out, no further than a few spans of the data.
  ASSERT_TRUE(program.wheel(*window, middle, row - 10, 40, true, true));
  const image::RgbaImage zoomed_out = settled_shot();
  keep_screenshot(zoomed_out, "market-zoomed-out.png");
  const CurvePixels far = curve_pixels(zoomed_out);
  for (int i = 0; i < 3; ++i) EXPECT_GT(far.counts[i], 20) << "curve " << i << " still drawn";
  EXPECT_GT(far.width(), fitted.width() / 5) << "no wider than four fitted spans: the curves keep a quarter";
  EXPECT_LT(far.width(), fitted.width()) << "the chart did zoom out";

  ASSERT_TRUE(program.request_close(*window));
  const auto ended = program.wait();
  ASSERT_TRUE(ended) << "still running after the close request";
  EXPECT_EQ(ended->status, 0) << ended->err;
}

}  // namespace
}  // namespace bw
