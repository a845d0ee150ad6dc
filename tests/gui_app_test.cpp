// The window's application state without a display: the start-up state, its clocks, and the
// orders of the lists handed to background work.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include "app/configurations_tab.h"
#include "app/gui_app.h"
#include "market/pending_completion.h"
#include "records/catalog.h"
#include "records/pending.h"
#include "support/gui_app_fixture.h"
#include "support/spoilt_rows.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::slot;

// --- Start-up ----------------------------------------------------------------------------------

TEST_F(GuiAppFixture, EmptyStoreOpensOnANewUnsavedProject) {
  std::unique_ptr<GuiApp> app = start();
  EXPECT_EQ(app->project.name, "Ma configuration IA");
  EXPECT_EQ(app->project.revision, 0);
  EXPECT_EQ(app->tab, AppTab::Configurations);
  EXPECT_EQ(app->selected_family, "rtx-3090");
  EXPECT_EQ(app->ceiling_text, "800");
  EXPECT_EQ(app->name_text, "Ma configuration IA");
  EXPECT_EQ(app->budget_text, "");
  EXPECT_EQ(app->owned_label_texts.size(), app->project.slots.size());
  EXPECT_EQ(app->offer_form.product_id, "rtx-3090");
  EXPECT_EQ(app->offer_form.condition, static_cast<std::uint8_t>(OfferCondition::Used));
  EXPECT_EQ(app->listing_filter.condition, 4);
  EXPECT_EQ(app->configuration_selector, 4);
  EXPECT_TRUE(app->auto_refresh);
  EXPECT_TRUE(app->allow_used);
  EXPECT_FALSE(app->briefing_voice);
  EXPECT_FALSE(app->pending_completion);
  EXPECT_FALSE(app->local_data_changed);
  EXPECT_EQ(app->resume_notice, "");
  EXPECT_EQ(app->source_plan.statuses.size(), 3u);
  // The new project is not saved by the start-up.
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
  // The first reload ran: the six configurations, three trends and bands of the selected
  // family, no offers.
  EXPECT_EQ(app->configurations.size() + (app->configuration_error ? 6u : 0u), 6u);
  EXPECT_EQ(app->trends.size(), 3u);
  EXPECT_EQ(app->bands.size(), 3u);
  EXPECT_TRUE(app->latest_offers.empty());
  EXPECT_TRUE(app->archived_keys.empty());
  EXPECT_TRUE(app->lowest_prices.empty());
  EXPECT_TRUE(app->family_offers);
  EXPECT_FALSE(app->projects_error);
  EXPECT_EQ(app->last_reload, now_);
  // Tracking may start at once: the last job start lies 30 s back.
  EXPECT_EQ(app->job_started_at, now_ - std::chrono::seconds(30));
  EXPECT_TRUE(app->job_start_gap_passed(now_));
  EXPECT_FALSE(app->offline);
  EXPECT_EQ(app->database_path, db_path_);
}

TEST_F(GuiAppFixture, StoredSettingsAreMirrored) {
  ASSERT_TRUE(other().set_setting("auto_refresh", "paused"));
  ASSERT_TRUE(other().set_setting("briefing_voice", "enabled"));
  ASSERT_TRUE(other().set_setting("configuration_sourcing", "mixed"));
  ASSERT_TRUE(other().set_setting("personalized_configurations", "enabled"));
  options_.offline = true;
  std::unique_ptr<GuiApp> app = start();
  EXPECT_FALSE(app->auto_refresh);
  EXPECT_TRUE(app->briefing_voice);
  EXPECT_TRUE(app->mixed_sourcing);
  EXPECT_TRUE(app->personalized_configurations);
  EXPECT_TRUE(app->offline);
}

TEST_F(GuiAppFixture, UnreadableBriefingVoiceSettingGivesFalse) {
  // A value of another type than text is a read failure of the setting.
  ASSERT_TRUE(other().execute("INSERT INTO settings(key,value) VALUES('briefing_voice',X'01')"));
  std::unique_ptr<GuiApp> app = start();
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->briefing_voice);
}

