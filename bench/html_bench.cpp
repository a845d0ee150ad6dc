// Parsing a search-results page and reading its cards, as a merchant reader does.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/html.h"

namespace {

// About 1 MiB: a head with styles and scripts, then 60 result cards with their title, price,
// shipping and seller, padded with the nested decoration real listings carry.
std::string results_page() {
  std::string page =
      "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Résultats</title>"
      "<link rel=\"canonical\" href=\"https://shop.example/sch/i.html?q=x\">";
  for (int i = 0; i < 40; ++i) {
    page += "<style>.s-item__wrapper-" + std::to_string(i) +
            " { display: flex; margin: 0 4px; } .s-item__info > a:hover { color: #333; }</style>";
    page +=
        "<script>window.__track = window.__track || []; __track.push({slot: " + std::to_string(i) +
        ", at: Date.now(), ok: 1 < 2 && 3 > 2});</script>";
  }
  page += "</head><body><div id=\"srp-river-results\"><ul class=\"srp-results srp-list clearfix\">";
  for (int card = 0; card < 60; ++card) {
    const std::string n = std::to_string(card);
    page += "<li class=\"s-item s-item__pl-on-bottom\" data-view=\"mi:1686|iid:" + n +
            "\" id=\"item" + n +
            "\"><div class=\"s-item__wrapper clearfix\">"
            "<div class=\"s-item__image-section\"><a href=\"https://shop.example/itm/" +
            n + "\" tabindex=\"-1\"><img src=\"https://img.example/" + n +
            ".jpg\" alt=\"\" loading=\"lazy\">"
            "<svg class=\"icon\" viewBox=\"0 0 16 16\"><path d=\"M0 0h16v16H0z\"/></svg></a></div>"
            "<div class=\"s-item__info clearfix\"><a class=\"s-item__link\" "
            "href=\"https://shop.example/itm/" +
            n + "\"><div class=\"s-item__title\"><span role=\"heading\">Carte graphique modèle " +
            n +
            " &amp; accessoires</span></div></a>"
            "<div class=\"s-item__subtitle\"><span class=\"SECONDARY_INFO\">Occasion</span></div>"
            "<div class=\"s-item__details clearfix\"><div class=\"s-item__detail "
            "s-item__detail--primary\">"
            "<span class=\"s-item__price\">" +
            std::to_string(100 + card) +
            ",99&nbsp;EUR</span></div>"
            "<div class=\"s-item__detail\"><span class=\"s-item__shipping s-item__logisticsCost\">"
            "Livraison gratuite</span></div><div class=\"s-item__detail\">"
            "<span class=\"s-item__seller-info-text\">vendeur" +
            n + " (1 234) 99,5%</span></div>";
    // Decoration: badges, hidden accessibility text, tracking attributes.
    for (int d = 0; d < 62; ++d) {
      page +=
          "<div class=\"s-item__detail s-item__detail--secondary\" "
          "data-track=\"{&quot;eventFamily&quot;:"
          "&quot;LST&quot;,&quot;slot&quot;:" +
          std::to_string(d) +
          "}\"><span class=\"s-item__dynamic "
          "s-item__formatBestOfferEnabled\"><span class=\"clipped\">ou offre directe</span>"
          "<!-- badge --></span></div>";
    }
    page += "</div></div></div></li>";
  }
  page += "</ul></div></body></html>";
  return page;
}

void BM_HtmlParseSelect(benchmark::State& state) {
  using namespace bw::html;
  const std::string page = results_page();
  const Selector cards = Selector::fixed("li.s-item, li.s-card");
  const Selector link = Selector::fixed("a[href]");
  const Selector title = Selector::fixed(".s-item__title, .s-card__title");
  const Selector subtitle =
      Selector::fixed(".SECONDARY_INFO, .s-item__subtitle, .s-card__subtitle");
  const Selector bids = Selector::fixed(".s-item__bids, .s-item__bidCount, .s-card__bids");
  const Selector price = Selector::fixed(".s-item__price, .s-card__price");
  const Selector shipping =
      Selector::fixed(".s-item__shipping, .s-item__logisticsCost, .s-card__shipping");
  const Selector seller = Selector::fixed(".s-item__seller-info-text, .s-card__seller");
  size_t found = 0;
  for (auto _ : state) {
    const Document doc = Document::parse(page);
    for (const Element& card : select(doc.root(), cards)) {
      for (const Selector* part : {&link, &title, &subtitle, &bids, &price, &shipping, &seller}) {
        if (auto e = select_first(card, *part)) {
          benchmark::DoNotOptimize(text_pieces(*e));
          ++found;
        }
      }
    }
  }
  if (found % 360 != 0) state.SkipWithError("cards not read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_HtmlParseSelect)->Unit(benchmark::kMillisecond);

}  // namespace
