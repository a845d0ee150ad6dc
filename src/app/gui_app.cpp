/*
 * Holds the window state's groundwork: arithmetic on monotonic time, the toast, and the two
 * standing notices. A toast fades by itself, moved on by drawn and count_down, whereas notice and
 * status_notice stay until replaced or until settle_notices is called with their subject. Errors
 * are worded through told on their way to any of the three.
 */
#include "app/gui_app.h"

#include <limits>

namespace bw {

std::string_view tab_label(AppTab tab) {
  switch (tab) {
    case AppTab::Configurations: return "Configs auto";
    case AppTab::Market: return "Marché";
    case AppTab::MyTower: return "Ma tour";
    case AppTab::MyProjects: return "Mes projets";
    case AppTab::Sources: return "Sources";
  }
  // Reached only by a value that is no enumerator. With no default case, compilers can warn when a
  // new tab is missing above.
  return "";
}

MonotonicClock steady_monotonic_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

std::int64_t saturating_millis_between(MonotonicInstant from, MonotonicInstant to) {
  using Rep = MonotonicInstant::duration::rep;
  const Rep a = from.time_since_epoch().count();
  const Rep b = to.time_since_epoch().count();
  Rep diff = 0;
  if (__builtin_sub_overflow(b, a, &diff)) {
    // A difference overflows only when the two counts have opposite signs, so comparing them gives
    // the direction: from min() to any positive instant yields the maximum.
    return b > a ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  // Converted after subtracting, and cut toward zero: 1,999,999 ns counts as 1 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(MonotonicInstant::duration(diff)).count();
}

MonotonicInstant saturating_earlier(MonotonicInstant at, std::chrono::nanoseconds back) {
  using Duration = MonotonicInstant::duration;
  const auto step = std::chrono::duration_cast<Duration>(back).count();
  Duration::rep moved = 0;
  // With a non-negative step, overflow can only mean going back past the earliest instant, hence
  // min().
  if (__builtin_sub_overflow(at.time_since_epoch().count(), step, &moved)) return MonotonicInstant::min();
  return MonotonicInstant(Duration(moved));
}

GuiApp::GuiApp(Store opened) : store(std::move(opened)) {}
GuiApp::GuiApp(GuiApp&&) noexcept = default;
GuiApp& GuiApp::operator=(GuiApp&&) noexcept = default;
// A worker still running when the window closes is asked to stop: nobody will read its
// report, and it should not keep collecting for a window that is gone.
GuiApp::~GuiApp() {
  // Only raises the flag; the destructor does not wait for the worker to stop.
  if (cancel_flag) cancel_flag->store(true);
}

void Toast::drawn() {
  if (shown == ToastShown::NotYet) shown = ToastShown::FirstDrawn;
}

// Called once drawn has run, it first moves FirstDrawn to Counting without taking time off; only
// later calls subtract. A long first frame therefore costs the toast nothing.
void Toast::count_down(float frame_seconds) {
  if (!text) return;
  switch (shown) {
    case ToastShown::NotYet:
      return;
    case ToastShown::FirstDrawn:
      // The frame that drew it first ended soon after the drawing.
      shown = ToastShown::Counting;
      return;
    case ToastShown::Counting:
      seconds_left -= frame_seconds;
      if (seconds_left <= 0.0f) text.reset();
      return;
  }
}

void GuiApp::show_info_toast(std::string text) {
  toast = Toast{kInfoToastSeconds, false, std::move(text)};
}

void GuiApp::show_error_toast(std::string text) {
  toast = Toast{kErrorToastSeconds, true, std::move(text)};
}

void GuiApp::show_error_toast(const AppError& error) { show_error_toast(told(error)); }

void GuiApp::set_result_notice(const Status& result, std::string_view success_text) {
  if (result) {
    show_info_toast(std::string(success_text));
  } else {
    show_error_toast(result.error());
  }
}

void GuiApp::tell(std::string text, NoticeSubject subject) {
  notice = std::move(text);
  notice_subject = subject;
}

void GuiApp::tell(const AppError& error) {
  // The subject decides what clears the notice later: a database error goes when Store is settled,
  // any other when Event is.
  tell(told(error), error.kind() == AppError::Kind::Database ? NoticeSubject::Store : NoticeSubject::Event);
}

void GuiApp::tell_status(std::string text, NoticeSubject subject) {
  status_notice = std::move(text);
  status_subject = subject;
}

void GuiApp::report_reload_failure(const AppError& error) {
  tell_status(std::string(kReloadFailedPrefix) + told(error), NoticeSubject::LocalData);
}

std::string GuiApp::told(const AppError& error) const { return told_of_database(database_path, error); }

void GuiApp::reload_after_write() {
  if (const Status reloaded = reload_local_data(); !reloaded) report_reload_failure(reloaded.error());
}

void GuiApp::settle_notices(NoticeSubject subject) {
  // The two notices are settled separately, each only if its own subject matches, so news on one
  // subject leaves the other's message standing.
  if (notice && notice_subject == subject) notice.reset();
  if (!status_notice.empty() && status_subject == subject) status_notice.clear();
}

bool GuiApp::job_start_gap_passed(MonotonicInstant now) const {
  // min() stands for no job started yet, so the first one need not wait.
  if (job_started_at == MonotonicInstant::min()) return true;
  // In milliseconds, bound included: 29,999 is too soon, 30,000 passes. A now earlier than the
  // start gives a negative gap and is refused.
  return saturating_millis_between(job_started_at, now) >= 30'000;
}

}  // namespace bw
