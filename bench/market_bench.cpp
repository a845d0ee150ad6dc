#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "large_store.h"
#include "market/briefing.h"
#include "market/comparison.h"
#include "market/opportunities.h"
#include "market/statistics.h"
#include "platform/time.h"
#include "records/catalog.h"
#include "records/offer_key.h"
#include "store/observations.h"
#include "store/store.h"
#include "support/offer_rows.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

constexpr int kListingsPerProduct = 40;
constexpr int kTicks = 100'000;          // observations of the followed product over the year
constexpr int kOtherRowsPerTick = 29;    // so that the file holds 3,000,000 rows
constexpr std::int64_t kYear = 365 * 86'400;

// One listing's constant columns; the stored payload is the listing's offer (the price and
// time columns override it when a row is read).
struct Listing {
  Offer offer;
  std::string key;
  std::string payload;
};

Listing make_listing(Offer offer) {
  Listing l{std::move(offer), "", ""};
  l.key = make_offer_key(l.offer);
  l.payload = offer_to_json(l.offer);
  return l;
}

std::vector<Listing> listings_of(const CatalogEntry& entry) {
  std::vector<Listing> listings;
  for (int i = 0; i < kListingsPerProduct; ++i) {
    Offer o = listed_offer(std::string(entry.id) + "-" + std::to_string(i), 0, "");
    o.product_id = std::string(entry.id);
    if (entry.id != "rtx-3090") o.title = std::string(entry.name);
    o.condition = i % 3 == 0 ? OfferCondition::New : (i % 3 == 1 ? OfferCondition::Used : OfferCondition::Refurbished);
    if (i % 2 == 0) o.shipping_cents = 990;
    listings.push_back(make_listing(std::move(o)));
  }
  return listings;
}

// A year of automatic tracking ending now: every 315 seconds one observation of "rtx-3090"
// (100,000 in all, 40 listings in turn) and 29 of the other 30 products, 3,000,000 rows in
// one transaction through one prepared statement.
void fill_year(Store& store) {
  auto& db = store.connection();
  // Built like a bulk load: no journal, and the offers indexes (whatever the schema holds)
  // dropped for the load and built again after it, which sorts once instead of inserting
  // 3,000,000 times into each index.
  std::vector<std::string> names, indexes;
  {
    auto st = db.prepare("SELECT name,sql FROM sqlite_master WHERE type='index' AND tbl_name='offers' AND sql IS NOT NULL");
    while (st && *st->step()) {
      names.push_back(*st->text(0));
      indexes.push_back(*st->text(1));
    }
  }
  for (const std::string& name : names) (void)db.execute("DROP INDEX \"" + name + "\"");
  (void)db.execute("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-524288");
  std::vector<Listing> target;
  std::vector<std::vector<Listing>> others;
  for (const CatalogEntry& entry : catalog_entries()) {
    if (entry.id == "rtx-3090") {
      target = listings_of(entry);
    } else {
      others.push_back(listings_of(entry));
    }
  }
  (void)db.execute("BEGIN");
  auto insert = db.prepare(
      "INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured,offer_key,"
      "payload) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,1,?9,?10)");
  auto write = [&](const Listing& l, std::int64_t price, const std::string& at) {
    insert->reset();
    (void)insert->bind(1, l.offer.product_id);
    (void)insert->bind(2, l.offer.source);
    (void)insert->bind(3, l.offer.shop);
    (void)insert->bind(4, l.offer.title);
    (void)insert->bind(5, l.offer.url);
    (void)insert->bind(6, condition_column_text(l.offer.condition));
    (void)insert->bind(7, price);
    (void)insert->bind(8, at);
    (void)insert->bind(9, l.key);
    (void)insert->bind(10, l.payload);
    (void)insert->run();
  };
  const std::int64_t start = timeutil::now().seconds - kYear;
  std::int64_t other = 0;
  for (int t = 0; t < kTicks; ++t) {
    const std::string at = timeutil::format_rfc3339_millis(timeutil::Instant{start + t * 315LL, 0});
    write(target[t % kListingsPerProduct], 140'000 + (t * 7919LL) % 20'000 + t / 10, at);
    for (int k = 0; k < kOtherRowsPerTick; ++k, ++other) {
      const auto& product = others[other % static_cast<std::int64_t>(others.size())];
      write(product[(other / static_cast<std::int64_t>(others.size())) % kListingsPerProduct],
            10'000 + (other * 104729) % 90'000, at);
    }
  }
  (void)db.execute("COMMIT");
  for (const std::string& index : indexes) (void)db.execute(index);
}

