// The window's local data reload on a year of tracking: 3,000,000 observations, and 10,000
// listings of the selected family.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/gui_app.h"
#include "large_store.h"
#include "platform/sqlite.h"
#include "platform/time.h"
#include "records/offer_key.h"
#include "store/observations.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

constexpr int kFamilyListings = 10'000;

void check(const Status& status) {
  if (!status) throw std::runtime_error(status.error().display());
}

// A copy of the large file with listings of the selected family added until it has
// kFamilyListings (one observation each, spread over the last two days, half of them new).
const std::string& reload_store_path() {
  static TempDir* dir = new TempDir();
  static const std::string path = [] {
    const std::string copy = dir->path() + "/reload.db";
    std::filesystem::copy_file(bench::large_store_path(), copy);
    auto store = Store::open(copy);
    if (!store) throw std::runtime_error(store.error().display());
    auto& db = store->connection();
    auto have = db.query_int("SELECT COUNT(DISTINCT offer_key) FROM offers WHERE product_id='rtx-3090'");
    if (!have) throw std::runtime_error(have.error().display());
    check(db.execute("BEGIN"));
    sql::Statement insert = bench::prepare_offer_insert(db);
    const std::int64_t now = timeutil::now().seconds;
    for (std::int64_t i = *have; i < kFamilyListings; ++i) {
      Offer o;
      o.product_id = bench::kLargeProduct;
      o.source = "ebay";
      o.shop = "vendeur-famille-" + std::to_string(i);
      o.title = "Carte graphique MSI GeForce RTX 3090 Gaming X Trio 24 Go, lot " + std::to_string(i);
      o.url = "https://www.ebay.fr/itm/" + std::to_string(500'000'000 + i);
      o.condition = i % 2 == 0 ? OfferCondition::New : OfferCondition::Used;
      o.price_cents = 90'000 + (i * 7919) % 60'000;
      o.shipping_cents = i % 3 == 0 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(990);
      o.observed_at = timeutil::format_rfc3339_millis(timeutil::Instant{now - (i * 17) % 172'800, 0});
      o.measured = true;
      o.origin = OfferOrigin::MerchantPage;
      o.availability = OfferAvailability::Listed;
      bench::insert_offer_row(insert, o);
    }
    check(db.execute("COMMIT"));
    // A few archived listings, so that the archived keys are looked for.
    check(db.execute("INSERT INTO listing_flags(offer_key,archived) SELECT DISTINCT offer_key,1 FROM offers "
                     "WHERE product_id='rtx-3090' LIMIT 50"));
    return copy;
  }();
  return path;
}

void BM_ReloadLocalData(benchmark::State& state) {
  auto built = build_gui_app(reload_store_path());
  if (!built) {
    state.SkipWithError(built.error().display().c_str());
    return;
  }
  GuiApp& app = **built;
  for (auto _ : state) {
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
BENCHMARK(BM_ReloadLocalData)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bw
