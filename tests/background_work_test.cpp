// The window's background work without a display: the test holds each job's sending end
// (the launcher hands it the job instead of starting a thread), moves both clocks by hand and
// steps poll_background_work frame by frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/command_box.h"
#include "app/configurations_tab.h"
#include "app/gui_app.h"
#include "app/market_view.h"
#include "app/tab_texts.h"
#include "market/pending_completion.h"
#include "records/catalog.h"
#include "records/merchant_hosts.h"
#include "support/ebay_pages.h"
#include "support/gui_app_fixture.h"
#include "support/hostile_pages.h"
#include "support/https_server.h"
#include "support/mcp_session.h"
#include "support/run_process.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::slot;

constexpr const char* kStopped = "Recherche arrêtée. Votre panier n'a pas été modifié.";
constexpr const char* kInterrupted = "Recherche interrompue. Votre panier n'a pas été modifié.";
constexpr const char* kSuspended = "Reprise suspendue : critères ou panier modifiés";

// A compatible part for every role of the tower.
const std::pair<SlotRole, const char*> kParts[] = {
    {SlotRole::Gpu, "rtx-3090"},        {SlotRole::Cpu, "ryzen-7600"},      {SlotRole::Motherboard, "msi-b850-gaming"},
    {SlotRole::Ram, "ram-64-ddr5"},     {SlotRole::Storage, "ssd-nvme-2tb"}, {SlotRole::Psu, "psu-1600"},
    {SlotRole::Case, "case-atx"},       {SlotRole::Cooling, "cooling-am5"}};

class BackgroundWorkTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
    app_->launch_job = [this](CollectJob job) {
      jobs_.push_back(std::move(job));
      return true;
    };
    // Tracking is switched on by the tests about it.
    app_->auto_refresh = false;
  }

  void poll(float frame_seconds = 0.016f) { app_->poll_background_work(frame_seconds); }
  void advance(std::int64_t seconds) {
    now_ += std::chrono::seconds(seconds);
    clock_.advance_nanos(seconds * 1'000'000'000);
  }
  void send(CollectorMessage message) { jobs_.back().sender.send(std::move(message)); }
  void end_job() { jobs_.back().sender = make_collector_channel().first; }  // drops the worker's end

  // The edited project and its form texts.
  void edit(const Project& p) {
    app_->project = p;
    app_->name_text = p.name;
    app_->budget_text = budget_text_of(p);
    app_->owned_label_texts = owned_part_labels(p);
  }
  // The test tower with the listed roles free and every other one owned.
  static Project tower_with_free(std::initializer_list<SlotRole> free) {
    Project p = fixtures::tower();
    for (const auto& [role, id] : kParts) {
      if (std::find(free.begin(), free.end(), role) == free.end()) {
        slot(p, role).choice = Choice::owned_part("pièce", std::string(id));
      }
    }
    return p;
  }
  void store_offers(std::initializer_list<const char*> ids) {
    std::vector<Offer> offers;
    int listing = 1;
    for (const char* id : ids) offers.push_back(fixtures::offer(id, listing++, 10000, 0));
    ASSERT_TRUE(app_->store.insert_offers(offers));
  }
  void checked(const std::string& id, std::int64_t seconds_ago, std::uint64_t usable = 2) {
    ASSERT_TRUE(other().record_collection_check(id, clock_.now().seconds - seconds_ago, usable));
  }
  bool setting_present(const char* key) {
    return count(std::string("SELECT COUNT(*) FROM settings WHERE key='") + key + "'") == 1;
  }

  std::unique_ptr<GuiApp> app_;
  std::vector<CollectJob> jobs_;
};

// --- Jobs through the poll ----------------------------------------------------------------------

TEST_F(BackgroundWorkTest, JobLifeThroughThePoll) {
  advance(5);
  ASSERT_TRUE(app_->start_collection({"rtx-3090", "ryzen-7600"}));
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].product_ids, (std::vector<std::string>{"rtx-3090", "ryzen-7600"}));
  EXPECT_EQ(jobs_[0].db_path, db_path_);
  EXPECT_EQ(jobs_[0].cancel, app_->cancel_flag);
  EXPECT_EQ(app_->activity_label, "Recherche des annonces");
  EXPECT_EQ(app_->job_started_at, now_);

  // A second start while it runs changes nothing.
  EXPECT_FALSE(app_->start_collection({"cpu"}));
  EXPECT_EQ(jobs_.size(), 1u);

  poll();
  EXPECT_EQ(app_->activity_label, "Recherche des annonces");
  send(CollectorProgress{1, 2, "GeForce RTX 3090"});
  send(CollectorProgress{2, 2, "AMD Ryzen 5 7600"});
  poll();
  EXPECT_EQ(app_->activity_label, "Recherche 2/2 : AMD Ryzen 5 7600");
  EXPECT_TRUE(app_->job_receiver);

  send(CollectionReport{{"LDLC : 3 offres"}, 3, 1, false, false});
  end_job();
  poll();
  EXPECT_FALSE(app_->job_receiver);
  EXPECT_FALSE(app_->cancel_flag);
  EXPECT_FALSE(app_->automatic_job);
  EXPECT_EQ(app_->activity_label, "");
  EXPECT_EQ(app_->source_results, std::vector<std::string>{"LDLC : 3 offres"});
  EXPECT_EQ(app_->notice, "3 observation(s), 1 nouvelle(s) alerte(s).");
  EXPECT_EQ(app_->status_notice, "");
  EXPECT_TRUE(app_->local_data_changed);
}

// An automatic job that fails unasked names who started it and what failed, in the status bar
// and on the Sources tab, and speaks of no search nor basket: tracking's is the automatic
// collection, a refresh button's is the button the user clicked. A job the user started from
// elsewhere, or stopped, keeps the search's outcome.
TEST_F(BackgroundWorkTest, JobOutcomes) {
  struct Case {
    const char* name;
    bool automatic;
    bool stop_pressed;
    std::optional<CollectionReport> report;  // none: the worker ends without one
    const char* text;
    std::vector<std::string> results;
    bool keeps_awaiting;
    bool on_sources_tab = false;  // `text` is also the Sources tab's line
    std::string_view button = {};  // of an automatic job: the refresh button that started it
  };
  const Case cases[] = {
      {"user, nothing received", false, false, CollectionReport{{"n"}, 0, 0, false, false},
       "Aucun prix reçu. Relevé différé ; détail dans Sources.", {"n"}, false},
      {"automatic, three observations", true, false, CollectionReport{{}, 3, 1, false, false},
       "3 observation(s), 1 nouvelle(s) alerte(s).", {}, false},
      {"worker lost", false, false, std::nullopt, kStopped, {"Collecteur interrompu"}, false},
      {"stop pressed, report not cancelled", false, true, CollectionReport{{}, 2, 0, false, false}, kStopped, {},
       false},
      {"user, failed", false, false, CollectionReport{{"a", "x"}, 0, 0, false, true}, kInterrupted, {"a", "x"}, false},
      {"automatic, failed", true, false, CollectionReport{{"a", "x"}, 0, 0, false, true},
       "Collecte automatique échouée : x", {"a", "x"}, false, true},
      {"automatic, worker lost", true, false, std::nullopt, "Collecte automatique échouée : Collecteur interrompu",
       {"Collecteur interrompu"}, false, true},
      {"automatic, stopped by the user", true, true, CollectionReport{{}, 0, 0, true, false}, kStopped, {}, false},
      {"automatic, failed after a stop", true, true, CollectionReport{{"x"}, 0, 0, true, true}, kStopped, {"x"},
       false},
      {"\"Actualiser les 6\", failed", true, false, CollectionReport{{"a", "x"}, 0, 0, false, true},
       "« Actualiser les 6 » a échoué : x", {"a", "x"}, false, true, kRefreshSixLabel},
      {"\"Actualiser cette tour\", worker lost", true, false, std::nullopt,
       "« Actualiser cette tour » a échoué : Collecteur interrompu", {"Collecteur interrompu"}, false, true,
       kRefreshTowerLabel},
      {"\"Actualiser les 6\", stopped by the user", true, true, CollectionReport{{}, 0, 0, true, false}, kStopped,
       {}, false, false, kRefreshSixLabel},
  };
  // Each case's job ends on the window of the case before: a failure's line on the Sources tab
  // goes with the next job's end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_->notice.reset();
    app_->status_notice.clear();
    if (c.automatic) {
      ASSERT_TRUE(app_->start_automatic_collection({"rtx-3090"}, c.button));
    } else {
      ASSERT_TRUE(app_->start_collection({"rtx-3090"}));
    }
    const bool normal = c.report && !c.stop_pressed && !c.report->cancelled && !c.report->failed;
    // A composition waiting for the job is given up when the job ends abnormally.
    if (!normal) app_->composition_awaiting_job = BuildRequest{app_->project, std::nullopt, SlotPolicy::Any};
    if (c.stop_pressed) app_->cancel_flag->store(true);
    if (c.report) send(*c.report);
    end_job();
    poll();
    EXPECT_FALSE(app_->job_receiver);
    EXPECT_FALSE(app_->automatic_job);
    EXPECT_EQ(app_->source_results, c.results);
    if (c.automatic) {
      EXPECT_EQ(app_->status_notice, c.text);
      EXPECT_FALSE(app_->notice);
    } else {
      EXPECT_EQ(app_->notice, c.text);
      EXPECT_EQ(app_->status_notice, "");
    }
    EXPECT_EQ(app_->job_failure, c.on_sources_tab ? std::optional<std::string>(c.text) : std::nullopt);
    EXPECT_FALSE(app_->composition_awaiting_job);
  }
}