TEST_F(GuiAppFixture, LastProjectOpensOnMyTowerWithItsTexts) {
  Project stored = fixtures::tower();
  stored.name = "Tour du salon";
  stored.budget_cents = 123'456;
  ASSERT_TRUE(other().save_project(stored, fixtures::at(0)));
  std::unique_ptr<GuiApp> app = start();
  EXPECT_EQ(app->tab, AppTab::MyTower);
  EXPECT_EQ(app->project.id, "p-test");
  EXPECT_EQ(app->project.revision, 1);
  EXPECT_EQ(app->name_text, "Tour du salon");
  EXPECT_EQ(app->budget_text, "1234.56");
  ASSERT_EQ(app->projects.size(), 1u);
}

TEST_F(GuiAppFixture, NonUtf8PathIsRefusedBeforeAnyFileIsMade) {
  const std::string path = dir_ / "base-\xff.db";
  auto built = build_gui_app(path, options_);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().display(), "Chemin non UTF-8");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The three outcomes of a composition left pending by an earlier run.
class PendingAtStartTest : public GuiAppFixture {
 protected:
  // A stored tower "p-test", and a pending request on it (named "Demande", new parts only,
  // start family rtx-4090); another project is saved last, so the request's is not the last.
  void store_pending_request() {
    stored_ = fixtures::tower();
    ASSERT_TRUE(other().save_project(stored_, fixtures::at(0)));
    Completion completion;
    completion.request.project = stored_;
    completion.request.project.name = "Demande";
    completion.request.target = "rtx-4090";
    completion.request.mix = SlotPolicy::NewOnly;
    completion.stored_base = stored_;
    ASSERT_TRUE(write_pending_completion(other(), completion));
    Project last = fixtures::tower();
    last.id = "p-last";
    last.name = "Dernière";
    ASSERT_TRUE(other().save_project(last, fixtures::at(10)));
  }
  Project stored_;
};

TEST_F(PendingAtStartTest, UnchangedProjectResumesTheRequest) {
  store_pending_request();
  std::unique_ptr<GuiApp> app = start();
  EXPECT_EQ(app->project.id, "p-test");
  EXPECT_EQ(app->project.name, "Demande");
  EXPECT_EQ(app->name_text, "Demande");
  EXPECT_EQ(app->tab, AppTab::MyTower);
  EXPECT_EQ(app->resume_notice, "Configuration en attente des pièces manquantes");
  EXPECT_EQ(app->start_family, "rtx-4090");
  EXPECT_FALSE(app->allow_used);  // the request's mix is NewOnly
  EXPECT_TRUE(app->local_data_changed);
  ASSERT_TRUE(app->pending_completion);
  EXPECT_EQ(app->pending_completion->request.project.name, "Demande");
  ASSERT_TRUE(app->completion_status);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key='pending_completion_v1'"), 1);
}

TEST_F(PendingAtStartTest, MixAnyKeepsUsedPartsAllowed) {
  store_pending_request();
  auto completion = other().read_pending_completion();
  ASSERT_TRUE(completion && *completion);
  (*completion)->request.mix = SlotPolicy::Any;
  (*completion)->request.target.reset();
  ASSERT_TRUE(write_pending_completion(other(), **completion));
  std::unique_ptr<GuiApp> app = start();
  EXPECT_TRUE(app->allow_used);
  EXPECT_EQ(app->start_family, "");
}

TEST_F(PendingAtStartTest, ProjectSavedAgainSuspendsAndDeletesTheRequest) {
  store_pending_request();
  stored_.name = "Modifiée ailleurs";
  ASSERT_TRUE(other().save_project(stored_, fixtures::at(20)));
  std::unique_ptr<GuiApp> app = start();
  EXPECT_EQ(app->resume_notice, "Reprise suspendue : projet modifié depuis la demande");
  EXPECT_FALSE(app->pending_completion);
  EXPECT_FALSE(app->local_data_changed);
  EXPECT_EQ(app->project.id, "p-test");  // the last project saved
  EXPECT_EQ(app->project.name, "Modifiée ailleurs");
  EXPECT_TRUE(app->allow_used);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key='pending_completion_v1'"), 0);
}

