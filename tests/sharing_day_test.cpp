// The program's normal day on one database file, each party a process of its own: a
// collection storing batches without a pause, agents writing through the agent server, and
// the window polling and reloading. Whatever order their commits and their cuts of the log
// take, every party's writes and reads go through, on a disk that syncs in a millisecond as on
// one that takes a tenth of a second, where every commit holds the write lock that long.
#include <gtest/gtest.h>

#include <chrono>

#include "support/run_process.h"
#include "support/sharing_day.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

void expect_every_party_served(const TempDir& dir, int agents, int slow_sync_ms) {
  sharing::DayOptions options;
  options.role_program = BW_SHARING_ROLE;
  options.agent_program = BW_BINARY;
  options.db = dir / "shared.db";
  // Longer than the busy timeout, so that a writer kept waiting past it is told so.
  options.length = std::chrono::seconds(8);
  options.agents = agents;
  options.slow_sync = BW_SLOW_SYNC;
  options.slow_sync_ms = slow_sync_ms;
  for (const sharing::PartyReport& report : sharing::run_day(options)) {
    SCOPED_TRACE(report.party);
    EXPECT_TRUE(report.refused.empty()) << ::testing::PrintToString(report.refused);
    EXPECT_GT(report.done, 0);
  }
  const ProcessResult integrity = run_process("/usr/bin/sqlite3", {options.db, "PRAGMA integrity_check"});
  EXPECT_EQ(integrity.out, "ok\n") << integrity.err;
}

TEST(SharingDayTest, NoPartyIsRefusedWhileTheFileIsShared) {
  TempDir dir;
  expect_every_party_served(dir, 2, 0);
}

// Each commit and each cut of the log syncs the disk: the collection's commits follow one
// another, each holding the write lock for a fifth of a second, and four agents wait their turn
// beside it.
TEST(SharingDayTest, NoPartyIsRefusedOnADiskThatSyncsSlowly) {
  TempDir dir;
  expect_every_party_served(dir, 4, 100);
}

}  // namespace
}  // namespace bw
