// Background work of the window: the per-frame poll (store check and reload, toast, job
// channel, the pending composition's consistency, resume), the one job slot and its starts.
#include <utility>

#include "app/gui_app.h"
#include "market/pending_completion.h"
#include "platform/os.h"

namespace bw {
namespace {

constexpr std::string_view kStoppedText = "Recherche arrêtée. Votre panier n'a pas été modifié.";
constexpr std::string_view kInterruptedText = "Recherche interrompue. Votre panier n'a pas été modifié.";
constexpr std::string_view kAutomaticFailureText = "Collecte automatique échouée";
constexpr std::string_view kDeleteSql = "DELETE FROM settings WHERE key='pending_completion_v1'";

bool at_least(MonotonicInstant from, MonotonicInstant to, std::int64_t millis) {
  return saturating_millis_between(from, to) >= millis;
}

// What an automatic job that failed unasked ends with: who started it, tracking ("Collecte
// automatique échouée") or the user's click on a refresh button ("« {button} » a échoué"), then
// " : " and the report's last note, which says what failed (the lost worker's report holds only
// "Collecteur interrompu").
std::string automatic_failure_text(std::string_view button, const std::vector<std::string>& notes) {
  std::string text(kAutomaticFailureText);
  if (!button.empty()) text = "« " + std::string(button) + " » a échoué";
  if (!notes.empty()) text += " : " + notes.back();
  return text;
}

}  // namespace

Result<bool> GuiApp::follow_replaced_file() {
  if (log_cut) {
    if (!log_cut->done) return false;
    if (log_cut->emptied) store.log_emptied(log_cut->left);
    log_cut.reset();
  }
  BW_TRY(const bool reopened, store.reopen_if_replaced());
  if (!reopened) return false;
  // What was kept of the old file's reading says nothing of the new one, nor do the errors
  // met on it.
  settle_notices(NoticeSubject::Store);
  local_data = LocalData();
  reload_inputs = ReloadInputs();
  configuration_inputs.reset();
  BW_CHECK(store.execute("PRAGMA cache_size=-" + std::to_string(kWindowPageCacheKib)));
  return true;
}

void GuiApp::empty_log_left_in_background() {
  if (log_cut) return;  // running: follow_replaced_file sees it end
  auto left = store.log_left();
  if (!left) return;
  auto cut = std::make_unique<BackgroundLogCut>(std::move(*left));
  try {
    cut->thread = std::thread([cut = cut.get()] {
      try {
        const auto emptied = empty_log_left_by(cut->left);
        cut->emptied = emptied && *emptied;
      } catch (...) {
        // Left for the next try.
      }
      cut->done = true;
    });
  } catch (const std::exception&) {
    return;  // no thread to be had now: tried again at the next check
  }
  log_cut = std::move(cut);
}

JobLauncher default_job_launcher() {
  return [](CollectJob job) { return start_collection_job(std::move(job)); };
}

// --- The poll ----------------------------------------------------------------------------------

void GuiApp::poll_background_work(float frame_seconds) {
  const MonotonicInstant now = monotonic_now();

  // Step 1: the store check, at most once a second; the instant is taken before the work so
  // that a failure is retried a second later, not on every frame.
  if (at_least(last_version_check, now, 1000)) {
    last_version_check = now;
    // Desktop programs that have ended (browser launchers, speech) are collected here.
    os::reap_finished_children();
    // The window's connection never outlives its file: a copy renamed over it (a restore) is
    // opened in its place before anything else opens it, and read whole.
    auto reopened = follow_replaced_file();
    // Frames that the window's cut after a commit had to leave for a reader go once that reader
    // has gone, so that a restore finds none of them whether or not another commit follows.
    if (reopened && !*reopened) empty_log_left_in_background();
    auto plan = reopened ? source_statuses(store, clock->now().seconds, {})
                         : Result<SourcePlan>(reopened.error());
    auto version = plan ? store.data_version() : Result<std::int64_t>(plan.error());
    if (!version) {
      report_reload_failure(version.error());
    } else {
      source_plan = std::move(plan).value();
      const bool moved = *version != data_version || *reopened;
      if ((moved || at_least(last_reload, now, 30'000)) && reload_retry_allowed(now)) {
        const Status reloaded = reload_local_data();
        if (!reloaded) {
          report_reload_failure(reloaded.error());
        } else {
          data_version = *version;
          if (moved) local_data_changed = true;
        }
      }
    }
  }

  // Step 2: the toast countdown.
  toast.count_down(frame_seconds);

  // Step 3: every message waiting on the job channel.
  while (job_receiver) {
    CollectorMessage message;
    const CollectorReceiver::State state = job_receiver->try_receive(message);
    if (state == CollectorReceiver::State::Empty) break;
    if (state == CollectorReceiver::State::Closed) {
      finish_job(interrupted_report());
      break;
    }
    if (const auto* progress = std::get_if<CollectorProgress>(&message)) {
      activity_label = progress_label(*progress);
      continue;
    }
    finish_job(std::get<CollectionReport>(std::move(message)));
    break;
  }

  // Step 4: the composition in progress still matches what the user sees.
  if (pending_completion) {
    const Completion& pending = *pending_completion;
    bool holds = false;
    if (auto form = project_from_form()) holds = projects_equal(*form, pending.request.project);
    // The stored copy is read once a second: another process's save shows within a second,
    // without a database read on every frame.
    if (holds && (!last_base_check || at_least(*last_base_check, now, 1000))) {
      last_base_check = now;
      auto stored = store.get_project(pending.request.project.id);
      if (!stored) {
        resume_notice = "Reprise suspendue : " + told(stored.error());
        return;
      }
      const std::optional<Project>& base = pending.stored_base;
      holds = stored->has_value() == base.has_value() && (!base || projects_equal(**stored, *base));
    }
    if (holds) holds = (pending.request.mix == SlotPolicy::NewOnly) == !allow_used;
    if (holds && tab == AppTab::MyTower) holds = pending.request.target.value_or(std::string()) == start_family;
    if (!holds) {
      const Status deleted = store.execute(kDeleteSql);
      if (!deleted) {
        resume_notice = "Reprise suspendue : " + told(deleted.error());
        return;
      }
      pending_completion.reset();
      local_data_changed = false;
      resume_notice.clear();
      const bool awaited = composition_awaiting_job.has_value();
      composition_awaiting_job.reset();
      if (awaited && cancel_flag) cancel_flag->store(true);
      resume_notice = "Reprise suspendue : critères ou panier modifiés";
    }
  }

  // Step 5: the resume attempt from local data, then the automatic tracking.
  if (job_receiver) return;
  if (auto_refresh && !offline && !queued_composition && local_data_changed) {
    local_data_changed = false;
    if (pending_completion) {
      composition_awaiting_job = pending_completion->request;
      quiet_apply = true;
      apply_composition_result();
      quiet_apply = false;
    }
  }
  if (job_receiver) return;
  if (auto_refresh && !offline && !queued_composition && at_least(family_chosen_at, now, 1000) &&
      job_start_gap_passed(now)) {
    // The step reads the store (watches, source statuses, collection checks): once a second
    // is soon enough for intervals counted in minutes.
    if (!last_tracking_check || at_least(*last_tracking_check, now, 1000)) {
      last_tracking_check = now;
      (void)run_tracking_step();
    }
  }
  // Step 6, the repaint within kPollRepaintDelay, is asked by the caller on every frame.
}

void GuiApp::finish_job(CollectionReport report) {
  job_receiver.reset();
  const bool was_automatic = std::exchange(automatic_job, false);
  const std::string_view button = std::exchange(refresh_button, {});
  const std::shared_ptr<std::atomic<bool>> flag = std::move(cancel_flag);
  cancel_flag.reset();
  const bool stop_requested = flag && flag->load();
  activity_label.clear();
  source_results = std::move(report.notes);
  job_failure.reset();

  auto tell_outcome = [&](std::string text, NoticeSubject subject) {
    if (was_automatic) {
      tell_status(std::move(text), subject);
    } else {
      tell(std::move(text), subject);
    }
  };

  if (stop_requested || report.cancelled || report.failed) {
    composition_awaiting_job.reset();
    if (was_automatic && !stop_requested) {
      // Tracking or a refresh button started this job and nobody stopped it: no search of the
      // user's ended and no basket was at stake, so the line says who started it and what
      // failed, here and on the Sources tab.
      job_failure = automatic_failure_text(button, source_results);
      tell_status(*job_failure, NoticeSubject::Event);
    } else {
      // "Votre panier n'a pas été modifié": it holds until the tower changes.
      tell_outcome(std::string(stop_requested || report.cancelled ? kStoppedText : kInterruptedText),
                   NoticeSubject::Tower);
    }
    (void)reload_local_data();
  } else {
    const Status reloaded = reload_local_data();
    if (!reloaded) {
      composition_awaiting_job.reset();
      tell(told(reloaded.error()), NoticeSubject::LocalData);
    } else if (composition_awaiting_job) {
      apply_composition_result();
    } else {
      local_data_changed = true;
      if (report.observations == 0) {
        tell_outcome("Aucun prix reçu. Relevé différé ; détail dans Sources.", NoticeSubject::Event);
      } else {
        tell_outcome(std::to_string(report.observations) + " observation(s), " +
                         std::to_string(report.new_alerts) + " nouvelle(s) alerte(s).",
                     NoticeSubject::Event);
      }
    }
  }

  if (!queued_composition) return;
  BuildRequest queued = std::move(*queued_composition);
  queued_composition.reset();
  auto form = project_from_form();
  if (form && projects_equal(*form, queued.project)) {
    start_composition(std::move(queued));
  } else {
    tell("Projet modifié pendant l'attente. Panier conservé ; relancez la composition.", NoticeSubject::Tower);
  }
}

// --- Starting jobs -----------------------------------------------------------------------------

bool GuiApp::start_collection(std::vector<std::string> product_ids) {
  if (job_receiver || product_ids.empty()) return false;
  if (offline) {
    composition_awaiting_job.reset();
    tell("Mode hors ligne : aucune collecte. Les prix enregistrés restent consultables.");
    return false;
  }
  auto plan = source_statuses(store, clock->now().seconds, product_ids);
  if (!plan) {
    composition_awaiting_job.reset();
    tell_status("Collecte suspendue : " + told(plan.error()), NoticeSubject::LocalData);
    return false;
  }
  source_plan = std::move(plan).value();
  if (source_plan.waiting_until) {
    tell_status("Sources temporairement indisponibles. Reprise différée.");
    if (composition_awaiting_job) apply_composition_result();
    return false;
  }

  auto [sender, receiver] = make_collector_channel();
  job_receiver.emplace(std::move(receiver));
  activity_label = "Recherche des annonces";
  job_started_at = monotonic_now();
  cancel_flag = std::make_shared<std::atomic<bool>>(false);
  // Every seam of the job left empty: the real fetcher, readers and clocks.
  CollectJob job{.sender = std::move(sender),
                 .db_path = database_path,
                 .product_ids = std::move(product_ids),
                 .cancel = cancel_flag,
                 .fetcher_options = std::nullopt,
                 .readers = std::nullopt,
                 .monotonic_now = nullptr,
                 .clock = nullptr,
                 .pause = kPauseBetweenProducts,
                 .page_reader = PageReaderOptions{}};
  // A launcher that cannot start the worker releases the job and with it the sending end:
  // the poll then ends the job as interrupted, so the slot is never left occupied.
  (void)launch_job(std::move(job));
  return true;
}

bool GuiApp::start_automatic_collection(std::vector<std::string> product_ids, std::string_view button) {
  if (!start_collection(std::move(product_ids))) return false;
  automatic_job = true;
  refresh_button = button;
  return true;
}

void GuiApp::collect_selected_family() { (void)start_collection({selected_family}); }

void GuiApp::notice_nothing_to_collect() {
  show_info_toast(
      "Prix déjà consultés récemment, ou aucune pièce à acheter. Le suivi respecte l'intervalle des relevés.");
}

void GuiApp::request_composition() {
  if (composition_awaiting_job || queued_composition) return;
  auto request = build_composition_request();
  if (!request) {
    tell(request.error());
    return;
  }
  if (!job_receiver) {
    start_composition(std::move(request).value());
    return;
  }
  if (cancel_flag) cancel_flag->store(true);
  queued_composition = std::move(request).value();
  tell("Composition prioritaire : fin de la requête en cours, puis recherche des pièces.");
}

}  // namespace bw
