// Hand-written eBay results pages for the reader's tests and benchmark: a base card that reads
// as one offer, whose fields a test edits one at a time.
#pragma once

#include <string>
#include <vector>

namespace bw::testpages {

struct EbayCard {
  bool card_form = false;  // the newer "s-card" markup instead of "s-item"
  std::string title = "MSI GeForce RTX 3060 Ventus 2X 12 Go OC";
  std::vector<std::string> links = {"https://www.ebay.fr/itm/Carte-graphique/300000001001?hash=item1https://www.ebay.fr/itm/Carte-graphique/1001?hash=item1&amdata=xamdata=x"};
  std::string subtitle = "Occasion · Très bon état";
  std::string bids;  // no bids element when empty
  std::string price = "250,00 EUR";
  std::string shipping = "Livraison gratuite";
  std::string seller = "atelier_gpu (1 204) 99,6%";
  int decoration = 0;  // repeated badge blocks, as real cards carry
};

// Text escaped for HTML content and quoted attribute values.
std::string escape_html(const std::string& text);
std::string ebay_card_html(const EbayCard& card);
// A whole page: head, header, the cards in a result list, footer.
std::string ebay_page(const std::vector<EbayCard>& cards, int head_blocks = 2);

}  // namespace bw::testpages
