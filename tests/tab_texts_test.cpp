// The sources' status lines: minutes rounded up, never negative, never overflowing; the line of
// products whose page reader fails; no promised try while tracking is not on.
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

// A held source's line promises a try only while tracking is on: otherwise none comes when the
// cool-down ends, and the line tells how long the hold lasts and why nothing follows it.
TEST(SourceStatusLineTest, CoolingAndFreeSources) {
  const SourceStatus cooling{"IPCZEN (RTX 3090)", {}, 1'000'061, 429};
  struct Case {
    TrackingState tracking;
    const char* held;
  };
  const Case cases[] = {
      {TrackingState::On, "IPCZEN (RTX 3090) : indisponible (429), prochain essai dans 2 min"},
      {TrackingState::Paused, "IPCZEN (RTX 3090) : indisponible (429) encore 2 min, suivi automatique en pause"},
      {TrackingState::Suspended,
       "IPCZEN (RTX 3090) : indisponible (429) encore 2 min, suivi automatique suspendu après une erreur"},
      {TrackingState::Offline, "IPCZEN (RTX 3090) : indisponible (429) encore 2 min, mode hors ligne"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    const SourceStatusLine held = source_status_line(cooling, 1'000'000, c.tracking);
    EXPECT_EQ(held.text, c.held);
    EXPECT_TRUE(held.cooling_down);

    const SourceStatusLine free =
        source_status_line(SourceStatus{"LDLC", {}, std::nullopt, std::nullopt}, 1'000'000, c.tracking);
    EXPECT_EQ(free.text, "LDLC : aucun délai de blocage enregistré");
    EXPECT_FALSE(free.cooling_down);
  }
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
    EXPECT_EQ(failed_attempts_line(c.attempts, c.now, TrackingState::On), c.line);
  }
}

// While tracking is not on, no try comes by itself, however soon the pause would end or long
// it ended: the line tells the state instead of a time.
TEST(SourceStatusLineTest, FailedAttemptsLineWhileTrackingIsNotOn) {
  const std::string gpu(find_catalog_product("rtx-3090")->name);
  struct Case {
    const char* what;
    TrackingState tracking;
    std::vector<FailedAttempt> attempts;
    std::int64_t now;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"paused, a failure 1 s ago", TrackingState::Paused, {{"rtx-3090", 999'999, 1}}, 1'000'000,
       "Lecteur de pages en échec pour " + gpu + " : aucun essai prévu, suivi automatique en pause"},
      {"paused, its sixth failure", TrackingState::Paused, {{"rtx-3090", 1'000'000, 6}}, 1'000'000,
       "Lecteur de pages en échec pour " + gpu + " : aucun essai prévu, suivi automatique en pause"},
      {"paused, its time come long ago", TrackingState::Paused, {{"rtx-3090", 1'000'000, 1}}, 1'100'000,
       "Lecteur de pages en échec pour " + gpu + " : aucun essai prévu, suivi automatique en pause"},
      {"paused, three products", TrackingState::Paused,
       {{"psu-1000", 1'000'000, 6}, {"rtx-3090", 1'000'000, 2}, {"ryzen-7600", 1'000'000, 3}}, 1'000'000,
       "Lecteur de pages en échec pour 3 produits : aucun essai prévu, suivi automatique en pause"},
      {"paused, ids outside the catalog only", TrackingState::Paused, {{"gtx-480", 1'000'000, 1}}, 1'000'000,
       std::nullopt},
      {"suspended", TrackingState::Suspended, {{"rtx-3090", 999'999, 1}}, 1'000'000,
       "Lecteur de pages en échec pour " + gpu + " : aucun essai prévu, suivi automatique suspendu après une erreur"},
      {"offline", TrackingState::Offline, {{"rtx-3090", 999'999, 1}}, 1'000'000,
       "Lecteur de pages en échec pour " + gpu + " : aucun essai prévu, mode hors ligne"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failed_attempts_line(c.attempts, c.now, c.tracking), c.line);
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