TEST_F(PendingAtStartTest, UnreadableRequestIsReportedAndKept) {
  ASSERT_TRUE(other().set_setting("pending_completion_v1", "{\"request\":"));
  std::unique_ptr<GuiApp> app = start();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->resume_notice, "Reprise illisible : relancez la composition");
  EXPECT_FALSE(app->pending_completion);
  EXPECT_EQ(app->tab, AppTab::Configurations);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key='pending_completion_v1'"), 1);
}

// One stored project whose body does not read must not keep the window shut; the error takes
// the list's place.
TEST_F(GuiAppFixture, UnreadableStoredProjectDoesNotStopTheStart) {
  Project readable = fixtures::tower();
  ASSERT_TRUE(other().save_project(readable, fixtures::at(0)));
  Project broken = fixtures::tower();
  broken.id = "p-broken";
  ASSERT_TRUE(other().save_project(broken, fixtures::at(10)));
  ASSERT_TRUE(other().execute("UPDATE projects SET body='{\"id\":' WHERE id='p-broken'"));

  for (const bool broken_is_last : {true, false}) {
    SCOPED_TRACE(broken_is_last);
    ASSERT_TRUE(other().set_setting("last_project", broken_is_last ? "p-broken" : "p-test"));
    std::unique_ptr<GuiApp> app = start();
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->projects.empty());
    ASSERT_TRUE(app->projects_error);
    EXPECT_FALSE(app->projects_error->empty());
    if (broken_is_last) {
      EXPECT_EQ(app->project.name, "Ma configuration IA");
      EXPECT_FALSE(app->status_notice.empty());
    } else {
      EXPECT_EQ(app->project.id, "p-test");
    }
  }
}

