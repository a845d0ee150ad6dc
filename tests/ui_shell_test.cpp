// The window shell on a virtual X screen, through a probe program that paints known colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/run_process.h"
#include "support/ui/virtual_display.h"

namespace bw {
namespace {

// Runs a probe program on a virtual X screen and checks its window from outside: title, geometry,
// minimum size, pixels, exit status and printed lines. The fixture skips its tests where the
// display tools are absent. Each of those tests starts the probe, finds the window by title, then
// ends it by a close request or a signal before waiting for its output. The last test needs no
// screen and runs outside the fixture.
const std::string TITLE = "Brickwarden 0.4.5 - Mervokan";

// Mesa's software renderer keeps allocations until exit, which LeakSanitizer would report.
const std::vector<std::string> PROBE_ENV = {"ASAN_OPTIONS=detect_leaks=0"};

class WindowShellTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!virtual_display_tools_available()) GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
  }
};

// Allows 2 levels of drift per channel, so a red of 200 passes from 198 to 202; alpha is not
// compared.
bool near_colour(const std::uint8_t* px, int r, int g, int b) {
  return std::abs(px[0] - r) <= 2 && std::abs(px[1] - g) <= 2 && std::abs(px[2] - b) <= 2;
}

TEST_F(WindowShellTest, OpensCentredAtItsSizeDrawsAndClosesWithStatusZero) {
  VirtualDisplayProgram probe(BW_WINDOW_PROBE, {TITLE}, PROBE_ENV);
  ASSERT_TRUE(probe.started()) << probe.failure();
  const auto window = probe.find_window(TITLE);
  ASSERT_TRUE(window) << probe.failure();

  const auto geometry = probe.geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1380);
  EXPECT_EQ(geometry->height, 880);
  // Centred on the 1920x1080 screen, the window's corner is at x 270, y 100.
  EXPECT_EQ(geometry->x, (1920 - 1380) / 2);
  EXPECT_EQ(geometry->y, (1080 - 880) / 2);
  EXPECT_EQ(probe.minimum_size(*window), std::make_pair(1040, 660));

  // The first frames are drawn without waiting for input.
  image::RgbaImage shot;
  // A capture may come before the first paint, so up to 50 are taken until the background shows.
  // The width test comes first so that no pixel is read from an empty image.
  for (int i = 0; i < 50 && (shot.width == 0 || !near_colour(shot.at(10, 10), 200, 40, 150)); ++i) {
    shot = probe.screenshot(*window);
  }
  ASSERT_EQ(shot.width, 1380u);
  ASSERT_EQ(shot.height, 880u);
  EXPECT_TRUE(near_colour(shot.at(10, 10), 200, 40, 150)) << "the painted background";
  // Ten pixels from the right and bottom edges, which shows that the painting covers the whole
  // window.
  EXPECT_TRUE(near_colour(shot.at(1370, 870), 200, 40, 150));
  EXPECT_TRUE(near_colour(shot.at(150, 150), 20, 200, 60)) << "the uploaded texture";

  ASSERT_TRUE(probe.request_close(*window));
  const auto ended = probe.wait();
  ASSERT_TRUE(ended) << "still running after the close request";
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_NE(ended->out.find("started scale=1 texture=ok\n"), std::string::npos) << ended->out;
  EXPECT_NE(ended->out.find("closing\n"), std::string::npos) << "the closing hook ran";
}

TEST_F(WindowShellTest, SigtermClosesTheWindowLikeItsButton) {
  VirtualDisplayProgram probe(BW_WINDOW_PROBE, {TITLE}, PROBE_ENV);
  ASSERT_TRUE(probe.started()) << probe.failure();
  ASSERT_TRUE(probe.find_window(TITLE)) << probe.failure();
  probe.terminate();
  const auto ended = probe.wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_NE(ended->out.find("closing\n"), std::string::npos) << "the closing hook ran";
}

TEST(WindowShellWithoutDisplayTest, FailsWithTheToolkitsErrorAndStatusOne) {
  const ProcessResult r = run_process(BW_WINDOW_PROBE, {TITLE}, "", {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(r.status, 1);
  // GLFW's own text.
  EXPECT_EQ(r.err, "Brickwarden : X11: The DISPLAY environment variable is missing\n");
  EXPECT_EQ(r.out.find("closing"), std::string::npos) << "no hook without a window";
}

}  // namespace
}  // namespace bw
