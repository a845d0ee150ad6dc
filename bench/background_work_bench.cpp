// The window's per-frame poll on a year of observations, with watches and a composition in
// progress: the frame the window pays while nothing happens.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/gui_app.h"
#include "large_store.h"
#include "market/pending_completion.h"
#include "platform/time.h"
#include "records/catalog.h"
#include "store/store.h"

namespace bw {
namespace {

// The window on the large file, with three watches and a pending composition, every product
// read recently so that tracking finds nothing due. The rows added for the run are removed at
// its end, so a kept file stays as it was built.
struct IdleWindow {
  MonotonicInstant now{std::chrono::hours(1000)};
  std::unique_ptr<GuiApp> app;

  IdleWindow() {
    const std::string& path = bench::large_store_path();
    StartOptions options;
    options.monotonic_now = [this] { return now; };
    auto built = build_gui_app(path, options);
    if (!built) return;
    app = std::move(built).value();
    Store& store = app->store;
    const std::int64_t unix_now = timeutil::now().seconds;
    const std::string stamp = timeutil::format_rfc3339_millis(timeutil::now());
    for (const char* id : {"rtx-3090", "ryzen-9950x", "psu-1600"}) {
      (void)store.connection().execute(
          "INSERT OR REPLACE INTO watches(product_id,max_cents,enabled,armed,interval_secs,last_check,updated_at) "
          "VALUES('" + std::string(id) + "',100000,1,1,180,'" + stamp + "','" + stamp + "')");
    }
    for (const CatalogEntry& entry : catalog_entries()) {
      (void)store.record_collection_check(entry.id, unix_now, 3);
    }
    BuildRequest request{app->project, std::string("rtx-3090"), SlotPolicy::Any};
    app->start_family = "rtx-3090";
    app->pending_completion = Completion{request, std::nullopt};
    (void)write_pending_completion(store, app->pending_completion);
    app->launch_job = [](CollectJob) { return false; };
    app->local_data_changed = false;
    app->tab = AppTab::MyTower;
  }
  ~IdleWindow() {
    if (!app) return;
    (void)app->store.execute("DELETE FROM watches");
    (void)app->store.execute("DELETE FROM collection_checks");
    (void)write_pending_completion(app->store, std::nullopt);
  }
};

IdleWindow& idle_window() {
  static IdleWindow window;
  return window;
}

// Frames within one second: the in-memory checks only.
void BM_Poll(benchmark::State& state) {
  IdleWindow& window = idle_window();
  if (!window.app) {
    state.SkipWithError("large store");
    return;
  }
  GuiApp& app = *window.app;
  app.poll_background_work(0.016f);  // the once-a-second work of this second
  for (auto _ : state) app.poll_background_work(0.016f);
  if (!app.pending_completion || app.job_receiver) state.SkipWithError("the window did not stay idle");
}
BENCHMARK(BM_Poll)->Unit(benchmark::kMicrosecond);

// Every call a second later: the store check, the stored project's read and the tracking
// step's reads on every call (the 30-second reload is kept out).
void BM_PollOncePerSecond(benchmark::State& state) {
  IdleWindow& window = idle_window();
  if (!window.app) {
    state.SkipWithError("large store");
    return;
  }
  GuiApp& app = *window.app;
  for (auto _ : state) {
    window.now += std::chrono::seconds(1);
    app.last_reload = window.now;
    app.poll_background_work(0.016f);
  }
  if (!app.pending_completion || app.job_receiver) state.SkipWithError("the window did not stay idle");
}
BENCHMARK(BM_PollOncePerSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bw