// Hand edits of the failed attempts' table, which the opening makes without a schema version.
// A store opened before the edit reads no failed attempt rather than an error; the window then
// starts on the file, whose next opening made the table sound again (its own shape, no row it
// cannot read, none of a product outside the catalog), and a failure is counted anew from one.
TEST_F(GuiAppFixture, FailedAttemptsSpoiltByHandAreMadeGoodAtTheStart) {
  struct Case {
    const char* name;
    const char* edit;
  };
  const Case cases[] = {
      {"a real count", "UPDATE collection_attempts SET failures=1e300 WHERE product_id='rtx-3090'"},
      {"a text count", "UPDATE collection_attempts SET failures='deux' WHERE product_id='rtx-3090'"},
      {"a text date", "UPDATE collection_attempts SET failed_at='hier' WHERE product_id='rtx-3090'"},
      {"a row without a product", "UPDATE collection_attempts SET product_id=NULL WHERE product_id='rtx-3090'"},
      // A product no collection asks for, so that no check would clear it.
      {"a product outside the catalog", "UPDATE collection_attempts SET product_id='gtx-480' WHERE product_id='rtx-3090'"},
      {"an integer product", "UPDATE collection_attempts SET product_id=42 WHERE product_id='rtx-3090'"},
      {"the table remade without its count",
       "DROP TABLE collection_attempts; CREATE TABLE collection_attempts(product_id TEXT PRIMARY KEY,"
       "failed_at INTEGER NOT NULL)"},
      {"a view in place of the table",
       "DROP TABLE collection_attempts; CREATE VIEW collection_attempts AS SELECT 'rtx-3090' AS product_id,"
       "1.5 AS failed_at,'x' AS failures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(db_path_);
    std::filesystem::remove(db_path_ + "-wal");
    std::filesystem::remove(db_path_ + "-shm");
    other_.reset();
    ASSERT_TRUE(other().record_failed_attempt("rtx-3090", 100));
    ASSERT_TRUE(other().record_failed_attempt("rtx-3090", 160));
    ASSERT_TRUE(other().record_failed_attempt("ryzen-7600", 100));
    ASSERT_TRUE(other().execute(c.edit));
    auto read = other().failed_attempts();
    ASSERT_TRUE(read) << read.error();
    for (const FailedAttempt& attempt : *read) {
      EXPECT_NE(attempt.product_id, "rtx-3090");
      EXPECT_TRUE(find_catalog_product(attempt.product_id)) << attempt.product_id;
    }
    other_.reset();

    std::unique_ptr<GuiApp> app = start();
    ASSERT_TRUE(app);
    auto& db = app->store.connection();
    EXPECT_EQ(db.query_int("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='collection_attempts' "
                           "AND sql LIKE '%failures INTEGER NOT NULL%'")
                  .value(),
              1);
    EXPECT_EQ(db.query_int("SELECT count(*) FROM collection_attempts WHERE typeof(product_id)<>'text' OR "
                           "typeof(failed_at)<>'integer' OR typeof(failures)<>'integer'")
                  .value(),
              0);
    EXPECT_EQ(db.query_int("SELECT count(*) FROM collection_attempts WHERE product_id IS NOT 'ryzen-7600'").value(),
              0);
    ASSERT_TRUE(app->store.record_failed_attempt("rtx-3090", 200));
    auto counted = app->store.failed_attempt("rtx-3090");
    ASSERT_TRUE(counted) << counted.error();
    ASSERT_TRUE(*counted);
    EXPECT_EQ((*counted)->failures, 1);
  }
}

// A value the window cannot read once its store is open stops the start with the store's
// frame, in French, naming the file, as its opening's refusals do.
TEST_F(GuiAppFixture, AStartStoppedByAnUnreadableValueNamesTheDatabase) {
  ASSERT_TRUE(other().execute("INSERT INTO settings VALUES('auto_refresh',X'00')"));
  auto built = build_gui_app(db_path_, options_);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().display(),
            "Base de données " + db_path_ + " : valeur enregistrée illisible (type ou plage inattendus)");
}

// --- Rows of the derived tables spoilt by hand --------------------------------------------------

// What the window shows and does on its file once its store check has run, on one line: the
// six towers (or the error in their place), what "Actualiser les 6" starts or answers, what
// automatic tracking then starts or why it is suspended, and the sources' cool-downs as the
// window holds them. `advance` moves the window's monotonic clock.
std::string window_work(GuiApp& app, const std::function<void(std::chrono::seconds)>& advance) {
  std::vector<std::vector<std::string>> jobs;
  app.launch_job = [&jobs](CollectJob job) {
    jobs.push_back(job.product_ids);
    return true;
  };
  app.launch_process = [](const std::vector<std::string>&, const std::optional<std::string>&) { return Status(); };
  const auto job_or = [&](std::size_t before, const std::string& otherwise) {
    if (jobs.size() == before) return "no job, " + otherwise;
    std::string ids;
    for (const std::string& id : jobs.back()) ids += " " + id;
    return "job" + ids;
  };
  app.tab = AppTab::Configurations;
  app.auto_refresh = false;
  advance(std::chrono::seconds(1));
  app.poll_background_work(0.016f);
  std::string out = std::to_string(app.configurations.size()) + " towers " + app.configuration_error.value_or("");
  refresh_six_prices(app);
  out += "; Actualiser les 6: " + job_or(0, app.toast.text.value_or(""));
  app.job_receiver.reset();
  app.automatic_job = false;
  app.auto_refresh = true;
  advance(std::chrono::seconds(31));
  const std::size_t before = jobs.size();
  app.poll_background_work(0.016f);
  out += "; tracking: " + job_or(before, app.tracking_suspension.value_or("not suspended"));
  for (const SourceStatus& status : app.source_plan.statuses) {
    out += "; " + status.name + (status.retry_at ? " until " + std::to_string(*status.retry_at) : " free");
  }
  return out;
}

