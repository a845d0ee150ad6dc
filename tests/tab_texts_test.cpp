// The sources' status lines: minutes rounded up, never negative, never overflowing.
#include "app/tab_texts.h"

#include <gtest/gtest.h>

#include <limits>

namespace bw {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(SourceStatusLineTest, MinutesLeftRoundUpAndStopAtZero) {
  struct Case {
    std::int64_t retry_at;
    std::int64_t now;
    std::int64_t minutes;
  };
  const Case cases[] = {
      {1'000'061, 1'000'000, 2},  // one second past a whole minute counts a minute more
      {1'000'060, 1'000'000, 1},
      {1'000'001, 1'000'000, 1},
      {1'000'000, 1'000'000, 0},
      {999'000, 1'000'000, 0},  // passed, until the next poll drops the cool-down
      {kMax, kMin, kMax / 60 + 1},
      {kMin, kMax, 0},
      {kMax, 0, kMax / 60 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.retry_at << " at " << c.now);
    EXPECT_EQ(minutes_until(c.retry_at, c.now), c.minutes);
  }
}

TEST(SourceStatusLineTest, CoolingAndFreeSources) {
  SourceStatus cooling{"IPCZEN (RTX 3090)", {}, 1'000'061, 429};
  const SourceStatusLine held = source_status_line(cooling, 1'000'000);
  EXPECT_EQ(held.text, "IPCZEN (RTX 3090) : indisponible (429), prochain essai dans 2 min");
  EXPECT_TRUE(held.cooling_down);

  const SourceStatusLine free = source_status_line(SourceStatus{"LDLC", {}, std::nullopt, std::nullopt}, 1'000'000);
  EXPECT_EQ(free.text, "LDLC : aucun délai de blocage enregistré");
  EXPECT_FALSE(free.cooling_down);
}

TEST(SourceStatusLineTest, RevisionLineKeepsTheStoredDate) {
  Project project = Project::create("Tour");
  project.revision = 7;
  project.updated_at = "2026-03-01T10:00:00+02:00";
  EXPECT_EQ(project_revision_line(project), "Révision 7 · 2026-03-01T10:00:00+02:00");
}

}  // namespace
}  // namespace bw
