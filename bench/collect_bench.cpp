#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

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

// A page whose body keeps coming a byte every 100 ms, for 40 s in all, under a page deadline
// of 1.5 s: how long the fetch takes to give up; "past_deadline_ms" is its time beyond the
// deadline.
void BM_PageDeadline(benchmark::State& state) {
  test::HttpsServer server;
  test::ScriptedResponse trickling = test::ScriptedResponse::page(std::string(400, 'x'));
  trickling.trickle = std::chrono::milliseconds(100);
  server.route("/trickle", trickling);
  auto options = server.fetcher_options(2000);
  options.page_deadline_ms = 1500;
  auto fetcher = Fetcher::create_for_tests(options);
  if (!fetcher) return state.SkipWithError("no fetcher");
  double past_deadline_ms = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto page = (*fetcher)->fetch_page("https://www.ebay.fr/trickle");
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    if (page) return state.SkipWithError("the page was not cut short");
    past_deadline_ms = std::max(past_deadline_ms, took.count() - 1500);
  }
  state.counters["past_deadline_ms"] = past_deadline_ms;
}
BENCHMARK(BM_PageDeadline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace bw