TEST_F(BackgroundWorkTest, StartRefusals) {
  app_->offline = true;
  app_->composition_awaiting_job = BuildRequest{app_->project, std::nullopt, SlotPolicy::Any};
  app_->collect_selected_family();
  EXPECT_EQ(app_->notice, "Mode hors ligne : aucune collecte. Les prix enregistrés restent consultables.");
  EXPECT_FALSE(app_->composition_awaiting_job);
  EXPECT_FALSE(app_->start_collection({}));
  app_->offline = false;

  // Every source of the product cooling down: nothing starts.
  for (const MerchantSource& source : merchant_sources()) {
    ASSERT_TRUE(other().connection().execute("INSERT INTO source_cooldowns(host,retry_at,status) VALUES('" +
                                             std::string(source.host) + "'," +
                                             std::to_string(clock_.now().seconds + 600) + ",429)"));
  }
  EXPECT_FALSE(app_->start_collection({"cpu"}));
  EXPECT_EQ(app_->status_notice, "Sources temporairement indisponibles. Reprise différée.");
  EXPECT_TRUE(app_->source_plan.waiting_until);
  EXPECT_TRUE(jobs_.empty());

  app_->notice_nothing_to_collect();
  EXPECT_EQ(app_->toast.text,
            "Prix déjà consultés récemment, ou aucune pièce à acheter. Le suivi respecte l'intervalle des relevés.");
  EXPECT_FALSE(app_->toast.is_error);
}

TEST_F(BackgroundWorkTest, ALauncherThatCannotStartEndsTheJobAsInterrupted) {
  app_->launch_job = [](CollectJob) { return false; };  // the job, and its sending end, are dropped
  ASSERT_TRUE(app_->start_collection({"rtx-3090"}));
  poll();
  EXPECT_FALSE(app_->job_receiver);
  EXPECT_EQ(app_->notice, kStopped);
}

TEST_F(BackgroundWorkTest, ClosingTheWindowStopsTheRunningJob) {
  ASSERT_TRUE(app_->start_collection({"rtx-3090"}));
  const std::shared_ptr<std::atomic<bool>> flag = jobs_[0].cancel;
  app_.reset();
  EXPECT_TRUE(flag->load());
}

// --- The queued composition ---------------------------------------------------------------------

TEST_F(BackgroundWorkTest, CompositionAskedDuringAJobStopsItAndStartsAfter) {
  edit(tower_with_free({SlotRole::Gpu}));
  ASSERT_TRUE(app_->start_collection({"cpu"}));
  app_->automatic_job = true;
  app_->request_composition();
  EXPECT_TRUE(app_->cancel_flag->load());
  ASSERT_TRUE(app_->queued_composition);
  EXPECT_EQ(app_->notice, "Composition prioritaire : fin de la requête en cours, puis recherche des pièces.");
  const BuildRequest queued = *app_->queued_composition;
  app_->request_composition();  // a second press does nothing
  EXPECT_TRUE(projects_equal(app_->queued_composition->project, queued.project));

  send(CollectionReport{{}, 0, 0, true, false});
  poll();
  // The stopped job's outcome goes to the status bar; the composition started in the same frame.
  EXPECT_EQ(app_->status_notice, kStopped);
  EXPECT_FALSE(app_->queued_composition);
  ASSERT_EQ(jobs_.size(), 2u);
  EXPECT_EQ(jobs_[1].product_ids, collection_targets_for_project(queued));
  EXPECT_TRUE(app_->composition_awaiting_job);
  EXPECT_TRUE(app_->pending_completion);
  EXPECT_TRUE(setting_present("pending_completion_v1"));
  EXPECT_FALSE(app_->notice);
  EXPECT_EQ(app_->resume_notice, "Composition puis suivi des pièces manquantes");
}

TEST_F(BackgroundWorkTest, QueuedCompositionIsDroppedWhenTheProjectChanged) {
  for (const char* budget : {"1500", "abc"}) {
    SCOPED_TRACE(budget);
    edit(tower_with_free({SlotRole::Gpu}));
    jobs_.clear();
    ASSERT_TRUE(app_->start_collection({"cpu"}));
    app_->request_composition();
    ASSERT_TRUE(app_->queued_composition);
    app_->budget_text = budget;
    send(CollectionReport{{}, 0, 0, true, false});
    poll();
    EXPECT_FALSE(app_->queued_composition);
    EXPECT_EQ(app_->notice, "Projet modifié pendant l'attente. Panier conservé ; relancez la composition.");
    EXPECT_EQ(jobs_.size(), 1u);
    EXPECT_FALSE(app_->pending_completion);
  }
}

// --- The composition in progress ---------------------------------------------------------------

