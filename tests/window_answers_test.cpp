// What the window answers after an action: the command box's "pause" and "reprends", which it
// carries out, and the two refresh buttons of "Configs auto" in every state a part's prices can
// be in. Each answer tells what was done, or the refusal; none names a control the window lacks,
// and none calls read the prices of a part whose last try did not read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_box.h"
#include "app/configurations_tab.h"
#include "app/frame_actions.h"
#include "collection/merchant_sources.h"
#include "platform/sqlite.h"
#include "records/catalog.h"
#include "support/gui_app_fixture.h"

namespace bw {
namespace {

class WindowAnswersTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
  }
  // Forgets what the window said, so that the next action's answer is the only one.
  void forget_answers() {
    app_->toast = Toast{};
    app_->notice.reset();
    app_->status_notice.clear();
  }
  // What the window said after the last action: its toast, else its notice, else its status line.
  std::string answer() const {
    if (app_->toast.text) return *app_->toast.text;
    return app_->notice ? *app_->notice : app_->status_notice;
  }
  std::unique_ptr<GuiApp> app_;
};

// Another program that keeps the write lock, with the window's wait run on a clock of the test's
// own: the write is refused once the wait ends, at once in real time.
class LockKeptPastTheWait {
 public:
  LockKeptPastTheWait(const std::string& path, Store& waiter) : waiter_(waiter) {
    auto opened = sql::Connection::open(path);
    EXPECT_TRUE(opened) << opened.error();
    holder_.emplace(std::move(opened).value());
    EXPECT_TRUE(holder_->execute("BEGIN IMMEDIATE"));
    waiter_.connection().set_wait_clock({[this] { return now_; }, [this](auto pause) { now_ += pause; }});
  }
  ~LockKeptPastTheWait() {
    waiter_.connection().set_wait_clock({});
    EXPECT_TRUE(holder_->execute("COMMIT"));
  }

 private:
  Store& waiter_;
  std::optional<sql::Connection> holder_;
  std::chrono::steady_clock::time_point now_{};
};

