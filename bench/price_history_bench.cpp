// The price history of a year of tracked prices, as the Marché tab prepares it.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/price_history.h"

namespace bw {
namespace {

std::vector<PriceTrend> year_of_trends() {
  std::vector<PriceTrend> trends;
  for (OfferCondition c : {OfferCondition::New, OfferCondition::Used, OfferCondition::Refurbished}) {
    PriceTrend t;
    t.condition = c;
    t.direction = "Stable";
    t.change_percent = 1.5;
    for (std::int64_t d = 0; d < 365; ++d) {
      t.days.push_back({"2026-01-01", (20'454 + d) * 86'400, 100'000 + d * 37 % 5'000, 0, 0, 4});
    }
    trends.push_back(std::move(t));
  }
  return trends;
}

// Built once per reload: three curves of a year each.
void BM_PriceChartModel(benchmark::State& state) {
  const std::vector<PriceTrend> trends = year_of_trends();
  for (auto _ : state) benchmark::DoNotOptimize(build_price_chart(trends));
}
BENCHMARK(BM_PriceChartModel);

// Per frame while the section is open: only the 30 newest of a long series are formatted.
void BM_HistoryRows(benchmark::State& state) {
  std::vector<LowestPrice> points(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {"2026-01-01T10:00:00Z", static_cast<std::int64_t>(i)};
  for (auto _ : state) benchmark::DoNotOptimize(history_rows(points));
}
BENCHMARK(BM_HistoryRows)->Arg(40)->Arg(1'000'000);

// The ticks and labels of one frame's x axis.
void BM_DayAxisTicks(benchmark::State& state) {
  for (auto _ : state) {
    for (double t : axis_ticks({20'454, 20'819}, 10, 1)) benchmark::DoNotOptimize(day_axis_label(t));
  }
}
BENCHMARK(BM_DayAxisTicks);

}  // namespace
}  // namespace bw
