/*
 * Runs build_gui_app on a detached thread and hands its notice and result over through one
 * mutex-guarded block. The thread writes the block and signals each change; the owner waits for
 * the first news, then polls with notice and take_result.
 */
#include "app/opening.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "store/store.h"

namespace bw {

struct StartupInBackground::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::string notice;
  std::optional<Result<std::unique_ptr<GuiApp>>> result;
  // Stays true after take_result empties `result`, which tells a result already taken from one not
  // ready yet.
  bool ended = false;
};

Result<StartupInBackground> StartupInBackground::start(std::string db_path, StartOptions options) {
  auto shared = std::make_shared<Shared>();
  options.open_notice = [shared](std::string_view text) {
    notice_on_standard_error(text);
    std::lock_guard lock(shared->mutex);
    shared->notice = std::string(text);
    shared->changed.notify_all();
  };
  try {
    std::thread([shared, db_path = std::move(db_path), options = std::move(options)] {
      // Filled without the lock: the notice callback locks the same non-recursive mutex during the
      // build.
      std::optional<Result<std::unique_ptr<GuiApp>>> result;
      // An exception leaving a thread's function would terminate the process, so it becomes an
      // error result.
      try {
        result.emplace(build_gui_app(db_path, options));
      } catch (const std::exception& e) {
        result.emplace(AppError::Message(std::string("Démarrage impossible : ") + e.what()));
      } catch (...) {
        result.emplace(AppError::Message("Démarrage impossible"));
      }
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(result);
      shared->ended = true;
      shared->changed.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    return AppError::Message(std::string("Démarrage impossible : ") + e.what());
  }
  return StartupInBackground(std::move(shared));
}

bool StartupInBackground::wait_for_end_or_notice() {
  std::unique_lock lock(shared_->mutex);
  // The notice is never cleared, so once one is set later calls return at once, false until the
  // end.
  shared_->changed.wait(lock, [&] { return shared_->ended || !shared_->notice.empty(); });
  return shared_->ended;
}

std::string StartupInBackground::notice() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->notice;
}

std::optional<Result<std::unique_ptr<GuiApp>>> StartupInBackground::take_result() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->result, std::nullopt);
}

}  // namespace bw
