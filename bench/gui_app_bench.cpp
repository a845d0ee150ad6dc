// The window's local data reload on a year of tracking: 3,000,000 observations (or 300,000 and
// 1,000,000, to see how the cost grows), and 10,000 listings of the selected family.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "app/gui_app.h"
#include "large_store.h"
#include "platform/sqlite.h"
#include "platform/time.h"
#include "records/catalog.h"
#include "records/offer_key.h"
#include "records/pending.h"
#include "records/watch.h"
#include "store/observations.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

constexpr int kFamilyListings = 10'000;
// What one collection of the family stores: one new observation of this many of its listings.
constexpr int kCollectedRows = 32;

void check(const Status& status) {
  if (!status) throw std::runtime_error(status.error().display());
}

// A listing of the family added to the large file, observed `seconds_ago`.
Offer family_listing(std::int64_t i, std::int64_t seconds_ago) {
  Offer o;
  o.product_id = bench::kLargeProduct;
  o.source = "ebay";
  o.shop = "vendeur-famille-" + std::to_string(i);
  o.title = "Carte graphique MSI GeForce RTX 3090 Gaming X Trio 24 Go, lot " + std::to_string(i);
  o.url = "https://www.ebay.fr/itm/" + std::to_string(500'000'000 + i);
  o.condition = i % 2 == 0 ? OfferCondition::New : OfferCondition::Used;
  o.price_cents = 90'000 + (i * 7919) % 60'000;
  o.shipping_cents = i % 3 == 0 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(990);
  o.observed_at = timeutil::format_rfc3339_millis(timeutil::Instant{timeutil::now().seconds - seconds_ago, 0});
  o.measured = true;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  return o;
}

// A copy of the large file of `rows` observations with listings of the selected family added
// until it has kFamilyListings (one observation each, spread over the last two days, half of
// them new).
// The folder of the copies below: copies of gigabytes, removed at exit.
const TempDir& copies_dir() {
  static TempDir* dir = nullptr;
  if (dir == nullptr) {
    dir = new TempDir();
    std::atexit([] { delete dir; });
  }
  return *dir;
}

