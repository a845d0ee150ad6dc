// The window's start-up state: built once, before the window opens, from the stored settings
// and the last project, with the decision about a composition left pending by an earlier run.
#include <chrono>

#include "app/gui_app.h"
#include "collection/merchant_sources.h"
#include "market/pending_completion.h"
#include "platform/text.h"

namespace bw {

namespace {

Result<std::unique_ptr<GuiApp>> build_on(std::string_view db_path, const StartOptions& options) {
  const timeutil::Clock& clock = options.clock ? *options.clock : timeutil::system_clock();
  const MonotonicClock monotonic = options.monotonic_now ? options.monotonic_now : steady_monotonic_clock();

  BW_TRY(Store store, options.open_notice ? Store::open(std::string(db_path), options.open_notice)
                                          : Store::open(std::string(db_path)));
  // The window's connection lives as long as the window and reads the same pages reload after
  // reload: a page cache of its own spares it the reads past the file's memory map.
  BW_CHECK(store.execute("PRAGMA cache_size=-" + std::to_string(kWindowPageCacheKib)));
  auto app = std::make_unique<GuiApp>(std::move(store));
  app->clock = &clock;
  app->monotonic_now = monotonic;
  app->database_path = std::string(db_path);

  auto loaded = app->store.load_last_project();
  std::optional<Project> last;
  if (loaded) {
    last = std::move(loaded).value();
  } else if (loaded.error().kind() == AppError::Kind::Database) {
    return std::move(loaded).error();
  } else {
    // A last project that does not read must not keep the window shut: it opens on a new
    // project, with the reading error on the status bar (and in place of the project list).
    app->tell_status(loaded.error().display());
  }
  if (last) {
    app->project = std::move(*last);
    app->tab = AppTab::MyTower;
  } else {
    app->project = Project::create(std::string(kNewProjectName));
    app->tab = AppTab::Configurations;
  }
  BW_TRY(app->evaluation, evaluate_project(app->store, app->project, clock));
  BW_TRY(app->auto_refresh, app->store.read_auto_refresh());
  app->stored_auto_refresh = app->auto_refresh;
  BW_TRY(app->data_version, app->store.data_version());
  BW_TRY(app->source_plan, source_statuses(app->store, clock.now().seconds, {}));
  BW_TRY(const SourcingMode sourcing, app->store.configuration_sourcing());
  app->mixed_sourcing = sourcing == SourcingMode::Mixed;
  BW_TRY(app->personalized_configurations, app->store.personalized_configurations());
  auto voice = app->store.briefing_voice_enabled();
  app->briefing_voice = voice && *voice;

  app->name_text = app->project.name;
  app->budget_text = budget_text_of(app->project);

  app->family_chosen_at = monotonic();
  app->last_version_check = monotonic();
  app->last_reload = monotonic();
  // So that the 30 s automatic tracking waits after a job start are already over.
  app->job_started_at = saturating_earlier(monotonic(), std::chrono::seconds(30));

  auto pending = app->store.read_pending_completion();
  if (!pending) {
    // The stored value stays until a later action replaces or deletes it.
    app->resume_notice = std::string(kResumeUnreadable);
  } else if (pending->has_value()) {
    Completion completion = std::move(**pending);
    BW_TRY(const bool current, completion_base_current(completion, app->store));
    if (current) {
      app->project = completion.request.project.clone();
      app->name_text = app->project.name;
      app->budget_text = budget_text_of(app->project);
      app->start_family = completion.request.target.value_or(std::string());
      app->allow_used = completion.request.mix != SlotPolicy::NewOnly;
      app->tab = AppTab::MyTower;
      app->resume_notice = std::string(kResumeWaiting);
      app->local_data_changed = true;
      app->pending_completion = std::move(completion);
    } else {
      BW_CHECK(write_pending_completion(app->store, std::nullopt));
      app->resume_notice = std::string(kResumeSuspendedProject);
    }
  }
  app->owned_label_texts = owned_part_labels(app->project);

  BW_CHECK(app->reload_local_data());
  app->load_watch_ceiling_text();
  app->offline = options.offline;
  return app;
}

}  // namespace

Result<std::unique_ptr<GuiApp>> build_gui_app(std::string_view db_path, const StartOptions& options) {
  if (!text::is_valid_utf8(db_path)) return AppError::Message("Chemin non UTF-8");
  auto built = build_on(db_path, options);
  // What the store could not read once opened is told in its frame, naming the file.
  if (!built && built.error().kind() == AppError::Kind::Database) {
    return AppError::Message(told_of_database(db_path, built.error()));
  }
  return built;
}

}  // namespace bw
