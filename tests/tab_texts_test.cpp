// The sources' status lines: minutes rounded up, never negative, never overflowing; the line of
// products whose page reader fails.
#include "app/tab_texts.h"

#include <gtest/gtest.h>

#include <limits>

#include "records/catalog.h"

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

// The line that says why products whose page reader fails are not asked at each step: the
// product, or how many, and the earliest next try.
TEST(SourceStatusLineTest, FailedAttemptsLine) {
  const std::string gpu(find_catalog_product("rtx-3090")->name);
  struct Case {
    const char* what;
    std::vector<FailedAttempt> attempts;
    std::int64_t now;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"none", {}, 1'000'000, std::nullopt},
      {"one product, a failure 1 s ago", {{"rtx-3090", 999'999, 1}}, 1'000'000,
       "Lecteur de pages en échec pour " + gpu + " : prochain essai dans 1 min"},
      {"one product, its fourth failure", {{"rtx-3090", 1'000'000, 4}}, 1'000'000,
       "Lecteur de pages en échec pour " + gpu + " : prochain essai dans 8 min"},
      {"the earliest of three",
       {{"psu-1000", 1'000'000, 6}, {"rtx-3090", 1'000'000, 2}, {"ryzen-7600", 1'000'000, 3}}, 1'000'000,
       "Lecteur de pages en échec pour 3 produits : prochain essai dans 2 min"},
      {"its time has come", {{"rtx-3090", 1'000'000, 1}}, 1'000'060,
       "Lecteur de pages en échec pour " + gpu + " : nouvel essai à la prochaine recherche"},
      // Ids outside the catalog are never collected again: they count for nothing, in number
      // nor in time. One product read twice counts once.
      {"ids outside the catalog only", {{"42", 1'000'000, 1}, {"gtx-480", 1'000'000, 1}}, 1'000'000, std::nullopt},
      {"ids outside the catalog beside one product",
       {{"42", 1'000'000, 1}, {"gtx-480", 1'000'000, 1}, {"rtx-3090", 1'000'000, 4}}, 1'000'000,
       "Lecteur de pages en échec pour " + gpu + " : prochain essai dans 8 min"},
      {"one product twice", {{"rtx-3090", 1'000'000, 4}, {"rtx-3090", 1'000'000, 2}}, 1'000'000,
       "Lecteur de pages en échec pour " + gpu + " : prochain essai dans 2 min"},
      // Dated ahead of the clock by at most its pause: that pause from its date; further ahead,
      // not believed: at the next search, as the due rule has it.
      {"a failure 400 s ahead, its fourth", {{"rtx-3090", 1'000'400, 4}}, 1'000'000,
       "Lecteur de pages en échec pour " + gpu + " : prochain essai dans 15 min"},
      {"a failure 1000 s ahead, its fourth", {{"rtx-3090", 1'001'000, 4}}, 1'000'000,
       "Lecteur de pages en échec pour " + gpu + " : nouvel essai à la prochaine recherche"},
      {"at the end of time", {{"rtx-3090", kMax, 1}}, kMin,
       "Lecteur de pages en échec pour " + gpu + " : nouvel essai à la prochaine recherche"},
      {"a year ahead beside one due in 2 min", {{"psu-1000", 1'000'000 + 365 * 86400, 6}, {"rtx-3090", 1'000'000, 2}},
       1'000'000, "Lecteur de pages en échec pour 2 produits : nouvel essai à la prochaine recherche"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failed_attempts_line(c.attempts, c.now), c.line);
  }
}

TEST(SourceStatusLineTest, RevisionLineKeepsTheStoredDate) {
  Project project = Project::create("Tour");
  project.revision = 7;
  project.updated_at = "2026-03-01T10:00:00+02:00";
  EXPECT_EQ(project_revision_line(project), "Révision 7 · 2026-03-01T10:00:00+02:00");
}

}  // namespace
}  // namespace bw
