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
  std::string bids;  // no bids element (or row) when empty
  std::string price = "250,00 EUR";
  std::string shipping = "Livraison gratuite";
  std::string seller = "atelier_gpu (1 204) 99,6%";
  int decoration = 0;  // repeated badge blocks, as real cards carry

  // Newer markup only. Each line is a row of the card's attributes, told apart by its text.
  bool new_listing = false;     // the hidden "Nouvelle annonce" badge in the title
  std::string seller_type;      // "Pro", "Particulier": the condition line reads "{subtitle} | {type}"
  std::string seller_line;      // the seller's own text, a subtitle shown before the condition line
  std::string former_price;     // struck through after the price
  std::string buy_now_price;    // an auction's second price, marked "Achat immédiat"
};

// Text escaped for HTML content and quoted attribute values.
std::string escape_html(const std::string& text);
std::string ebay_card_html(const EbayCard& card);
// A whole page: head, header, the cards in a result list, footer.
std::string ebay_page(const std::vector<EbayCard>& cards, int head_blocks = 2);

}  // namespace bw::testpages
