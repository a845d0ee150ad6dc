// The price chart in the real window on a virtual X screen: each curve's markers are painted in
// the colour of its position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "support/ui/virtual_display.h"

namespace bw {
namespace {

const std::string TITLE = "Brickwarden - courbes";

// Mesa's software renderer keeps allocations until exit, which LeakSanitizer would report.
const std::vector<std::string> PROBE_ENV = {"ASAN_OPTIONS=detect_leaks=0"};

bool near_colour(const std::uint8_t* px, int r, int g, int b) {
  return std::abs(px[0] - r) <= 2 && std::abs(px[1] - g) <= 2 && std::abs(px[2] - b) <= 2;
}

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

  const int colours[3][3] = {{141, 220, 187}, {225, 193, 127}, {134, 210, 150}};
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
  EXPECT_EQ(markers, 3) << ended->out;
}

}  // namespace
}  // namespace bw