// "window-work": the window on BW_CHILD_DB, its clock at BW_CHILD_NOW: window_work.
[[maybe_unused]] const bool kWindowWorkRole = register_child_role("window-work", [] {
  timeutil::ManualClock clock(timeutil::Instant{std::stoll(env_or("BW_CHILD_NOW", "0")), 0});
  MonotonicInstant now(std::chrono::hours(1000));
  StartOptions options;
  options.clock = &clock;
  options.monotonic_now = [&now] { return now; };
  auto app = build_gui_app(env_or("BW_CHILD_DB", ""), options);
  if (!app) return app.error().display();
  return window_work(**app, [&now](std::chrono::seconds s) { now += s; });
});

// A row of a derived table spoilt by hand (a check, a failed attempt, a cool-down) suspended
// tracking, emptied the six towers and made "Actualiser les 6" refuse, and a restart did not
// help. The window works as on the same file with the row deleted: open while the row is
// spoilt, started on it where it can write (whose opening drops the row, every other row of
// every table kept), and started on it where it can only read.
TEST_F(GuiAppFixture, SpoiltRowsOfTheDerivedTablesStopNothing) {
  const std::int64_t now = clock_.now().seconds;
  const std::string seeded = dir_ / "seeded.db";
  ASSERT_TRUE(spoilt_rows::seed(seeded, now));
  const auto advance = [this](std::chrono::seconds s) { now_ += s; };
  const auto started = [&](const std::string& path) -> std::unique_ptr<GuiApp> {
    auto built = build_gui_app(path, options_);
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(built).value() : nullptr;
  };
  const spoilt_rows::Products p = spoilt_rows::products();
  for (const spoilt_rows::Case& c : spoilt_rows::cases(now)) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string reference = dir / "reference.db";
    ASSERT_TRUE(spoilt_rows::copy_with(seeded, reference, c.reference));
    std::string expected;
    {
      auto app = started(reference);
      ASSERT_TRUE(app);
      expected = window_work(*app, advance);
    }
    EXPECT_EQ(expected.find("6 towers ; Actualiser les 6: job " + p.due + (c.product.empty() ? "" : " " + c.product) +
                            "; tracking: job " + p.due),
              0u)
        << expected;
    const auto counts = spoilt_rows::row_counts(reference);

    {
      const std::string open_path = dir / "open.db";
      ASSERT_TRUE(spoilt_rows::copy_with(seeded, open_path, ""));
      auto app = started(open_path);
      ASSERT_TRUE(app);
      auto db = sql::Connection::open_existing(open_path);
      ASSERT_TRUE(db && db->execute(c.edit));
      EXPECT_EQ(window_work(*app, advance), expected) << "open while spoilt";
    }
    const std::string path = dir / "spoilt.db";
    ASSERT_TRUE(spoilt_rows::copy_with(seeded, path, c.edit));
    {
      auto app = started(path);
      ASSERT_TRUE(app);
      EXPECT_EQ(window_work(*app, advance), expected) << "started";
    }
    EXPECT_EQ(spoilt_rows::row_counts(path), counts);

    TempDir shared;
    const std::string read_only = shared / "spoilt.db";
    ASSERT_TRUE(spoilt_rows::copy_with(seeded, read_only, c.edit));
    const std::string read =
        spoilt_rows::run_on_read_only_file(read_only, "window-work", {"BW_CHILD_NOW=" + std::to_string(now)});
    if (read == "skip") GTEST_SKIP() << "a read-only file needs root to make";
    EXPECT_EQ(read, expected) << "read-only";
  }
}

// A monotonic clock too close to its origin to go 30 s back: tracking is allowed at once.
TEST_F(GuiAppFixture, JobStartCannotGoBackBeforeTheClockOrigin) {
  now_ = MonotonicInstant::min() + std::chrono::seconds(10);
  std::unique_ptr<GuiApp> app = start();
  EXPECT_EQ(app->job_started_at, MonotonicInstant::min());
  EXPECT_TRUE(app->job_start_gap_passed(now_));
  // A real job start 10 s ago keeps tracking waiting.
  now_ += std::chrono::seconds(15);
  app->job_started_at = now_ - std::chrono::seconds(10);
  EXPECT_FALSE(app->job_start_gap_passed(now_));
  EXPECT_TRUE(app->job_start_gap_passed(now_ + std::chrono::seconds(20)));
}

