#include <benchmark/benchmark.h>

#include "large_store.h"
#include "store/observations.h"

namespace bw {
namespace {

// The newest 20,000 observations of a product with 100,000 among 3,000,000 stored rows.
void BM_RecentObservations(benchmark::State& state) {
  auto store = Store::open(bench::large_store_path());
  if (!store) return state.SkipWithError(store.error().display().c_str());
  for (auto _ : state) {
    auto rows = recent_observations(*store, bench::kLargeProduct);
    if (!rows || rows->size() != 20'000) return state.SkipWithError("wrong result");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_RecentObservations)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bw
