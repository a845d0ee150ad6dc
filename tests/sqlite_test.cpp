#include "platform/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "support/temp_dir.h"

namespace bw::sql {
namespace {

// A TEXT column read where SQLite must convert it (a UTF-16 database) and cannot get the
// memory: the read fails with SQLite's out-of-memory error, never an empty string.
TEST(SqliteColumnTest, TextThatCannotBeConvertedIsAnError) {
  auto c = Connection::open(":memory:");
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->execute("PRAGMA encoding='UTF-16le'; CREATE TABLE t(x TEXT)"));
  auto insert = c->prepare("INSERT INTO t VALUES (?1), (?2)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, std::string(4 << 20, 'a')));
  ASSERT_TRUE(insert->bind(2, ""));
  ASSERT_TRUE(insert->run());

  auto select = c->prepare("SELECT x FROM t ORDER BY length(x) DESC");
  ASSERT_TRUE(select);
  ASSERT_TRUE(*select->step());
  const sqlite3_int64 previous = sqlite3_hard_heap_limit64(-1);
  sqlite3_hard_heap_limit64(sqlite3_memory_used() + (1 << 20));  // too little for a 4 MiB copy
  auto text = select->text(0);
  sqlite3_hard_heap_limit64(previous);
  ASSERT_FALSE(text) << "read " << text->size() << " bytes";
  EXPECT_EQ(text.error().kind(), AppError::Kind::Database);
  EXPECT_EQ(text.error().sqlite_code(), SQLITE_NOMEM);

  // With memory, the same reads work, the empty text included.
  auto again = c->prepare("SELECT x FROM t ORDER BY length(x) DESC");
  ASSERT_TRUE(again);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->text(0)->size(), std::size_t{4} << 20);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(*again->text(0), "");
  EXPECT_EQ(*again->opt_text(0), "");
}

// Kept statements: reused with no parameter or row left over from the last use, a second
// use while the first is still stepping gets its own statement, a statement given back while
// in the middle of its rows no longer holds a read of the file, and one that outlives its
// connection is still released.
TEST(SqliteKeptStatementTest, ReuseLeavesNothingBehind) {
  TempDir dir;
  const std::string path = dir / "k.db";
  auto c = Connection::open(path);
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->execute("PRAGMA journal_mode=WAL; CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1),(2),(3)"));
  const std::string text = "SELECT x FROM t WHERE ?1 IS NULL OR x>=?1 ORDER BY x";
  const auto rows = [&](Statement& st) {
    std::vector<std::int64_t> out;
    for (;;) {
      auto row = st.step();
      EXPECT_TRUE(row);
      if (!row || !*row) break;
      out.push_back(*st.integer(0));
    }
    return out;
  };
  {
    auto first = c->prepare_kept(text);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->bind(1, std::int64_t{2}));
    ASSERT_TRUE(*first->step());  // left in the middle of its rows
    auto nested = c->prepare_kept(text);
    ASSERT_TRUE(nested);
    EXPECT_EQ(rows(*nested), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(*first->integer(0), 2);
    EXPECT_EQ(rows(*first), (std::vector<std::int64_t>{3}));
    first->reset();
    ASSERT_TRUE(first->bind(1, std::int64_t{3}));
    ASSERT_TRUE(*first->step());
  }
  {
    // The kept one, given back in the middle of its rows.
    auto mid = c->prepare_kept(text);
    ASSERT_TRUE(mid);
    ASSERT_TRUE(*mid->step());
  }
  // Another connection can write and checkpoint the whole log, which an open read would
  // prevent.
  auto other = Connection::open(path);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->execute("INSERT INTO t VALUES (4)"));
  auto checkpoint = other->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(checkpoint && *checkpoint->step());
  EXPECT_EQ(*checkpoint->integer(0), 0) << "a kept statement still reads";
  auto again = c->prepare_kept(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(rows(*again), (std::vector<std::int64_t>{1, 2, 3, 4}));  // no parameter left over
  // The connection goes first; the statement still in use is released after it.
  {
    auto held = c->prepare_kept(text);
    ASSERT_TRUE(held);
    ASSERT_TRUE(*held->step());
    *c = std::move(*other);
  }
}

