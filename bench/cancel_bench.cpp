// How long a cancel takes to end a child that would otherwise sleep until its wall-clock limit
// of 10 s: from the cancel, 200 ms after the start, to the call's return. A child of its own
// (a process that ignores its input), and a page reading by the stand-in helper, whose cancel
// is how a collection job is stopped.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "collection/page_reading.h"
#include "platform/os.h"

namespace bw {
namespace {

using Clock = std::chrono::steady_clock;

// `run` starts a child with the cancel flag it is given, and says whether the cancel ended it.
void cancel_after_start(benchmark::State& state, const std::function<bool(const std::atomic<bool>&)>& run) {
  for (auto _ : state) {
    std::atomic<bool> cancel{false};
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancelled_at = Clock::now();
      cancel = true;
    });
    const bool ended_by_cancel = run(cancel);
    const auto returned = Clock::now();
    canceller.join();
    if (!ended_by_cancel) return state.SkipWithError("the child was not ended by the cancel");
    state.SetIterationTime(std::chrono::duration<double>(returned - cancelled_at).count());
  }
}

void BM_CancelEndsAChild(benchmark::State& state) {
  os::ChildLimits limits;
  limits.cpu = std::chrono::seconds(1);
  limits.wall = std::chrono::seconds(10);
  const std::string args[] = {"60"};
  cancel_after_start(state, [&](const std::atomic<bool>& cancel) {
    const Result<os::ChildResult> r = os::run_child("/bin/sleep", args, "", limits, &cancel);
    return r && r->end == os::ChildEnd::Cancelled;
  });
}
BENCHMARK(BM_CancelEndsAChild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CancelEndsAPageReading(benchmark::State& state) {
  PageReaderOptions options;
  options.program = BW_FAKE_PAGE_READER;
  options.limits.cpu = std::chrono::seconds(1);
  options.limits.wall = std::chrono::seconds(10);
  const CatalogEntry& entry = *find_catalog_product("rtx-3060-12");
  cancel_after_start(state, [&](const std::atomic<bool>& cancel) {
    const SourceReading r =
        read_page_in_child(MerchantReaderKind::Ebay, {200, "sleep"}, entry, timeutil::now(), options, &cancel);
    return r.notes == std::vector<std::string>{"eBay : page reçue, lecture annulée."};
  });
}
BENCHMARK(BM_CancelEndsAPageReading)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace bw
