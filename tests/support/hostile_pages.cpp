#include "support/hostile_pages.h"

#include "support/ebay_pages.h"

namespace bw::testpages {

namespace {

// `unit` repeated while the page stays within `bytes`.
std::string repeated(const std::string& head, const std::string& unit, std::size_t bytes) {
  std::string out = head;
  out.reserve(bytes);
  while (out.size() + unit.size() <= bytes) out += unit;
  return out;
}

// A result card left open on a list of its own, so that the next card opens inside it.
std::string open_card() {
  return "<li class=\"s-item\"><div class=\"s-item__title\">MSI GeForce RTX 3060 Ventus 2X 12 Go</div>"
         "<a href=\"https://www.ebay.fr/itm/300000000001\">voir</a><span class=\"s-item__price\">250,00 EUR</span><ul>";
}

std::string times(const std::string& unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

}  // namespace

std::string nested_elements(const std::string& open_tag, std::size_t count) { return times(open_tag, count); }

std::string nested_ebay_cards(std::size_t count) { return "<ul>" + times(open_card(), count); }

std::string many_attributes(std::size_t count) {
  std::string out = "<div";
  for (std::size_t i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=1";
  return out + ">";
}

std::vector<HostilePage> hostile_pages(std::size_t bytes) {
  std::vector<HostilePage> pages;
  pages.push_back({"nested-divs", repeated("", "<div>", bytes)});
  pages.push_back({"nested-ebay-cards", repeated("<ul>", open_card(), bytes)});
  std::string one_element = "<div";
  for (std::size_t i = 0; one_element.size() + 16 < bytes; ++i) one_element += " a" + std::to_string(i) + "=1";
  pages.push_back({"one-element-many-attributes", one_element + ">"});
  std::string crowded = "<i";
  for (int i = 0; i < 1000; ++i) crowded += " a" + std::to_string(i);
  pages.push_back({"elements-of-1000-attributes", repeated("", crowded + "></i>", bytes)});
  pages.push_back({"blocks-1000-deep", repeated("", times("<div>", 1000) + times("</div>", 1000), bytes)});
  auto nested_cards = [](std::size_t depth) {
    return "<ul>" + times(open_card(), depth) + times("</ul></li>", depth) + "</ul>";
  };
  pages.push_back({"cards-500-deep", repeated("", nested_cards(500), bytes)});
  // Within every limit, so read: the deepest nesting the scan lets through costs the parser
  // and the reader no more than the scan allows.
  pages.push_back({"blocks-60-deep", repeated("", times("<div>", 60) + times("</div>", 60), bytes), true});
  pages.push_back({"cards-50-deep", repeated("", nested_cards(50), bytes), true});
  pages.push_back({"stray-end-tags-1000-deep", repeated(times("<span>", 1000), "</x>", bytes)});
  std::string formatting = "<div>";
  for (int i = 0; i < 50; ++i) formatting += "<b class=f" + std::to_string(i) + ">";
  pages.push_back({"reopened-formatting", repeated(formatting + "</div>", "<div>x</div>", bytes)});
  // An ordinary page, only large: it must be read.
  std::vector<EbayCard> cards;
  EbayCard card;
  card.decoration = 8;
  std::size_t size = ebay_page({}).size();
  for (std::size_t i = 0;; ++i) {
    card.card_form = i % 2 == 1;
    card.links = {"https://www.ebay.fr/itm/" + std::to_string(300000000000LL + static_cast<long long>(i))};
    size += ebay_card_html(card).size();
    if (size > bytes) break;
    cards.push_back(card);
  }
  pages.push_back({"large-results-page", ebay_page(cards), true});
  return pages;
}

}  // namespace bw::testpages
