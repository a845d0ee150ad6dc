#include "collection/sources/ldlc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collection/fetch.h"
#include "records/offer_checks.h"
#include "platform/text.h"
#include "support/ebay_pages.h"

namespace bw {
namespace {

using testpages::escape_html;
using timeutil::Instant;

const Instant kNow = *timeutil::parse_rfc3339("2025-03-10T09:30:15.250Z");
const CatalogEntry& entry(std::string_view id) { return *find_catalog_product(id); }

// One result-list item as the search page writes it; each test edits the fields it is about.
struct Item {
  std::string title = "Gigabyte GeForce RTX 5060 Ti WINDFORCE OC 16G";
  std::optional<std::string> href = "/fiche/PB00671234.html";
  std::optional<std::string> description = "16 Go GDDR7 - PCI Express 5.0 - DLSS 4";
  std::optional<std::string> price = "479€<sup>95</sup>";  // inner markup of the price element
  std::optional<std::string> stock_attr = "1";
  std::string stock_text = "En stock";
  bool marketplace = false;
};

std::string item_html(const Item& it) {
  std::string out = "<li class=\"pdt-item\" data-position=\"1\"><div class=\"pic\">";
  if (it.href) out += "<a href=\"" + escape_html(*it.href) + "\"><img src=\"https://media.ldlc.test/p.jpg\" alt=\"\"></a>";
  out += "</div><div class=\"dsp-cell-right\"><div class=\"pdt-info\"><div class=\"pdt-desc\"><h3 class=\"title-3\">";
  if (it.href) out += "<a href=\"" + escape_html(*it.href) + "\">" + escape_html(it.title) + "</a>";
  else out += escape_html(it.title);
  out += "</h3>";
  if (it.description) out += "<p class=\"desc\">" + escape_html(*it.description) + "</p>";
  out += "</div>";
  if (it.marketplace) out += "<div class=\"seller\" data-is-marketplace=\"1\">Vendu et expédié par Partenaire</div>";
  out += "</div><div class=\"basket\"><div class=\"stocks\">";
  if (it.stock_attr)
    out += "<div class=\"modal-stock-web stock\" data-stock-web=\"" + *it.stock_attr + "\"><span>" +
           escape_html(it.stock_text) + "</span></div>";
  out += "</div>";
  if (it.price) out += "<div class=\"price\"><div class=\"price\">" + *it.price + "</div></div>";
  out += "</div></div></li>";
  return out;
}

std::string list_page(const std::vector<Item>& items) {
  std::string page =
      "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Recherche</title>"
      "<link rel=\"canonical\" href=\"https://www.ldlc.com/recherche/rtx/\"></head><body>"
      "<h1>Résultats de recherche</h1><div class=\"listing-product\"><ul>";
  for (const Item& it : items) page += item_html(it);
  return page + "</ul></div></body></html>";
}

std::vector<Offer> read_items(const std::vector<Item>& items, std::string_view id = "rtx-5060ti-16") {
  return read_ldlc_list(list_page(items), entry(id), kNow);
}

Offer read_one(const Item& item, std::string_view id = "rtx-5060ti-16") {
  std::vector<Offer> offers = read_items({item}, id);
  EXPECT_EQ(offers.size(), 1u) << item.title;
  return offers.empty() ? Offer{} : offers[0];
}

TEST(LdlcSearchUrlTest, PathEncoding) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"RTX 5060 Ti 16 Go", "RTX%205060%20Ti%2016%20Go"},
      {"Max+ 395", "Max%2B%20395"},
      {"a.b~c", "a%2Eb%7Ec"},
      {"é\t", "%C3%A9%09"},
      {"AZaz09-_", "AZaz09-_"},
      {"/?#%&", "%2F%3F%23%25%26"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ldlc_search_url(c.text), std::string("https://www.ldlc.com/recherche/") + c.encoded + "/") << c.text;
}

