#include "platform/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "support/forked_children.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace bw::os {
namespace {

TEST(OsReadTest, AnyLimitReadsTheWholeFile) {
  TempDir folder;
  std::ofstream(folder / "f", std::ios::binary) << "12345";
  // The largest limit means "no limit": the file must come back whole, not empty.
  for (const std::size_t limit : {std::size_t{5}, std::size_t{1} << 40,
                                  std::numeric_limits<std::size_t>::max() - 1,
                                  std::numeric_limits<std::size_t>::max()}) {
    auto read = read_small_file(folder / "f", limit);
    ASSERT_TRUE(read && *read) << limit;
    EXPECT_EQ((*read)->view(), "12345") << limit;
  }
}

// The store's openings rely on these: readers share, a migrator excludes everyone, also
// other threads of the same process (each with its own lock object).
TEST(FileLockTest, SharedLocksCoexistAndExclusiveExcludesAll) {
  TempDir dir;
  const std::string path = dir / "x.lock";
  auto first = FileLock::try_acquire(path, FileLock::Mode::Shared);
  auto second = FileLock::try_acquire(path, FileLock::Mode::Shared);
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(second && *second);
  auto refused = FileLock::try_acquire(path, FileLock::Mode::Exclusive);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  first->reset();
  second->reset();
  auto exclusive = FileLock::try_acquire(path, FileLock::Mode::Exclusive);
  ASSERT_TRUE(exclusive && *exclusive);
  EXPECT_FALSE(*FileLock::try_acquire(path, FileLock::Mode::Shared));
  EXPECT_FALSE(*FileLock::try_acquire(path, FileLock::Mode::Exclusive));
  exclusive->reset();
  EXPECT_TRUE(*FileLock::try_acquire(path, FileLock::Mode::Shared));
}

// A lock file is removed only while nobody holds it.
TEST(FileLockTest, ALockFileGoesOnlyWhenFreeAndALockFollowsItsName) {
  TempDir dir;
  const std::string path = dir / "x.lock";
  {
    auto held = FileLock::try_acquire(path, FileLock::Mode::Shared);
    ASSERT_TRUE(held && *held);
    FileLock::remove_if_free(path);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  FileLock::remove_if_free(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  FileLock::remove_if_free(path);  // nothing there: nothing to do, nothing made
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RenameTest, NeverReplacesAnExistingName) {
  TempDir dir;
  std::ofstream(dir / "a") << "nouveau";
  std::ofstream(dir / "b") << "ancien";
  auto refused = rename_no_replace(dir / "a", dir / "b");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("File exists"), std::string::npos) << refused.error();
  std::string kept;
  std::ifstream(dir / "b") >> kept;
  EXPECT_EQ(kept, "ancien");
  ASSERT_TRUE(rename_no_replace(dir / "a", dir / "c"));
  EXPECT_FALSE(std::ifstream(dir / "a").good());
  std::ifstream(dir / "c") >> kept;
  EXPECT_EQ(kept, "nouveau");
}

// --- Child processes --------------------------------------------------------------------
// The fake page reader does what its input says (tests/helpers/fake_page_reader.cpp).

ChildLimits quick_limits() {
  ChildLimits limits;
  limits.cpu = std::chrono::seconds(1);
  limits.wall = std::chrono::seconds(10);
  limits.output = 1 << 20;
  return limits;
}

Result<ChildResult> run_fake(std::string_view input, const ChildLimits& limits = quick_limits(),
                             const std::atomic<bool>* cancel = nullptr) {
  return run_child(BW_FAKE_PAGE_READER, std::span<const std::string>{}, input, limits, cancel);
}

// Each case is told by the way its child ended, never by how long it took: on a busy machine
// a second of CPU can take many seconds of wall-clock time, so every limit but the one a case
// is about is far out of reach.
TEST(ChildProcessTest, HowAChildEnds) {
  ChildLimits roomy = quick_limits();
  roomy.wall = std::chrono::minutes(10);
  ChildLimits short_wall = roomy;
  short_wall.wall = std::chrono::milliseconds(300);
  ChildLimits small_output = roomy;
  small_output.output = 1000;
  struct Case {
    std::string input;
    ChildLimits limits;
    ChildEnd end;
    int status;
  };
  const Case cases[] = {
      {"une réponse", roomy, ChildEnd::Exited, 0},
      {"crash", roomy, ChildEnd::Signalled, SIGABRT},
      // The CPU limit of 1 s: SIGXCPU from the kernel (SIGKILL a second later if it were
      // ignored), however long the spin waits for a processor.
      {"spin", roomy, ChildEnd::Signalled, SIGXCPU},
      // Sleeping uses no CPU: only the wall-clock limit can end it.
      {"sleep", short_wall, ChildEnd::TimedOut, SIGKILL},
      {"flood", small_output, ChildEnd::OutputTooLarge, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<ChildResult> r = run_fake(c.input, c.limits);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->end, c.end);
    EXPECT_EQ(r->status, c.status);
    if (c.end == ChildEnd::Exited) {
      EXPECT_EQ(r->output, c.input);
    }
  }
}

TEST(ChildProcessTest, LargeInputAndOutputDoNotDeadlock) {
  // Far more than a pipe holds, both ways at once: the child answers while it is still fed.
  std::string page(5 << 20, 'p');
  ChildLimits limits = quick_limits();
  limits.output = page.size();
  const Result<ChildResult> r = run_fake(page, limits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->end, ChildEnd::Exited);
  EXPECT_TRUE(r->output == page);
  // A child that ends without reading its input: the writes fail quietly, with no SIGPIPE
  // to end this process.
  const Result<ChildResult> early = run_child("/bin/true", std::span<const std::string>{}, page, quick_limits());
  ASSERT_TRUE(early) << early.error();
  EXPECT_EQ(early->end, ChildEnd::Exited);
  EXPECT_EQ(early->status, 0);
}

// Told by the way the child ended: one the cancel missed would sleep until its wall-clock
// limit and end TimedOut. How long the cancel takes is measured apart (bench/cancel_bench.cpp).
TEST(ChildProcessTest, CancelEndsTheChildPromptly) {
  std::atomic<bool> cancel{false};
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  const Result<ChildResult> r = run_fake("sleep", quick_limits(), &cancel);
  canceller.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->end, ChildEnd::Cancelled);
}

// What a child starts is ended with it, however the child ends: by itself (its answer is
// taken then, though what it started holds the answer's pipe open), by a crash, at its time
// limit or on a cancel. The stand-in's child would sleep 60 s, past the limit of 10 s: waiting
// for it would end the child at the limit.
TEST(ChildProcessTest, WhatAChildStartsEndsWithIt) {
  const ChildLimits roomy = quick_limits();
  ChildLimits short_wall = roomy;
  short_wall.wall = std::chrono::seconds(2);  // time enough, on a quiet machine, to start its own child first
  struct Case {
    std::string then;
    ChildLimits limits;
    bool cancel;
    ChildEnd end;
    int status;
  };
  const Case cases[] = {
      {"une réponse", roomy, false, ChildEnd::Exited, 0},
      {"crash", roomy, false, ChildEnd::Signalled, SIGABRT},
      {"sleep", short_wall, false, ChildEnd::TimedOut, SIGKILL},
      {"sleep", roomy, true, ChildEnd::Cancelled, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then + (c.cancel ? " cancelled" : ""));
    ChildLimits limits = c.limits;
    for (int attempt = 0;; ++attempt) {
      TempDir children;
      std::atomic<bool> cancel{false};
      std::thread canceller([&] {
        for (int i = 0; c.cancel && i < 15000 && test::recorded_children(children) == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        cancel = c.cancel;
      });
      const Result<ChildResult> r = run_fake(test::forking_page(children, c.then), limits, &cancel);
      canceller.join();
      ASSERT_TRUE(r) << r.error();
      // A machine too busy for the child to start its own within the limit showed nothing of
      // what this case is about: it is run again with twice the time.
      if (r->end == ChildEnd::TimedOut && test::recorded_children(children) == 0 && attempt < 4) {
        limits.wall *= 2;
        continue;
      }
      EXPECT_EQ(r->end, c.end);
      EXPECT_EQ(r->status, c.status);
      if (c.end == ChildEnd::Exited) {
        EXPECT_EQ(r->output, c.then);
      }
      ASSERT_EQ(test::recorded_children(children), 1u);
      EXPECT_EQ(test::running_children(children), 0u);
      break;
    }
  }
}

// A program that cannot be run is known for certain, with its reason, whether the file says so
// before the spawn or only the exec finds out (a file that is no program).
TEST(ChildProcessTest, AProgramThatCannotBeRunEndsNotStarted) {
  TempDir dir;
  std::ofstream(dir / "plain") << "#!/bin/sh\nexit 0\n";
  std::ofstream(dir / "text") << "ni ELF ni script\n";
  std::filesystem::permissions(dir / "text", std::filesystem::perms::owner_all);
  std::filesystem::create_directory(dir / "folder");
  const std::pair<std::string, int> cases[] = {
      {"/nonexistent/helper", ENOENT},
      {dir / "plain", EACCES},
      {dir / "folder", EISDIR},
      {dir / "text", ENOEXEC},
  };
  for (const auto& [program, err] : cases) {
    SCOPED_TRACE(program);
    const Result<ChildResult> r = run_child(program, std::span<const std::string>{}, "x", quick_limits());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->end, ChildEnd::NotStarted);
    EXPECT_EQ(r->status, err);
  }
}

// The limits are the child's before its program's first instruction, not set once it runs:
// what a program does at its start (a sanitizer's run-time lowers its own core limit there)
// never races them. An address space too small for the program shows it: the kernel cannot
// even load it, so not one instruction of it runs.
TEST(ChildProcessTest, LimitsAreInPlaceBeforeTheProgramRuns) {
  ChildLimits tiny = quick_limits();
  tiny.address_space = 256 << 10;
  const Result<ChildResult> unloadable = run_child("/bin/true", std::span<const std::string>{}, "", tiny);
  ASSERT_TRUE(unloadable) << unloadable.error();
  EXPECT_NE(unloadable->end, ChildEnd::Exited) << unloadable->status;

  ChildLimits limits = quick_limits();
  limits.cpu = std::chrono::seconds(3);
  limits.address_space = std::uint64_t{4} << 30;
  const std::string report[] = {"-c",
                                "ulimit -S -t; ulimit -H -t; ulimit -S -c; ulimit -H -c; ulimit -S -v; ulimit -H -v"};
  const Result<ChildResult> r = run_child("/bin/sh", report, "", limits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->end, ChildEnd::Exited);
  EXPECT_EQ(r->output, "3\n4\n0\n0\n4194304\n4194304\n");  // seconds, core blocks, KiB
}

// Waits until every detached child has been collected, or fails after a few seconds.
bool all_children_reaped() {
  for (int i = 0; i < 500; ++i) {
    if (reap_finished_children() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A child starts as a fresh process: its three standard descriptors and no other of ours,
// even one not marked close-on-exec; no signal this process ignores or blocks ignored or
// blocked there; a process group of its own.
TEST(ChildProcessTest, AChildStartsWithNothingOfOursButItsInputAndOutput) {
  const int stray = ::open("/dev/null", O_RDONLY);  // inherited by an exec, were it not closed
  ASSERT_GE(stray, 0);
  const auto old_hup = std::signal(SIGHUP, SIG_IGN);    // as under nohup
  const auto old_int = std::signal(SIGINT, SIG_IGN);    // as a script's background job
  const auto old_quit = std::signal(SIGQUIT, SIG_IGN);  // likewise
  const auto old_usr1 = std::signal(SIGUSR1, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  const auto run = [](const std::string& program, const std::vector<std::string>& args) {
    const Result<ChildResult> r = run_child(program, args, "", quick_limits());
    EXPECT_TRUE(r && r->end == ChildEnd::Exited) << program;
    return r ? r->output : std::string();
  };
  // ls sees the folder it lists as its fourth descriptor.
  EXPECT_EQ(run("/bin/ls", {"/proc/self/fd"}), "0\n1\n2\n3\n");
  EXPECT_EQ(run("/bin/readlink", {"/proc/self/fd/2"}), "/dev/null\n");
  const std::string status = run("/bin/cat", {"/proc/self/status"});
  EXPECT_EQ(signals_in(status, "SigIgn"), std::vector<int>{});
  EXPECT_EQ(signals_in(status, "SigBlk"), std::vector<int>{});
  const std::string group = run("/bin/sh", {"-c", "echo $$; cut -d' ' -f5 /proc/$$/stat"});
  const std::size_t line = group.find('\n');
  ASSERT_NE(line, std::string::npos) << group;
  EXPECT_EQ(group.substr(0, line + 1), group.substr(line + 1)) << "its process group";
  // A detached program (a link's opener, the voice) starts as fresh.
  TempDir dir;
  const std::string seen = dir.path() + "/status";
  ASSERT_TRUE(start_detached({"sh", "-c", "exec cat /proc/self/status > \"$1\"", "sh", seen}, std::nullopt));
  ASSERT_TRUE(all_children_reaped());
  std::ifstream detached(seen);
  const std::string detached_status((std::istreambuf_iterator<char>(detached)), std::istreambuf_iterator<char>());
  EXPECT_EQ(signals_in(detached_status, "SigIgn"), std::vector<int>{});
  EXPECT_EQ(signals_in(detached_status, "SigBlk"), std::vector<int>{});
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGUSR1, old_usr1);
  std::signal(SIGQUIT, old_quit);
  std::signal(SIGINT, old_int);
  std::signal(SIGHUP, old_hup);
  ::close(stray);
}

TEST(DetachedProgramTest, InputReachesTheChildWhichIsThenCollected) {
  TempDir dir;
  const std::string out = dir.path() + "/heard.txt";
  // The argument holds a space and a quote: it reaches the program as one argument, unread
  // by any shell.
  const std::string odd = dir.path() + "/a b'c";
  const Result<void> started =
      start_detached({"sh", "-c", "cat > \"$1\"; touch \"$2\"", "sh", out, odd}, std::string("Bonjour à tous\n"));
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(all_children_reaped());
  std::ifstream heard(out);
  std::string text((std::istreambuf_iterator<char>(heard)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "Bonjour à tous\n");
  EXPECT_TRUE(std::ifstream(odd).good());
}

TEST(DetachedProgramTest, AMissingProgramIsAnErrorNamingIt) {
  const Result<void> started = start_detached({"brickwarden-no-such-program"}, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().text().find("brickwarden-no-such-program"), std::string::npos) << started.error();
  EXPECT_FALSE(start_detached({}, std::nullopt));
  EXPECT_EQ(reap_finished_children(), 0u);
}

TEST(DetachedProgramTest, AChildThatNeverReadsDoesNotBlockTheCaller) {
  // A text far larger than any buffer the child would drain: the start fails instead of
  // waiting, and the half-fed child is ended and collected.
  const std::string big(8 * 1024 * 1024, 'a');
  const Result<void> started = start_detached({"sleep", "30"}, big);
  EXPECT_FALSE(started);
  EXPECT_TRUE(all_children_reaped());
}

}  // namespace
}  // namespace bw::os
