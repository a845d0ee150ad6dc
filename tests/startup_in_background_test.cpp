// The window's start-up on a thread of its own: what the window shows depends on whether the
// start-up ended or said that it waits for another process.
#include "app/opening.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

// Polls take_result until the start-up has handed it over.
Result<std::unique_ptr<GuiApp>> result_of(StartupInBackground& startup) {
  for (int i = 0; i < 3000; ++i) {
    if (auto result = startup.take_result()) return std::move(*result);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return AppError::Message("no result after 30 s");
}

TEST(StartupInBackgroundTest, SaysThatItWaitsForAMigrationThenHandsTheApplicationOver) {
  TempDir dir;
  const std::string db = dir / "b.db";
  auto migrating = os::FileLock::try_acquire(Store::lock_path(db), os::FileLock::Mode::Exclusive);
  ASSERT_TRUE(migrating && *migrating);
  StartOptions options;
  options.offline = true;
  auto startup = StartupInBackground::start(db, options);
  ASSERT_TRUE(startup) << startup.error();
  EXPECT_FALSE(startup->wait_for_end_or_notice());
  EXPECT_EQ(startup->notice(), kWaitingForMigration);
  EXPECT_FALSE(startup->take_result());

  migrating->reset();
  auto app = result_of(*startup);
  ASSERT_TRUE(app) << app.error();
  EXPECT_TRUE((*app)->offline);
  EXPECT_FALSE(startup->take_result());  // handed over once
}

TEST(StartupInBackgroundTest, AStartUpThatEndsAtOnceSaysNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.db");
  const struct {
    std::string db;
    bool opens;
  } cases[] = {{dir / "b.db", true}, {dir / "folder.db", false}};
  for (const auto& c : cases) {
    auto startup = StartupInBackground::start(c.db, StartOptions{});
    ASSERT_TRUE(startup) << startup.error();
    EXPECT_TRUE(startup->wait_for_end_or_notice()) << c.db;
    EXPECT_EQ(startup->notice(), "");
    auto result = startup->take_result();
    ASSERT_TRUE(result) << c.db;
    EXPECT_EQ(result->ok(), c.opens) << c.db;
  }
}

}  // namespace
}  // namespace bw