TEST(LdlcReaderTest, BaseItemGivesFullOffer) {
  Offer expected;
  expected.product_id = "rtx-5060ti-16";
  expected.source = "ldlc";
  expected.shop = "LDLC";
  expected.title = "Gigabyte GeForce RTX 5060 Ti WINDFORCE OC 16G";
  expected.url = "https://www.ldlc.com/fiche/PB00671234.html";
  expected.condition = OfferCondition::New;
  expected.price_cents = 47995;
  expected.observed_at = "2025-03-10T09:30:15.250Z";
  expected.measured = true;
  expected.origin = OfferOrigin::MerchantPage;
  expected.availability = OfferAvailability::Listed;
  const Offer got = read_one(Item{});
  EXPECT_EQ(offer_to_json(got), offer_to_json(expected));
  EXPECT_TRUE(is_usable_offer(got, kNow));
}

TEST(LdlcReaderTest, TitleFromLinkText) {
  Item item;
  item.title = "";
  item.href = std::nullopt;
  std::string page = list_page({item});
  // Pieces of the link joined with one space, then trimmed.
  const std::string li =
      "<li class=\"pdt-item\"><h3><a href=\"/fiche/PB1.html\"> Gigabyte <b>RTX 5060 Ti</b>16G </a></h3></li>";
  page.insert(page.find("</ul>"), li);
  const std::vector<Offer> offers = read_ldlc_list(page, entry("rtx-5060ti-16"), kNow);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].title, "Gigabyte  RTX 5060 Ti 16G");
  EXPECT_FALSE(offers[0].price_cents);
}

TEST(LdlcReaderTest, ItemLinks) {
  struct Case {
    std::optional<std::string> href;
    std::optional<std::string> url;  // absent: the item is left out
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"http://www.ldlc.com/fiche/PB1.html", std::nullopt},
      {"https://www.ldlc.fr/fiche/PB1.html", std::nullopt},
      {"https://shop.ldlc.com/fiche/PB1.html", std::nullopt},
      {"/informations/PB1.html", std::nullopt},
      {"/fichex/PB1.html", std::nullopt},
      {"https://client@www.ldlc.com/fiche/PB1.html", std::nullopt},
      {"https://:secret@www.ldlc.com/fiche/PB1.html", std::nullopt},
      {"https://ldlc.com/fiche/PB1.html", "https://ldlc.com/fiche/PB1.html"},
      {"/fiche/PB1.html?offre=2#avis", "https://www.ldlc.com/fiche/PB1.html?offre=2#avis"},
      {"fiche/PB1.html", "https://www.ldlc.com/fiche/PB1.html"},
      {"https://WWW.LDLC.COM:443/fiche/../fiche/PB1.html", "https://www.ldlc.com/fiche/PB1.html"},
  };
  for (const Case& c : cases) {
    Item item;
    item.href = c.href;
    const std::vector<Offer> offers = read_items({item});
    const std::string label = c.href.value_or("(no link)");
    if (!c.url) {
      EXPECT_TRUE(offers.empty()) << label;
    } else {
      ASSERT_EQ(offers.size(), 1u) << label;
      EXPECT_EQ(offers[0].url, *c.url) << label;
    }
  }
}

TEST(LdlcReaderTest, Prices) {
  struct Case {
    std::optional<std::string> markup;
    std::optional<std::int64_t> cents;
  };
  const Case cases[] = {
      {"479€<sup>95</sup>", 47995},
      {"1 299€<sup>00</sup>", 129900},
      {"1&nbsp;049,90 €", 104990},
      {"<span>479€</span>", std::nullopt},
      {"Prix sur demande", std::nullopt},
      {"0€<sup>00</sup>", std::nullopt},
      {"10 000 001€<sup>00</sup>", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Item item;
    item.price = c.markup;
    // An unpriced item is still kept; it is only not measured.
    const Offer o = read_one(item);
    EXPECT_EQ(o.price_cents, c.cents) << c.markup.value_or("(none)");
    EXPECT_EQ(o.measured, c.cents.has_value());
  }
}

TEST(LdlcReaderTest, Stock) {
  struct Case {
    std::optional<std::string> attr;
    const char* text;
    OfferAvailability expected;
  };
  const Case cases[] = {
      {"1", "En stock", OfferAvailability::Listed},
      {"9", "En stock", OfferAvailability::Unavailable},
      {"2", "RUPTURE de stock", OfferAvailability::Unavailable},
      {"3", "Rupture", OfferAvailability::Unavailable},
      {"09", "Sous 7 jours", OfferAvailability::Listed},
      {std::nullopt, "", OfferAvailability::Listed},
  };
  for (const Case& c : cases) {
    Item item;
    item.stock_attr = c.attr;
    item.stock_text = c.text;
    EXPECT_EQ(read_one(item).availability, c.expected) << c.attr.value_or("-") << " " << c.text;
  }
  // Every stock element is examined, not only the first.
  Item two;
  std::string page = list_page({two});
  page.insert(page.find("</div><div class=\"price\">"), "<div data-stock-web=\"9\">Magasin</div>");
  const std::vector<Offer> offers = read_ldlc_list(page, entry("rtx-5060ti-16"), kNow);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].availability, OfferAvailability::Unavailable);
}

