/*
 * Checks how a briefing is built from the store, a project, a window start and a clock, then
 * turned into JSON, Markdown and a status line, and how the `since` argument becomes an instant.
 * The briefing tests write rows straight into the store, build the briefing again and compare
 * whole texts, so a changed word, space or accent fails them. A manual clock keeps the expected
 * times fixed. Store contents last through a test, so the order of writes and builds matters
 * within it.
 */
#include "market/briefing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collection/merchant_sources.h"
#include "store/store.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using Json = nlohmann::json;

class BriefingTest : public StoreFixture {
 protected:
  // `retry_at` is in whole seconds, the unit of `clock_.now().seconds`. A failed ASSERT leaves
  // this helper but not the test that called it.
  void cool_down(const std::string& host, std::int64_t retry_at) {
    auto st = store().connection().prepare("INSERT INTO source_cooldowns(host,retry_at,status) VALUES(?1,?2,429)");
    ASSERT_TRUE(st && st->bind(1, host) && st->bind(2, retry_at) && st->run());
  }
  // The alerts share one creation time, 12:00, an hour before the clock and inside the window.
  // They differ by `offer_key`, and the 90000 cents come out as "900,00 €" in the Markdown.
  void add_alerts(int count, const std::string& title = "RTX 3090") {
    for (int i = 0; i < count; ++i) {
      auto st = store().connection().prepare(
          "INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at) "
          "VALUES('rtx-3090',?1,?2,'LDLC','https://www.ldlc.com/fiche/PB1.html',90000,'2025-01-31T12:00:00.000Z')");
      ASSERT_TRUE(st && st->bind(1, std::string("k").append(std::to_string(next_alert_++))) && st->bind(2, title) && st->run());
    }
  }
  // Reads the store afresh on each call, so a test sees its latest writes. EXPECT is used because
  // ASSERT can't return from a function that yields a value; on failure the caller goes on with an
  // empty Briefing.
  Briefing brief() {
    auto briefing = build_briefing(store(), fixtures::tower(), fixtures::at(-86'400), clock_);
    EXPECT_TRUE(briefing) << briefing.error();
    return briefing ? std::move(briefing).value() : Briefing{};
  }

  // An hour after the fixtures' observations, half a second into the second.
  timeutil::ManualClock clock_{timeutil::Instant{fixtures::at(3600).seconds, 500'000'000}};
  // Runs on across calls to `add_alerts`, so a second batch in the same test gets new keys.
  int next_alert_ = 0;
};

// Each row fixes the setting and the cooling hosts, then checks the built briefing and the three
// ways of restating it without reading the store again.
TEST_F(BriefingTest, StateFromTheSettingAndTheSources) {
  struct Case {
    const char* name;
    bool paused;
    std::vector<std::string> cooling;
    std::string state, headline, label;
  };
  const std::vector<std::string> all = {"www.ldlc.com", "www.ebay.fr", "www.ipczen.com"};
  const Case cases[] = {
      {"paused, whatever the sources", true, all, "paused", "Veille en pause : aucun relevé automatique.",
       "En pause"},
      {"every source cooling down", false, all, "waiting_for_sources",
       "Veille active, sources différées : attente sans recherche vide.", "En attente des sources"},
      {"two of three cooling down", false, {"www.ldlc.com", "www.ipczen.com"}, "active",
       "Veille active · 1/3 source(s) disponibles.", "Active"},
      {"every source available", false, {}, "active", "Veille active · 3/3 source(s) disponibles.", "Active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one store, so what the previous one left must go first. With no setting stored,
    // the watch counts as active.
    ASSERT_TRUE(store().execute("DELETE FROM source_cooldowns; DELETE FROM settings"));
    if (c.paused) {
      ASSERT_TRUE(store().set_setting("auto_refresh", "paused"));
    }
    // Ten minutes past the clock, so the host is still cooling when the briefing is built. With
    // two of the three hosts cooling, the headline says 1/3.
    for (const std::string& host : c.cooling) cool_down(host, clock_.now().seconds + 600);
    const Briefing b = brief();
    EXPECT_EQ(b.state, c.state);
    EXPECT_EQ(b.headline, c.headline);
    // Each cooling source is a fact of the feed.
    EXPECT_EQ(b.status_line, c.label + " · " + std::to_string(c.cooling.size()) +
                                 " événement(s) sur 24 h · 0 alerte(s) non lue(s)");
    // The window tells its tracking suspended by a failure, or off for a run started offline,
    // whatever the store says; the facts stay.
    struct Told {
      Briefing (*tell)(Briefing);
      std::string (*status_line)(const Briefing&);
      const char *state, *headline, *label;
    };
    const Told told[] = {
        {suspended_briefing, suspended_status_line, "suspended",
         "Veille suspendue après une erreur : aucun relevé automatique.", "Suspendue"},
        {offline_briefing, offline_status_line, "offline", "Veille hors ligne : aucun relevé réseau.", "Hors ligne"},
    };
    for (const Told& t : told) {
      SCOPED_TRACE(t.state);
      const Briefing window = t.tell(b);
      EXPECT_EQ(window.state, t.state);
      EXPECT_EQ(window.headline, t.headline);
      EXPECT_EQ(window.status_line, std::string(t.label) + " · " + std::to_string(c.cooling.size()) +
                                        " événement(s) sur 24 h · 0 alerte(s) non lue(s)");
      // The status line worked out from the untouched briefing must match the one carried by the
      // restated briefing.
      EXPECT_EQ(t.status_line(b), window.status_line);
      EXPECT_EQ(window.items, b.items);
    }
    // The window tells a pause or a resume by the state alone, from the sources' plan: what it
    // tells is what a briefing built after the other setting says, the facts as they were.
    auto plan = source_statuses(store(), clock_.now().seconds, {});
    ASSERT_TRUE(plan) << plan.error();
    // Flips the setting after `b` and the plan were taken, so the next `brief()` gives the
    // opposite state to compare with.
    ASSERT_TRUE(store().set_setting("auto_refresh", c.paused ? "enabled" : "paused"));
    // The second argument is true when the watch runs. In the paused row it is true here, and
    // since all three sources are cooling the result must be "waiting_for_sources", which needs
    // the plan.
    EXPECT_EQ(watch_state_briefing(b, c.paused, *plan), brief());
    // Asking for the state `b` already has must give `b` back unchanged.
    EXPECT_EQ(watch_state_briefing(b, !c.paused, *plan), b);
  }
}

TEST_F(BriefingTest, EmptyWindow) {
  const Briefing b = brief();
  // nlohmann::json sorts object keys by default, which fixes the order of this text. The clock's
  // half second shows as ".500".
  EXPECT_EQ(briefing_to_value(b).dump(),
            R"j({"generated_at":"2025-01-31T13:00:00.500+00:00","headline":"Veille active · 3/3 source(s) disponibles.",)j"
            R"j("items":[],"note":"Synthèse locale de faits datés (observations, alertes, opportunités, sources). )j"
            R"j(Aucune prédiction, aucun ordre d'achat, aucun appel réseau.","state":"active",)j"
            R"j("status_line":"Active · 0 événement(s) sur 24 h · 0 alerte(s) non lue(s)","unread_alerts":0})j");
  EXPECT_EQ(render_briefing_markdown(b),
            "# Briefing Brickwarden\n\n"
            "Veille active · 3/3 source(s) disponibles.\n\n"
            "Active · 0 événement(s) sur 24 h · 0 alerte(s) non lue(s)\n\n"
            "Aucun fait notable sur la fenêtre.\n\n"
            "\n" + std::string(kBriefingNote) + "\n");
}

// The two limits are separate: 60 alerts give 12 items and 50 unread, and the status line counts
// the 12 items kept, not the 60 found.
TEST_F(BriefingTest, TwelveItemsAtMostAndFiftyUnreadAtMost) {
  add_alerts(60, "RTX *3090* [lot] _x_");
  const Briefing b = brief();
  ASSERT_EQ(b.items.size(), 12u);
  EXPECT_EQ(b.unread_alerts, 50u);
  EXPECT_EQ(b.status_line, "Active · 12 événement(s) sur 24 h · 50 alerte(s) non lue(s)");
  // Titles are written as they are.
  const std::string md = render_briefing_markdown(b);
  const std::string item =
      "- **Sous votre plafond** — RTX *3090* [lot] _x_\n  Prix livré 900,00 € sous votre plafond ; Ouvrir l'annonce\n";
  EXPECT_EQ(md.substr(0, md.find("- **")),
            "# Briefing Brickwarden\n\nVeille active · 3/3 source(s) disponibles.\n\n" + b.status_line + "\n\n");
  std::string items;
  for (int i = 0; i < 12; ++i) items += item;
  // Compares everything from the first item to the end, so a thirteenth item or a stray line would
  // fail.
  EXPECT_EQ(md.substr(md.find("- **")), items + "\n" + std::string(kBriefingNote) + "\n");

  // Seen alerts are not unread.
  ASSERT_TRUE(store().execute("UPDATE alerts SET seen=1 WHERE id<=55"));
  // 60 alerts less the 55 seen leaves 5, below the limit of 50, so this is the true count.
  EXPECT_EQ(brief().unread_alerts, 5u);
}

TEST_F(BriefingTest, FailuresArePassedOn) {
  ASSERT_TRUE(store().execute("DROP TABLE settings"));
  auto b = build_briefing(store(), fixtures::tower(), fixtures::at(-86'400), clock_);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), AppError::Kind::Database);

  Project invalid = fixtures::tower();
  // The settings table is still missing here, so getting the validation error shows that the
  // project is checked before the settings are read.
  invalid.slots.pop_back();
  b = build_briefing(store(), invalid, fixtures::at(-86'400), clock_);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), validate_project(invalid).error());
}

TEST(ParseSinceTest, TextsAndDefaults) {
  const timeutil::ManualClock clock(*timeutil::parse_rfc3339("2026-09-21T08:15:00Z"));
  const timeutil::Instant day_before = *timeutil::parse_rfc3339("2026-09-20T08:15:00Z");
  struct Case {
    std::optional<Json> value;  // none: no argument
    // The text "default" stands for the clock less one day: 08:15 on the 21st gives 08:15 on the
    // 20th.
    std::optional<std::string> instant;  // none: refused
  };
  const Case cases[] = {
      {Json("2026-01-01T00:00:00+02:00"), "2025-12-31T22:00:00Z"},
      {Json("2026-09-20T10:00:00.25z"), "2026-09-20T10:00:00.25Z"},
      {Json("2026-01-01"), std::nullopt},
      {Json("hier"), std::nullopt},
      {Json(""), std::nullopt},
      {Json(5), "default"},
      {Json(nullptr), "default"},
      {Json::object(), "default"},
      {std::nullopt, "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value->dump() : "(absent)");
    // An absent argument is passed as a null pointer, unlike a JSON null, which is a value; both
    // give the default. A value that isn't a string falls back too, while a string that can't be
    // read, even an empty one, is refused.
    auto since = parse_since(c.value ? &*c.value : nullptr, clock);
    if (!c.instant) {
      ASSERT_FALSE(since);
      EXPECT_EQ(since.error(), AppError::Message("since RFC3339 invalide"));
      continue;
    }
    ASSERT_TRUE(since) << since.error();
    // Compares instants, not texts, so midnight at +02:00 equals 22:00Z the day before, and the
    // quarter second must be kept.
    EXPECT_EQ(*since, *c.instant == "default" ? day_before : *timeutil::parse_rfc3339(*c.instant));
  }
}

}  // namespace
}  // namespace bw
