// What another process writes while the window runs (an agent's set_watch, a pause of the
// tracking, alerts read elsewhere), seen through the poll: the window's fields and boxes follow
// the stored values, and a click never writes over a value that moved since it was shown.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "app/gui_app.h"
#include "app/market_view.h"
#include "records/price.h"
#include "records/watch.h"
#include "support/gui_app_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

class WritesElsewhereTest : public GuiAppFixture {
 protected:
  void poll() { app_->poll_background_work(0.016f); }
  // A second later, the poll's store check sees what other connections committed.
  void next_second() {
    now_ += std::chrono::seconds(1);
    clock_.advance_nanos(1'000'000'000);
    poll();
  }
  // As the agent's set_watch writes it: the whole row, the ceiling and the enabled flag given.
  void agent_sets_watch(std::int64_t cents, bool enabled = true) {
    auto stored = other().get_watch("rtx-3090");
    ASSERT_TRUE(stored) << stored.error();
    Watch watch = *stored ? **stored : *Watch::create("rtx-3090", cents);
    watch.max_cents = cents;
    watch.enabled = enabled;
    if (!enabled) watch.armed = false;
    ASSERT_TRUE(upsert_watch(other(), watch, clock_.now()));
  }
  std::int64_t stored_ceiling() { return count("SELECT max_cents FROM watches WHERE product_id='rtx-3090'"); }
  std::string toast() const { return app_->toast.text.value_or(""); }

  std::unique_ptr<GuiApp> app_;
};

// The field shows the stored ceiling wherever it was written, as long as the user has not
// typed in it; typed text is never replaced behind the user's back.
TEST_F(WritesElsewhereTest, TheCeilingFieldFollowsTheStoredCeilingUntilTheUserTypes) {
  agent_sets_watch(70'000);
  app_ = start();
  ASSERT_TRUE(app_);
  ASSERT_EQ(app_->ceiling_text, "700.00");

  agent_sets_watch(60'000);
  next_second();
  EXPECT_EQ(app_->ceiling_text, "600.00");
  EXPECT_EQ(app_->family_watch->max_cents, 60'000);

  // The watch removed elsewhere: the field shows what it shows without one.
  ASSERT_TRUE(other().execute("DELETE FROM watches"));
  next_second();
  EXPECT_EQ(app_->ceiling_text, "800");
  agent_sets_watch(65'000);
  next_second();
  EXPECT_EQ(app_->ceiling_text, "650.00");

  app_->ceiling_text = "640";  // typed
  agent_sets_watch(55'000);
  next_second();
  EXPECT_EQ(app_->ceiling_text, "640") << "typed text stays";

  // Once the window wrote what was typed, the field follows the store again.
  agent_sets_watch(65'000);
  next_second();
  change_watch_threshold(*app_);
  ASSERT_EQ(toast(), THRESHOLD_TEXT);
  ASSERT_EQ(stored_ceiling(), 64'000);
  agent_sets_watch(50'000);
  next_second();
  EXPECT_EQ(app_->ceiling_text, "500.00");
}

// A click whose field was filled from a ceiling that moved since writes nothing, and the toast
// shows the stored ceiling. What the user typed stays in the field and the second click saves
// it; a field left as it was filled takes the stored ceiling. Each case moves the stored watch,
// then clicks twice.
TEST_F(WritesElsewhereTest, AClickNeverWritesOverACeilingThatMovedSinceTheFieldWasFilled) {
  struct Case {
    const char* name;
    const char* typed;  // null: the field as it was filled
    bool polled;        // the poll ran between the write elsewhere and the click
    bool enabled;       // the watch as the agent leaves it; disabled: the click arms it
  };
  const Case cases[] = {
      {"typed, then the agent's write seen by the poll", "512", true, true},
      {"typed, the click before the poll", "513", false, true},
      {"untouched, the click before the poll", nullptr, false, true},
      {"arming a disabled watch over a typed ceiling", "514", true, false},
      {"arming a disabled watch before the poll", nullptr, false, false},
  };
  agent_sets_watch(70'000);
  app_ = start();
  ASSERT_TRUE(app_);
  app_->auto_refresh = false;  // arming reads no page
  std::int64_t ceiling = 60'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.typed) app_->ceiling_text = c.typed;
    agent_sets_watch(ceiling, c.enabled);
    if (c.polled) next_second();
    const auto click = [&] {
      if (c.enabled) {
        change_watch_threshold(*app_);
      } else {
        toggle_family_watch(*app_);
      }
    };
    click();
    if (c.typed) {
      EXPECT_EQ(toast(), "Seuil modifié ailleurs : " + format_eur(ceiling) +
                             ". Rien n'a été enregistré ; votre saisie est gardée, un nouveau clic l'enregistre.");
      EXPECT_EQ(app_->ceiling_text, c.typed) << "what was typed stays";
    } else {
      EXPECT_EQ(toast(), "Seuil modifié ailleurs : " + format_eur(ceiling) +
                             ". Le champ le reprend ; rien n'a été enregistré.");
      EXPECT_EQ(app_->ceiling_text, format_cents_decimal(ceiling)) << "the field shows the stored ceiling";
    }
    EXPECT_TRUE(app_->toast.is_error);
    EXPECT_EQ(stored_ceiling(), ceiling);
    EXPECT_EQ(count("SELECT enabled FROM watches"), c.enabled ? 1 : 0);
    // A poll in between leaves the field as it is.
    next_second();

    // The next click writes the field: the user has now seen the ceiling it replaces.
    if (!c.typed) app_->ceiling_text = "612";
    click();
    EXPECT_EQ(toast(), c.enabled ? THRESHOLD_TEXT : ARM_TEXT);
    EXPECT_EQ(stored_ceiling(), (c.typed ? std::stoll(c.typed) : 612) * 100);
    EXPECT_EQ(count("SELECT enabled FROM watches"), 1);
    ceiling -= 1'000;
  }
}

// The box follows a pause or a resume stored elsewhere; a pause stops the window's automatic
// job. A setting written elsewhere that leaves tracking as it was keeps a pause in memory.
TEST_F(WritesElsewhereTest, TheTrackingBoxFollowsTheStoredSetting) {
  app_ = start();
  ASSERT_TRUE(app_);
  ASSERT_TRUE(app_->auto_refresh);
  app_->tab = AppTab::Market;
  next_second();  // the selected family is due: tracking reads it
  ASSERT_EQ(started_jobs_.size(), 1u);
  ASSERT_TRUE(app_->automatic_job);

  ASSERT_TRUE(other().set_setting("auto_refresh", "paused"));
  next_second();
  EXPECT_FALSE(app_->auto_refresh);
  EXPECT_TRUE(started_jobs_[0].cancel->load()) << "the automatic job is stopped";
  ASSERT_TRUE(app_->briefing);
  EXPECT_TRUE(app_->briefing->status_line.starts_with("En pause")) << app_->briefing->status_line;

  ASSERT_TRUE(other().set_setting("auto_refresh", "enabled"));
  next_second();
  EXPECT_TRUE(app_->auto_refresh);
  EXPECT_TRUE(app_->briefing->status_line.starts_with("Active")) << app_->briefing->status_line;

  // Tracking suspended in memory after a failure, the stored setting untouched: the box and
  // the briefing say so; a tick takes it up again.
  app_->auto_refresh = false;
  app_->tracking_suspension = "Base de données " + db_path_ + " : disque plein";
  ASSERT_TRUE(other().set_setting("briefing_voice", "enabled"));
  next_second();
  EXPECT_FALSE(app_->auto_refresh) << "the stored setting did not move";
  EXPECT_TRUE(app_->told_briefing()->status_line.starts_with("Suspendue · ")) << app_->told_briefing()->status_line;
  EXPECT_EQ(app_->told_briefing_status_line(), app_->told_briefing()->status_line) << "the side panel's line";
  app_->set_auto_refresh(true);
  EXPECT_TRUE(app_->told_briefing()->status_line.starts_with("Active")) << app_->told_briefing()->status_line;
  EXPECT_EQ(app_->told_briefing_status_line(), app_->told_briefing()->status_line);
}

// While the edited tower does not validate, the briefing's lines that do not depend on it follow
// their data: the unread alerts and the tracking state.
TEST_F(WritesElsewhereTest, TheBriefingFollowsAlertsAndTrackingWhileTheTowerDoesNotValidate) {
  const Offer used = fixtures::offer("rtx-3090", 1, 50'000, 0, OfferCondition::Used);
  ASSERT_TRUE(other().insert_offers(std::span<const Offer>(&used, 1)));
  Project tower = fixtures::tower();
  fixtures::slot(tower, SlotRole::Gpu).choice = Choice::chosen_offer(used);
  ASSERT_TRUE(other().save_project(tower, clock_.now()));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(other().execute(
        "INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at,seen) VALUES"
        "('rtx-3090','k" + std::to_string(i) + "','t','s','https://www.ldlc.com/a',50000,'2025-01-31T11:00:00.000Z',0)"));
  }
  app_ = start();
  ASSERT_TRUE(app_);
  app_->set_slot_policy(0, SlotPolicy::NewOnly);  // "Neuf uniquement" on the used card
  ASSERT_TRUE(app_->reload_local_data());
  ASSERT_TRUE(app_->evaluation_error);
  ASSERT_TRUE(app_->briefing);
  EXPECT_NE(app_->briefing->status_line.find("4 alerte(s) non lue(s)"), std::string::npos)
      << app_->briefing->status_line;

  ASSERT_TRUE(other().execute("UPDATE alerts SET seen=1"));
  next_second();
  EXPECT_TRUE(app_->alerts.empty()) << "the banner went";
  EXPECT_NE(app_->briefing->status_line.find("0 alerte(s) non lue(s)"), std::string::npos)
      << app_->briefing->status_line;

  ASSERT_TRUE(other().set_setting("auto_refresh", "paused"));
  next_second();
  EXPECT_TRUE(app_->briefing->status_line.starts_with("En pause")) << app_->briefing->status_line;
  EXPECT_TRUE(app_->evaluation_error) << "the tower is still the user's to mend";
}

}  // namespace
}  // namespace bw
