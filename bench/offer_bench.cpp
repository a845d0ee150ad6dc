/*
 * Times the admissibility test and the key construction together, over 64 offers built before the
 * timed loop so that their string and clock work is not measured.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "records/offer_checks.h"
#include "records/offer_key.h"

namespace bw {
namespace {

std::vector<Offer> sample_offers() {
  const char* titles[] = {"Carte graphique MSI GeForce RTX 3090 Gaming X Trio 24 Go",
                          "Kit Mémoire DDR5 Corsair Vengeance 32 Go (2 x 16 Go) 6000 MHz",
                          "Alimentation Corsair RM1000x 1000W 80+ Gold",
                          "SSD Samsung 990 PRO NVMe M.2 2 To"};
  const char* products[] = {"rtx-3090", "ram-32-ddr5", "psu-1000", "ssd-nvme-2tb"};
  std::vector<Offer> offers;
  // Parity picks the source and i % 4 the product, so the two are tied: the even-indexed products
  // come only from ldlc, the odd ones only from ebay.
  for (int i = 0; i < 64; ++i) {
    Offer o;
    o.product_id = products[i % 4];
    o.source = i % 2 ? "ebay" : "ldlc";
    o.shop = "Boutique";
    o.title = titles[i % 4];
    // 10 + i stays within 10 to 73, so every item number has the same length: i = 1 ends in 11.
    o.url = i % 2 ? "https://www.ebay.fr/itm/Carte-RTX-3090/2561234567" + std::to_string(10 + i) +
                        "?hash=item3ba1&_trkparms=abc%3D1&utm_source=x"
                  : "https://www.ldlc.com/fiche/PB0039" + std::to_string(1000 + i) + ".html?b=2&a=1";
    o.condition = OfferCondition::New;
    o.price_cents = 10000 + i;
    o.shipping_cents = 0;
    o.observed_at = timeutil::now_rfc3339();
    o.measured = true;
    o.origin = OfferOrigin::MerchantPage;
    o.availability = OfferAvailability::Listed;
    offers.push_back(o);
  }
  return offers;
}

// The work done for every offer shown or ranked: the admissibility test and its key.
void BM_UsableOffer(benchmark::State& state) {
  const auto offers = sample_offers();
  // Read once, after the offers are stamped, so every iteration judges them against the same
  // instant.
  const auto now = timeutil::now();
  std::size_t i = 0;
  for (auto _ : state) {
    const Offer& o = offers[i++ % offers.size()];
    benchmark::DoNotOptimize(is_usable_offer(o, now));
    benchmark::DoNotOptimize(make_offer_key(o));
  }
  // One item is one offer put through both calls.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UsableOffer);

}  // namespace
}  // namespace bw