TEST(LdlcReaderTest, ConditionAndShop) {
  struct Case {
    std::string title;
    std::string description;
    bool marketplace;
    OfferCondition condition;
    const char* shop;
  };
  const std::string base = "Gigabyte GeForce RTX 5060 Ti WINDFORCE OC 16G";
  const Case cases[] = {
      {base, "", false, OfferCondition::New, "LDLC"},
      {base + " (Occasion)", "", false, OfferCondition::Used, "LDLC Occasion"},
      {base + " reconditionné occasion", "", false, OfferCondition::Used, "LDLC Occasion"},
      {base, "Article utilisé, boîte ouverte", false, OfferCondition::Used, "LDLC Occasion"},
      {base, "ARTICLE UTILISÉ", false, OfferCondition::Used, "LDLC Occasion"},
      {base + " - Reconditionné", "", false, OfferCondition::Refurbished, "LDLC"},
      {base, "", true, OfferCondition::Unknown, "LDLC"},
      {base + " occasion", "", true, OfferCondition::Used, "LDLC Occasion"},
  };
  for (const Case& c : cases) {
    Item item;
    item.title = c.title;
    item.description = c.description;
    item.marketplace = c.marketplace;
    const Offer o = read_one(item);
    EXPECT_EQ(o.condition, c.condition) << c.title << " | " << c.description;
    EXPECT_EQ(o.shop, c.shop) << c.title;
  }
  // A marketplace item of unknown state is never admissible.
  Item market;
  market.marketplace = true;
  EXPECT_FALSE(is_usable_offer(read_one(market), kNow));
}