// The year file, made once per process and removed at exit; read through a store opened
// afresh, with the settings every store has.
struct YearFile {
  TempDir dir;
  std::optional<Store> store;
  YearFile() {
    const std::string path = dir.path() + "/year.db";
    {
      auto loading = Store::open(path);
      if (!loading) return;
      fill_year(*loading);
    }
    auto opened = Store::open(path);
    if (opened) store.emplace(std::move(opened).value());
  }
};

Store* year_store() {
  static YearFile file;
  return file.store ? &*file.store : nullptr;
}

void BM_PriceTrend(benchmark::State& state) {
  Store* store = year_store();
  if (!store) return state.SkipWithError("no store");
  for (auto _ : state) {
    auto trend = price_trend_summary(*store, "rtx-3090", OfferCondition::New);
    if (!trend || trend->days.empty()) return state.SkipWithError("no trend");
    benchmark::DoNotOptimize(trend);
  }
}
BENCHMARK(BM_PriceTrend)->Unit(benchmark::kMillisecond);

// The trend's own work on rows already read: BM_PriceTrend less the store's read.
void BM_TrendFromObservations(benchmark::State& state) {
  Store* store = year_store();
  if (!store) return state.SkipWithError("no store");
  auto rows = recent_observations(*store, "rtx-3090");
  if (!rows || rows->size() != 20'000) return state.SkipWithError("wrong rows");
  for (auto _ : state) {
    PriceTrend trend = trend_from_observations("rtx-3090", OfferCondition::New, *rows);
    if (trend.days.empty()) return state.SkipWithError("no trend");
    benchmark::DoNotOptimize(trend);
  }
}
BENCHMARK(BM_TrendFromObservations)->Unit(benchmark::kMillisecond);

void BM_DailyLowest(benchmark::State& state) {
  Store* store = year_store();
  if (!store) return state.SkipWithError("no store");
  for (auto _ : state) {
    auto series = daily_lowest_prices(*store, "rtx-3090");
    if (!series || series->size() != static_cast<std::size_t>(kTicks)) return state.SkipWithError("wrong series");
    benchmark::DoNotOptimize(series);
  }
}
BENCHMARK(BM_DailyLowest)->Unit(benchmark::kMillisecond);

// 300 fresh listings of one product, each observed three times, in the three conditions.
struct ListingsFile {
  TempDir dir;
  std::optional<Store> store;
  ListingsFile() {
    auto opened = Store::open(dir.path() + "/listings.db");
    if (!opened) return;
    store.emplace(std::move(opened).value());
    std::vector<Offer> offers;
    const std::int64_t now = timeutil::now().seconds;
    for (int i = 0; i < 300; ++i) {
      for (int k = 0; k < 3; ++k) {
        Offer o = listed_offer(std::to_string(i), 100'000 + (i * 7919) % 50'000 + k,
                               timeutil::format_rfc3339_millis(timeutil::Instant{now - 3600 * (3 - k), 0}));
        o.condition = i % 3 == 0 ? OfferCondition::Used : OfferCondition::New;
        if (i % 2 == 0) o.shipping_cents = 990;
        offers.push_back(std::move(o));
      }
    }
    if (!store->insert_offers(offers)) store.reset();
  }
};

Store* listings_store() {
  static ListingsFile file;
  return file.store ? &*file.store : nullptr;
}

void BM_FairPriceBand(benchmark::State& state) {
  Store* store = listings_store();
  if (!store) return state.SkipWithError("no store");
  for (auto _ : state) {
    auto band = fair_price_band(*store, "rtx-3090", OfferCondition::New);
    if (!band || band->sample != 200) return state.SkipWithError("wrong band");
    benchmark::DoNotOptimize(band);
  }
}
BENCHMARK(BM_FairPriceBand)->Unit(benchmark::kMillisecond);

void BM_CompareOffers(benchmark::State& state) {
  Store* store = listings_store();
  if (!store) return state.SkipWithError("no store");
  for (auto _ : state) {
    auto summary = compare_offers_by_family(*store, "rtx-3090", std::nullopt);
    if (!summary || summary->eligible_offers != 300) return state.SkipWithError("wrong summary");
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_CompareOffers)->Unit(benchmark::kMillisecond);

// A tower of eight catalog parts on a catalog file (3,000,000 rows unless told), each slot
// holding the dearest latest listing of its product, so that every part has cheaper listings
// to weigh; and four watched products. Made once per file.
struct CatalogTower {
  std::optional<Store> store;
  Project project = fixtures::tower();
  explicit CatalogTower(int rows) {
    auto opened = Store::open(bench::catalog_store_path(rows));
    if (!opened) return;
    store.emplace(std::move(opened).value());
    const std::pair<SlotRole, const char*> parts[] = {
        {SlotRole::Gpu, "rtx-3090"},      {SlotRole::Cpu, "ryzen-9950x"},  {SlotRole::Motherboard, "mb-b850"},
        {SlotRole::Ram, "ram-64-ddr5"},   {SlotRole::Storage, "ssd-nvme-2tb"}, {SlotRole::Psu, "psu-1000"},
        {SlotRole::Case, "case-atx"},     {SlotRole::Cooling, "cooling-am5"}};
    for (const auto& [role, product] : parts) {
      auto latest = store->latest_offers(std::string(product), false);
      if (!latest || latest->empty()) {
        store.reset();
        return;
      }
      fixtures::slot(project, role).choice = Choice::chosen_offer(latest->back());
    }
    for (const char* product : {"rtx-4090", "rtx-5090", "psu-850", "ram-128-ddr5"}) {
      if (!upsert_watch(*store, *Watch::create(product, 100'000))) {
        store.reset();
        return;
      }
    }
  }
};

CatalogTower* catalog_tower(int rows = bench::kLargeRows) {
  static std::map<int, std::unique_ptr<CatalogTower>> towers;
  auto& tower = towers[rows];
  if (!tower) tower = std::make_unique<CatalogTower>(rows);
  return tower->store ? tower.get() : nullptr;
}

void BM_Opportunities(benchmark::State& state) {
  CatalogTower* tower = catalog_tower();
  if (!tower) return state.SkipWithError("no store");
  for (auto _ : state) {
    auto found = compute_basket_opportunities(*tower->store, tower->project);
    if (!found || found->tracked_parts != 8 || found->opportunities.empty()) {
      return state.SkipWithError(found ? "no opportunity" : found.error().display().c_str());
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Opportunities)->Unit(benchmark::kMillisecond);

// On catalog files of 300,000, 1,000,000 and 3,000,000 rows: the cost follows the listings
// read, not the observations stored.
void BM_Briefing(benchmark::State& state) {
  CatalogTower* tower = catalog_tower(static_cast<int>(state.range(0)));
  if (!tower) return state.SkipWithError("no store");
  const timeutil::Instant since{timeutil::now().seconds - 86'400, 0};
  std::size_t items = 0;
  for (auto _ : state) {
    auto briefing = build_briefing(*tower->store, tower->project, since);
    if (!briefing) return state.SkipWithError(briefing.error().display().c_str());
    items = briefing->items.size();
    benchmark::DoNotOptimize(briefing);
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_Briefing)->Arg(300'000)->Arg(1'000'000)->Arg(bench::kLargeRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bw