// "pause" and "reprends" switch tracking and say so, in the state the window is in: done online,
// a running automatic search stopping, or stored for the next start offline. A write refused
// after the lock wait leaves its refusal as the toast, an error, and changes nothing.
TEST_F(WindowAnswersTest, TheCommandBoxSaysWhatItDidWithTracking) {
  struct Case {
    const char* what;
    const char* command;
    bool tracking_before;
    bool offline = false;
    bool automatic_job = false;
    bool locked = false;
    const char* reply = nullptr;  // none: the refusal is shown
  };
  const Case cases[] = {
      {"paused", "mets en pause", true, false, false, false, "Suivi automatique des prix en pause."},
      {"paused during an automatic search", "stop", true, false, true, false,
       "Suivi automatique des prix en pause ; la recherche automatique en cours s'arrête."},
      {"resumed", "reprends la veille", false, false, false, false, "Suivi automatique des prix repris."},
      {"paused offline", "pause", true, true, false, false,
       "Hors ligne : pause du suivi automatique des prix enregistrée pour le prochain lancement."},
      {"resumed offline", "reprends", false, true, false, false,
       "Hors ligne : reprise du suivi automatique des prix enregistrée pour le prochain lancement."},
      {"pause refused after the lock wait", "mets en pause", true, false, false, true},
      {"resume refused after the lock wait", "reprends", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->offline = false;
    ASSERT_TRUE(app_->set_auto_refresh(c.tracking_before));
    app_->offline = c.offline;
    app_->automatic_job = c.automatic_job;
    app_->cancel_flag = c.automatic_job ? std::make_shared<std::atomic<bool>>(false) : nullptr;
    forget_answers();
    {
      std::optional<LockKeptPastTheWait> locked;
      if (c.locked) locked.emplace(db_path_, app_->store);
      app_->command_text = c.command;
      submit_command(*app_, [](Store&, const Project&, timeutil::Instant) -> Result<BriefingGist> {
        return BriefingGist{"Tout est calme.", std::nullopt, std::nullopt};
      });
    }
    const bool wanted = std::string_view(c.command).starts_with("reprend");
    const bool done = c.reply != nullptr;
    ASSERT_TRUE(app_->toast.text);
    EXPECT_EQ(app_->toast.is_error, !done) << *app_->toast.text;
    if (done) {
      EXPECT_EQ(*app_->toast.text, c.reply);
    } else {
      EXPECT_NE(app_->toast.text->find("verrouillée"), std::string::npos) << *app_->toast.text;
    }
    EXPECT_EQ(app_->toast.text->find("bouton"), std::string::npos) << *app_->toast.text;
    EXPECT_EQ(app_->auto_refresh, done ? wanted : c.tracking_before);
    EXPECT_EQ(*other().read_setting("auto_refresh"),
              std::optional<std::string>((done ? wanted : c.tracking_before) ? "enabled" : "paused"));
    if (c.automatic_job) {
      EXPECT_TRUE(app_->cancel_flag->load());
    }
  }
}

// "Actualiser les 6" and "Actualiser cette tour" for one part of the first tower, every other part
// read a moment ago, in each state its prices can be in. Neither calls the prices read where the
// part's last try failed or read no usable offer, or where its price is older than the due rule
// allows: it then reads the part, or says why not and when it is tried again.
TEST_F(WindowAnswersTest, TheRefreshButtonsAnswerTrueInEveryStateOfAPart) {
  app_->refresh_configurations_if_changed();
  ASSERT_FALSE(app_->configurations.empty()) << app_->configuration_error.value_or("");
  const std::string recipe = app_->configurations.front().recipe_id;
  const auto all = tower_refresh_targets(*app_, recipe);
  ASSERT_TRUE(all) << all.error();
  ASSERT_FALSE(all->targets.empty());
  const std::string part = all->targets.front();
  const std::vector<std::string> six = recipe_product_ids();
  ASSERT_NE(std::find(six.begin(), six.end(), part), six.end());
  const std::string name(find_catalog_product(part)->name);
  std::vector<std::vector<std::string>> launched;
  app_->launch_job = [&launched](CollectJob job) {
    launched.push_back(job.product_ids);
    return true;
  };

  const std::int64_t now = clock_.now().seconds;
  const std::int64_t two_days_ago = now - 2 * 86'400;
  const auto checked = [&](std::int64_t at, std::uint64_t usable) {
    ASSERT_TRUE(other().record_collection_check(part, at, usable));
  };
  const auto failed = [&](std::int64_t at) { ASSERT_TRUE(other().record_failed_attempt(part, at)); };
  const auto cooling = [&](std::string_view host) {
    ASSERT_TRUE(other().execute("INSERT INTO source_cooldowns(host,retry_at,status) VALUES('" + std::string(host) +
                                "'," + std::to_string(now + 290) + ",503)"));
  };
  const std::string collect = "(collecte)";
  const std::string failure_line = "Lecteur de pages en échec pour " + name + " : prochain essai dans 1 min";
  const std::string recent_six = "Prix déjà relevés ; suivi automatique actif selon vos réglages.";
  const std::string recent_tower =
      "Prix déjà consultés récemment, ou aucune pièce à acheter. Le suivi respecte l'intervalle des relevés.";
  const std::string held_back = "Sources temporairement indisponibles. Reprise différée.";
  struct Case {
    const char* state;
    std::function<void()> make;
    TrackingState tracking;
    std::string six;    // the answer of "Actualiser les 6", or collect
    std::string tower;  // the answer of "Actualiser cette tour", or collect
  };
  const Case cases[] = {
      {"read recently", [&] { checked(now - 100, 2); }, TrackingState::On, recent_six, recent_tower},
      {"read long ago and due", [&] { checked(two_days_ago, 2); }, TrackingState::On, collect, collect},
      // The tower button reads a part whose check is due when asked, its failure's pause aside.
      {"read long ago, waiting out a failure",
       [&] {
         checked(two_days_ago, 2);
         failed(now - 10);
       },
       TrackingState::On, failure_line, collect},
      {"read recently, its last try failed",
       [&] {
         checked(now - 100, 2);
         failed(now - 10);
       },
       TrackingState::On, failure_line, failure_line},
      {"never read, waiting out a failure", [&] { failed(now - 10); }, TrackingState::On, failure_line, collect},
      // A merchant that refused or did not answer leaves a check without a usable offer, and its
      // cool-down.
      {"its last try read no offer, its merchant cooling down",
       [&] {
         checked(now - 10, 0);
         cooling(merchant_sources()[0].host);
       },
       TrackingState::On, "Aucun prix relevé au dernier essai pour " + name + " : prochain essai dans 30 min",
       "Aucun prix relevé au dernier essai pour " + name + " : prochain essai dans 30 min"},
      {"due, every merchant of it cooling down",
       [&] {
         checked(two_days_ago, 2);
         for (const MerchantSource& source : merchant_sources()) cooling(source.host);
       },
       TrackingState::On, held_back, held_back},
      {"read recently, its last try failed, tracking paused",
       [&] {
         checked(now - 100, 2);
         failed(now - 10);
       },
       TrackingState::Paused, "Lecteur de pages en échec pour " + name + " : aucun essai prévu, suivi automatique en pause",
       "Collecte réseau désactivée"},
      {"read recently, tracking suspended", [&] { checked(now - 100, 2); }, TrackingState::Suspended,
       "Prix déjà relevés ; suivi automatique suspendu après une erreur.", recent_tower},
      {"its last try read no offer, tracking suspended", [&] { checked(now - 10, 0); }, TrackingState::Suspended,
       "Aucun prix relevé au dernier essai pour " + name + " : aucun essai prévu, suivi automatique suspendu après une "
       "erreur",
       "Aucun prix relevé au dernier essai pour " + name + " : aucun essai prévu, suivi automatique suspendu après une "
       "erreur"},
      {"read recently, offline", [&] { checked(now - 100, 2); }, TrackingState::Offline,
       "Prix déjà relevés ; mode hors ligne, aucun relevé réseau.", "Collecte réseau désactivée"},
      {"read long ago and due, offline", [&] { checked(two_days_ago, 2); }, TrackingState::Offline,
       "Mode hors ligne : aucune collecte. Les prix enregistrés restent consultables.", "Collecte réseau désactivée"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_TRUE(
        other().execute("DELETE FROM collection_checks; DELETE FROM collection_attempts; DELETE FROM source_cooldowns"));
    for (const std::string& id : six) ASSERT_TRUE(other().record_collection_check(id, now - 5, 2));
    for (const std::string& id : all->targets) ASSERT_TRUE(other().record_collection_check(id, now - 5, 2));
    ASSERT_TRUE(other().execute("DELETE FROM collection_checks WHERE product_id='" + part + "'"));
    c.make();
    app_->offline = c.tracking == TrackingState::Offline;
    app_->auto_refresh = c.tracking != TrackingState::Paused;
    app_->tracking_suspension.reset();
    if (c.tracking == TrackingState::Suspended) app_->tracking_suspension = "Base de données : disque plein";
    ASSERT_EQ(app_->tracking_state(), c.tracking);

    // Each button, as the window presses it: what it started, or what it said.
    const auto press = [&](const std::function<void()>& button) {
      forget_answers();
      launched.clear();
      button();
      app_->job_receiver.reset();
      app_->automatic_job = false;
      if (launched.empty()) return answer();
      EXPECT_EQ(launched, std::vector<std::vector<std::string>>{{part}});
      EXPECT_FALSE(app_->toast.text);
      return collect;
    };
    EXPECT_EQ(press([&] { refresh_six_prices(*app_); }), c.six);
    EXPECT_EQ(press([&] { act_on_tower_card(*app_, recipe, TowerCardFlags{true, false, true, false}); }), c.tower);
  }
}

}  // namespace
}  // namespace bw