// A clock of the test's own for a connection's wait: each pause of the waiter moves it on and
// runs `during_pause` (another connection's commits), which so comes only while the waiter is
// not trying: that connection takes the lock again before the waiter's next try, as one that
// never lets the lock go would.
struct TestClock {
  std::chrono::steady_clock::time_point now{};
  int pauses = 0;
  std::function<void()> during_pause;
  WaitClock wait_clock() {
    return {[this] { return now; },
            [this](std::chrono::steady_clock::duration pause) {
              ++pauses;
              now += pause;
              if (during_pause) during_pause();
            }};
  }
};

// The wait for a lock another connection holds, with the store's figures (refused 5 s after
// the last commit of another connection, 15 s in all). A connection that keeps the write lock
// gets the waiter refused at the timeout, after a few hundred tries rather than one a
// millisecond. One that commits one transaction after another, taking the lock again at once
// each time, does not get it refused at the timeout: the waiter goes through once the other
// lets go within the bound, and is refused at the bound when the other goes on. Commits
// further apart than the timeout do not save the waiter from it.
TEST(SqliteLockWaitTest, RefusedOnceNobodyCommitsForTheTimeoutOrAtTheBound) {
  using std::chrono::milliseconds;
  constexpr int kTimeoutMs = 5000;
  constexpr int kBoundMs = 15000;
  TempDir dir;
  const std::string path = dir / "w.db";
  auto waiter = Connection::open(path);
  ASSERT_TRUE(waiter) << waiter.error();
  ASSERT_TRUE(waiter->execute("PRAGMA journal_mode=WAL; CREATE TABLE t(x INTEGER)"));
  waiter->empty_log_after_commits();
  ASSERT_TRUE(waiter->set_busy_timeout(kTimeoutMs, kBoundMs));
  ASSERT_TRUE(waiter->execute("INSERT INTO t VALUES (0)"));
  EXPECT_EQ(waiter->busy_timeout(), kTimeoutMs);
  EXPECT_EQ(waiter->wait_bound(), kBoundMs);

  struct Case {
    const char* name;
    milliseconds commit_every;  // 0: the holder never commits
    milliseconds let_go_after;  // 0: the holder keeps the lock
    bool refused;
    milliseconds waited;  // refused or let through after this, give or take a pause
  };
  const Case cases[] = {
      {"a lock kept past the timeout", milliseconds(0), milliseconds(0), true, milliseconds(kTimeoutMs)},
      {"commits past the bound", milliseconds(200), milliseconds(0), true, milliseconds(kBoundMs)},
      {"commits until the holder lets go within the bound", milliseconds(200), milliseconds(12000), false,
       milliseconds(12000)},
      {"commits further apart than the timeout", milliseconds(6000), milliseconds(0), true, milliseconds(kTimeoutMs)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = Connection::open(path);
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE"));
    TestClock clock;
    const auto start = clock.now;
    auto next_commit = start + c.commit_every;
    bool let_go = false;
    int commits = 0;
    Status held;
    clock.during_pause = [&] {
      if (!let_go && c.let_go_after > milliseconds(0) && clock.now - start >= c.let_go_after) {
        held = holder->execute("COMMIT");
        let_go = true;
      }
      for (; !let_go && c.commit_every > milliseconds(0) && clock.now >= next_commit; next_commit += c.commit_every) {
        held = holder->execute("INSERT INTO t VALUES (1); COMMIT; BEGIN IMMEDIATE");
        ++commits;
      }
    };
    waiter->set_wait_clock(clock.wait_clock());
    const Status begun = waiter->execute("BEGIN IMMEDIATE");
    waiter->set_wait_clock({});
    const auto waited = clock.now - start;
    EXPECT_TRUE(held) << held.error();
    if (c.refused) {
      ASSERT_FALSE(begun);
      EXPECT_TRUE(is_busy(begun.error())) << begun.error();
      ASSERT_TRUE(holder->execute("COMMIT"));
    } else {
      ASSERT_TRUE(begun) << begun.error();
      EXPECT_TRUE(waiter->execute("INSERT INTO t VALUES (2); COMMIT"));
    }
    EXPECT_GE(waited, c.waited);
    EXPECT_LT(waited, c.waited + milliseconds(150));
    if (c.commit_every == milliseconds(200)) {
      EXPECT_GE(commits, 50);
    }
    if (c.commit_every == milliseconds(0)) {
      // A try a millisecond would make 5000.
      EXPECT_LT(clock.pauses, 500);
    }
  }
}

// Writers one after another whose commits each hold the write lock far longer than the tries'
// spacing, as on a disk whose every sync takes hundreds of milliseconds: each takes the lock and
// marks its commit, which shows 600 ms later. When one lets go,
// whoever tries first takes the lock: the waiter if its next try comes within a quarter of a
// millisecond, else a newcomer, who then commits for 600 ms in its turn. The waiter, there before
// all of them, is not refused: newcomers get through meanwhile, but it does not wait its bound out
// behind them.
TEST(SqliteLockWaitTest, TheOldestWaiterIsNotOvertakenForEverByNewcomersBehindLongCommits) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  constexpr auto kCommit = milliseconds(600);
  constexpr auto kNewcomerTry = microseconds(250);  // a newcomer's try after the lock is let go
  constexpr int kTimeoutMs = 5000;
  constexpr int kBoundMs = 15000;
  TempDir dir;
  const std::string path = dir / "w.db";
  const std::string marks = dir / "w.db.lock";
  std::ofstream(marks).close();
  auto waiter = Connection::open(path);
  ASSERT_TRUE(waiter) << waiter.error();
  ASSERT_TRUE(waiter->execute("PRAGMA journal_mode=WAL; CREATE TABLE t(x)"));
  ASSERT_TRUE(waiter->set_busy_timeout(kTimeoutMs, kBoundMs));
  ASSERT_TRUE(waiter->share_commit_marks(marks));

  // A writer's turn: it takes the lock and marks its commit, which it makes visible at the end of
  // its turn.
  std::vector<Connection> writers;
  auto mark = os::CommitMark::open(marks);
  ASSERT_TRUE(mark) << mark.error();
  Status held;
  const auto take_the_lock = [&] {
    auto writer = Connection::open(path);
    ASSERT_TRUE(writer) << writer.error();
    held = writer->execute("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");
    writers.push_back(std::move(writer).value());
    mark->set();
  };
  take_the_lock();
  ASSERT_TRUE(held) << held.error();
  TestClock clock;
  const auto start = clock.now;
  // Let go between two of the waiter's tries a millisecond apart, 0.6 ms after the first.
  auto release = start + kCommit + microseconds(600);
  int newcomers = 0;
  bool free = false;
  // The waiter's pauses behind the marked commits: never past a millisecond, a quarter of one
  // once it has waited 3 s.
  auto tried_at = start;
  std::chrono::steady_clock::duration longest{}, longest_after_3s{};
  clock.during_pause = [&] {
    const auto pause = clock.now - tried_at;
    longest = std::max(longest, pause);
    if (tried_at - start >= std::chrono::seconds(3)) longest_after_3s = std::max(longest_after_3s, pause);
    tried_at = clock.now;
    while (!free && clock.now >= release) {
      if (Status committed = writers.back().execute("COMMIT"); !committed) held = committed;
      mark->clear();
      if (clock.now <= release + kNewcomerTry) {
        free = true;  // the waiter's try comes first
        break;
      }
      take_the_lock();
      ++newcomers;
      release += kCommit;
    }
  };
  waiter->set_wait_clock(clock.wait_clock());
  const Status begun = waiter->execute("BEGIN IMMEDIATE");
  waiter->set_wait_clock({});
  const auto waited = clock.now - start;
  EXPECT_TRUE(held) << held.error();
  EXPECT_GE(newcomers, 1) << "newcomers get through meanwhile";
  ASSERT_TRUE(begun) << "refused after " << std::chrono::duration_cast<milliseconds>(waited).count()
                     << " ms, behind " << newcomers << " newcomers: " << begun.error();
  EXPECT_TRUE(waiter->execute("INSERT INTO t VALUES (2); COMMIT"));
  EXPECT_LT(waited, milliseconds(kTimeoutMs)) << "well before its bound";
  EXPECT_LE(longest, milliseconds(1));
  EXPECT_LE(longest_after_3s, microseconds(250));
}

