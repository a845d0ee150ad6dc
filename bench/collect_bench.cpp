#include <benchmark/benchmark.h>

#include <atomic>

#include "collection/engine.h"
#include "support/https_server.h"

namespace bw {
namespace {

// The three merchants of one product each answer after one second: read in parallel, the
// product takes about one second, not three.
void BM_CollectProduct(benchmark::State& state) {
  test::HttpsServer server;
  server.set_fallback([](const test::ReceivedRequest&) {
    test::ScriptedResponse r = test::ScriptedResponse::page("<html><body><p>rien</p></body></html>");
    r.delay_before_head = std::chrono::milliseconds(1000);
    return r;
  });
  auto fetcher = Fetcher::create_for_tests(server.fetcher_options());
  if (!fetcher) {
    state.SkipWithError("no fetcher");
    return;
  }
  const CatalogEntry& entry = *find_catalog_product("rtx-3090");
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    auto collected = collect_family(**fetcher, entry, cancel);
    benchmark::DoNotOptimize(collected);
  }
  state.counters["merchants"] = 3;
}
BENCHMARK(BM_CollectProduct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace bw
