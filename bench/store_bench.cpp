#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "large_store.h"
#include "platform/sqlite.h"
#include "platform/time.h"
#include "records/catalog.h"
#include "records/offer_key.h"
#include "store/store.h"
#include "support/old_store.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

// A file database holding `listings` listings of one product with `per_listing` observations
// each, a day of hourly readings apart.
void fill(Store& store, int listings, int per_listing) {
  auto& db = store.connection();
  (void)db.execute("BEGIN");
  auto insert = db.prepare(
      "INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured,offer_key,"
      "payload) VALUES('rtx-3090','ldlc','LDLC','Carte graphique RTX 3090 24 Go',?1,'new',?2,?3,1,?4,?5)");
  for (int l = 0; l < listings; ++l) {
    Offer o;
    o.product_id = "rtx-3090";
    o.source = "ldlc";
    o.url = "https://www.ldlc.com/fiche/PB" + std::to_string(l) + ".html";
    const std::string key = make_offer_key(o);
    for (int i = 0; i < per_listing; ++i) {
      o.price_cents = 100000 + (l * 7919 + i * 104729) % 50000;
      o.observed_at = timeutil::format_rfc3339_millis(timeutil::Instant{1'700'000'000 + i * 3600LL, 0});
      insert->reset();
      (void)insert->bind(1, o.url);
      (void)insert->bind(2, o.price_cents);
      (void)insert->bind(3, o.observed_at);
      (void)insert->bind(4, key);
      (void)insert->bind(5, offer_to_json(o));
      (void)insert->run();
    }
  }
  (void)db.execute("COMMIT");
}

void BM_LatestOffers(benchmark::State& state) {
  TempDir dir;
  auto store = Store::open(dir.path() + "/bench.db");
  fill(*store, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto offers = store->latest_offers(std::string("rtx-3090"), false);
    if (!offers || offers->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong result");
    benchmark::DoNotOptimize(offers);
  }
}
BENCHMARK(BM_LatestOffers)
    ->Args({10, 300})
    ->Args({10, 3000})
    ->Args({100, 300})
    ->Args({1000, 30})
    ->Unit(benchmark::kMillisecond);

void BM_StoreOpen(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.path() + "/bench.db";
  {
    auto store = Store::open(path);
    fill(*store, 100, 30);
  }
  for (auto _ : state) {
    auto store = Store::open(path);
    if (!store) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_StoreOpen)->Unit(benchmark::kMicrosecond);

// The first opening of a version-1 file: the copy aside, the key of every row, the indexes.
// "per_row" is the whole opening's time divided by the rows.
void BM_MigrateVersion1(benchmark::State& state) {
  TempDir dir;
  const std::string original = dir.path() + "/v1.db";
  if (auto written = write_version1_file(original, state.range(0)); !written) {
    return state.SkipWithError(written.error().display().c_str());
  }
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = dir.path() + "/run" + std::to_string(run++) + ".db";
    std::filesystem::copy_file(original, path);
    state.ResumeTiming();
    auto store = Store::open(path);
    if (!store) return state.SkipWithError(store.error().display().c_str());
  }
  state.counters["per_row"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_MigrateVersion1)->Arg(300'000)->UseRealTime()->Unit(benchmark::kMillisecond);

// One product's collection stored: 32 observations in one transaction, in write-ahead-log
// mode with full syncs, on a file already holding fifty collections of 30 products.
void BM_InsertBatch(benchmark::State& state) {
  TempDir dir;
  auto store = Store::open(dir.path() + "/bench.db");
  if (!store || !store->execute("PRAGMA synchronous=FULL")) return state.SkipWithError("open failed");
  constexpr int kListings = 32;
  const auto round = [](int product, std::int64_t seconds) {
    std::vector<Offer> batch;
    const std::string product_id(catalog_entries()[static_cast<std::size_t>(product)].id);
    for (int i = 0; i < kListings; ++i) {
      Offer o = fixtures::offer(product_id, i, 50'000 + (seconds / 900 * 7919 + i * 104'729) % 50'000, 990);
      o.observed_at = fixtures::stamp(seconds + i);
      batch.push_back(std::move(o));
    }
    return batch;
  };
  std::int64_t seconds = -50 * 900;
  for (; seconds < 0; seconds += 900) {
    for (int product = 0; product < 30; ++product) {
      if (!store->insert_offers(round(product, seconds))) return state.SkipWithError("history failed");
    }
  }
  std::vector<Offer> batch = round(0, seconds);
  for (auto _ : state) {
    seconds += 900;
    for (int i = 0; i < kListings; ++i) batch[static_cast<std::size_t>(i)].observed_at = fixtures::stamp(seconds + i);
    if (auto stored = store->insert_offers(batch); !stored) return state.SkipWithError(stored.error().display().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kListings);
}
BENCHMARK(BM_InsertBatch)->Unit(benchmark::kMillisecond);

// The first opening, by this release, of a file that an earlier one wrote: without the kept
// latest rows, which the opening fills in. The file is brought back to that state before each
// run. "per_million_rows" is the opening's time for a million rows of the file.
void BM_OpenEarlierReleaseFile(benchmark::State& state) {
  const std::string& path = bench::large_store_path(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto db = sql::Connection::open(path);
      if (!db || !db->execute("DROP TRIGGER IF EXISTS listing_latest_insert;"
                              "DROP TRIGGER IF EXISTS listing_latest_update;"
                              "DROP TRIGGER IF EXISTS listing_latest_delete;"
                              "DROP TABLE IF EXISTS listing_latest;")) {
        return state.SkipWithError("could not remove the kept rows");
      }
    }
    state.ResumeTiming();
    auto store = Store::open(path);
    if (!store) return state.SkipWithError(store.error().display().c_str());
  }
  state.counters["per_million_rows"] = benchmark::Counter(
      static_cast<double>(state.range(0)) / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenEarlierReleaseFile)
    ->Arg(300'000)
    ->Arg(1'000'000)
    ->Arg(bench::kLargeRows)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bw
