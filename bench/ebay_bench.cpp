// Reading one eBay results page as the collection does: parse, read 60 cards, rank, keep 20.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "records/catalog.h"
#include "collection/fetch.h"
#include "collection/sources/ebay.h"
#include "support/ebay_pages.h"

namespace {

// About 1 MiB: 60 cards in both markups, most of them the product, some other cards, a few
// auctions (some with a buy-it-now price) and duplicates, each carrying the badges and tracking blocks of real listings.
std::string results_page() {
  using bw::testpages::EbayCard;
  // Picked by i % 5, so 24 of the 60 cards carry one of the last two titles, a Ti card or a whole
  // PC.
  const char* const titles[] = {
      "MSI GeForce RTX 3060 Ventus 2X 12 Go OC",
      "Carte graphique ASUS Dual RTX 3060 12GB GDDR6",
      "Gigabyte RTX 3060 Gaming OC 12 Go - très bon état",
      "Zotac RTX 3060 Ti 8 Go",
      "PC Gamer Ryzen 5 RTX 3060 12 Go",
  };
  const char* const subtitles[] = {"Occasion · Très bon état", "Neuf", "Reconditionné par le vendeur", "Pièces détachées"};
  const char* const shipping[] = {"Livraison gratuite", "8,90 EUR", "+12,00 EUR de livraison (estimation)", "Livraison non spécifiée"};
  const char* const seller_types[] = {"Pro", "Particulier"};
  std::vector<EbayCard> cards;
  for (int i = 0; i < 60; ++i) {
    EbayCard c;
    c.card_form = i % 2 == 1;
    c.title = titles[i % 5];
    // Cards 57, 58 and 59 reuse the item numbers of cards 0, 1 and 2. Only the number is shared:
    // card 57 costs 219 EUR and card 0 costs 180 EUR. Both links of a card lead to the same item
    // by different paths.
    c.links = {"https://www.ebay.fr/itm/" + std::to_string(325000000000LL + i % 57) + "?hash=item4bb&amdata=enc%3AAQ",
               "https://www.ebay.fr/itm/Carte/" + std::to_string(325000000000LL + i % 57) + "?_skw=rtx+3060"};
    c.subtitle = subtitles[i % 4];
    // 7 and 90 have no common factor, so the 60 prices all differ and do not come in order: card
    // 12 costs 264 EUR, card 13 costs 181 EUR.
    c.price = std::to_string(180 + (i * 7) % 90) + ",00 EUR";
    if (i % 9 == 0) c.bids = std::to_string(i % 5 + 1) + " enchères";
    c.shipping = shipping[i % 4];
    // The two markups write the seller differently: card 2 gives "vendeur_2 (126) 99,2%", card 3
    // "vendeur_3 99,2% positives (139)".
    c.seller = "vendeur_" + std::to_string(i) + (c.card_form ? " 99,2% positives (" : " (") +
               std::to_string(100 + i * 13) + (c.card_form ? ")" : ") 99,2%");
    c.new_listing = i % 7 == 0;
    c.seller_type = seller_types[i % 2];
    if (i % 6 == 1) c.seller_line = "Envoi rapide et soigné, facture fournie";
    // The same test as for the bids, so each of the seven auctions also has a buy-it-now price,
    // from 300 EUR up and above its current price.
    if (i % 9 == 0) c.buy_now_price = std::to_string(300 + i) + ",00 EUR";
    c.decoration = 22;
    cards.push_back(c);
  }
  return bw::testpages::ebay_page(cards, 72);
}

void BM_ReadEbayPage(benchmark::State& state) {
  const bw::FetchedPage page{200, results_page()};
  const bw::CatalogEntry& entry = *bw::find_catalog_product("rtx-3060-12");
  // Taken once, so every iteration reads the same page at the same instant.
  const bw::timeutil::Instant now = bw::timeutil::now();
  std::size_t offers = 0;
  for (auto _ : state) {
    const bw::SourceReading reading = bw::read_ebay_fetched(page, entry, now);
    offers = reading.offers.size();
    benchmark::DoNotOptimize(offers);
  }
  // A reading that lost cards would do less work and look faster, so a count other than 20 fails
  // the run.
  if (offers != 20) state.SkipWithError("the page did not give 20 offers");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.body.size()));
  state.counters["page_bytes"] = static_cast<double>(page.body.size());
}
BENCHMARK(BM_ReadEbayPage)->Unit(benchmark::kMillisecond);

}  // namespace
