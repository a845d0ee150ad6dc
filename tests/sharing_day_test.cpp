// The program's normal day on one database file, each party a process of its own: a
// collection storing batches without a pause, agents writing through the agent server, and
// the window polling and reloading. Whatever order their commits and their cuts of the log
// take, every party's writes and reads go through.
#include <gtest/gtest.h>

#include <chrono>

#include "support/run_process.h"
#include "support/sharing_day.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

TEST(SharingDayTest, NoPartyIsRefusedWhileTheFileIsShared) {
  TempDir dir;
  sharing::DayOptions options;
  options.role_program = BW_SHARING_ROLE;
  options.agent_program = BW_BINARY;
  options.db = dir / "shared.db";
  // Longer than the busy timeout, so that a writer kept waiting past it is told so.
  options.length = std::chrono::seconds(8);
  options.agents = 2;
  for (const sharing::PartyReport& report : sharing::run_day(options)) {
    SCOPED_TRACE(report.party);
    EXPECT_TRUE(report.refused.empty()) << ::testing::PrintToString(report.refused);
    EXPECT_GT(report.done, 0);
  }
  const ProcessResult integrity = run_process("/usr/bin/sqlite3", {options.db, "PRAGMA integrity_check"});
  EXPECT_EQ(integrity.out, "ok\n") << integrity.err;
}

}  // namespace
}  // namespace bw