// A store's commit is marked for exactly as long as it holds the write lock: set by its commit,
// cleared when the commit is over, whether it wrote frames or nothing, failed or was rolled back.
TEST(SqliteLockWaitTest, ACommitIsMarkedOnlyWhileItRuns) {
  TempDir dir;
  const std::string path = dir / "m.db";
  const std::string marks = dir / "m.db.lock";
  std::ofstream(marks).close();
  auto writer = Connection::open(path);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->execute("PRAGMA journal_mode=WAL; CREATE TABLE t(x UNIQUE)"));
  writer->empty_log_after_commits();
  ASSERT_TRUE(writer->share_commit_marks(marks));
  auto other = os::CommitMark::open(marks);
  ASSERT_TRUE(other) << other.error();
  const char* const statements[] = {
      "INSERT INTO t VALUES (1)",                    // a commit that writes frames
      "BEGIN IMMEDIATE; INSERT INTO t VALUES (2); COMMIT",
      "BEGIN IMMEDIATE; SELECT count(*) FROM t; COMMIT",  // a write transaction that writes nothing
      "UPDATE t SET x = x WHERE x = 99",                  // a write that changes nothing
      "BEGIN IMMEDIATE; INSERT INTO t VALUES (3); ROLLBACK",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    ASSERT_TRUE(writer->execute(sql));
    EXPECT_FALSE(other->set_elsewhere()) << "no mark left behind";
  }
  EXPECT_FALSE(writer->execute("INSERT INTO t VALUES (1)")) << "a refused write";
  EXPECT_FALSE(other->set_elsewhere());

  // While a commit runs, another connection sees the mark: commits of a few hundred pages kept
  // in memory until they end, one after another until it has been seen.
  std::atomic<bool> seen{false};
  std::atomic<bool> over{false};
  std::atomic<int> commits{0};
  Status written;
  std::thread committing([&] {
    written = writer->execute("PRAGMA cache_size=-100000");
    for (; written && !seen && commits < 5000; ++commits) {
      written = writer->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                                "INSERT INTO t SELECT randomblob(2000) FROM n");
    }
    over = true;
  });
  while (!seen && !over) seen = other->set_elsewhere();
  seen = true;
  committing.join();
  EXPECT_TRUE(written) << written.error();
  EXPECT_LT(commits, 5000) << "the mark was never seen during a commit";
  EXPECT_FALSE(other->set_elsewhere());
}

