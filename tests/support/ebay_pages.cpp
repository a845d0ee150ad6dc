/*
 * Builds search result pages as HTML strings for tests. A page is a head that can be padded with
 * styles and scripts, then a header with links of its own, then one list item per card in the
 * order given, then a footer. Each card picks one of two markup forms by its flag, so one page can
 * mix both. Card text goes through the escaping function before it enters the markup, while the
 * fixed fragments are written already escaped. Nothing is shared between calls: the same cards and
 * block count give the same page.
 */
#include "support/ebay_pages.h"

namespace bw::testpages {

// Reads the input once and writes to a separate string, so the ampersand of an entity it has just
// written is not escaped again: a&b<c becomes a&amp;b&lt;c. Apostrophes stay as they are, which
// suffices because the attributes filled from it are double-quoted. Bytes of accented UTF-8
// letters pass through unchanged.
std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Badges and tracking blocks: long attribute values, hidden accessibility text, an icon.
std::string decoration_html(int count, const char* prefix) {
  std::string out;
  for (int d = 0; d < count; ++d) {
    // The JSON sits in a double-quoted attribute, so its own quotes must be written as &quot; or
    // the attribute would end at the first one. The slot number makes each block differ from the
    // next.
    out += std::string("<div class=\"") + prefix + "__detail " + prefix +
           "__detail--secondary\" data-track=\"{&quot;eventFamily&quot;:&quot;LST&quot;,&quot;eventAction&quot;:"
           "&quot;ACTN&quot;,&quot;actionKind&quot;:&quot;NAVSRC&quot;,&quot;operationId&quot;:&quot;2351460&quot;,"
           "&quot;flushImmediately&quot;:false,&quot;eventProperty&quot;:{&quot;slot&quot;:" +
           std::to_string(d) + "}}\"><span class=\"" + prefix + "__dynamic " + prefix +
           "__formatBestOfferEnabled\"><span class=\"clipped\">ou offre directe</span></span>";
    // The icon and the HTML comment come with blocks 0, 8, 16 and so on: a count of 10 gives two
    // of them, a count of 0 gives no blocks at all.
    if (d % 8 == 0) out += "<svg viewBox=\"0 0 8 8\" aria-hidden=\"true\"><use href=\"#icon-badge\"></use></svg><!-- badge -->";
    out += "</div>";
  }
  return out;
}

// Uses only part of the card: the former price, buy-now price, seller line, seller type and
// new-listing flag have no effect in this form. Price, delivery and seller elements are written
// even when their text is empty; only the bids element is left out.
std::string item_form(const EbayCard& c) {
  std::string out = "<li class=\"s-item s-item__pl-on-bottom\" data-viewport=\"{&quot;trackableId&quot;:1}\">"
                    "<div class=\"s-item__wrapper clearfix\"><div class=\"s-item__image-section\">";
  if (!c.links.empty())
    out += "<a href=\"" + escape_html(c.links[0]) + "\" tabindex=\"-1\"><img src=\"https://i.ebayimg.test/1.jpg\" alt=\"\"></a>";
  out += "</div><div class=\"s-item__info clearfix\">";
  // The first link went round the image; the others open here, before the title, and the loop
  // after it closes as many. With three links, two anchors surround the title; with one or none,
  // neither loop runs.
  for (std::size_t i = 1; i < c.links.size(); ++i) out += "<a class=\"s-item__link\" href=\"" + escape_html(c.links[i]) + "\">";
  out += "<div class=\"s-item__title\"><span role=\"heading\" aria-level=\"3\">" + escape_html(c.title) + "</span></div>";
  for (std::size_t i = 1; i < c.links.size(); ++i) out += "</a>";
  out += "<div class=\"s-item__subtitle\"><span class=\"SECONDARY_INFO\">" + escape_html(c.subtitle) + "</span></div>";
  out += "<div class=\"s-item__details clearfix\"><div class=\"s-item__detail s-item__detail--primary\">"
         "<span class=\"s-item__price\">" + escape_html(c.price) + "</span></div>";
  if (!c.bids.empty())
    out += "<div class=\"s-item__detail\"><span class=\"s-item__bids s-item__bidCount\">" + escape_html(c.bids) + "</span></div>";
  out += "<div class=\"s-item__detail\"><span class=\"s-item__shipping s-item__logisticsCost\">" + escape_html(c.shipping) +
         "</span></div><div class=\"s-item__detail\"><span class=\"s-item__seller-info\">"
         "<span class=\"s-item__seller-info-text\">" + escape_html(c.seller) + "</span></span></div>";
  out += decoration_html(c.decoration, "s-item");
  out += "</div></div></div></li>";
  return out;
}

// The markup served since 2025: rows without dedicated classes for bids, delivery and seller.
std::string card_form(const EbayCard& c) {
  const std::string span = "<span class=\"su-styled-text secondary large\">";
  std::string out = "<li class=\"s-card s-card--horizontal\" id=\"item1\" data-listingid=\"1\">"
                    "<div class=\"su-card-container su-card-container--horizontal\"><div class=\"su-card-container__media\">";
  if (!c.links.empty())
    out += "<a class=\"su-link\" href=\"" + escape_html(c.links[0]) + "\"><img src=\"https://i.ebayimg.test/2.webp\" alt=\"\"></a>";
  out += "</div><div class=\"su-card-container__content\"><div class=\"su-card-container__header\">";
  for (std::size_t i = 1; i < c.links.size(); ++i) out += "<a class=\"su-link\" href=\"" + escape_html(c.links[i]) + "\">";
  out += "<div role=\"heading\" aria-level=\"3\" class=\"s-card__title\">";
  // The label shares the heading with the title and the hidden notice after it, so the heading's
  // whole text is more than the title.
  if (c.new_listing) out += "<span class=\"su-styled-text primary default s-card__new-listing\">Nouvelle annonce</span>";
  out += "<span class=\"su-styled-text primary default\">" + escape_html(c.title) +
         "</span><span class=\"clipped\">La page s'ouvre dans une nouvelle fenêtre ou un nouvel onglet</span></div>";
  for (std::size_t i = 1; i < c.links.size(); ++i) out += "</a>";
  out += "<div class=\"s-card__subtitle-row\">";
  if (!c.seller_line.empty())
    out += "<div class=\"s-card__subtitle\"><span class=\"su-styled-text secondary default\">" + escape_html(c.seller_line) +
           "</span></div>";
  // This span is left open on purpose: the line after the condition closes whichever span is last.
  // With subtitle "Occasion" and seller type "Pro", the first span holds "Occasion | " and a
  // second holds "Pro".
  out += "<div class=\"s-card__subtitle\"><span class=\"su-styled-text secondary default\">" + escape_html(c.subtitle);
  if (!c.seller_type.empty())
    out += " | </span><span class=\"su-styled-text secondary default\">" + escape_html(c.seller_type);
  out += "</span></div></div></div>";

  // Takes finished markup and does not escape it, so callers escape card text first.
  auto row = [](const std::string& inside) { return "<div class=\"s-card__attribute-row\">" + inside + "</div>"; };
  auto price = [](const std::string& amount) {
    return "<span class=\"su-styled-text primary bold large-1 s-card__price\">" + escape_html(amount) + "</span>";
  };
  out += "<div class=\"su-card-container__attributes\"><div class=\"su-card-container__attributes__primary\">";
  out += row(price(c.price));
  if (!c.former_price.empty())
    out += row("<span class=\"su-styled-text secondary strikethrough large\">" + escape_html(c.former_price) + "</span>");
  // Bids, separator and time left are three spans in one row: "3 enchères" reads as "3 enchères ·
  // Il reste 2 j 4 h". The time left is fixed and appears only with bids.
  if (!c.bids.empty())
    out += row(span + escape_html(c.bids) + "</span>" + span + " · </span>" + span + "Il reste 2 j 4 h</span>");
  // The second price has the same class as the first; only its position and the label in the row
  // below tell them apart.
  if (!c.buy_now_price.empty()) out += row(price(c.buy_now_price)) + row(span + "Achat immédiat</span>");
  out += row(span + "ou Offre directe</span>");
  if (!c.shipping.empty()) out += row(span + escape_html(c.shipping) + "</span>");
  out += row(span + "Provenance : Allemagne</span>");
  out += "</div><div class=\"su-card-container__attributes__secondary\">";
  if (!c.seller.empty()) out += row(span + escape_html(c.seller) + "</span>");
  out += decoration_html(c.decoration, "s-card");
  out += "</div></div></div></div></li>";
  return out;
}

}  // namespace