TEST_F(BackgroundWorkTest, ChangedCriteriaSuspendTheComposition) {
  struct Case {
    const char* name;
    std::function<void(GuiApp&)> change;
    bool suspends;
  };
  const Case cases[] = {
      {"mix switched", [](GuiApp& a) { a.allow_used = false; }, true},
      {"budget typed", [](GuiApp& a) { a.budget_text = "900"; }, true},
      {"start family on Ma tour", [](GuiApp& a) { a.tab = AppTab::MyTower; a.start_family = "rtx-4090"; }, true},
      {"start family on another tab", [](GuiApp& a) { a.tab = AppTab::Market; a.start_family = "rtx-4090"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jobs_.clear();
    app_->tab = AppTab::Configurations;
    app_->start_family.clear();
    app_->allow_used = true;
    edit(tower_with_free({SlotRole::Gpu}));
    app_->request_composition();
    ASSERT_EQ(jobs_.size(), 1u);
    ASSERT_TRUE(app_->pending_completion);
    poll();
    EXPECT_TRUE(app_->pending_completion);

    c.change(*app_);
    poll();
    EXPECT_EQ(!app_->pending_completion, c.suspends);
    EXPECT_EQ(jobs_[0].cancel->load(), c.suspends);
    if (c.suspends) {
      EXPECT_EQ(app_->resume_notice, kSuspended);
      EXPECT_FALSE(setting_present("pending_completion_v1"));
      EXPECT_FALSE(app_->composition_awaiting_job);
    }
    end_job();
    poll();
    app_->pending_completion.reset();
    app_->composition_awaiting_job.reset();
  }
}

TEST_F(BackgroundWorkTest, AnotherSaveOfTheProjectSuspendsWithinASecond) {
  edit(tower_with_free({SlotRole::Gpu}));
  app_->request_composition();
  ASSERT_TRUE(app_->pending_completion);
  Project elsewhere = app_->project;
  elsewhere.name = "Ailleurs";
  ASSERT_TRUE(other().save_project(elsewhere, clock_.now()));
  poll();  // the stored copy was read in this second already
  advance(1);
  poll();
  EXPECT_FALSE(app_->pending_completion);
  EXPECT_EQ(app_->resume_notice, kSuspended);
}

// --- Store check and toast ----------------------------------------------------------------------

TEST_F(BackgroundWorkTest, StoreCheckReloadsOnChangeAndEveryThirtySeconds) {
  app_->local_data_changed = false;
  advance(1);
  poll();
  EXPECT_FALSE(app_->local_data_changed);
  const MonotonicInstant first_reload = app_->last_reload;

  ASSERT_TRUE(other().set_setting("x", "y"));  // another process commits
  poll();                                       // less than a second: not seen yet
  EXPECT_FALSE(app_->local_data_changed);
  advance(1);
  poll();
  EXPECT_TRUE(app_->local_data_changed);
  EXPECT_EQ(app_->last_reload, now_);
  EXPECT_NE(app_->last_reload, first_reload);

  app_->local_data_changed = false;
  advance(29);
  poll();
  EXPECT_NE(app_->last_reload, now_);
  advance(1);
  poll();
  EXPECT_EQ(app_->last_reload, now_);
  EXPECT_FALSE(app_->local_data_changed);  // an unchanged counter leaves it as it was

  ASSERT_TRUE(other().connection().execute("DROP TABLE source_cooldowns"));
  advance(1);
  poll();
  // SQLite's words in the store's frame, naming the file.
  EXPECT_TRUE(app_->status_notice.starts_with("Actualisation locale impossible : Base de données " + db_path_ + " : "))
      << app_->status_notice;
}

// A copy renamed over the database (a restore) while the window runs: within a second the
// window's connection goes to the copy, and the reload reads it whole. While another
// connection of the process is still on the old file, the window waits for it.
TEST_F(BackgroundWorkTest, ARestoredFileIsReadInPlaceOfTheOldOne) {
  store_offers({"rtx-3090"});
  const std::string copy = db_path_ + ".restored";
  {
    auto source = sql::Connection::open_read_only(db_path_);
    ASSERT_TRUE(source && source->execute("VACUUM INTO '" + copy + "'"));
    auto restored = Store::open(copy);
    ASSERT_TRUE(restored);
    ASSERT_TRUE(restored->insert_offers(std::vector<Offer>{fixtures::offer("ryzen-7600", 7, 20000, 0)}));
  }
  ASSERT_TRUE(other().set_setting("old_only", "1"));  // a worker still on the old file
  std::filesystem::rename(copy, db_path_);
  advance(1);
  poll();
  EXPECT_TRUE(app_->status_notice.starts_with("Actualisation locale impossible : ")) << app_->status_notice;
  EXPECT_NE(app_->status_notice.find("remplacée"), std::string::npos) << app_->status_notice;

  other_.reset();
  app_->local_data_changed = false;
  advance(60);
  poll();
  EXPECT_TRUE(app_->local_data_changed);
  std::vector<std::string> products;
  for (const Offer& o : app_->latest_offers) products.push_back(o.product_id);
  std::sort(products.begin(), products.end());
  EXPECT_EQ(products, (std::vector<std::string>{"rtx-3090", "ryzen-7600"}));
  EXPECT_EQ(app_->store.read_setting("old_only")->value_or("(none)"), "(none)");
}

// The size of the log beside the window's file.
std::uintmax_t log_size_of(const std::string& db) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(db + "-wal", ec);
  return ec ? 0 : size;
}

// Whether the cut of the log that the window runs in the background has ended, within 20 s.
bool background_cut_ended(const GuiApp& app) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (app.log_cut && !app.log_cut->done) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A write of the window while the SQLite shell is in the middle of a read leaves its frames in
// the log, which no cut after the commit can empty. Once the shell has gone, the window's next
// poll hands them to a cut on a thread of its own, which empties the log: a copy renamed over
// the file next meets none of them, whichever process opens it first, and the window then
// follows the copy with the agent's write in it.
TEST_F(BackgroundWorkTest, AWriteAReaderKeptInTheLogIsEmptiedAtTheNextPoll) {
  ASSERT_TRUE(app_->store.set_setting("copy", "kept"));
  const std::string copy = db_path_ + ".restored";
  {
    auto source = sql::Connection::open_read_only(db_path_);
    ASSERT_TRUE(source && source->execute("VACUUM INTO '" + copy + "'"));
  }
  const auto log_size = [&] { return log_size_of(db_path_); };
  {
    LineProcess shell("/usr/bin/sqlite3", {db_path_});
    ASSERT_NE(shell.exchange("BEGIN; SELECT count(*) FROM settings;"), "");
    ASSERT_TRUE(app_->store.set_setting("old_file", "only"));
    EXPECT_GT(log_size(), 0u);
    EXPECT_EQ(shell.finish(), 0);
  }
  advance(1);
  poll();
  ASSERT_TRUE(app_->log_cut);
  ASSERT_TRUE(background_cut_ended(*app_));
  EXPECT_EQ(log_size(), 0u);

  std::filesystem::rename(copy, db_path_);
  const auto agent = run_mcp(db_path_,
                             request("1", "initialize") + "\n" +
                                 request("2", "tools/call",
                                         R"({"name":"set_watch","arguments":{"product_id":"rtx-3090","max_cents":60000}})") +
                                 "\n",
                             {"--allow-write"});
  EXPECT_NE(agent.out.find(R"("isError":false)"), std::string::npos) << agent.out;
  advance(1);
  poll();
  // -1 when the file cannot be read.
  const auto number = [&](const std::string& sql) {
    auto read = app_->store.connection().query_int(sql);
    return read ? *read : -1;
  };
  EXPECT_EQ(number("SELECT count(*) FROM settings WHERE key='copy' AND value='kept'"), 1);
  EXPECT_EQ(number("SELECT count(*) FROM settings WHERE key='old_file'"), 0);
  EXPECT_EQ(number("SELECT max_cents FROM watches"), 60000);
  EXPECT_EQ(number("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check='ok'"), 1);
}

// Frames that another connection's cut left for a reader are that connection's to empty: the
// window's poll starts no cut for them, and while the window has left none of its own, nothing
// of the log is copied on its account.
TEST_F(BackgroundWorkTest, FramesAnotherConnectionLeftAreNotTheWindowsToEmpty) {
  {
    LineProcess shell("/usr/bin/sqlite3", {db_path_});
    ASSERT_NE(shell.exchange("BEGIN; SELECT count(*) FROM settings;"), "");
    ASSERT_TRUE(other().set_setting("collected", "1"));
    EXPECT_EQ(shell.finish(), 0);
  }
  const auto left = log_size_of(db_path_);
  ASSERT_GT(left, 0u);
  for (int second = 0; second < 3; ++second) {
    advance(1);
    poll();
    EXPECT_FALSE(app_->log_cut);
  }
  EXPECT_EQ(log_size_of(db_path_), left);
  EXPECT_EQ(app_->store.read_setting("collected").value(), "1");
}

// A symbolic link on the window's database path that is made to lead to another file while
// the window runs (as a user switches between two databases): within a second the window
// follows the link, as every agent call does, so that both use the one file.
TEST_F(BackgroundWorkTest, ALinkMadeToLeadElsewhereIsFollowedWithinASecond) {
  namespace fs = std::filesystem;
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "b");
  fs::create_symlink("a/bw.db", dir_ / "current.db");
  db_path_ = dir_ / "current.db";
  app_ = start();
  ASSERT_TRUE(app_);
  ASSERT_TRUE(app_->store.set_setting("file", "a"));
  {
    auto b = Store::open(dir_ / "b/bw.db");
    ASSERT_TRUE(b) << b.error();
    ASSERT_TRUE(b->set_setting("file", "b"));
  }
  fs::create_symlink("b/bw.db", dir_ / "next.db");
  fs::rename(dir_ / "next.db", dir_ / "current.db");
  advance(1);
  poll();
  EXPECT_EQ(app_->store.read_setting("file")->value_or("(none)"), "b");
  ASSERT_TRUE(app_->store.set_setting("window", "wrote"));
  app_.reset();
  auto b = Store::open(dir_ / "b/bw.db");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->read_setting("window")->value_or("(none)"), "wrote");
  auto a = Store::open(dir_ / "a/bw.db");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->read_setting("window")->value_or("(none)"), "(none)");
}

// A second name given to the file while the window runs (a hard link), through which another
// process would write with a log of its own: at the next poll the window lets the file go as
// its opening would have refused it, and says why and what to do; a write of the window's, or
// a composition asked on Marché or Ma tour, is refused in the store's frame, naming the file;
// once the other name is gone, it takes the file up again, and the composition's notice goes.
TEST_F(BackgroundWorkTest, ASecondNameGivenToTheFileStopsTheWindowsWrites) {
  ASSERT_TRUE(app_->store.set_setting("before", "1"));
  const std::string other_name = dir_ / "other.db";
  ASSERT_EQ(::link(db_path_.c_str(), other_name.c_str()), 0);
  advance(1);
  poll();
  EXPECT_NE(app_->status_notice.find("a plusieurs noms (lien physique)"), std::string::npos) << app_->status_notice;
  EXPECT_NE(app_->status_notice.find("supprimez ses autres noms"), std::string::npos) << app_->status_notice;
  EXPECT_FALSE(app_->store.set_setting("after", "1"));
  change_watch_threshold(*app_);  // "Modifier le seuil"
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_EQ(app_->toast.text, "Base de données " + db_path_ + " : connexion à la base fermée");
  for (AppTab tab : {AppTab::Market, AppTab::MyTower}) {
    app_->tab = tab;
    app_->notice.reset();
    app_->request_composition();  // "Composer autour de RTX 3090", "Chercher et compléter ma tour"
    EXPECT_EQ(app_->notice, "Base de données " + db_path_ + " : connexion à la base fermée") << tab_label(tab);
  }
  advance(1);
  poll();
  EXPECT_TRUE(app_->notice) << "the file still has its second name";

  std::filesystem::remove(other_name);
  advance(1);
  poll();
  EXPECT_EQ(app_->status_notice.find("plusieurs noms"), std::string::npos) << app_->status_notice;
  EXPECT_FALSE(app_->notice) << *app_->notice;
  ASSERT_TRUE(app_->store.set_setting("after", "1"));
  EXPECT_EQ(app_->store.read_setting("before")->value_or("(none)"), "1");
}

