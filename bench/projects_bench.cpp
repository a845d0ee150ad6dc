#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/time.h"
#include "projects/basket_search.h"
#include "projects/evaluation.h"
#include "projects/presets.h"
#include "records/catalog.h"
#include "records/offer_key.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

// The catalog products a tower can hold (complete machines left out).
std::vector<const CatalogEntry*> tower_products() {
  std::vector<const CatalogEntry*> products;
  for (const CatalogEntry& e : catalog_entries()) {
    if (e.category != ProductCategory::Apple && e.category != ProductCategory::UnifiedMemoryStation) {
      products.push_back(&e);
    }
  }
  return products;
}

// An observation of listing `listing` of the product, `hours_ago` before `now`: prices,
// shops, conditions and shipping vary with the listing so that the search has choices.
Offer observation(const CatalogEntry& entry, int listing, int hours_ago, timeutil::Instant now) {
  Offer o;
  o.product_id = std::string(entry.id);
  const bool ebay = listing % 3 == 0;
  o.source = ebay ? "ebay" : "ldlc";
  o.shop = ebay ? "eBay" : "Boutique " + std::to_string(listing % 7);
  o.title = std::string(entry.name);
  o.url = ebay ? "https://www.ebay.fr/itm/" + std::to_string(1'000'000 + listing)
               : "https://www.ldlc.com/fiche/PB" + std::string(entry.id) + "-" + std::to_string(listing) + ".html";
  static constexpr OfferCondition kConditions[] = {OfferCondition::New, OfferCondition::Used,
                                                   OfferCondition::Refurbished};
  o.condition = kConditions[listing % 3 == 0 ? 1 : listing % 5 == 0 ? 2 : 0];
  // Prices differ between products too: real listings seldom tie to the cent.
  const auto product = static_cast<int>(&entry - catalog_entries().data());
  o.price_cents = 5000 + (listing * 7919 + product * 3571 + hours_ago * 104729) % 200000;
  if (listing % 4 != 0) o.shipping_cents = (listing % 5) * 500;
  o.observed_at = timeutil::format_rfc3339_millis(timeutil::Instant{now.seconds - hours_ago * 3600LL, 0});
  o.measured = true;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  return o;
}

// A file database of `listings` listings per tower product holding `total` observations in
// all, hourly readings of the last hours before `now`.
void fill(Store& store, int listings, int total, timeutil::Instant now) {
  const std::vector<const CatalogEntry*> products = tower_products();
  const int per_listing = total / (listings * static_cast<int>(products.size())) + 1;
  auto& db = store.connection();
  (void)db.execute("BEGIN");
  auto insert = db.prepare(
      "INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured,offer_key,"
      "payload) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,1,?9,?10)");
  int stored = 0;
  for (int h = 0; h < per_listing; ++h) {  // newest first, so every listing has its latest hour
    for (const CatalogEntry* entry : products) {
      for (int l = 0; l < listings && stored < total; ++l, ++stored) {
        const Offer o = observation(*entry, l, h, now);
        insert->reset();
        (void)insert->bind(1, o.product_id);
        (void)insert->bind(2, o.source);
        (void)insert->bind(3, o.shop);
        (void)insert->bind(4, o.title);
        (void)insert->bind(5, o.url);
        (void)insert->bind(6, condition_column_text(o.condition));
        (void)insert->bind(7, o.price_cents);
        (void)insert->bind(8, o.observed_at);
        (void)insert->bind(9, make_offer_key(o));
        (void)insert->bind(10, offer_to_json(o));
        (void)insert->run();
      }
    }
  }
  (void)db.execute("COMMIT");
}

// The latest observation of listing 1 of a product, as a project would hold it.
Offer latest(const std::string& product_id, timeutil::Instant now) {
  return observation(*find_catalog_product(product_id), 1, 0, now);
}