std::string ebay_card_html(const EbayCard& card) { return card.card_form ? card_form(card) : item_form(card); }

std::string ebay_page(const std::vector<EbayCard>& cards, int head_blocks) {
  std::string page =
      "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>rtx 3060 | Achetez sur eBay</title>";
  // Styles and the inline scripts that configure the page, as the site sends them.
  for (int i = 0; i < head_blocks; ++i) {
    const std::string n = std::to_string(i);
    page += "<style>.s-item__wrapper-" + n + " { display: flex; margin: 0 4px; } .s-card__media-" + n +
            " > img { width: 100%; height: auto; object-fit: contain; }</style><script>";
    for (int k = 0; k < 24; ++k) {
      // Script content is raw text in HTML, so the bare < and > and the list item tag in the
      // string are not markup. A reader that looked for tags here would find a false listing.
      page += "window.__srp = window.__srp || []; __srp.push({slot: " + n + ", part: " + std::to_string(k) +
              ", at: Date.now(), ok: 1 < 2 && 3 > 2, markup: '<li class=\"s-item\">', "
              "conf: {\"lazy\": true, \"rlogid\": \"t6n%60ufvs%3Fujmb9vl%2Bvqhvc%2Bvi\"}});\n";
    }
    page += "</script>";
  }
  // The header holds an item link outside the result list, so collecting item links from the whole
  // page gives one more than the cards supply.
  page += "</head><body><header><a href=\"https://www.ebay.fr/\">Accueil</a>"
          "<a href=\"https://www.ebay.fr/itm/300009999999\">Annonce à la une</a></header>"
          "<div id=\"srp-river-results\"><ul class=\"srp-results srp-list clearfix\">";
  for (const EbayCard& card : cards) page += ebay_card_html(card);
  page += "</ul></div><footer><p>Copyright © eBay</p></footer></body></html>";
  return page;
}

}  // namespace bw::testpages