// The same wait on the real clock: a lock kept past the timeout is refused no sooner; commits
// one after another, 30 ms apart, taking the lock again at once, do not get the waiter
// refused, and it goes through at the latest once the other lets go.
TEST(SqliteLockWaitTest, OnTheRealClock) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  constexpr int kTimeoutMs = 1000;
  TempDir dir;
  const std::string path = dir / "w.db";
  auto waiter = Connection::open(path);
  ASSERT_TRUE(waiter) << waiter.error();
  ASSERT_TRUE(waiter->execute("PRAGMA journal_mode=WAL; CREATE TABLE t(x INTEGER)"));
  waiter->empty_log_after_commits();
  ASSERT_TRUE(waiter->set_busy_timeout(kTimeoutMs, 60000));
  ASSERT_TRUE(waiter->execute("INSERT INTO t VALUES (0)"));
  for (const int commits : {0, 80}) {
    SCOPED_TRACE(commits == 0 ? "a lock kept past the timeout" : "commits one after another");
    auto holder = Connection::open(path);
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(holder->set_busy_timeout(5000));
    // Its commits do not wait on the disk, which a busy machine can hold up past the timeout.
    ASSERT_TRUE(holder->execute("PRAGMA synchronous=OFF; BEGIN IMMEDIATE"));
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::thread holding([&] {
      for (int i = 0; i < commits; ++i) {
        std::this_thread::sleep_for(milliseconds(30));
        if (!holder->execute("INSERT INTO t VALUES (1); COMMIT; BEGIN IMMEDIATE")) failed = true;
      }
      while (commits == 0 && !done) std::this_thread::sleep_for(milliseconds(5));
      if (!holder->execute("COMMIT")) failed = true;
    });
    const auto start = Clock::now();
    const Status begun = waiter->execute("BEGIN IMMEDIATE");
    const auto waited = Clock::now() - start;
    // Done before the holder is let go: it waits for the lock again meanwhile.
    const Status written = begun ? waiter->execute("INSERT INTO t VALUES (2); COMMIT") : Status();
    done = true;
    holding.join();
    EXPECT_FALSE(failed);
    if (commits == 0) {
      ASSERT_FALSE(begun);
      EXPECT_TRUE(is_busy(begun.error())) << begun.error();
      EXPECT_GE(waited, milliseconds(kTimeoutMs));
    } else {
      ASSERT_TRUE(begun) << begun.error();
      EXPECT_TRUE(written) << written.error();
    }
  }
}

}  // namespace
}  // namespace bw::sql