// The notice line and the status bar say what still holds: a failed reload goes with the next
// one that succeeds, a tower's outcome once another version of the tower is edited, a pause on
// a tracking failure once tracking is on again; the outcome of an event stays until replaced.
TEST_F(BackgroundWorkTest, MessagesGoOnceWhatTheySpeakOfHasMovedOn) {
  app_->selected_family = "famille-inconnue";  // every reload stops on it
  advance(31);
  poll();
  ASSERT_EQ(app_->status_notice, std::string(kReloadFailedPrefix) + "Famille inconnue");
  app_->selected_family = "rtx-3090";
  advance(61);  // past the retry pause
  poll();
  EXPECT_EQ(app_->status_notice, "") << "a later reload succeeded";

  app_->tell_status("3 observation(s), 1 nouvelle(s) alerte(s).");
  advance(31);
  poll();
  EXPECT_EQ(app_->status_notice, "3 observation(s), 1 nouvelle(s) alerte(s).") << "an event's outcome stays";

  // A composed tower, then "Annuler la dernière composition": the outcome no longer holds.
  std::vector<Offer> offers;
  int listing = 1;
  for (const auto& [role, id] : kParts) offers.push_back(fixtures::offer(id, listing++, 10000, 0));
  ASSERT_TRUE(app_->store.insert_offers(offers));
  edit(fixtures::tower());
  app_->request_composition();
  ASSERT_EQ(app_->notice, "Tour composée : 8 pièces à acheter. Vous pouvez la modifier ou l'exporter.");
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_TRUE(app_->notice) << "a reload changes nothing of the tower";
  ASSERT_TRUE(app_->undo_last_composition());
  EXPECT_FALSE(app_->notice);
  // Nor does it hold once another stored tower is opened.
  app_->request_composition();
  ASSERT_TRUE(app_->notice);
  Project other_tower = fixtures::tower();
  other_tower.id = "p-autre";
  ASSERT_TRUE(other().save_project(other_tower, fixtures::at(1)));
  ASSERT_TRUE(app_->open_stored_project("p-autre"));
  EXPECT_FALSE(app_->notice);

  app_->tell("Mode hors ligne : aucune collecte ni reprise automatique.");
  ASSERT_TRUE(app_->save_tower());
  EXPECT_TRUE(app_->notice) << "an event's outcome is not the tower's";

  // Tracking paused on a failure, then switched on again.
  app_->auto_refresh = true;
  ASSERT_TRUE(other().connection().execute("DROP TABLE watches"));
  EXPECT_FALSE(app_->run_tracking_step());
  ASSERT_TRUE(app_->status_notice.starts_with("Suivi suspendu : ")) << app_->status_notice;
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_TRUE(app_->status_notice.starts_with("Suivi suspendu : ")) << "tracking is still paused";
  app_->set_auto_refresh(true);
  EXPECT_EQ(app_->status_notice, "");
}

// A toast lives its whole life on screen, counted from the first frame that draws it. Each case
// sets a toast in a frame that draws it or not, then runs frames: the poll gets the last frame's
// time, the toast must be there or gone as the case says, and the frame draws it when it is
// there (unless the frame draws none, as when the toast was set after its place in the frame).
// The time of the frame that drew it first went before the drawing (a write that waited for the
// lock), so it is never counted.
TEST_F(BackgroundWorkTest, AToastLivesItsWholeLifeFromTheFirstFrameThatDrawsIt) {
  struct Frame {
    float last_frame_seconds;
    bool there;         // after the poll
    bool draws = true;  // the frame draws the toast, when it is there
  };
  struct Case {
    const char* name;
    bool error;
    float life;
    bool drawn_when_set;
    std::vector<Frame> frames;
  };
  const Case cases[] = {
      {"exactly zero drops it in that frame", false, 0.5f, true, {{0.25f, true}, {0.25f, true}, {0.25f, false}}},
      {"the frame that set it lasted longer than its life",
       true,
       kErrorToastSeconds,
       true,
       {{7.0f, true}, {4.0f, true}, {0.5f, true}, {0.5f, false}}},
      {"the whole life of an information toast after a slow save",
       false,
       kInfoToastSeconds,
       true,
       {{6.0f, true}, {3.0f, true}, {0.25f, false}}},
      {"a frame longer than its life once it is on screen", false, kInfoToastSeconds, true, {{0.016f, true}, {9.0f, false}}},
      {"frames that never drew it take nothing",
       true,
       kErrorToastSeconds,
       false,
       {{7.0f, true, false}, {7.0f, true}, {7.0f, true}, {4.5f, true}, {0.5f, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      app_->show_error_toast("Erreur");
    } else {
      app_->show_info_toast("Bonjour");
    }
    app_->toast.seconds_left = c.life;
    if (c.drawn_when_set) app_->toast.drawn();
    int frame = 0;
    for (const Frame& f : c.frames) {
      SCOPED_TRACE(++frame);
      poll(f.last_frame_seconds);
      EXPECT_EQ(app_->toast.text.has_value(), f.there);
      if (app_->toast.text && f.draws) app_->toast.drawn();
    }
  }
  // A newer toast replaces the older one and starts a life of its own.
  app_->show_info_toast("Bonjour");
  app_->toast.drawn();
  poll(1.0f);
  poll(3.0f);
  ASSERT_TRUE(app_->toast.text);
  app_->show_error_toast("Erreur");
  poll(4.0f);
  EXPECT_EQ(app_->toast.text, "Erreur") << "not drawn yet";
  EXPECT_EQ(app_->toast.seconds_left, kErrorToastSeconds);
  // No text: nothing is counted.
  app_->toast.text.reset();
  app_->toast.seconds_left = 2.0f;
  app_->toast.shown = ToastShown::Counting;
  poll(1.0f);
  EXPECT_EQ(app_->toast.seconds_left, 2.0f);
}

// --- Automatic tracking -------------------------------------------------------------------------

TEST_F(BackgroundWorkTest, TrackingDueRuleAndPause) {
  app_->auto_refresh = true;
  app_->tab = AppTab::Market;
  app_->family_chosen_at = now_;
  checked("rtx-3090", 898);
  poll();  // a family chosen less than a second ago holds tracking back
  EXPECT_TRUE(jobs_.empty());
  advance(1);  // 899 s since the check
  poll();
  EXPECT_TRUE(jobs_.empty());
  advance(1);  // 900 s
  poll();
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].product_ids, std::vector<std::string>{"rtx-3090"});
  EXPECT_TRUE(app_->automatic_job);

  // Pausing stops the automatic job and writes the setting.
  app_->set_auto_refresh(false);
  EXPECT_TRUE(jobs_[0].cancel->load());
  EXPECT_EQ(*app_->store.read_setting("auto_refresh"), "paused");
  end_job();
  poll();

  // A job the user started is not stopped by the pause.
  app_->set_auto_refresh(true);
  ASSERT_TRUE(app_->start_collection({"cpu"}));
  app_->set_auto_refresh(false);
  EXPECT_FALSE(jobs_[1].cancel->load());
}

TEST_F(BackgroundWorkTest, TrackingWaitsThirtySecondsAfterAnyJobStart) {
  app_->auto_refresh = true;
  app_->tab = AppTab::Market;
  ASSERT_TRUE(app_->start_collection({"cpu"}));
  send(CollectionReport{{}, 1, 0, false, false});
  poll();
  ASSERT_FALSE(app_->job_receiver);
  advance(29);
  poll();
  EXPECT_EQ(jobs_.size(), 1u);
  advance(1);
  poll();
  EXPECT_EQ(jobs_.size(), 2u);
}

TEST_F(BackgroundWorkTest, TrackingStoreErrorPausesInMemoryOnly) {
  app_->auto_refresh = true;
  ASSERT_TRUE(other().connection().execute("DROP TABLE watches"));
  advance(1);
  poll();
  EXPECT_FALSE(app_->auto_refresh);
  EXPECT_TRUE(app_->status_notice.starts_with("Suivi suspendu : ")) << app_->status_notice;
  EXPECT_FALSE(setting_present("auto_refresh"));
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(BackgroundWorkTest, TrackingTargetOrder) {
  app_->auto_refresh = true;
  // A watch checked long ago, a tower whose Cpu slot is restricted, an owned Gpu.
  ASSERT_TRUE(other().connection().execute(
      "INSERT INTO watches(product_id,max_cents,enabled,armed,interval_secs,last_check,updated_at) "
      "VALUES('psu-1600',10000,1,0,180,'2020-01-01T00:00:00Z','x'),('cpu',10000,0,0,180,NULL,'x')"));
  Project p = fixtures::tower();
  slot(p, SlotRole::Cpu).product_ids = {"ryzen-9900x"};
  slot(p, SlotRole::Gpu).choice = Choice::owned_part("ma carte", std::string("rtx-4090"));
  slot(p, SlotRole::Gpu).product_ids = {"rtx-4090"};
  edit(p);
  app_->tab = AppTab::MyProjects;

  advance(1);
  poll();
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].product_ids, std::vector<std::string>{"psu-1600"});  // watches before the tower
  send(CollectionReport{{}, 1, 0, false, false});
  poll();
  checked("psu-1600", 0);
  advance(30);
  poll();
  ASSERT_EQ(jobs_.size(), 2u);
  EXPECT_EQ(jobs_[1].product_ids, std::vector<std::string>{"ryzen-9900x"});  // the owned Gpu gives nothing
}

