// The texts of the status bar, the alert banner and the central panel's notes.
#include "app/bars.h"

#include <gtest/gtest.h>

#include <limits>

namespace bw {
namespace {

// Fixed, so the expected minutes do not depend on when the tests run.
constexpr std::int64_t NOW = 1'760'000'000;
// MAX and MIN are extreme stored instants, for which a plain subtraction of the current time could
// leave the 64-bit range.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

// The first condition that holds picks the text: offline, then tracking off (with or without a
// reason), then a running job, then waiting sources, and last the plain active text. Rows with
// several conditions set at once pin that order.
TEST(StatusBarTextTest, TrackingStateFollowsItsOrderAndRoundsMinutesUp) {
  struct Case {
    bool offline, auto_refresh, automatic_job;
    std::optional<std::int64_t> waiting_until;
    std::int64_t now;
    std::string text;
    // Defaults to none so that rows about other states can leave it out.
    std::optional<std::string> suspension = std::nullopt;
  };
  const std::string suspended = "Suivi suspendu : Base de données /d/b.db : connexion à la base fermée — une fois la "
                                "cause levée, cochez « Suivi automatique des prix » pour reprendre, ou relancez "
                                "Brickwarden.";
  // Minutes are rounded up and stop at zero: 61 s gives 2, 60 s and 1 s give 1, a past instant
  // gives 0. From -1 to MAX the true gap is one more than an int64 holds, so it is held at
  // 9223372036854775807 s: 153722867280912930 full minutes and 7 s, shown as 153722867280912931.
  const Case cases[] = {
      // Offline wins even with tracking on; a paused tracking wins over a running job.
      {true, true, true, NOW + 600, NOW, "Hors ligne"},
      {false, false, true, NOW + 600, NOW, "En pause"},
      // A suspension is told apart from a pause, with its reason and the way back.
      {false, false, false, std::nullopt, NOW, suspended, "Base de données /d/b.db : connexion à la base fermée"},
      {false, false, true, NOW + 600, NOW, suspended, "Base de données /d/b.db : connexion à la base fermée"},
      {true, false, false, std::nullopt, NOW, "Hors ligne", "Base de données /d/b.db : connexion à la base fermée"},
      // The running job wins over the waiting sources.
      {false, true, true, NOW + 600, NOW, "Actualisation"},
      {false, true, false, NOW + 61, NOW, "Sources indisponibles · prochain essai dans 2 min"},
      {false, true, false, NOW + 60, NOW, "Sources indisponibles · prochain essai dans 1 min"},
      {false, true, false, NOW + 1, NOW, "Sources indisponibles · prochain essai dans 1 min"},
      {false, true, false, NOW, NOW, "Sources indisponibles · prochain essai dans 0 min"},
      {false, true, false, NOW - 3600, NOW, "Sources indisponibles · prochain essai dans 0 min"},
      // Extreme stored instants saturate instead of overflowing.
      {false, true, false, MAX, -1, "Sources indisponibles · prochain essai dans 153722867280912931 min"},
      {false, true, false, MAX, NOW, "Sources indisponibles · prochain essai dans 153722867251579597 min"},
      {false, true, false, MIN, NOW, "Sources indisponibles · prochain essai dans 0 min"},
      {false, true, false, std::nullopt, NOW, "Actif pendant l'ouverture"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tracking_state_text(c.offline, c.auto_refresh, c.suspension, c.automatic_job, c.waiting_until, c.now),
              c.text)
        << c.text;
  }
}

// "Actualiser les 6" with nothing due says what tracking is doing, never "actif" while it is not.
TEST(StatusBarTextTest, NothingToCollectTellsTheTrackingState) {
  EXPECT_EQ(already_collected_text(TrackingState::On), "Prix déjà relevés ; suivi automatique actif selon vos réglages.");
  EXPECT_EQ(already_collected_text(TrackingState::Paused), "Prix déjà relevés ; suivi automatique en pause.");
  EXPECT_EQ(already_collected_text(TrackingState::Suspended),
            "Prix déjà relevés ; suivi automatique suspendu après une erreur.");
  EXPECT_EQ(already_collected_text(TrackingState::Offline), "Prix déjà relevés ; mode hors ligne, aucun relevé réseau.");
}

TEST(StatusBarTextTest, CoolingSourcesAndSavingsLinks) {
  SourcePlan plan;
  plan.statuses = {{"a", {}, std::nullopt, std::nullopt}, {"b", {}, std::nullopt, std::nullopt}};
  EXPECT_FALSE(any_source_cooling_down(plan));
  // One waiting source is enough, even behind one that has no retry time.
  plan.statuses[1].retry_at = NOW + 5;
  EXPECT_TRUE(any_source_cooling_down(plan));

  // Zero gives no text at all rather than a "0 meilleur(s)" link, so a caller has to handle the
  // empty optional.
  EXPECT_EQ(savings_link_text(0), std::nullopt);
  EXPECT_EQ(savings_link_text(1), "1 meilleur(s) prix pour ma tour");
  EXPECT_EQ(savings_link_text(12), "12 meilleur(s) prix pour ma tour");
}

TEST(AlertBannerTextTest, NamesTheListingItsDeliveredPriceAndShop) {
  Alert alert;
  alert.title = "RTX 3090 Founders";
  alert.shop = "Boutique Ouest";
  // Cents become euros with a decimal comma and grouped thousands. The comparison is byte for
  // byte, so the kind of space in the expected text counts.
  alert.price_cents = 123456;
  EXPECT_EQ(alert_banner_text(alert), "ALERTE · RTX 3090 Founders · 1 234,56 € · Boutique Ouest · pas une vente");
}

TEST(DistinctNotesTest, KeepsTheFirstOfEachTextInOrder) {
  // Case matters, so "b" stays beside "B", and an empty note is a text like the others, kept once.
  const std::vector<std::string> notes = {"A", "B", "A", "", "b", "B", ""};
  // Views own no text; `notes` is a named variable so that it outlives the comparison.
  const std::vector<std::string_view> expected = {"A", "B", "", "b"};
  EXPECT_EQ(distinct_notes(notes), expected);
  EXPECT_TRUE(distinct_notes({}).empty());
}

}  // namespace
}  // namespace bw
