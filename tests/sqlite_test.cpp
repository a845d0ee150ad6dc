#include "platform/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// The wait for a lock another connection holds: a connection that keeps the write lock past
// the timeout gets the waiter refused, no sooner; a connection that commits one transaction
// after another for longer than the timeout, taking the lock again at once each time, never
// gets it refused: the waiter goes through at the latest once the other stops. The waiter has
// committed once before, so that its wait has been through a cut of the log after a commit.
TEST(SqliteLockWaitTest, RefusedOnlyOnceNoOtherConnectionCommitsForTheWholeWait) {
  using Clock = std::chrono::steady_clock;
  constexpr int kTimeoutMs = 1000;
  TempDir dir;
  const std::string path = dir / "w.db";
  auto waiter = Connection::open(path);
  ASSERT_TRUE(waiter) << waiter.error();
  ASSERT_TRUE(waiter->execute("PRAGMA journal_mode=WAL; CREATE TABLE t(x INTEGER)"));
  waiter->empty_log_after_commits();
  ASSERT_TRUE(waiter->set_busy_timeout(kTimeoutMs));
  ASSERT_TRUE(waiter->execute("INSERT INTO t VALUES (0)"));
  EXPECT_EQ(waiter->busy_timeout(), kTimeoutMs);

  struct Case {
    const char* name;
    int commits;  // how many transactions the holder commits back to back; 0: it keeps its first
  };
  for (const Case& c : {Case{"a lock kept past the timeout", 0}, Case{"commits one after another", 80}}) {
    SCOPED_TRACE(c.name);
    auto holder = Connection::open(path);
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(holder->set_busy_timeout(5000));
    // Its commits do not wait on the disk, which a busy machine can hold up past the timeout.
    ASSERT_TRUE(holder->execute("PRAGMA synchronous=OFF; BEGIN IMMEDIATE"));
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::thread holding([&] {
      for (int i = 0; i < c.commits; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (!holder->execute("INSERT INTO t VALUES (1); COMMIT; BEGIN IMMEDIATE")) failed = true;
      }
      while (c.commits == 0 && !done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    if (c.commits == 0) {
      ASSERT_FALSE(begun);
      EXPECT_TRUE(is_busy(begun.error())) << begun.error();
      EXPECT_GE(waited, std::chrono::milliseconds(kTimeoutMs));
    } else {
      ASSERT_TRUE(begun) << begun.error();
      EXPECT_TRUE(written) << written.error();
    }
  }
}

}  // namespace
}  // namespace bw::sql