// A watch is read by its own schedule: checked 10 s ago with a 180 s interval, 170 s later;
// with its last check dated a day or a year ahead (a clock set ahead, then put right), at once.
TEST_F(BackgroundWorkTest, TrackingReadsAWatchByItsSchedule) {
  app_->auto_refresh = true;
  app_->tab = AppTab::MyProjects;
  edit(Project::create("Sans pièce"));
  struct Case {
    const char* what;
    std::int64_t last_check;  // seconds from now
    std::int64_t read_after;  // seconds
  };
  const Case cases[] = {{"10 s ago", -10, 170}, {"a day ahead", 86400, 1}, {"a year ahead", 365 * 86400, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    advance(30);  // past the gap after the last case's job
    ASSERT_TRUE(other().connection().execute(
        "DELETE FROM watches; INSERT INTO watches(product_id,max_cents,enabled,armed,interval_secs,last_check,updated_at) "
        "VALUES('psu-1600',10000,1,0,180,'" +
        timeutil::format_rfc3339_millis(timeutil::Instant{clock_.now().seconds + c.last_check, 0}) + "','x')"));
    jobs_.clear();
    std::int64_t waited = 0;
    while (jobs_.empty() && waited < 4000) {
      advance(1);
      ++waited;
      poll();
    }
    EXPECT_EQ(waited, c.read_after);
    ASSERT_EQ(jobs_.size(), 1u);
    EXPECT_EQ(jobs_[0].product_ids, std::vector<std::string>{"psu-1600"});
    send(CollectionReport{{}, 0, 0, false, false});
    poll();
  }
}

// A failure suspends tracking in memory: the status bar says so, why and how to take it up
// again, for as long as it lasts, whatever replaces the message and once the cause is gone.
TEST_F(BackgroundWorkTest, ASuspendedTrackingSaysSoUntilItIsTakenUpAgain) {
  const auto told = [](const std::string& why) {
    return "Suivi suspendu : " + why +
           " — une fois la cause levée, cochez « Suivi automatique des prix » pour reprendre, ou relancez Brickwarden.";
  };
  app_->auto_refresh = true;
  app_->tab = AppTab::MyProjects;
  edit(Project::create("Sans pièce"));
  const std::string other_name = dir_ / "other.db";
  ASSERT_EQ(::link(db_path_.c_str(), other_name.c_str()), 0);
  advance(1);
  poll();
  ASSERT_TRUE(app_->tracking_suspension);
  const std::string suspended = told(*app_->tracking_suspension);
  EXPECT_TRUE(suspended.starts_with("Suivi suspendu : Base de données " + db_path_ + " : ")) << suspended;
  EXPECT_FALSE(app_->auto_refresh);
  EXPECT_EQ(app_->tracking_state_line(), suspended);

  app_->tell_status("3 observation(s), 1 nouvelle(s) alerte(s).");
  EXPECT_EQ(app_->tracking_state_line(), suspended) << "after another message";
  std::filesystem::remove(other_name);
  advance(31);
  poll();
  EXPECT_EQ(app_->tracking_state_line(), suspended) << "once the cause is gone";
  EXPECT_FALSE(app_->auto_refresh);
  EXPECT_FALSE(setting_present("auto_refresh")) << "the stored setting is the user's";

  // A budget the adapted six towers cannot take suspends it too; every way the user has of
  // switching tracking on or off ends the suspension, and the state says which it is now.
  const auto suspend_on_the_form = [&] {
    ASSERT_TRUE(app_->store.set_setting("auto_refresh", "enabled"));
    app_->auto_refresh = true;
    app_->stored_auto_refresh = true;
    app_->tab = AppTab::Configurations;
    app_->personalized_configurations = true;
    app_->budget_text = "beaucoup";
    advance(2);
    poll();
    ASSERT_TRUE(app_->tracking_suspension);
    EXPECT_EQ(app_->tracking_state_line(), told("Budget invalide : indiquez un montant positif en euros."));
  };
  struct WayOut {
    const char* what;
    std::function<void()> act;
    const char* state;
  };
  const WayOut ways[] = {
      {"the box ticked", [&] { app_->set_auto_refresh(true); }, "Actif pendant l'ouverture"},
      {"the box unticked", [&] { app_->set_auto_refresh(false); }, "En pause"},
      {"paused by another program",
       [&] {
         ASSERT_TRUE(other().set_setting("auto_refresh", "paused"));
         advance(31);
         poll();
       },
       "En pause"},
      {"« Arrêter »", [&] { app_->cancel_completion(); }, "En pause"},
      {"« reprends la veille »",
       [&] {
         app_->command_text = "reprends la veille";
         submit_command(*app_);
       },
       "Actif pendant l'ouverture"},
  };
  for (const WayOut& way : ways) {
    SCOPED_TRACE(way.what);
    suspend_on_the_form();
    way.act();
    EXPECT_FALSE(app_->tracking_suspension);
    EXPECT_EQ(app_->tracking_state_line(), way.state);
    EXPECT_EQ(app_->status_notice.find("Suivi suspendu"), std::string::npos) << app_->status_notice;
  }
}

// The briefing tells a pause or a resume in the frame it changes, beside the status bar: from
// the box, with no reload between (the window's own write does not move the file's version),
// and written by another process, at the poll that notices it. A resume while every source is
// held back says so, as the status bar does. The box leaves the briefing's facts as they were.
TEST_F(BackgroundWorkTest, TheBriefingFollowsAPauseOrAResumeInTheFrameItChanges) {
  app_->auto_refresh = true;  // as stored
  app_->tab = AppTab::MyProjects;
  edit(Project::create("Sans pièce"));
  const std::string paused = "Veille en pause : aucun relevé automatique.";
  const std::string held = "Veille active, sources différées : attente sans recherche vide.";
  const auto by_another_process = [&](std::string sql) {
    return [this, sql] {
      ASSERT_TRUE(other().connection().execute(sql));
      advance(1);
      poll();
    };
  };
  std::string hold_every_source;
  for (const MerchantSource& source : merchant_sources()) {
    hold_every_source += "INSERT INTO source_cooldowns(host,retry_at,status) VALUES('" + std::string(source.host) +
                         "'," + std::to_string(clock_.now().seconds + 600) + ",429);";
  }
  struct Case {
    const char* what;
    std::function<void()> act;
    bool from_the_box;
    std::string headline;
    const char* label;
    const char* status_bar;
  };
  const Case cases[] = {
      {"paused from the box", [&] { app_->set_auto_refresh(false); }, true, paused, "En pause", "En pause"},
      {"resumed from the box", [&] { app_->set_auto_refresh(true); }, true,
       "Veille active · 3/3 source(s) disponibles.", "Active", "Actif pendant l'ouverture"},
      {"paused by another process",
       by_another_process("INSERT OR REPLACE INTO settings(key,value) VALUES('auto_refresh','paused')"), false, paused,
       "En pause", "En pause"},
      {"resumed by another process while the sources are held back",
       by_another_process(hold_every_source +
                          "INSERT OR REPLACE INTO settings(key,value) VALUES('auto_refresh','enabled')"),
       false, held, "En attente des sources", "Sources indisponibles · prochain essai dans 10 min"},
      {"paused from the box while the sources are held back", [&] { app_->set_auto_refresh(false); }, true, paused,
       "En pause", "En pause"},
      {"resumed from the box while the sources are held back", [&] { app_->set_auto_refresh(true); }, true, held,
       "En attente des sources", "Sources indisponibles · prochain essai dans 10 min"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(app_->briefing);
    const Briefing before = *app_->briefing;
    c.act();
    ASSERT_TRUE(app_->briefing);
    EXPECT_EQ(app_->tracking_state_line(), c.status_bar);
    EXPECT_EQ(app_->told_briefing()->headline, c.headline);
    const std::string line = app_->told_briefing_status_line();
    EXPECT_TRUE(line.starts_with(std::string(c.label) + " · ")) << line;
    if (c.from_the_box) {
      EXPECT_EQ(app_->briefing->items, before.items);
      EXPECT_EQ(line.substr(line.find(" · ")), before.status_line.substr(before.status_line.find(" · ")));
    }
  }
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(BackgroundWorkTest, ARefusedTrackingStartLeavesTheNextJobManual) {
  // The chosen product is served by two sources; the list also holds a product of the third
  // source, whose cool-down cannot be read (the table replaced by a view whose status for that
  // host fails), so the job start fails after the due test.
  const std::vector<std::string> ids = recipe_product_ids();
  const auto gpu = std::find(ids.begin(), ids.end(), "rtx-3090");
  ASSERT_NE(gpu, ids.end());
  ASSERT_NE(gpu, ids.begin()) << "the first recipe product must not be the third source's";
  for (const std::string& id : ids) {
    if (id != ids.front() && id != "rtx-3090") checked(id, 10);
  }
  const MerchantSource& third = merchant_sources()[2];
  ASSERT_TRUE(other().connection().execute(
      "ALTER TABLE source_cooldowns RENAME TO kept_cooldowns; CREATE VIEW source_cooldowns(host,retry_at,status) AS "
      "SELECT host,retry_at,json(status) FROM kept_cooldowns; INSERT INTO kept_cooldowns(host,retry_at,status) "
      "VALUES('" +
      std::string(third.host) + "'," + std::to_string(clock_.now().seconds + 600) + ",'illisible')"));
  app_->auto_refresh = true;
  app_->tab = AppTab::Configurations;
  advance(1);
  poll();
  EXPECT_TRUE(app_->status_notice.starts_with("Collecte suspendue : ")) << app_->status_notice;
  EXPECT_FALSE(app_->automatic_job);
  EXPECT_TRUE(jobs_.empty());
}

// --- Composition start and result ---------------------------------------------------------------

TEST(CollectionTargets, RoundRobinFromTheStartFamily) {
  Project p = fixtures::tower();
  for (ProjectSlot& s : p.slots) {
    if (s.role != SlotRole::Gpu && s.role != SlotRole::Cpu && s.role != SlotRole::Ram) s.locked = true;
  }
  const BuildRequest request{p, std::string("rtx-3090"), SlotPolicy::Any};
  EXPECT_EQ(collection_targets_for_project(request),
            (std::vector<std::string>{"rtx-3090", "cpu", "ram-128-ddr5", "ram-32-ddr5", "ryzen-7600", "ram-64-ddr5",
                                      "ryzen-9900x", "ryzen-9950x"}));

  // A start family rules out the other graphics cards for a second Gpu slot too; a locked
  // first Gpu slot is not narrowed; complete machines are never targets.
  Project two = fixtures::tower(true);
  for (ProjectSlot& s : two.slots) s.locked = s.role != SlotRole::Gpu2;
  const std::vector<std::string> gpus = collection_targets_for_project({two, std::string("rtx-3090"), SlotPolicy::Any});
  EXPECT_EQ(gpus, std::vector<std::string>{"rtx-3090"});
  for (const std::string& id : collection_targets_for_project({fixtures::tower(), std::nullopt, SlotPolicy::Any})) {
    const ProductCategory category = find_catalog_product(id)->category;
    EXPECT_NE(category, ProductCategory::Apple) << id;
    EXPECT_NE(category, ProductCategory::UnifiedMemoryStation) << id;
  }
}

TEST_F(BackgroundWorkTest, CompositionStart) {
  // Offline: nothing is written.
  edit(tower_with_free({SlotRole::Gpu}));
  app_->offline = true;
  app_->request_composition();
  EXPECT_EQ(app_->notice, "Mode hors ligne : aucune collecte ni reprise automatique.");
  EXPECT_FALSE(setting_present("pending_completion_v1"));
  app_->offline = false;

  // On the Marché tab the start family is the family shown there.
  app_->tab = AppTab::Market;
  app_->selected_family = "rtx-3090";
  app_->start_family = "rtx-4090";
  auto request = app_->build_composition_request();
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->target, "rtx-3090");
  app_->tab = AppTab::MyTower;
  app_->start_family.clear();
  request = app_->build_composition_request();
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->target);
  app_->budget_text = "-3";
  EXPECT_FALSE(app_->build_composition_request());
  app_->request_composition();
  EXPECT_EQ(app_->notice, "Budget invalide : indiquez un montant positif en euros.");
  app_->budget_text.clear();

  // Every candidate read 899 s ago with usable offers: no job, the composition is made at once.
  for (const std::string& id : collection_targets_for_project(*request)) checked(id, 899);
  app_->request_composition();
  EXPECT_TRUE(jobs_.empty());
  EXPECT_FALSE(app_->composition_awaiting_job);
  EXPECT_EQ(app_->notice, "Aucune offre utilisable trouvée. Panier inchangé. Les sources n'ont pas fourni de prix "
                          "exploitables.");
  EXPECT_TRUE(app_->pending_completion);

  // At 900 s they are collected again.
  app_->pending_completion.reset();
  advance(1);
  app_->request_composition();
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].product_ids, collection_targets_for_project(*request));
  EXPECT_EQ(app_->tab, AppTab::MyTower);
}