TEST(MonotonicDifference, SaturatesInsteadOfOverflowing) {
  const MonotonicInstant lo = MonotonicInstant::min();
  const MonotonicInstant hi = MonotonicInstant::max();
  EXPECT_EQ(saturating_millis_between(lo, hi), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_millis_between(hi, lo), std::numeric_limits<std::int64_t>::min());
  const MonotonicInstant t(std::chrono::seconds(5));
  EXPECT_EQ(saturating_millis_between(t, t + std::chrono::milliseconds(1500)), 1500);
  EXPECT_EQ(saturating_millis_between(t + std::chrono::milliseconds(1500), t), -1500);
  EXPECT_EQ(saturating_earlier(lo + std::chrono::seconds(1), std::chrono::seconds(30)), lo);
  EXPECT_EQ(saturating_earlier(t, std::chrono::seconds(2)), MonotonicInstant(std::chrono::seconds(3)));
}

// --- List orders -------------------------------------------------------------------------------

TEST(CollectionTargetOrder, StartFamilyFirstThenRoleByRoleInPasses) {
  struct Case {
    const char* name;
    std::vector<std::string> candidates;
    std::optional<std::string> start;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"worked example",
       {"rtx-4090", "psu-850", "ryzen-9900x", "psu-1000", "rtx-3090"},
       "rtx-4090",
       {"rtx-4090", "psu-1000", "rtx-3090", "ryzen-9900x", "psu-850"}},
      {"no start family: passes only",
       {"rtx-4090", "psu-850", "ryzen-9900x", "psu-1000", "rtx-3090"},
       std::nullopt,
       {"psu-1000", "rtx-3090", "ryzen-9900x", "psu-850", "rtx-4090"}},
      {"a start family outside the candidates changes nothing",
       {"rtx-4090", "psu-850", "ryzen-9900x", "psu-1000", "rtx-3090"},
       "rtx-5090",
       {"psu-1000", "rtx-3090", "ryzen-9900x", "psu-850", "rtx-4090"}},
      {"one role: byte order, the start family in front",
       {"ssd-nvme-2tb", "ssd-nvme-1tb", "ssd-nvme", "ssd-nvme-4tb"},
       "ssd-nvme-2tb",
       {"ssd-nvme-2tb", "ssd-nvme", "ssd-nvme-1tb", "ssd-nvme-4tb"}},
      {"single candidate", {"psu-850"}, "rtx-3090", {"psu-850"}},
      {"empty", {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids = c.candidates;
    BuildRequest request;
    request.target = c.start;
    order_collection_targets(ids, request);
    EXPECT_EQ(ids, c.expected);
  }
}

TEST(CollectionTargetOrder, GraphicsCardsShareOneCounterAndPositionsFollowByteOrder) {
  const std::vector<std::string> sorted = {"psu-1000", "psu-850", "rtx-3090", "rtx-4090", "ryzen-9900x"};
  const RolePositions positions = role_positions_of(sorted);
  EXPECT_EQ(positions.at("psu-1000"), 0u);
  EXPECT_EQ(positions.at("psu-850"), 1u);
  EXPECT_EQ(positions.at("rtx-3090"), 0u);
  EXPECT_EQ(positions.at("rtx-4090"), 1u);
  EXPECT_EQ(positions.at("ryzen-9900x"), 0u);
  BuildRequest request;
  request.target = "rtx-4090";
  // The comparison behind the sort: the start family before anything, then by position.
  EXPECT_TRUE(compare_collection_targets(request, positions, "rtx-4090", "psu-1000"));
  EXPECT_FALSE(compare_collection_targets(request, positions, "psu-1000", "rtx-4090"));
  EXPECT_TRUE(compare_collection_targets(request, positions, "ryzen-9900x", "psu-850"));
  EXPECT_FALSE(compare_collection_targets(request, positions, "psu-850", "psu-850"));
}

// A last check dated further ahead of the clock than its watch's interval (180 s) is not
// believed: that watch sorts with those never checked. One a little ahead keeps its place.
TEST(WatchOrder, NeverCheckedFirstThenOldestCheckStably) {
  auto watch = [](const char* id, std::optional<std::string> last_check) {
    Watch w;
    w.product_id = id;
    w.last_check = std::move(last_check);
    return w;
  };
  // As Store::watches lists them: by product id.
  std::vector<Watch> watches = {
      watch("psu-1000", "2026-01-31T12:00:00.000Z"),    watch("psu-850", "2025-01-31T10:00:00.000Z"),
      watch("ram-64-ddr5", "2025-01-31T12:02:00.000Z"), watch("rtx-3090", std::nullopt),
      watch("rtx-4090", "2025-01-31T09:00:00.000Z"),    watch("rtx-5090", std::nullopt),
      watch("ryzen-9900x", "2025-01-31T09:00:00.000Z")};
  sort_watches_by_last_check(watches, *timeutil::parse_rfc3339("2025-01-31T12:00:00Z"));
  std::vector<std::string> order;
  for (const Watch& w : watches) order.push_back(w.product_id);
  EXPECT_EQ(order, (std::vector<std::string>{"psu-1000", "rtx-3090", "rtx-5090", "rtx-4090", "ryzen-9900x", "psu-850",
                                             "ram-64-ddr5"}));
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// --- Desktop programs ---------------------------------------------------------------------------

TEST_F(GuiAppFixture, ListingPagesOpenOnlyWhenTheMerchantCheckPasses) {
  auto app = start();
  ASSERT_TRUE(app);
  struct Case {
    const char* url;
    const char* opened;  // what xdg-open gets; null when refused
    const char* toast;   // the error toast; null when none
  };
  const Case cases[] = {
      {"HTTPS://www.LDLC.com/fiche/PB1.html#avis", "https://www.ldlc.com/fiche/PB1.html#avis", nullptr},
      {"http://localhost/admin", nullptr, "Adresse locale interdite"},
      {"http://127.0.0.1/admin", nullptr, "Adresse IP non publique"},
      {"file:///etc/passwd", nullptr, "URL HTTP(S) publique, sans identifiants, requise"},
      {"-h", nullptr, ""},  // never an option of the opener: the parser's own text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    launched_.clear();
    app->toast = {};
    app->open_listing_url(c.url);
    if (c.opened != nullptr) {
      ASSERT_EQ(launched_.size(), 1u);
      EXPECT_EQ(launched_[0].argv, (std::vector<std::string>{"xdg-open", c.opened}));
      EXPECT_FALSE(launched_[0].input);
      EXPECT_FALSE(app->toast.text);
    } else {
      EXPECT_TRUE(launched_.empty());
      ASSERT_TRUE(app->toast.text);
      EXPECT_TRUE(app->toast.is_error);
      if (*c.toast != '\0') {
        EXPECT_EQ(*app->toast.text, c.toast);
      }
    }
  }
}

TEST_F(GuiAppFixture, AnOpenerThatCannotStartIsAnErrorToast) {
  auto app = start();
  ASSERT_TRUE(app);
  launch_result_ = AppError::Message("xdg-open : No such file or directory");
  app->open_listing_url("https://www.ldlc.com/fiche/PB1.html");
  ASSERT_TRUE(app->toast.text);
  EXPECT_TRUE(app->toast.is_error);
  EXPECT_NE(app->toast.text->find("xdg-utils"), std::string::npos) << *app->toast.text;
  EXPECT_NE(app->toast.text->find("No such file"), std::string::npos) << *app->toast.text;
}

}  // namespace
}  // namespace bw
