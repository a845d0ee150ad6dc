// The program's own window, started as a user starts it: the built program on a virtual X
// screen with a temporary database, and without any display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os.h"
#include "store/store.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/ui/headless.h"
#include "support/ui/virtual_display.h"
#include "ui/app_window.h"

namespace bw {
namespace {

const std::string TITLE = "Brickwarden 0.4.5 - Mervokan";

bool near_colour(const std::uint8_t* px, int r, int g, int b) {
  return std::abs(px[0] - r) <= 2 && std::abs(px[1] - g) <= 2 && std::abs(px[2] - b) <= 2;
}

std::string describe(const std::uint8_t* px) {
  std::ostringstream s;
  s << '(' << int(px[0]) << ',' << int(px[1]) << ',' << int(px[2]) << ')';
  return s.str();
}

// Neither the user's data folder nor, under AddressSanitizer, Mesa's allocations kept until exit.
std::vector<std::string> program_env(const TempDir& dir) {
  return {"XDG_DATA_HOME=" + (dir / "data"), "HOME=" + (dir / "home"), "ASAN_OPTIONS=detect_leaks=0"};
}

TEST(AppWindowTest, OpensCentredDrawsTheHeaderAndClosesWithStatusZero) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  TempDir dir;
  const std::string db = dir / "base/b.db";
  VirtualDisplayProgram app(BW_BINARY, {"--db", db, "--offline"}, program_env(dir));
  ASSERT_TRUE(app.started()) << app.failure();
  const auto window = app.find_window(TITLE);
  ASSERT_TRUE(window) << "no window titled " << TITLE;
  EXPECT_TRUE(std::filesystem::exists(db)) << "the store is opened before the window";

  const auto geometry = app.geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1380);
  EXPECT_EQ(geometry->height, 880);
  EXPECT_EQ(geometry->x, (1920 - 1380) / 2);
  EXPECT_EQ(geometry->y, (1080 - 880) / 2);
  EXPECT_EQ(app.minimum_size(*window), std::make_pair(1040, 660));

  // Header fill at its right end, the mint logo left of its initials, the background below.
  struct Sample {
    std::uint32_t x, y;
    int r, g, b;
    const char* what;
  };
  const Sample samples[] = {
      {1300, 28, 26, 29, 34, "header fill"},
      {20, 28, 141, 220, 187, "logo hexagon"},
      {8, 600, 17, 19, 22, "window background, in the central panel's margin"},
      {8, 870, 17, 19, 22, "lower left corner (the right edge holds the scroll bar of the cards)"},
  };
  image::RgbaImage shot;
  const auto all_match = [&] {
    if (shot.width != 1380 || shot.height != 880) return false;
    for (const Sample& s : samples) {
      if (!near_colour(shot.at(s.x, s.y), s.r, s.g, s.b)) return false;
    }
    return true;
  };
  for (int i = 0; i < 50 && !all_match(); ++i) shot = app.screenshot(*window);
  ASSERT_EQ(shot.width, 1380u);
  ASSERT_EQ(shot.height, 880u);
  for (const Sample& s : samples) {
    EXPECT_TRUE(near_colour(shot.at(s.x, s.y), s.r, s.g, s.b)) << s.what << ": " << describe(shot.at(s.x, s.y));
  }

  ASSERT_TRUE(app.request_close(*window));
  const auto ended = app.wait();
  ASSERT_TRUE(ended) << "still running after the close request";
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_EQ(ended->out, "");
}

// The whole of what a program that lost its window writes, in French only: a window destroyed
// by another X client is met by the program's next request on it, on the window itself or a
// drawing in it; a connection cut ends every request.
const std::vector<std::string> kDestroyedLines = {
    "Brickwarden : Fenêtre perdue, erreur X11 : fenêtre inexistante\n",
    "Brickwarden : Fenêtre perdue, erreur X11 : surface de dessin inexistante\n"};
const std::vector<std::string> kKilledLines = {
    "Brickwarden : Fenêtre perdue : connexion au serveur X11 interrompue\n"};

bool one_of(const std::vector<std::string>& lines, const std::string& err) {
  return std::find(lines.begin(), lines.end(), err) != lines.end();
}

// Another X client destroys the window, or cuts the program from the X server: the program
// ends as when the window cannot open, with its own line and status 1, not Xlib's report.
TEST(AppWindowTest, AWindowLostToAnotherXClientEndsWithStatusOneAndItsOwnText) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  struct Case {
    const char* what;
    bool destroy;  // else the connection is killed
    const std::vector<std::string>& err;
  };
  const Case cases[] = {
      {"window destroyed", true, kDestroyedLines},
      {"connection killed", false, kKilledLines},
  };
  for (const Case& c : cases) {
    TempDir dir;
    VirtualDisplayProgram app(BW_BINARY, {"--db", dir / "b.db", "--offline"}, program_env(dir));
    ASSERT_TRUE(app.started()) << app.failure();
    const auto window = app.find_window(TITLE);
    ASSERT_TRUE(window) << c.what << ": " << app.failure();
    ASSERT_TRUE(c.destroy ? app.destroy_window(*window) : app.kill_client(*window)) << c.what;
    const auto ended = app.wait();
    ASSERT_TRUE(ended) << c.what << ": still running";
    EXPECT_EQ(ended->status, 1) << c.what << ": " << ended->err;
    EXPECT_TRUE(one_of(c.err, ended->err)) << c.what << ": " << ended->err;
  }
}