struct ResultCase {
  const char* name;
  std::function<void(GuiApp&)> arrange;  // after the request was taken
  const char* notice;
  const char* resume_notice;  // nullptr: not checked
  bool saved;
  bool pending_after;
};

TEST_F(BackgroundWorkTest, CompositionResultOutcomes) {
  store_offers({"rtx-3090", "ryzen-7600"});
  const ResultCase cases[] = {
      {"project edited during the search", [](GuiApp& a) { a.name_text = "Autre"; },
       "Projet modifié pendant la recherche. Vos changements sont conservés ; relancez la baguette.", nullptr, false,
       true},
      {"mix switched", [](GuiApp& a) { a.allow_used = false; },
       "Critères modifiés pendant la recherche. Panier conservé.", nullptr, false, true},
      {"start family changed", [](GuiApp& a) { a.start_family = "rtx-3090"; },
       "Critères modifiés pendant la recherche. Panier conservé.", nullptr, false, true},
      {"start family without an offer",
       [](GuiApp& a) {
         a.composition_awaiting_job->target = "rtx-4090";
         a.pending_completion->request.target = "rtx-4090";
         a.start_family = "rtx-4090";
         a.source_results = {"LDLC : rien", "eBay : HTTP 403 refusé", "IPCZEN : HTTP 429"};
       },
       "GeForce RTX 4090 : aucune offre admissible dans vos contraintes. Panier inchangé ; les prix reçus sont "
       "conservés. eBay : HTTP 403 refusé",
       "En attente d'une offre admissible : GeForce RTX 4090", false, true},
      {"two of eight found", [](GuiApp&) {},
       "2 pièces proposées. À trouver : Carte mère, Mémoire, Stockage, Alimentation, Boîtier, Refroidissement. "
       "Configuration incomplète.",
       "Complétion automatique : Carte mère, Mémoire, Stockage, Alimentation, Boîtier, Refroidissement", true, true},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Project p = fixtures::tower();
    p.id = std::string("p-") + std::to_string(&c - cases);
    edit(p);
    app_->allow_used = true;
    app_->start_family.clear();
    app_->tab = AppTab::Configurations;
    app_->pending_completion = Completion{BuildRequest{p, std::nullopt, SlotPolicy::Any}, std::nullopt};
    ASSERT_TRUE(write_pending_completion(app_->store, app_->pending_completion));
    app_->composition_awaiting_job = app_->pending_completion->request;
    c.arrange(*app_);
    app_->apply_composition_result();
    EXPECT_FALSE(app_->composition_awaiting_job);
    EXPECT_EQ(app_->notice, c.notice);
    if (c.resume_notice) {
      EXPECT_EQ(app_->resume_notice, c.resume_notice);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id='" + p.id + "'"), c.saved ? 1 : 0);
    EXPECT_EQ(app_->tab == AppTab::MyTower, c.saved);
    EXPECT_EQ(app_->pending_completion.has_value(), c.pending_after);
    EXPECT_TRUE(setting_present("pending_completion_v1"));
    if (c.saved) {
      EXPECT_EQ(app_->pending_completion->request.project.revision, 1);
    }
  }
}

TEST_F(BackgroundWorkTest, CompositionResultWhenNothingIsLeftToFind) {
  // Every part already chosen: nothing to do, nothing saved, the record deleted.
  Project full = fixtures::tower();
  int listing = 1;
  for (const auto& [role, id] : kParts) slot(full, role).choice = Choice::chosen_offer(fixtures::offer(id, listing++, 10000, 0));
  for (ProjectSlot& s : full.slots) s.locked = true;
  edit(full);
  app_->pending_completion = Completion{BuildRequest{full, std::nullopt, SlotPolicy::Any}, std::nullopt};
  ASSERT_TRUE(write_pending_completion(app_->store, app_->pending_completion));
  app_->composition_awaiting_job = app_->pending_completion->request;
  app_->apply_composition_result();
  EXPECT_EQ(app_->notice, "Tour déjà à jour avec les offres enregistrées.");
  EXPECT_EQ(app_->resume_notice, "Composition terminée");
  EXPECT_FALSE(app_->pending_completion);
  EXPECT_FALSE(setting_present("pending_completion_v1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);

  // Offers for every role in the store, a free tower: composed and saved complete.
  std::vector<Offer> offers;
  for (const auto& [role, id] : kParts) offers.push_back(fixtures::offer(id, listing++, 10000, 0));
  ASSERT_TRUE(app_->store.insert_offers(offers));
  edit(fixtures::tower());
  app_->request_composition();
  EXPECT_TRUE(jobs_.empty());  // parts and cost complete: nothing to collect
  EXPECT_EQ(app_->notice, "Tour composée : 8 pièces à acheter. Vous pouvez la modifier ou l'exporter.");
  EXPECT_EQ(app_->resume_notice, "Composition terminée - compatibilité détaillée à vérifier");
  EXPECT_FALSE(app_->pending_completion);
  EXPECT_EQ(app_->project.revision, 1);
}

TEST_F(BackgroundWorkTest, ResumeKeepsWhatWasFoundAndWaits) {
  // A pending composition that found the Gpu; nothing new is stored for the rest.
  store_offers({"rtx-3090"});
  Project p = fixtures::tower();
  edit(p);
  app_->composition_awaiting_job = BuildRequest{p, std::nullopt, SlotPolicy::Any};
  app_->apply_composition_result();
  ASSERT_TRUE(app_->pending_completion);
  const Project committed = app_->project;
  ASSERT_TRUE(slot(app_->project, SlotRole::Gpu).choice.offer());
  EXPECT_FALSE(slot(app_->project, SlotRole::Gpu).locked);

  // A cheaper card arrives; the resumption must not replace the part already found.
  ASSERT_TRUE(other().insert_offers(std::vector<Offer>{fixtures::offer("rtx-3090", 9, 500, 0)}));
  app_->auto_refresh = true;
  app_->tab = AppTab::MyTower;
  advance(1);
  poll();
  EXPECT_TRUE(app_->pending_completion);
  EXPECT_TRUE(projects_equal(app_->project, committed));
  EXPECT_TRUE(app_->resume_notice.starts_with("En attente : Processeur")) << app_->resume_notice;
  EXPECT_FALSE(app_->quiet_apply);
  EXPECT_FALSE(app_->local_data_changed);
}

// --- Six configurations, budget field, tower choice ---------------------------------------------

TEST_F(BackgroundWorkTest, ConfigurationKeyFollowsOnlyTheInputsInUse) {
  const std::string plain = app_->configuration_context_key();
  EXPECT_EQ(plain, "[false,\"strict\"]");
  app_->budget_text = "1500";
  app_->name_text = "Autre";
  EXPECT_EQ(app_->configuration_context_key(), plain);
  app_->mixed_sourcing = true;
  EXPECT_EQ(app_->configuration_context_key(), "[false,\"mixed\"]");
  app_->personalized_configurations = true;
  const std::string personal = app_->configuration_context_key();
  EXPECT_TRUE(personal.starts_with("[true,\"mixed\",{")) << personal;
  EXPECT_TRUE(personal.ends_with(",\"Autre\",\"1500\"]")) << personal;
  app_->budget_text = "1600";
  EXPECT_NE(app_->configuration_context_key(), personal);
}

TEST_F(BackgroundWorkTest, ConfigurationsAreRecomputedOncePerSettledChange) {
  app_->personalized_configurations = true;
  app_->refresh_configurations_if_changed();
  ASSERT_EQ(app_->configurations.size(), 6u);

  // Typing: the first change recomputes, the next keystrokes within 300 ms wait.
  now_ += std::chrono::milliseconds(300);
  app_->budget_text = "0";
  app_->refresh_configurations_if_changed();
  EXPECT_TRUE(app_->configuration_error);
  app_->budget_text = "02";
  app_->refresh_configurations_if_changed();
  app_->budget_text = "2000";
  app_->refresh_configurations_if_changed();
  EXPECT_TRUE(app_->configuration_error);
  now_ += std::chrono::milliseconds(300);
  app_->refresh_configurations_if_changed();
  EXPECT_FALSE(app_->configuration_error);
  EXPECT_EQ(app_->configurations.size(), 6u);

  // A reload while a job runs leaves them as they are; the job's end recomputes them.
  ASSERT_TRUE(app_->start_collection({"cpu"}));
  app_->configurations.clear();
  ASSERT_TRUE(app_->reload_local_data());
  EXPECT_TRUE(app_->configurations.empty());
  send(CollectionReport{{}, 1, 0, false, false});
  poll();
  EXPECT_EQ(app_->configurations.size(), 6u);
}

TEST_F(BackgroundWorkTest, LeavingAnUnchangedBudgetFieldKeepsThePendingComposition) {
  Project p = tower_with_free({SlotRole::Gpu});
  p.budget_cents = 150000;
  ASSERT_TRUE(app_->store.save_project(p, clock_.now()));
  edit(p);
  app_->undo_snapshot = p;
  app_->request_composition();
  ASSERT_TRUE(app_->pending_completion);
  EXPECT_EQ(app_->budget_text, "1500.00");

  ASSERT_TRUE(app_->commit_budget_field());
  EXPECT_TRUE(app_->pending_completion);
  EXPECT_TRUE(setting_present("pending_completion_v1"));
  EXPECT_TRUE(app_->undo_snapshot);
  EXPECT_EQ(app_->project.revision, 1);

  app_->budget_text = "1600";
  ASSERT_TRUE(app_->commit_budget_field());
  EXPECT_EQ(app_->project.revision, 2);
  EXPECT_EQ(app_->project.budget_cents, 160000);
  EXPECT_FALSE(app_->pending_completion);
}

TEST_F(BackgroundWorkTest, ChoosingAPresetTower) {
  const std::string recipe = app_->configurations.at(0).recipe_id;
  app_->composition_awaiting_job = BuildRequest{app_->project, std::nullopt, SlotPolicy::Any};
  auto refused = app_->choose_preset_tower(recipe);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Composition en cours : attendez sa fin ou arrêtez-la avant de choisir une autre tour.");
  app_->composition_awaiting_job.reset();
  EXPECT_EQ(app_->choose_preset_tower("inconnue").error().display(), "Configuration inconnue");

  // The current tower holds a part: it is saved first. The chosen tower's save then fails: the
  // window keeps the revision the store gave the current tower.
  Project current = tower_with_free({SlotRole::Gpu});
  edit(current);
  ASSERT_TRUE(other().connection().execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON projects WHEN NEW.id <> 'p-test' BEGIN SELECT RAISE(ABORT,'plein'); "
      "END"));
  EXPECT_FALSE(app_->choose_preset_tower(recipe));
  EXPECT_EQ(app_->project.id, "p-test");
  EXPECT_EQ(app_->project.revision, 1);
  app_->budget_text = "1800";
  EXPECT_TRUE(app_->commit_budget_field());  // no revision conflict
  ASSERT_TRUE(other().connection().execute("DROP TRIGGER refuse"));

  // Unpersonalised: the chosen tower is saved under a fresh id and a composition starts.
  ASSERT_TRUE(app_->choose_preset_tower(recipe));
  EXPECT_NE(app_->project.id, "p-test");
  EXPECT_EQ(app_->tab, AppTab::MyTower);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 2);
  EXPECT_TRUE(app_->pending_completion);
}

TEST_F(BackgroundWorkTest, DueConfigurationProducts) {
  const std::vector<std::string> all = recipe_product_ids();
  auto due = app_->due_configuration_products();
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, all);
  // 899 s after a check with usable offers, 1799 s after one without: not due yet.
  for (const std::string& id : all) checked(id, 899);
  checked(all.back(), 1799, 0);
  EXPECT_TRUE(app_->due_configuration_products()->empty());
  for (std::size_t i = 1; i + 1 < all.size(); ++i) checked(all[i], 0);
  advance(1);
  due = app_->due_configuration_products();
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, (std::vector<std::string>{all.front(), all.back()}));

  std::vector<std::string> list = {"a", "b", "a", "c"};
  remove_text_from_list(list, "a");
  EXPECT_EQ(list, (std::vector<std::string>{"b", "c"}));
}