TEST(LdlcReaderTest, FamilyExclusions) {
  const std::string cooling = "Hors famille ventirad AM5 : kit, socket non cité, serveur, barebone ou pièce non refroidisseur.";
  const std::string memory = "Mémoire hors famille : format serveur ou portable dans la description.";
  const std::string tower = "Hors famille tour ATX : le marchand indique mini-tour, Micro ATX ou serveur.";
  std::string far_words(495, 'x');
  far_words += " micro atx";
  struct Case {
    const char* id;
    std::string title;
    std::string description;
    bool kept;
    std::optional<std::string> reason;
    bool details;  // the description is kept as the listing details
  };
  const Case cases[] = {
      {"cooling-am5", "Noctua NH-D15 G2", "Ventirad CPU double tour compatible AM5", true, std::nullopt, true},
      {"cooling-am5", "Kit de fixation AM5 pour ventirad", "", true, cooling, false},
      {"cooling-am5", "be quiet! Dark Rock 5", "Ventirad processeur pour socket AM4", true, cooling, true},
      {"cooling-am5", "Arctic Liquid Freezer III 360", "Watercooling AIO", true, cooling, true},
      {"cooling-am5", "Pâte thermique Arctic MX-6", "Seringue de 4 g", false, std::nullopt, false},
      {"ram-32-ddr5", "Corsair Vengeance DDR5 32 Go (2 x 16 Go) 6000 MHz CL30", "Kit dual channel", true,
       std::nullopt, true},
      {"ram-32-ddr5", "Corsair Vengeance DDR5 32 Go (2 x 16 Go) 6000 MHz CL30",
       "Kit mémoire SO-DIMM pour ordinateur portable", true, memory, true},
      {"ram-32-ddr5", "Corsair Vengeance DDR5 32 Go (2 x 16 Go) 6000 MHz CL30", "", true, std::nullopt, false},
      {"ram-32-ddr5", "Kingston Fury DDR5 64 Go (2 x 32 Go)", "", false, std::nullopt, false},
      {"case-atx", "Fractal Design North Charcoal Black", "Boîtier moyen tour ATX avec façade en bois", true,
       std::nullopt, false},
      {"case-atx", "Fractal Design Pop Mini Air", "Boîtier Micro ATX compact", true, tower, false},
      {"case-atx", "Boîtier rackable 4U", "Châssis 4U ATX", true, std::nullopt, false},
      {"case-atx", "Be Quiet Pure Base 501", "Boîtier pour serveur", true, tower, false},
      {"case-atx", "Corsair 3000D", far_words, true, std::nullopt, false},
      {"case-atx", "Antec NX200M mATX", "", false, std::nullopt, false},
      // Descriptions are not listing details outside memory and the AM5 cooler.
      {"rtx-5060ti-16", "Gigabyte GeForce RTX 5060 Ti WINDFORCE OC 16G", "Mémoire GDDR7", true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Item item;
    item.title = c.title;
    item.description = c.description;
    const std::vector<Offer> offers = read_items({item}, c.id);
    ASSERT_EQ(offers.size(), c.kept ? 1u : 0u) << c.id << ": " << c.title;
    if (!c.kept) continue;
    EXPECT_EQ(offers[0].exclusion_reason, c.reason) << c.id << ": " << c.title;
    if (c.details) {
      EXPECT_EQ(offers[0].listing_details, c.description) << c.title;
    } else {
      EXPECT_FALSE(offers[0].listing_details) << c.title;
    }
    if (c.reason) {
      EXPECT_FALSE(is_usable_offer(offers[0], kNow)) << c.title;
    }
  }
}

TEST(LdlcReaderTest, DescriptionCollapsedAndCut) {
  Item item;
  item.title = "Corsair Vengeance DDR5 32 Go (2 x 16 Go)";
  item.description = std::nullopt;
  std::string page = list_page({item});
  // Pieces concatenated without separators, white space collapsed, cut at 500 bytes on a
  // character boundary.
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text += "Barrette\u00A0 ";
  long_text += "élevée";  // crosses the 500-byte mark
  page.insert(page.find("</h3>") + 5, "<div class=\"desc\">  Kit <b>DDR5</b>-6000\n\n" + long_text + "</div>");
  const std::vector<Offer> offers = read_ldlc_list(page, entry("ram-32-ddr5"), kNow);
  ASSERT_EQ(offers.size(), 1u);
  ASSERT_TRUE(offers[0].listing_details);
  const std::string& d = *offers[0].listing_details;
  EXPECT_TRUE(d.starts_with("Kit DDR5-6000 Barrette Barrette")) << d;
  EXPECT_LE(d.size(), 500u);
  EXPECT_GE(d.size(), 499u);
  EXPECT_TRUE(text::is_valid_utf8(d));
}

TEST(LdlcReaderTest, SortsAdmissibleFirstAndKeeps48) {
  // 60 matching items: every third has no price, every fourth is out of stock; prices fall
  // along the page so the sort has to move them.
  std::vector<Item> items;
  for (int i = 0; i < 60; ++i) {
    Item it;
    it.href = "/fiche/PB" + std::to_string(1000 + i) + ".html";
    it.price = std::to_string(900 - (i % 20) * 10) + "€<sup>00</sup>";
    if (i % 3 == 0) it.price = std::nullopt;
    if (i % 4 == 0) it.stock_attr = "9";
    items.push_back(it);
  }
  const std::string page = list_page(items);
  const SourceReading r = read_ldlc_fetched(FetchedPage{200, page}, entry("rtx-5060ti-16"), kNow);
  ASSERT_EQ(r.offers.size(), 48u);
  // Admissible: priced (i % 3 != 0) and in stock (i % 4 != 0): 30 of the 60.
  std::size_t admissible = 0;
  for (const Offer& o : r.offers) admissible += is_usable_offer(o, kNow) ? 1 : 0;
  EXPECT_EQ(admissible, 30u);
  EXPECT_EQ(r.notes, std::vector<std::string>{"LDLC : 48 annonce(s), 40 prix extrait(s), 30 offre(s) admissible(s)."});

  // Expected order: admissible first, then each group cheapest first, equal prices in page
  // order, unpriced last.
  struct Ref {
    bool admissible;
    std::int64_t price;
    int index;
  };
  std::vector<Ref> refs;
  for (int i = 0; i < 60; ++i) {
    const bool priced = i % 3 != 0;
    refs.push_back({priced && i % 4 != 0, priced ? (900 - (i % 20) * 10) * 100 : INT64_MAX, i});
  }
  std::stable_sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) {
    if (a.admissible != b.admissible) return a.admissible;
    return a.price < b.price;
  });
  for (std::size_t k = 0; k < 48; ++k)
    EXPECT_EQ(r.offers[k].url, "https://www.ldlc.com/fiche/PB" + std::to_string(1000 + refs[k].index) + ".html") << k;
}

