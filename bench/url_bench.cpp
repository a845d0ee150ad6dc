#include "platform/url.h"

#include <benchmark/benchmark.h>

namespace {

// A merchant product link as collected from a listing: special scheme, "www." host, a few path
// segments and a query with tracking pairs.
void BM_UrlParse(benchmark::State& state) {
  const std::string_view link =
      "https://www.Example-Shop.fr/fiche/PB00512345.html?utm_source=comparateur&utm_medium=cpc"
      "&ref=abc123&variant=rtx%204070&page=2#avis";
  for (auto _ : state) {
    auto url = bw::url::parse(link);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_UrlParse);

}  // namespace