const std::string& reload_store_path(int rows) {
  static std::map<int, std::string> paths;
  if (const auto found = paths.find(rows); found != paths.end()) return found->second;
  const std::string copy = copies_dir().path() + "/reload-" + std::to_string(rows) + ".db";
  std::filesystem::copy_file(bench::large_store_path(rows), copy);
  auto store = Store::open(copy);
  if (!store) throw std::runtime_error(store.error().display());
  auto& db = store->connection();
  auto have = db.query_int("SELECT COUNT(DISTINCT offer_key) FROM offers WHERE product_id='rtx-3090'");
  if (!have) throw std::runtime_error(have.error().display());
  check(db.execute("BEGIN"));
  sql::Statement insert = bench::prepare_offer_insert(db);
  for (std::int64_t i = *have; i < kFamilyListings; ++i) bench::insert_offer_row(insert, family_listing(i, (i * 17) % 172'800));
  check(db.execute("COMMIT"));
  // A few archived listings, so that the archived keys are looked for.
  check(db.execute("INSERT INTO listing_flags(offer_key,archived) SELECT DISTINCT offer_key,1 FROM offers "
                   "WHERE product_id='rtx-3090' LIMIT 50"));
  return paths.emplace(rows, copy).first->second;
}

// What happened in the store since the last reload.
enum class Change {
  Nothing,         // a timed reload
  Collection,      // another connection stored a collection of the family
  OtherWrite,      // another connection wrote a setting
  WatchWrite,      // another connection wrote a watch
  TowerNothing,    // a timed reload with a tower of eight parts and a composition waiting
};

// A copy of the catalog file of `rows` observations (the tower's parts are catalog products),
// removed at exit.
const std::string& catalog_copy_path(int rows) {
  static std::map<int, std::string> paths;
  if (const auto found = paths.find(rows); found != paths.end()) return found->second;
  const std::string copy = copies_dir().path() + "/catalog-" + std::to_string(rows) + ".db";
  std::filesystem::copy_file(bench::catalog_store_path(rows), copy);
  return paths.emplace(rows, copy).first->second;
}

// The window's project becomes a tower of eight catalog parts, each slot holding the dearest
// latest listing of its product, and a composition is left waiting for its graphics card.
void give_tower(GuiApp& app) {
  Project& project = app.project;
  project = fixtures::tower();
  const std::pair<SlotRole, const char*> parts[] = {
      {SlotRole::Gpu, "rtx-3090"},    {SlotRole::Cpu, "ryzen-9950x"},      {SlotRole::Motherboard, "mb-b850"},
      {SlotRole::Ram, "ram-64-ddr5"}, {SlotRole::Storage, "ssd-nvme-2tb"}, {SlotRole::Psu, "psu-1000"},
      {SlotRole::Case, "case-atx"},   {SlotRole::Cooling, "cooling-am5"}};
  for (const auto& [role, product] : parts) {
    auto latest = app.store.latest_offers(std::string(product), false);
    if (!latest || latest->empty()) throw std::runtime_error(std::string("no listing of ") + product);
    fixtures::slot(project, role).choice = Choice::chosen_offer(latest->back());
  }
  app.name_text = project.name;
  app.budget_text.clear();
  Completion waiting;
  waiting.request.project = project;
  fixtures::slot(waiting.request.project, SlotRole::Gpu).choice = Choice::missing();
  waiting.request.target = "rtx-3090";
  check(app.store.set_setting(kPendingCompletionKey, completion_to_json_text(waiting)));
  for (const char* product : {"rtx-4090", "rtx-5090", "psu-850", "ram-128-ddr5"}) {
    check(upsert_watch(app.store, *Watch::create(product, 100'000)));
  }
}

// A reload of the window after each kind of change; the change itself is not timed.
void BM_ReloadLocalData(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const auto change = static_cast<Change>(state.range(1));
  const std::string& path = change == Change::TowerNothing ? catalog_copy_path(rows) : reload_store_path(rows);
  auto built = build_gui_app(path);
  auto other = Store::open(path);
  if (!built || !other) {
    state.SkipWithError(!built ? built.error().display().c_str() : other.error().display().c_str());
    return;
  }
  GuiApp& app = **built;
  if (change == Change::TowerNothing) {
    give_tower(app);
    if (const Status first = app.reload_local_data(); !first) {
      state.SkipWithError(first.error().display().c_str());
      return;
    }
    if (app.evaluation_error || !app.completion_status) {
      state.SkipWithError("the tower did not evaluate");
      return;
    }
  }
  std::int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (change == Change::Collection) {
      std::vector<Offer> collected;
      for (int i = 0; i < kCollectedRows; ++i) collected.push_back(family_listing((round * kCollectedRows + i) % kFamilyListings, 0));
      check(other->insert_offers(collected));
    } else if (change == Change::OtherWrite) {
      check(other->set_setting("briefing_voice", round % 2 == 0 ? "enabled" : "disabled"));
    } else if (change == Change::WatchWrite) {
      check(upsert_watch(*other, *Watch::create("rtx-4090", 100'000 + round % 2)));
    }
    ++round;
    state.ResumeTiming();
    const Status reloaded = app.reload_local_data();
    if (!reloaded) {
      state.SkipWithError(reloaded.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(app.latest_offers.data());
  }
  state.counters["listings"] = static_cast<double>(app.latest_offers.size());
  state.counters["archived"] = static_cast<double>(app.archived_keys.size());
}
BENCHMARK(BM_ReloadLocalData)
    ->ArgNames({"rows", "change"})
    ->ArgsProduct({{300'000, 1'000'000, bench::kLargeRows}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);

// Another family chosen in the window: the one with 10,000 listings, after one other family
// (0: chosen lately) or four (1: not among the last families chosen); the other choices are
// not timed.
void BM_ChooseFamily(benchmark::State& state) {
  auto built = build_gui_app(reload_store_path(bench::kLargeRows));
  if (!built) {
    state.SkipWithError(built.error().display().c_str());
    return;
  }
  GuiApp& app = **built;
  const char* others[] = {"rtx-4090", "rtx-5090", "rtx-5080", "rtx-3060-12"};
  const std::size_t between = state.range(0) == 0 ? 1 : std::size(others);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < between; ++i) app.choose_family(others[i]);
    state.ResumeTiming();
    app.choose_family(std::string(bench::kLargeProduct));
    benchmark::DoNotOptimize(app.trends.data());
  }
  if (app.toast.is_error && app.toast.text) state.SkipWithError(app.toast.text->c_str());
}
BENCHMARK(BM_ChooseFamily)->ArgName("not_lately")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every catalog family chosen in turn on the catalog file, once each and then again: the time of
// one choice the second time round, when each family's rows are kept, and what keeping them
// costs on the heap ("kept_MiB", with the page cache held to 2 MiB so that it does not count).
void BM_ChooseEveryFamily(benchmark::State& state) {
  auto built = build_gui_app(catalog_copy_path(bench::kLargeRows));
  if (!built) {
    state.SkipWithError(built.error().display().c_str());
    return;
  }
  GuiApp& app = **built;
  check(app.store.execute("PRAGMA cache_size=-2048"));
  const std::size_t heap_before = ::mallinfo2().uordblks;
  for (const CatalogEntry& entry : catalog_entries()) app.choose_family(std::string(entry.id));
  const std::size_t heap_after = ::mallinfo2().uordblks;
  std::size_t next = 0;
  for (auto _ : state) {
    app.choose_family(std::string(catalog_entries()[next].id));
    next = (next + 1) % catalog_entries().size();
    benchmark::DoNotOptimize(app.trends.data());
  }
  if (app.toast.is_error && app.toast.text) state.SkipWithError(app.toast.text->c_str());
  state.counters["kept_MiB"] = static_cast<double>(heap_after - heap_before) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ChooseEveryFamily)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bw
