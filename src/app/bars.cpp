/*
 * Turns the window's tracking fields, briefing and alerts into the French texts shown around them,
 * and switches tracking on or off. The free functions work on the values passed in; the GuiApp
 * methods feed them the window's fields and the clock. Being offline outranks a suspension, which
 * outranks the on or paused setting, both in tracking_state_text and in tracking_state_of, so the
 * two must change together. A switch goes to the store first, then through follow_auto_refresh,
 * which applies it to the window; cancel_completion takes the same path after dropping the pending
 * composition.
 */
#include "app/bars.h"

#include <limits>
#include <unordered_set>

#include "app/gui_app.h"
#include "records/pending.h"
#include "records/price.h"

namespace bw {

std::string tracking_state_text(bool offline, bool auto_refresh, const std::optional<std::string>& suspension,
                                bool automatic_job, std::optional<std::int64_t> waiting_until, std::int64_t now) {
  if (offline) return "Hors ligne";
  if (suspension) {
    return std::string(kTrackingSuspendedPrefix) + *suspension +
           " — une fois la cause levée, cochez « Suivi automatique des prix » pour reprendre, ou relancez Brickwarden.";
  }
  if (!auto_refresh) return "En pause";
  // A running automatic job hides the wait for the sources. A job the user started does not count
  // here.
  if (automatic_job) return "Actualisation";
  if (waiting_until) {
    // The difference saturates, and the rounding up cannot overflow near the largest value.
    std::int64_t left = 0;
    // On overflow the wrapped difference has the wrong sign, so the order of the two times
    // decides: a deadline too far ahead becomes the largest value, one too far back becomes 0.
    if (__builtin_sub_overflow(*waiting_until, now, &left)) {
      left = *waiting_until > now ? std::numeric_limits<std::int64_t>::max() : 0;
    }
    // A deadline already passed reads as 0 min, not as a negative wait.
    if (left < 0) left = 0;
    // 61 s gives 1 + 1 = 2 min, 120 s gives 2 + 0 = 2 min.
    const std::int64_t minutes = left / 60 + (left % 60 != 0 ? 1 : 0);
    return "Sources indisponibles · prochain essai dans " + std::to_string(minutes) + " min";
  }
  return "Actif pendant l'ouverture";
}

TrackingState tracking_state_of(bool offline, bool auto_refresh, bool suspended) {
  if (offline) return TrackingState::Offline;
  if (suspended) return TrackingState::Suspended;
  return auto_refresh ? TrackingState::On : TrackingState::Paused;
}

Briefing window_briefing(Briefing briefing, TrackingState state) {
  switch (state) {
    case TrackingState::Offline: return offline_briefing(std::move(briefing));
    case TrackingState::Suspended: return suspended_briefing(std::move(briefing));
    case TrackingState::On:
    case TrackingState::Paused: break;
  }
  return briefing;
}

std::string window_briefing_status_line(const Briefing& briefing, TrackingState state) {
  switch (state) {
    case TrackingState::Offline: return offline_status_line(briefing);
    case TrackingState::Suspended: return suspended_status_line(briefing);
    case TrackingState::On:
    case TrackingState::Paused: break;
  }
  return briefing.status_line;
}

bool any_source_cooling_down(const SourcePlan& plan) {
  for (const SourceStatus& s : plan.statuses) {
    // The presence of retry_at is the whole test: no clock is read, so a time already past still
    // counts.
    if (s.retry_at) return true;
  }
  return false;
}

std::string already_collected_text(TrackingState tracking) {
  switch (tracking) {
    case TrackingState::Offline: return "Prix déjà relevés ; mode hors ligne, aucun relevé réseau.";
    case TrackingState::Suspended: return "Prix déjà relevés ; suivi automatique suspendu après une erreur.";
    case TrackingState::Paused: return "Prix déjà relevés ; suivi automatique en pause.";
    case TrackingState::On: break;
  }
  return "Prix déjà relevés ; suivi automatique actif selon vos réglages.";
}

std::optional<std::string> savings_link_text(std::size_t opportunities) {
  if (opportunities == 0) return std::nullopt;
  return std::to_string(opportunities) + " meilleur(s) prix pour ma tour";
}

std::string alert_banner_text(const Alert& alert, std::optional<std::string_view> title) {
  return "ALERTE · " + std::string(title.value_or(alert.title)) + " · " + format_eur(alert.price_cents) + " · " +
         alert.shop + " · pas une vente";
}

// The views point into the strings of `notes`, so that vector must outlive the result and stay
// unchanged. The notes a, b, a give a, b.
std::vector<std::string_view> distinct_notes(const std::vector<std::string>& notes) {
  std::vector<std::string_view> out;
  std::unordered_set<std::string_view> seen;
  for (const std::string& n : notes) {
    if (seen.insert(n).second) out.push_back(n);
  }
  return out;
}

// The store is written first: after a refused write the window's fields still match the file, and
// the false result keeps callers from announcing a success.
bool GuiApp::set_auto_refresh(bool enabled) {
  const Status written = store.set_setting("auto_refresh", enabled ? "enabled" : "paused");
  if (!written) {
    show_error_toast(written.error());
    return false;
  }
  stored_auto_refresh = enabled;
  follow_auto_refresh(enabled);
  return true;
}

std::string GuiApp::tracking_state_line() const {
  return tracking_state_text(offline, auto_refresh, tracking_suspension, automatic_job, source_plan.waiting_until,
                             clock->now().seconds);
}

TrackingState GuiApp::tracking_state() const {
  return tracking_state_of(offline, auto_refresh, tracking_suspension.has_value());
}

// The offline or suspended wording goes on a copy at each call. The `briefing` field stays as
// built, so nothing has to be undone when the suspension ends.
std::optional<Briefing> GuiApp::told_briefing() const {
  if (!briefing) return briefing;
  return window_briefing(*briefing, tracking_state());
}

std::string GuiApp::told_briefing_status_line() const {
  if (!briefing) return {};
  return window_briefing_status_line(*briefing, tracking_state());
}

// Applies a setting to the window without writing it; set_auto_refresh calls it once the store has
// accepted the value.
void GuiApp::follow_auto_refresh(bool enabled) {
  auto_refresh = enabled;
  // Switched on, or off by choice: either way no longer a suspension.
  tracking_suspension.reset();
  // The briefing's state is the setting's, and it follows in this frame: its facts are built
  // again only when the reload sees them move, which a write of this window's own does not
  // bring before the timed reload. The sources are those the status bar tells.
  if (briefing) briefing = watch_state_briefing(std::move(*briefing), enabled, source_plan);
  settle_notices(NoticeSubject::Tracking);
  // Pausing stops only what tracking started; a job the user asked for goes on.
  if (!enabled && automatic_job && cancel_flag) cancel_flag->store(true);
}

void GuiApp::cancel_completion() {
  // Dropped before the store is touched, so the queued composition is gone even if the deletion
  // fails.
  queued_composition.reset();
  const Status deleted = store.delete_setting(kPendingCompletionKey);
  // The window forgets the pending completion only once its record is deleted; otherwise both
  // remain and still agree.
  if (deleted) {
    pending_completion.reset();
    local_data_changed = false;
    resume_notice.clear();
    completion_status.reset();
  } else {
    show_error_toast(deleted.error());
  }
  // The result is ignored because a refused write shows its own toast. Through this call
  // follow_auto_refresh stops an automatic job alone, hence the separate stop below, which also
  // reaches a job the user started.
  set_auto_refresh(false);
  // The job stops whatever happened above.
  if (cancel_flag) cancel_flag->store(true);
}

}  // namespace bw
