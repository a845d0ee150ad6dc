// A test of the window's application state on a database file of its own, with a manual UTC
// clock and a monotonic clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gui_app.h"
#include "platform/time.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

namespace bw {

class GuiAppFixture : public ::testing::Test {
 protected:
  GuiAppFixture() : clock_(fixtures::base_instant()) {
    db_path_ = dir_ / "bw.db";
    options_.clock = &clock_;
    options_.monotonic_now = [this] { return now_; };
  }

  // The start-up state on the test's database; fails the test when it cannot be built.
  std::unique_ptr<GuiApp> start() {
    auto built = build_gui_app(db_path_, options_);
    EXPECT_TRUE(built) << built.error();
    if (!built) return nullptr;
    std::unique_ptr<GuiApp> app = std::move(built).value();
    // No test starts a real browser or synthesizer: the calls are recorded.
    app->launch_process = [this](const std::vector<std::string>& argv, const std::optional<std::string>& input) {
      launched_.push_back({argv, input});
      return launch_result_;
    };
    // Nor a real collection: a job is kept here as if its worker were running, so that no
    // thread reaches the network or outlives the test.
    app->launch_job = [this](CollectJob job) {
      started_jobs_.push_back(std::move(job));
      return true;
    };
    return app;
  }

  // A second connection on the same file, as another process would hold.
  Store& other() {
    if (!other_) {
      auto opened = Store::open(db_path_);
      EXPECT_TRUE(opened) << opened.error();
      other_.emplace(std::move(opened).value());
    }
    return *other_;
  }
  std::int64_t count(const std::string& sql) { return *other().connection().query_int(sql); }

  TempDir dir_;
  std::string db_path_;
  timeutil::ManualClock clock_;
  MonotonicInstant now_ = MonotonicInstant(std::chrono::hours(1000));
  StartOptions options_;
  std::optional<Store> other_;
  // What the window asked to start, and what the recording launcher answers.
  struct Launched {
    std::vector<std::string> argv;
    std::optional<std::string> input;
  };
  std::vector<Launched> launched_;
  Status launch_result_;
  std::vector<CollectJob> started_jobs_;
};

}  // namespace bw