TEST_F(BackgroundWorkTest, BasketSavingsAreComputedOncePerProjectChange) {
  Project p = fixtures::tower();
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(fixtures::offer("rtx-3090", 1, 100000, 0));
  edit(p);
  ASSERT_TRUE(app_->store.insert_offers(std::vector<Offer>{fixtures::offer("rtx-3090", 2, 90000, 0)}));
  ASSERT_TRUE(app_->refresh_basket_opportunities());
  ASSERT_TRUE(app_->opportunities);
  ASSERT_EQ(app_->opportunities->opportunities.size(), 1u);
  EXPECT_EQ(app_->opportunities->opportunities[0].saving_cents, 10000);

  // A cheaper listing arrives: an unchanged project keeps the cached result...
  ASSERT_TRUE(app_->store.insert_offers(std::vector<Offer>{fixtures::offer("rtx-3090", 3, 80000, 0)}));
  ASSERT_TRUE(app_->refresh_basket_opportunities());
  EXPECT_EQ(app_->opportunities->opportunities[0].saving_cents, 10000);
  // ...an edited name text recomputes.
  app_->name_text = "Tour 2";
  ASSERT_TRUE(app_->refresh_basket_opportunities());
  EXPECT_EQ(app_->opportunities->opportunities[0].saving_cents, 20000);

  // A form that does not read leaves the cache as it was.
  app_->budget_text = "abc";
  EXPECT_FALSE(app_->refresh_basket_opportunities());
  EXPECT_TRUE(app_->opportunities);
}

// --- A real worker thread -----------------------------------------------------------------------

TEST_F(BackgroundWorkTest, MessagesFromAnotherThread) {
  std::thread worker;
  app_->launch_job = [&worker](CollectJob job) {
    worker = std::thread([job = std::move(job)]() mutable {
      for (std::uint64_t i = 1; i <= 200 && !job.cancel->load(); ++i) {
        job.sender.send(CollectorProgress{i, 200, "produit"});
      }
      job.sender.send(CollectionReport{{"fini"}, 200, 0, false, false});
    });
    return true;
  };
  ASSERT_TRUE(app_->start_collection({"rtx-3090"}));
  for (int frame = 0; frame < 1'000'000 && app_->job_receiver; ++frame) poll();
  worker.join();
  EXPECT_FALSE(app_->job_receiver);
  EXPECT_EQ(app_->notice, "200 observation(s), 0 nouvelle(s) alerte(s).");
}