TEST(LdlcReaderTest, SameLinkTwiceGivesTwoOffers) {
  Item a, b;
  b.price = "399€<sup>00</sup>";
  const std::vector<Offer> offers = read_items({a, b});
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].url, offers[1].url);
  EXPECT_EQ(offers[0].price_cents, 39900);
}

TEST(LdlcSortTest, AdmissibleFirstThenCheapestStable) {
  auto offer = [](const char* tag, std::optional<std::int64_t> price, bool admissible) {
    Offer o = read_one(Item{});
    o.title += std::string(" ") + tag;  // still a matching title
    o.price_cents = price;
    o.measured = price.has_value();
    if (!admissible) o.availability = OfferAvailability::Unavailable;
    return o;
  };
  std::vector<Offer> offers = {
      offer("a", std::nullopt, false), offer("b", 50000, false), offer("c", 60000, true),
      offer("d", 10000, false),       offer("e", 60000, true),  offer("f", 55000, true),
      offer("g", std::nullopt, false),
  };
  sort_offers_admissible_first(offers, kNow);
  std::string order;
  for (const Offer& o : offers) order += o.title.back();
  EXPECT_EQ(order, "fcedbag");
  // Judged at the given instant: three days later nothing is admissible any more.
  sort_offers_admissible_first(offers, Instant{kNow.seconds + 73 * 3600, 0});
  order.clear();
  for (const Offer& o : offers) order += o.title.back();
  EXPECT_EQ(order, "dbfceag");
}

std::string sheet_page(const std::vector<std::string>& canonicals, std::optional<std::string> h1) {
  std::string page = "<!DOCTYPE html><html><head><title>Fiche</title>";
  for (const std::string& c : canonicals) page += "<link rel=\"canonical\"" + c + ">";
  page += "</head><body><nav><a href=\"/\">Accueil</a></nav>";
  if (h1) page += "<div class=\"title\"><h1 class=\"title-1\">" + *h1 + "</h1></div><h1>Second titre</h1>";
  page += "<aside class=\"price\"><div class=\"price\">479€<sup>95</sup></div></aside></body></html>";
  return page;
}

