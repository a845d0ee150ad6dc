// Pages of 4 MiB shaped to keep the HTML parser or a reader busy, read as the collection reads
// a fetched page: the markup scan, then the reader in the page reader helper. Each must be read,
// or refused with a note (the reader's for an unreadable page, or the failed reading of a page
// the helper could not get through), in well under 2 s.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "collection/fetch.h"
#include "collection/page_reading.h"
#include "support/hostile_pages.h"

namespace {

const std::vector<bw::testpages::HostilePage>& pages() {
  static const auto* const all =
      new std::vector<bw::testpages::HostilePage>(bw::testpages::hostile_pages(bw::kMaxPageBytes));
  return *all;
}

void BM_ReadHostilePage(benchmark::State& state) {
  const bw::testpages::HostilePage& page = pages()[static_cast<std::size_t>(state.range(0))];
  const bw::CatalogEntry& entry = *bw::find_catalog_product("rtx-3060-12");
  const bw::FetchedPage fetched{200, page.body};
  const bw::PageReaderOptions options;
  std::size_t offers = 0;
  std::string first_note;
  for (auto _ : state) {
    const bw::SourceReading r =
        bw::read_page_in_child(bw::MerchantReaderKind::Ebay, fetched, entry, bw::timeutil::now(), options);
    offers = r.offers.size();
    first_note = r.notes.empty() ? "" : r.notes.front();
  }
  state.SetLabel(page.name + ": " + std::to_string(offers) + " offer(s), " + first_note);
  state.counters["page_bytes"] = static_cast<double>(page.body.size());
}
BENCHMARK(BM_ReadHostilePage)->DenseRange(0, 10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