void BM_Evaluate(benchmark::State& state) {
  TempDir dir;
  auto store = Store::open(dir.path() + "/bench.db");
  const timeutil::Instant now = timeutil::now();
  fill(*store, 100, 100'000, now);

  // Nine slots, every one an offer.
  Project p;
  p.id = "p-bench";
  p.name = "Tour";
  p.budget_cents = 1'000'000;
  const std::pair<SlotRole, const char*> parts[] = {
      {SlotRole::Gpu, "rtx-3090"},     {SlotRole::Gpu2, "rtx-4090"},      {SlotRole::Cpu, "ryzen-9950x"},
      {SlotRole::Motherboard, "msi-x870e-carbon"}, {SlotRole::Ram, "ram-128-ddr5"}, {SlotRole::Storage, "ssd-nvme-2tb"},
      {SlotRole::Psu, "psu-1600"},     {SlotRole::Case, "case-atx"},      {SlotRole::Cooling, "cooling-am5"},
  };
  for (const auto& [role, id] : parts) {
    ProjectSlot slot;
    slot.role = role;
    slot.choice = Choice::chosen_offer(latest(id, now));
    p.slots.push_back(std::move(slot));
  }
  for (auto _ : state) {
    auto e = evaluate_project(*store, p);
    if (!e) {
      state.SkipWithError(e.error().display().c_str());
      break;
    }
    if (!e->stale_observation_roles.empty()) {
      state.SkipWithError(e->warnings.front().c_str());
      break;
    }
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMicrosecond);

// A new nine-slot tower: every slot free.
Project free_tower() {
  Project p;
  p.id = "p-bench";
  p.name = "Tour";
  for (SlotRole role : ALL_SLOT_ROLES) {
    ProjectSlot slot;
    slot.role = role;
    p.slots.push_back(std::move(slot));
  }
  return p;
}

// The whole call: the store read, the search and the evaluation of its answer.
void BM_BasketSearch(benchmark::State& state) {
  TempDir dir;
  auto store = Store::open(dir.path() + "/bench.db");
  fill(*store, 100, 100'000, timeutil::now());
  const Project p = free_tower();
  for (auto _ : state) {
    auto result = basket_search(*store, p, BasketObjective::LowestKnownCost);
    if (!result || result->report.missing_roles.size() != 0) {
      state.SkipWithError("search failed or incomplete");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BasketSearch)->Unit(benchmark::kMillisecond);

// The search alone, on offers read once.
void BM_BasketSearchAfterReads(benchmark::State& state) {
  TempDir dir;
  auto store = Store::open(dir.path() + "/bench.db");
  const timeutil::Instant now = timeutil::now();
  fill(*store, 100, 100'000, now);
  const std::vector<Offer> offers = *store->latest_offers(std::nullopt, false);
  const Project p = free_tower();
  for (auto _ : state) {
    BeamOutcome outcome = search_baskets(p, offers, BasketObjective::LowestKnownCost, now);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_BasketSearchAfterReads)->Unit(benchmark::kMillisecond);

// The one store read the configurations share: the latest observation of every listing.
void BM_LatestOffersAll(benchmark::State& state) {
  TempDir dir;
  auto store = Store::open(dir.path() + "/bench.db");
  fill(*store, 100, 100'000, timeutil::now());
  for (auto _ : state) {
    auto offers = store->latest_offers(std::nullopt, false);
    benchmark::DoNotOptimize(offers);
  }
}
BENCHMARK(BM_LatestOffersAll)->Unit(benchmark::kMillisecond);

// The six preset towers, as the window recomputes them when the sourcing changes.
void BM_SixConfigurations(benchmark::State& state) {
  TempDir dir;
  auto store = Store::open(dir.path() + "/bench.db");
  fill(*store, 100, 100'000, timeutil::now());
  for (auto _ : state) {
    auto six = build_six_configurations(*store, SourcingMode::Mixed);
    if (!six || six->size() != 6 || (*six)[0].priced_components != 8) {
      state.SkipWithError("configurations failed or unfilled");
      break;
    }
    benchmark::DoNotOptimize(six);
  }
}
BENCHMARK(BM_SixConfigurations)->Unit(benchmark::kMillisecond);

// The six towers adapted to a buyer's project (a budget, an owned case, a memory need), as
// the window recomputes them when the budget changes.
void BM_PersonalisedConfigurations(benchmark::State& state) {
  TempDir dir;
  auto store = Store::open(dir.path() + "/bench.db");
  fill(*store, 100, 100'000, timeutil::now());
  Project p = Project::create("Ma tour");
  p.budget_cents = 500'000;
  p.needs.min_ram_gb = 64;
  first_slot_of_role(p, SlotRole::Case)->choice = Choice::owned_part("Mon boîtier", "case-atx");
  for (auto _ : state) {
    auto six = configure_toward_recipe(*store, SourcingMode::Strict, p);
    if (!six || six->size() != 6 || (*six)[0].covered_components != 8) {
      state.SkipWithError("configurations failed or unfilled");
      break;
    }
    benchmark::DoNotOptimize(six);
  }
}
BENCHMARK(BM_PersonalisedConfigurations)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bw
