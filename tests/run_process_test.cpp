// The test support's ways of starting a child: each child gets the signal handling of a fresh
// process, whatever the test program was started with, so that a test means the same under
// nohup (SIGHUP ignored), from a runner that blocks signals, or from a plain shell.
#include "support/run_process.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace bw {
namespace {

// The test program as nohup and some CI runners start it: SIGHUP ignored (and SIGPIPE, as the
// starters ignore it themselves), SIGTERM and SIGUSR1 blocked. Put back when it ends.
class StartedUnderNohup {
 public:
  StartedUnderNohup() {
    old_hup_ = std::signal(SIGHUP, SIG_IGN);
    old_pipe_ = std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask_);
  }
  ~StartedUnderNohup() {
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    std::signal(SIGPIPE, old_pipe_);
    std::signal(SIGHUP, old_hup_);
  }
  StartedUnderNohup(const StartedUnderNohup&) = delete;
  StartedUnderNohup& operator=(const StartedUnderNohup&) = delete;

 private:
  void (*old_hup_)(int) = SIG_DFL;
  void (*old_pipe_)(int) = SIG_DFL;
  sigset_t old_mask_{};
};

TEST(RunProcessTest, ChildrenStartWithDefaultSignalHandlingUnderNohup) {
  const StartedUnderNohup nohup;
  TempDir dir;
  // The child's own view of its signals, as the kernel keeps it.
  const std::string report = "exec cat /proc/self/status > \"$0\"";
  const struct {
    const char* starter;
    std::function<void(const std::string& out)> start;
  } starters[] = {
      {"run_process", [&](const std::string& out) { (void)run_process("/bin/sh", {"-c", report, out}); }},
      {"start_process",
       [&](const std::string& out) { (void)wait_process(start_process("/bin/sh", {"-c", report, out})); }},
      {"LineProcess",
       [&](const std::string& out) {
         LineProcess child("/bin/sh", {"-c", report, out});
         (void)child.finish();
       }},
  };
  for (const auto& s : starters) {
    SCOPED_TRACE(s.starter);
    const std::string out = dir / (std::string(s.starter) + ".txt");
    s.start(out);
    const std::string status = contents_of(out);
    EXPECT_EQ(signals_in(status, "SigIgn"), std::vector<int>{}) << "ignored";
    EXPECT_EQ(signals_in(status, "SigBlk"), std::vector<int>{}) << "blocked";
  }
  // So a hang-up ends a child, as it ends the SQLite shell whose terminal closed.
  EXPECT_EQ(run_process("/bin/sh", {"-c", "kill -HUP $$; exit 3"}).status, 128 + SIGHUP);
  EXPECT_EQ(run_process("/bin/sh", {"-c", "kill -TERM $$; exit 3"}).status, 128 + SIGTERM);
}

}  // namespace
}  // namespace bw