// --- Automatic tracking while the page reader fails ---------------------------------------------

// Automatic tracking on "Configs auto" with the real collection worker, run at once for each job
// on the test's clock against the local HTTPS server, its pages read by `reader_`.
class FailingReaderTest : public BackgroundWorkTest {
 protected:
  struct Run {
    std::vector<std::string> products;
    std::int64_t at = 0;        // Unix seconds of its start
    std::size_t collected = 0;  // products the worker went to the merchants for
  };

  void SetUp() override {
    BackgroundWorkTest::SetUp();
    app_->launch_job = [this](CollectJob job) {
      CollectorSender window_end = std::move(job.sender);
      auto [sender, receiver] = make_collector_channel();
      job.sender = std::move(sender);
      job.fetcher_options = server_.fetcher_options(5000, &clock_);
      job.page_reader.program = reader_;
      job.clock = &clock_;
      job.pause = std::chrono::milliseconds(0);
      Run run{job.product_ids, clock_.now().seconds, 0};
      collection_worker(std::move(job));
      for (CollectorMessage message; receiver.try_receive(message) == CollectorReceiver::State::Message;) {
        run.collected += std::holds_alternative<CollectorProgress>(message) ? 1 : 0;
        window_end.send(std::move(message));
      }
      runs_.push_back(std::move(run));
      return true;
    };
    app_->tab = AppTab::Configurations;
    app_->auto_refresh = true;
  }

  // One poll a simulated second, `seconds` times.
  void track_for(std::int64_t seconds) {
    for (std::int64_t i = 0; i < seconds; ++i) {
      advance(1);
      poll();
    }
  }

  // The start times of the jobs that collected `product`, from `origin`.
  std::vector<std::int64_t> starts_of(const std::string& product, std::int64_t origin) const {
    std::vector<std::int64_t> starts;
    for (const Run& run : runs_) {
      if (std::find(run.products.begin(), run.products.end(), product) != run.products.end()) {
        starts.push_back(run.at - origin);
      }
    }
    return starts;
  }

  // Ten minutes of tracking while `failing` answers the pages read by `reader`, then the
  // merchants' pages read by the real reader: the GPU, whose pages fail either way, is asked
  // again after 60 s, then after a pause doubled at each failure, its check kept as it was and
  // the Sources tab saying why; the working reader collects it at its next due time. A check
  // dated ahead of the clock (`checked_ago` negative) changes none of it: the first failure
  // drops it, and it ends neither the failures nor their count.
  void expect_growing_pause(std::string reader, std::function<test::ScriptedResponse(const test::ReceivedRequest&)> failing,
                            const std::string& why, std::int64_t checked_ago = 5000) {
    checked("rtx-3090", checked_ago);
    const std::int64_t origin = clock_.now().seconds + 1;
    const std::optional<CollectionCheck> kept =
        checked_ago > 0 ? std::optional<CollectionCheck>({clock_.now().seconds - checked_ago, 2}) : std::nullopt;
    reader_ = std::move(reader);
    server_.set_fallback(std::move(failing));
    track_for(600);
    failing_runs_ = runs_.size();
    EXPECT_EQ(starts_of("rtx-3090", origin), (std::vector<std::int64_t>{0, 60, 180, 420}));
    EXPECT_EQ(*app_->store.collection_check("rtx-3090"), kept);
    const auto failed = app_->store.failed_attempt("rtx-3090");
    ASSERT_TRUE(failed && *failed);
    EXPECT_EQ((*failed)->failures, 4);
    EXPECT_EQ(failed_attempts_line(app_->failed_attempts, clock_.now().seconds, app_->tracking_state()),
              "Lecteur de pages en échec pour " + why + " : prochain essai dans 6 min");

    reader_ = BW_PAGE_READER;
    server_.set_fallback(working_pages);
    track_for(302);
    EXPECT_EQ(starts_of("rtx-3090", origin), (std::vector<std::int64_t>{0, 60, 180, 420, 900}));
    const auto check = app_->store.collection_check("rtx-3090");
    ASSERT_TRUE(check && *check);
    EXPECT_EQ((*check)->checked_at, origin + 900);
    EXPECT_TRUE(app_->store.failed_attempts()->empty());
    EXPECT_TRUE(app_->failed_attempts.empty());
  }

  static test::ScriptedResponse working_pages(const test::ReceivedRequest& request) {
    if (request.host() == kLdlcHost) {
      return test::ScriptedResponse::page(
          "<ul><li class=\"pdt-item\"><h3><a href=\"/fiche/PB00500001.html\">MSI GeForce RTX 3090 VENTUS 3X 24G OC"
          "</a></h3><div class=\"price\"><div class=\"price\">989€<sup>95</sup></div></div></li></ul>");
    }
    if (request.host() == kEbayHost) return test::ScriptedResponse::page(testpages::ebay_page({testpages::EbayCard{}}));
    return test::ScriptedResponse::page("<html><body></body></html>");
  }
  // IPCZEN's page makes the parser abort; only the GPU is read there.
  static test::ScriptedResponse ipczen_fails(const test::ReceivedRequest& request) {
    if (request.host() == kIpczenHost) return test::ScriptedResponse::page(testpages::kParserAssertionPage);
    return working_pages(request);
  }

  test::HttpsServer server_;
  std::string reader_;
  std::vector<Run> runs_;
  std::size_t failing_runs_ = 0;  // the jobs of the ten minutes the reader failed
};

TEST_F(FailingReaderTest, AReaderThatCrashesOnEveryPage) {
  expect_growing_pause(BW_FAKE_PAGE_READER,
                       [](const test::ReceivedRequest&) { return test::ScriptedResponse::page("crash"); },
                       std::to_string(recipe_product_ids().size()) + " produits");
  // Every product of the six configurations failed with it, in every job.
  for (const Run& run : runs_) EXPECT_EQ(run.collected, run.products.size());
}

// A page reader that cannot start: tracking's job fails at once, and the status bar and the
// Sources tab say so with the reason.
TEST_F(FailingReaderTest, AReaderThatCannotStartFailsTheAutomaticJobWithItsReason) {
  const std::string missing = dir_ / "lecteur-absent";
  reader_ = missing;
  track_for(1);
  ASSERT_EQ(runs_.size(), 1u);
  poll();  // the frame after the job reads its report
  const std::string why = "Collecte automatique échouée : Lecteur de pages impossible à lancer : " + missing +
                          " (fichier absent). Collecte arrêtée : aucune page marchande ne peut être lue.";
  EXPECT_EQ(app_->status_notice, why);
  EXPECT_EQ(app_->job_failure, why);
  EXPECT_FALSE(app_->notice);
  EXPECT_FALSE(app_->job_receiver);
  EXPECT_TRUE(app_->auto_refresh) << "a failed job does not pause tracking";
}

TEST_F(FailingReaderTest, AReaderThatFailsOnOneMerchantOnly) {
  expect_growing_pause(BW_PAGE_READER, ipczen_fails, std::string(find_catalog_product("rtx-3090")->name));
  // While it failed, the first job read every product; the others, the GPU alone.
  ASSERT_GE(failing_runs_, 2u);
  EXPECT_EQ(runs_.front().products, recipe_product_ids());
  for (std::size_t i = 1; i < failing_runs_; ++i) {
    EXPECT_EQ(runs_[i].products, std::vector<std::string>{"rtx-3090"});
  }
}

// Paused by the user after a failure, tracking asks for nothing however long the pause lasts,
// and the Sources line says so instead of promising a try; resumed, the product is due again.
TEST_F(FailingReaderTest, PausedAfterAFailureNothingIsTriedAndTheLineSaysSo) {
  const std::string gpu(find_catalog_product("rtx-3090")->name);
  const auto line = [&] {
    return failed_attempts_line(app_->failed_attempts, clock_.now().seconds, app_->tracking_state());
  };
  reader_ = BW_PAGE_READER;
  server_.set_fallback(ipczen_fails);
  track_for(1);
  ASSERT_EQ(runs_.size(), 1u);
  poll();
  EXPECT_EQ(line(), "Lecteur de pages en échec pour " + gpu + " : prochain essai dans 1 min");

  app_->set_auto_refresh(false);
  track_for(602);
  EXPECT_EQ(runs_.size(), 1u) << "no try while paused";
  EXPECT_EQ(line(), "Lecteur de pages en échec pour " + gpu + " : aucun essai prévu, suivi automatique en pause");

  app_->set_auto_refresh(true);
  EXPECT_EQ(line(), "Lecteur de pages en échec pour " + gpu + " : nouvel essai à la prochaine recherche");
  track_for(1);
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_.back().products, std::vector<std::string>{"rtx-3090"});
}

// A last check dated a day ahead (a clock set ahead, then put right) makes the GPU due, and
// ends none of its failures: it is asked at their pace, not at every step of the tracking.
TEST_F(FailingReaderTest, ACheckDatedADayAheadEndsNoFailure) {
  expect_growing_pause(BW_PAGE_READER, ipczen_fails, std::string(find_catalog_product("rtx-3090")->name), -86400);
}

}  // namespace
}  // namespace bw