TEST(LdlcReaderTest, NotesWhenTheListIsEmpty) {
  const std::string nothing = "LDLC : page reçue, aucune offre lisible pour ce modèle.";
  const std::string sheet = "LDLC : fiche produit reçue au lieu d'une liste, prix non extrait par ce collecteur.";
  const std::string good = " href=\"https://www.ldlc.com/fiche/PB00671234.html\"";
  const std::string long_heading = "Fiche " + std::string(200, 'z');
  struct Case {
    std::vector<std::string> canonicals;
    std::optional<std::string> h1;
    std::string note;
  };
  const Case cases[] = {
      {{good}, "Gigabyte <b>GeForce</b> RTX 5060 Ti WINDFORCE OC 16G", sheet},
      {{" href=\"https://ldlc.com/fiche/PB1.html?x=1\""}, " Gigabyte RTX 5060 Ti 16G ", sheet},
      {{"", " href=\"https://www.ldlc.com/recherche/x/\"", good}, "Gigabyte RTX 5060 Ti 16G", sheet},
      {{good},
       "Asus <i>Dual</i> GeForce RTX 4060 8 Go",
       "LDLC : fiche reçue pour Asus Dual GeForce RTX 4060 8 Go, référence différente ; aucun prix retenu pour "
       "GeForce RTX 5060 Ti 16 Go."},
      {{good},
       long_heading,
       "LDLC : fiche reçue pour Fiche " + std::string(114, 'z') +
           ", référence différente ; aucun prix retenu pour GeForce RTX 5060 Ti 16 Go."},
      {{good}, std::nullopt, nothing},
      {{}, "Gigabyte RTX 5060 Ti 16G", nothing},
      {{" href=\"https://www.ldlc-pro.com/fiche/PB1.html\""}, "Gigabyte RTX 5060 Ti 16G", nothing},
      {{" href=\"http://www.ldlc.com/fiche/PB1.html\""}, "Gigabyte RTX 5060 Ti 16G", nothing},
      {{" href=\"/fiche/PB1.html\""}, "Gigabyte RTX 5060 Ti 16G", nothing},
      {{" href=\"https://www.ldlc.com/informatique/\""}, "Gigabyte RTX 5060 Ti 16G", nothing},
  };
  for (const Case& c : cases) {
    const SourceReading r =
        read_ldlc_fetched(FetchedPage{200, sheet_page(c.canonicals, c.h1)}, entry("rtx-5060ti-16"), kNow);
    EXPECT_TRUE(r.offers.empty());
    EXPECT_EQ(r.notes, std::vector<std::string>{c.note}) << c.h1.value_or("(no heading)");
  }
  // An empty list page that is no product sheet.
  EXPECT_EQ(read_ldlc_fetched(FetchedPage{200, list_page({})}, entry("rtx-5060ti-16"), kNow).notes,
            std::vector<std::string>{nothing});
}

TEST(LdlcReaderTest, StatusAndFetchErrorNotes) {
  for (std::uint16_t status : {404, 429, 503, 301}) {
    const SourceReading r = read_ldlc_fetched(FetchedPage{status, list_page({Item{}})}, entry("rtx-5060ti-16"), kNow);
    EXPECT_TRUE(r.offers.empty());
    EXPECT_EQ(r.notes, std::vector<std::string>{"LDLC : HTTP " + std::to_string(status) + " — non mesuré."});
  }
  EXPECT_EQ(ldlc_fetch_error_reading(AppError::Fetch("page trop volumineuse")).notes,
            std::vector<std::string>{"LDLC : fetch: page trop volumineuse"});
  EXPECT_EQ(ldlc_fetch_error_reading(AppError::Database(5, "database is locked")).notes,
            std::vector<std::string>{"LDLC : database: database is locked"});
}

TEST(LdlcReaderTest, CountNote) {
  Item priced, unpriced, gone;
  unpriced.price = std::nullopt;
  unpriced.href = "/fiche/PB2.html";
  gone.stock_attr = "9";
  gone.href = "/fiche/PB3.html";
  const SourceReading r =
      read_ldlc_fetched(FetchedPage{200, list_page({unpriced, gone, priced})}, entry("rtx-5060ti-16"), kNow);
  ASSERT_EQ(r.offers.size(), 3u);
  EXPECT_EQ(r.offers[0].url, "https://www.ldlc.com/fiche/PB00671234.html");
  EXPECT_EQ(r.notes, std::vector<std::string>{"LDLC : 3 annonce(s), 2 prix extrait(s), 1 offre(s) admissible(s)."});
}

TEST(LdlcReaderTest, RefusedAddressNeverReachesTheNetwork) {
  auto fetcher = Fetcher::create();
  ASSERT_TRUE(fetcher);
  const SourceReading r = read_ldlc_page(**fetcher, entry("rtx-5060ti-16"), "http://www.ldlc.com/recherche/x/");
  EXPECT_TRUE(r.offers.empty());
  EXPECT_EQ(r.notes, std::vector<std::string>{"LDLC : Connecteur limité aux domaines marchands prévus"});
}

}  // namespace
}  // namespace bw