// The same the moment the window appears, before the program can have drawn a frame in it:
// while it is being made (it has its title but is not shown yet), or as soon as it is mapped.
TEST(AppWindowTest, AWindowLostAsItAppearsEndsWithStatusOneAndItsOwnText) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  struct Case {
    const char* what;
    VirtualDisplayProgram::Ambush ambush;
    const std::vector<std::string>& err;
  };
  const Case cases[] = {
      {"destroyed while made", {TITLE, false, true}, kDestroyedLines},
      {"connection killed while made", {TITLE, false, false}, kKilledLines},
      {"destroyed once mapped", {TITLE, true, true}, kDestroyedLines},
      {"connection killed once mapped", {TITLE, true, false}, kKilledLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    VirtualDisplayProgram app(BW_BINARY, {"--db", dir / "b.db", "--offline"}, program_env(dir), c.ambush);
    ASSERT_TRUE(app.started()) << app.failure();
    ASSERT_TRUE(app.ambushed()) << "the window never appeared";
    const auto ended = app.wait();
    ASSERT_TRUE(ended) << "still running";
    EXPECT_EQ(ended->status, 1) << ended->err;
    EXPECT_TRUE(one_of(c.err, ended->err)) << ended->err;
  }
}

// Another process is migrating the database: the window opens at once and says so, then
// shows the application as soon as the migration ends.
TEST(AppWindowTest, OpensDuringAnotherProcesssMigrationAndSaysSo) {
  if (!virtual_display_tools_available()) GTEST_SKIP() << "xvfb-run, xdotool or import is not installed";
  TempDir dir;
  const std::string db = dir / "base/b.db";
  std::filesystem::create_directories(dir / "base");
  auto migrating = os::FileLock::try_acquire(Store::lock_path(db), os::FileLock::Mode::Exclusive);
  ASSERT_TRUE(migrating && *migrating);
  VirtualDisplayProgram app(BW_BINARY, {"--db", db, "--offline"}, program_env(dir));
  ASSERT_TRUE(app.started()) << app.failure();
  const auto window = app.find_window(TITLE);
  ASSERT_TRUE(window) << "no window titled " << TITLE << " while the migration runs";

  // Light text on the background, and no header yet.
  const auto has_text = [](const image::RgbaImage& shot) {
    for (std::uint32_t y = 32; y < 60 && y < shot.height; ++y) {
      for (std::uint32_t x = 32; x < 600 && x < shot.width; ++x) {
        if (shot.at(x, y)[0] > 150) return true;
      }
    }
    return false;
  };
  image::RgbaImage shot;
  for (int i = 0; i < 50 && !has_text(shot); ++i) shot = app.screenshot(*window);
  EXPECT_TRUE(has_text(shot)) << "no notice drawn";
  ASSERT_EQ(shot.width, 1380u);
  EXPECT_TRUE(near_colour(shot.at(1300, 28), 17, 19, 22)) << describe(shot.at(1300, 28));

  migrating->reset();
  for (int i = 0; i < 50 && !near_colour(shot.at(1300, 28), 26, 29, 34); ++i) shot = app.screenshot(*window);
  EXPECT_TRUE(near_colour(shot.at(1300, 28), 26, 29, 34)) << "header fill: " << describe(shot.at(1300, 28));

  ASSERT_TRUE(app.request_close(*window));
  const auto ended = app.wait();
  ASSERT_TRUE(ended) << "still running after the close request";
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_EQ(ended->err, std::string(kWaitingForMigration) + "\n");
}

TEST(AppWindowTest, TheOpeningNoticeFillsTheWindowWithItsText) {
  HeadlessUi ui;
  ui.frame([] { ui::draw_opening_notice(kWaitingForMigration); });
  const auto text = ui.item(kWaitingForMigration);
  ASSERT_TRUE(text);
  EXPECT_GT(text->min.x, 0);
  EXPECT_LE(text->max.x, 1380);
}

TEST(AppWindowTest, WithoutADisplayEndsWithStatusOneAndTheToolkitsText) {
  TempDir dir;
  std::vector<std::string> env = program_env(dir);
  env.push_back("DISPLAY");
  env.push_back("WAYLAND_DISPLAY");
  const ProcessResult r = run_process(BW_BINARY, {"--db", dir / "b.db", "--offline"}, "", env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Brickwarden : X11: The DISPLAY environment variable is missing\n");
  EXPECT_EQ(r.out, "");

  // A path that is not UTF-8 is refused before anything is created.
  const ProcessResult bad = run_process(BW_BINARY, {"--db", dir / "b-\xff.db"}, "", env);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Brickwarden : Chemin non UTF-8\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "b-\xff.db"));
}

}  // namespace
}  // namespace bw
