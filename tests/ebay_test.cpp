/*
 * Checks how an eBay search results page becomes a ranked list of offers plus notes, and how the
 * search address is built. Most tests describe cards as EbayCard values, have the page helper
 * render them to HTML and pass that page with status 200 to read_ebay_fetched, so the reader runs
 * on a fixed product and a fixed instant. Cases that need one offer go through read_one; those
 * about order, duplicates or the cut put several cards on one page. The remaining tests call the
 * text helpers directly, read a very deep page on a small stack, and have a real fetcher refuse an
 * address.
 */
#include "collection/sources/ebay.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

#include "collection/fetch.h"
#include "records/offer_key.h"
#include "platform/text.h"
#include "support/ebay_pages.h"

namespace bw {
namespace {

using testpages::EbayCard;
using testpages::ebay_page;
using timeutil::Instant;

// The fraction is deliberate: an offer's observed_at must give back the same text, milliseconds
// included. The parse result is dereferenced during static initialisation, so the literal has to
// stay valid RFC 3339.
const Instant kNow = *timeutil::parse_rfc3339("2025-03-10T09:30:15.250Z");
// The lookup is dereferenced unchecked, so the catalogue must keep this id. The titles used below
// are accepted or refused against this entry.
const CatalogEntry& rtx3060() { return *find_catalog_product("rtx-3060-12"); }

SourceReading read_cards(const std::vector<EbayCard>& cards) {
  return read_ebay_fetched(FetchedPage{200, ebay_page(cards)}, rtx3060(), kNow);
}

// The one offer a single card gives (fails the test when there is none).
Offer read_one(const EbayCard& card) {
  // The checks here are EXPECT because a gtest ASSERT cannot be used in a function that returns a
  // value. With no offer, the reader's first note is printed as the reason and an empty Offer goes
  // back, so the caller's own checks run without indexing an empty vector.
  SourceReading r = read_cards({card});
  EXPECT_EQ(r.offers.size(), 1u) << (r.notes.empty() ? "" : r.notes[0]);
  return r.offers.empty() ? Offer{} : r.offers[0];
}

// An item address as the site writes it: a 12-digit listing number.
std::string item(int n) { return "https://www.ebay.fr/itm/" + std::to_string(300000000000LL + n); }

// Cards that share a listing number collapse into one offer, so a test that puts several cards on
// a page gives each its own id. For example id 2 becomes /itm/300000000002.
EbayCard card_with_id(int id) {
  EbayCard c;
  c.links = {item(id)};
  return c;
}

// The query follows form encoding, not plain percent encoding: a space becomes "+", "*" stays as
// it is and "~" is escaped. Escapes work on UTF-8 bytes, so "é" gives the two escapes %C3%A9. An
// empty query still gives the complete address.
TEST(EbaySearchUrlTest, FormEncodedQuery) {
  struct Case {
    const char* query;
    const char* expected_nkw;
  };
  const Case cases[] = {
      {"RTX 3060 12 Go", "RTX+3060+12+Go"},
      {"a&b=c", "a%26b%3Dc"},
      {"boîtier é", "bo%C3%AEtier+%C3%A9"},
      {"*-._~+/", "*-._%7E%2B%2F"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The whole address is compared, so the fixed parameters must keep both their values and their
    // order.
    EXPECT_EQ(ebay_search_url(c.query),
              std::string("https://www.ebay.fr/sch/i.html?_nkw=") + c.expected_nkw + "&_ipg=60&LH_BIN=1&_sop=15")
        << c.query;
  }
}

TEST(EbayReaderTest, BothCardFormsGiveTheSameOffer) {
  // Every expected value not set on the card below comes from the defaults of EbayCard: title,
  // price of 250 euros, free delivery, used condition and listing 1001. Changing those defaults
  // breaks this test and others that rely on them.
  Offer expected;
  expected.product_id = "rtx-3060-12";
  expected.source = "ebay";
  expected.shop = "eBay / atelier_gpu 99,6% positives (1,2K)";
  expected.title = "MSI GeForce RTX 3060 Ventus 2X 12 Go OC";
  expected.url = item(1001);
  expected.condition = OfferCondition::Used;
  expected.price_cents = 25000;
  expected.observed_at = "2025-03-10T09:30:15.250Z";
  // An offer is measured exactly when a price was read from its card; the price table further down
  // checks both directions.
  expected.measured = true;
  expected.shipping_cents = 0;
  expected.origin = OfferOrigin::MerchantPage;
  expected.availability = OfferAvailability::Listed;
  for (bool card_form : {false, true}) {
    EbayCard card;
    card.card_form = card_form;
    card.seller = "atelier_gpu 99,6% positives (1,2K)";
    // The newer card's helper texts and seller type are not part of what it says.
    card.new_listing = true;
    card.seller_type = "Particulier";
    const SourceReading r = read_cards({card});
    ASSERT_EQ(r.offers.size(), 1u) << card_form;
    // Comparing the JSON checks the serialised fields in one go and prints both offers in full
    // when one differs.
    EXPECT_EQ(offer_to_json(r.offers[0]), offer_to_json(expected)) << card_form;
    EXPECT_EQ(r.notes, std::vector<std::string>{"eBay : 1 annonce(s) extraite(s)."});
  }
  // Both forms on one page: each card is read.
  EbayCard item = card_with_id(1), card = card_with_id(2);
  card.card_form = true;
  // The two ids differ on purpose: with one shared listing number the second card would be dropped
  // as a duplicate, and the test could not tell whether both forms were read.
  EXPECT_EQ(read_cards({item, card}).offers.size(), 2u);
}

// The newer card's condition line is "{condition} | {seller type}", and the seller's own line
// may come before it.
TEST(EbayReaderTest, NewerCardConditionLine) {
  // A line counts as new only when its whole text says so, hence "Neuf (autre)" stays Unknown.
  // Used and refurbished words are found inside a longer line: "Très bon état - Reconditionné" is
  // Refurbished. In the "Comme neuf, très peu servi" case the seller's line is therefore not a
  // condition, and "Occasion" on the next line decides.
  struct Case {
    const char* seller_line;
    const char* subtitle;
    const char* seller_type;
    OfferCondition expected;
  };
  const Case cases[] = {
      {"", "Neuf", "Pro", OfferCondition::New},
      {"", "Neuf", "Particulier", OfferCondition::New},
      {"", "Neuf", "", OfferCondition::New},
      {"", "Occasion", "Particulier", OfferCondition::Used},
      {"", "Très bon état - Reconditionné", "Pro", OfferCondition::Refurbished},
      {"", "Neuf (autre)", "Pro", OfferCondition::Unknown},
      {"", "Pièces détachées uniquement", "Particulier", OfferCondition::Unknown},
      {"", "", "", OfferCondition::Unknown},
      // The seller's line says nothing of the condition: the condition line decides.
      {"Vendeur pro, facture et garantie 12 mois", "Neuf", "Pro", OfferCondition::New},
      {"Comme neuf, très peu servi", "Occasion", "Particulier", OfferCondition::Used},
      {"Garantie 12 mois", "Neuf (autre)", "Pro", OfferCondition::Unknown},
      // The first line that reads as a condition decides, even the seller's own.
      {"Reconditionnée en atelier", "Occasion", "Pro", OfferCondition::Refurbished},
  };
  for (const Case& c : cases) {
    EbayCard card;
    card.card_form = true;
    card.seller_line = c.seller_line;
    card.subtitle = c.subtitle;
    card.seller_type = c.seller_type;
    EXPECT_EQ(read_one(card).condition, c.expected) << c.seller_line << " / " << c.subtitle << " | " << c.seller_type;
  }
}

// A page of newer cards: each card's rows are its own, nothing carries over to the next.
TEST(EbayReaderTest, NewerCardsOnOnePage) {
  // The amount on an auction card is the current bid, so 4,97 EUR must not become a price, while
  // its delivery cost of 23509 cents is still read. Without a price the card goes last although it
  // is first on the page.
  EbayCard auction = card_with_id(1);
  auction.card_form = true;
  auction.bids = "7 enchères";
  auction.price = "4,97 EUR";
  auction.shipping = "+235,09 EUR de livraison";
  auction.seller = "retro_jeux 100% positives (312)";
  EbayCard fresh = card_with_id(2);
  fresh.card_form = true;
  fresh.new_listing = true;
  fresh.subtitle = "Neuf";
  fresh.seller_type = "Pro";
  fresh.price = "289,99 EUR";
  fresh.shipping = "Livraison gratuite";
  // An empty seller straight after a card that has one: if the row carried over, the shop would
  // read "eBay / retro_jeux..." instead of plain "eBay".
  fresh.seller = "";
  EbayCard talkative = card_with_id(3);
  talkative.card_form = true;
  talkative.seller_line = "Envoi soigné sous 24 h, facture";
  talkative.subtitle = "Occasion";
  talkative.seller_type = "Particulier";
  talkative.price = "215,00 EUR";
  // Follows a card with free delivery, so a cost left over from it would show as 0 here instead of
  // no value.
  talkative.shipping = "Livraison non spécifiée";
  talkative.seller = "gpu_store 99,5% positives (41,9K)";

  const SourceReading r = read_cards({auction, fresh, talkative});
  ASSERT_EQ(r.offers.size(), 3u);
  struct Expected {
    std::string url, shop;
    OfferCondition condition;
    std::optional<std::int64_t> price, shipping;
  };
  // Listing order: known delivered cost first (new before used at any cost), unpriced last.
  const Expected expected[] = {
      {item(2), "eBay", OfferCondition::New, 28999, 0},
      {item(3), "eBay / gpu_store 99,5% positives (41,9K)", OfferCondition::Used, 21500, std::nullopt},
      {item(1), "eBay / retro_jeux 100% positives (312)", OfferCondition::Used, std::nullopt, 23509},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const Offer& o = r.offers[i];
    EXPECT_EQ(o.url, expected[i].url) << i;
    EXPECT_EQ(o.title, "MSI GeForce RTX 3060 Ventus 2X 12 Go OC") << i;
    EXPECT_EQ(o.shop, expected[i].shop) << i;
    EXPECT_EQ(o.condition, expected[i].condition) << i;
    EXPECT_EQ(o.price_cents, expected[i].price) << i;
    EXPECT_EQ(o.shipping_cents, expected[i].shipping) << i;
  }
}

// Case and runs of spaces do not matter, as "  Brand   New " shows. Matching "new" words anywhere
// in the line would wrongly turn "Comme neuf" and "Neuf (autre)" into New, so these rows guard the
// whole-line rule.
TEST(EbayReaderTest, ConditionFromSubtitle) {
  struct Case {
    const char* subtitle;
    OfferCondition expected;
  };
  const Case cases[] = {
      {"Occasion · Très bon état", OfferCondition::Used},
      {"Reconditionné par le vendeur", OfferCondition::Refurbished},
      {"RECONDITIONNÉ", OfferCondition::Refurbished},
      {"Seller refurbished", OfferCondition::Refurbished},
      {"Pre-owned", OfferCondition::Used},
      {"Neuf", OfferCondition::New},
      {"  Brand   New ", OfferCondition::New},
      {"New", OfferCondition::New},
      {"Used", OfferCondition::Used},
      {"Neuf (autre)", OfferCondition::Unknown},
      {"Comme neuf", OfferCondition::Unknown},
      {"Pièces détachées", OfferCondition::Unknown},
      {"", OfferCondition::Unknown},
      // The refurbished words are tested before the used ones.
      {"Occasion - reconditionné", OfferCondition::Refurbished},
  };
  for (const Case& c : cases) {
    EbayCard card;
    card.subtitle = c.subtitle;
    EXPECT_EQ(read_one(card).condition, c.expected) << c.subtitle;
  }
}

// Prices must be above zero and at most 10 000 000,00 EUR, that is 1,000,000,000 cents; one cent
// more gives no price. A range such as "200,00 EUR à 300,00 EUR" gives none either. The delivery
// text is read differently per form: "+8,50 EUR de frais de livraison" gives no cost on the older
// card, while the newer one reads "+8,90 EUR pour la livraison" as 890.
TEST(EbayReaderTest, PriceBidsAndShipping) {
  struct Case {
    bool newer;  // the newer card form, where bids and delivery are rows told apart by their text
    const char* bids;
    const char* price;
    const char* shipping;
    std::optional<std::int64_t> price_cents;
    std::optional<std::int64_t> shipping_cents;
    // The defaults let the rows without a second price stop after the delivery cost.
    const char* buy_now = "";
    const char* former = "";
  };
  const Case cases[] = {
      {false, "", "250,00 EUR", "Livraison gratuite", 25000, 0},
      {false, "", "1 299,99 €", "Free Shipping", 129999, 0},
      // An auction's shown amount is the current bid: no price, whatever it says.
      {false, "3 enchères", "250,00 EUR", "8,50 EUR", std::nullopt, 850},
      {false, "", "200,00 EUR à 300,00 EUR", "", std::nullopt, std::nullopt},
      {false, "", "0,00 EUR", "", std::nullopt, std::nullopt},
      {false, "", "10 000 000,01 EUR", "", std::nullopt, std::nullopt},
      {false, "", "10 000 000,00 EUR", "", 1'000'000'000, std::nullopt},
      {false, "", "", "Livraison en point relais gratuite", std::nullopt, 0},
      {false, "", "250,00 EUR", "de 5,00 EUR à 9,00 EUR", 25000, std::nullopt},
      {false, "", "250,00 EUR", "from 5.00 to 9.00", 25000, std::nullopt},
      {false, "", "250,00 EUR", "+8,50 EUR de frais de livraison", 25000, std::nullopt},
      {false, "", "250,00 EUR", "Livraison non spécifiée", 25000, std::nullopt},
      // No range here: the admissibility test judges the amount later.
      {false, "", "250,00 EUR", "20 000 000,00 EUR", 25000, 2'000'000'000},

      {true, "", "250,00 EUR", "+8,90 EUR pour la livraison", 25000, 890},
      {true, "", "250,00 EUR", "Livraison gratuite", 25000, 0, "", "300,00 EUR"},  // struck former price
      {true, "", "250,00 EUR", "Livraison internationale gratuite", 25000, 0},
      {true, "", "250,00 EUR", "+105,78 EUR de livraison (estimation)", 25000, 10578},
      {true, "", "250,00 EUR", "+1 234,50 EUR de livraison", 25000, 123450},
      {true, "", "250,00 EUR", "Livraison non spécifiée", 25000, std::nullopt},
      {true, "", "250,00 EUR", "", 25000, std::nullopt},
      {true, "", "200,00 EUR à 300,00 EUR", "", std::nullopt, std::nullopt},
      // The auction row is the bids text: no price, even beside a buy-it-now price.
      {true, "7 enchères", "4,97 EUR", "+235,09 EUR de livraison", std::nullopt, 23509},
      {true, "0 enchères", "250,00 EUR", "Livraison gratuite", std::nullopt, 0},
      {true, "1 enchère", "250,00 EUR", "", std::nullopt, std::nullopt},
      {true, "3 enchères", "250,00 EUR", "+8,90 EUR pour la livraison", std::nullopt, 890, "300,00 EUR"},
  };
  for (const Case& c : cases) {
    EbayCard card;
    card.card_form = c.newer;
    card.bids = c.bids;
    card.price = c.price;
    card.shipping = c.shipping;
    card.buy_now_price = c.buy_now;
    card.former_price = c.former;
    // A card whose price cannot be read still gives an offer, so read_one holds for the unpriced
    // rows too.
    const Offer o = read_one(card);
    EXPECT_EQ(o.price_cents, c.price_cents) << c.newer << " " << c.bids << " | " << c.price;
    EXPECT_EQ(o.measured, c.price_cents.has_value()) << c.price;
    EXPECT_EQ(o.shipping_cents, c.shipping_cents) << c.newer << " " << c.shipping;
  }
}

TEST(EbayReaderTest, ItemLinkChoice) {
  struct Case {
    std::vector<std::string> links;
    std::optional<std::string> url;  // absent: the card is skipped
  };
  const Case cases[] = {
      {{"/itm/300000001001"}, std::nullopt},
      {{"https://ebay.fr/itm/300000001001"}, std::nullopt},
      {{"https://www.ebay.fr/usr/atelier_gpu"}, std::nullopt},
      {{"https://www.ebay.fr/itm"}, std::nullopt},
      {{"https://www.ebay.com/itm/300000001001"}, std::nullopt},
      {{}, std::nullopt},
      {{"https://pub.example/clic", item(2002) + "?_skw=rtx"}, item(2002)},
      {{"/itm/1001", "https://WWW.EBAY.FR/itm/Carte-RTX/300000003003?hash=x#avis"}, item(3003)},
      // The scheme is not examined here.
      {{"http://www.ebay.fr/itm/300000004004"}, item(4004)},
      // Not a listing number: the address is kept, less its tracking parameters and fragment.
      {{"https://www.ebay.fr/itm/abc?utm_source=x&b=1#f"}, "https://www.ebay.fr/itm/abc?b=1"},
  };
  for (const Case& c : cases) {
    EbayCard card;
    card.links = c.links;
    const SourceReading r = read_cards({card});
    // The last link names the case, since it is the one that decides in the rows with two links.
    // The empty list is handled apart because back() on it is undefined.
    const std::string label = c.links.empty() ? "(none)" : c.links.back();
    if (!c.url) {
      EXPECT_TRUE(r.offers.empty()) << label;
    } else {
      ASSERT_EQ(r.offers.size(), 1u) << label;
      EXPECT_EQ(r.offers[0].url, *c.url) << label;
    }
  }
}

TEST(EbayReaderTest, TitleIsClippedThenTested) {
  const CatalogEntry& entry = rtx3060();
  struct Case {
    std::string title;
    bool kept;
  };
  // Each repeat is nine bytes, as "é" takes two, so the loop stops at 63 repeats, or 567 bytes.
  // After the 23-byte start of the long title, the cut at 500 keeps 53 whole repeats and drops the
  // final "RTX 3060 Ti", which would otherwise get the card refused.
  std::string filler;
  while (filler.size() < 560) filler += " édition";
  const Case cases[] = {
      {"MSI GeForce RTX 3060 Ventus 2X 12 Go", true},
      {"MSI GeForce RTX 3060 Ti 8 Go", false},
      {"Ventilateur pour RTX 3060 12 Go", false},
      {"Asus RTX 3070 8 Go", false},
      {"", false},
      // 600 bytes: cut to 500 first, so the trailing words never reach the title test.
      {"Gigabyte RTX 3060 12 Go" + filler + " RTX 3060 Ti", true},
  };
  for (const Case& c : cases) {
    EbayCard card;
    card.title = c.title;
    const SourceReading r = read_cards({card});
    // This has to be an ASSERT: the kept cases index the first offer just below.
    ASSERT_EQ(r.offers.size(), c.kept ? 1u : 0u) << c.title;
    if (!c.kept) continue;
    const std::string& title = r.offers[0].title;
    EXPECT_LE(title.size(), 500u);
    EXPECT_TRUE(text::is_valid_utf8(title));
    // The clipped title must still match the product by itself, so a later check on the stored
    // offer agrees with the one made while reading.
    EXPECT_TRUE(title_matches_product(entry, title, ""));
  }
}

TEST(EbayReaderTest, SellerAndShop) {
  EbayCard card;
  card.seller = "";
  EXPECT_EQ(read_one(card).shop, "eBay");
  card.seller = "   ";
  EXPECT_EQ(read_one(card).shop, "eBay");
  // 179 ASCII bytes then a two-byte letter: the letter would end at byte 181, so it goes.
  card.seller = std::string(179, 'v') + "é" + "xyz";
  EXPECT_EQ(read_one(card).shop, "eBay / " + std::string(179, 'v'));
  // The limit of 180 bytes applies to the seller's name without the "eBay / " prefix. Here 178
  // letters plus the two bytes of "é" fill it exactly, so the letter stays and "xyz" goes.
  card.seller = std::string(178, 'v') + "é" + "xyz";
  EXPECT_EQ(read_one(card).shop, "eBay / " + std::string(178, 'v') + "é");
}

// Duplicates are recognised after the address is reduced to its listing number, so the long link
// with tracking parameters and the short one are the same listing. Position on the page decides,
// not price: the later card at 100 euros does not replace the first at 240.
TEST(EbayReaderTest, FirstCardOfAListingWins) {
  EbayCard first = card_with_id(1001);
  first.links = {"https://www.ebay.fr/itm/Carte-RTX-3060/300000001001?hash=item3e&_trkparms=a"};
  first.price = "240,00 EUR";
  EbayCard again = card_with_id(1001);
  again.price = "100,00 EUR";
  EbayCard other = card_with_id(1002);
  const SourceReading r = read_cards({first, again, other});
  ASSERT_EQ(r.offers.size(), 2u);
  EXPECT_EQ(r.offers[0].url, item(1001));
  EXPECT_EQ(r.offers[0].price_cents, 24000);
  EXPECT_EQ(r.offers[1].url, item(1002));
  EXPECT_EQ(r.notes, std::vector<std::string>{"eBay : 2 annonce(s) extraite(s)."});
}

TEST(EbayReaderTest, KeepsTheFirstTwentyInListingOrder) {
  // 25 cards, prices scattered, some without shipping cost, some auctions: every card is read
  // before the cut, so the cheapest known delivered costs are kept whatever their position.
  std::vector<EbayCard> cards;
  for (int i = 0; i < 25; ++i) {
    EbayCard c = card_with_id(5000 + i);
    // 101 is prime, so the 25 prices all differ while staying between 100 and 200 euros: i = 1
    // gives 137, i = 3 gives 110. No tie can make the expected order ambiguous.
    c.price = std::to_string(100 + (i * 37) % 101) + ",00 EUR";
    c.shipping = i % 3 == 0 ? "Livraison non spécifiée" : i % 3 == 1 ? "Livraison gratuite" : "9,90 EUR";
    // 24 is a multiple of 3, so this card has neither a price nor a delivery cost. Nine cards in
    // total lack a delivery cost, which leaves 16 with a known one; these take the first places
    // and four of the nine fill the rest.
    if (i == 24) c.bids = "1 enchère";
    cards.push_back(c);
  }
  const SourceReading r = read_cards(cards);
  ASSERT_EQ(r.offers.size(), 20u);
  EXPECT_EQ(r.notes, std::vector<std::string>{"eBay : 20 annonce(s) extraite(s)."});

  // Expected: all 25 offers read one by one, ranked, first 20.
  std::vector<Offer> all;
  for (const EbayCard& c : cards) all.push_back(read_one(c));
  // The expected list is sorted with the shared listing_order, so this test covers reading every
  // card and cutting at 20. The order itself is pinned by explicit results in
  // OrderOfKnownCostsAndConditions.
  std::stable_sort(all.begin(), all.end(), [](const Offer& a, const Offer& b) { return listing_order(a, b); });
  all.resize(20);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(r.offers[i].url, all[i].url) << i;
  // Known delivered costs come first; the auction (no price) is cut.
  EXPECT_TRUE(r.offers[0].shipping_cents.has_value());
  for (const Offer& o : r.offers) EXPECT_NE(o.url, item(5024));
}

TEST(EbayReaderTest, OrderOfKnownCostsAndConditions) {
  EbayCard unknown_shipping = card_with_id(1);
  unknown_shipping.price = "100,00 EUR";
  unknown_shipping.shipping = "";
  // Its price is below the 190 of the four cards that follow, but delivered it costs 205 against
  // their 200, so it must come after them. That shows the ranking uses the delivered cost.
  EbayCard dearer_known = card_with_id(2);
  dearer_known.price = "185,00 EUR";
  dearer_known.shipping = "20,00 EUR";
  EbayCard used = card_with_id(3), refurbished = card_with_id(4), fresh = card_with_id(5), unknown = card_with_id(6);
  for (EbayCard* c : {&used, &refurbished, &fresh, &unknown}) {
    c->price = "190,00 EUR";
    c->shipping = "10,00 EUR";
  }
  used.subtitle = "Occasion";
  refurbished.subtitle = "Reconditionné";
  fresh.subtitle = "Neuf";
  unknown.subtitle = "";
  // The cards are shuffled so that page order cannot produce the result. At an equal 200 euros the
  // order is new, refurbished, used, then unknown condition. The card at 100 euros comes last
  // because its delivery cost is not known.
  const SourceReading r = read_cards({unknown_shipping, used, unknown, refurbished, dearer_known, fresh});
  std::vector<std::string> urls;
  // The ids run from 1 to 6, so the last digit of the address is enough to name the card.
  for (const Offer& o : r.offers) urls.push_back(o.url.substr(o.url.size() - 1));
  EXPECT_EQ(urls, (std::vector<std::string>{"5", "4", "3", "6", "2", "1"}));
}

// Each reading without offers carries two notes, the specific cause and then the general blocking
// note. The status is judged before the body: the 429 page holds a readable card and still gives
// no offer. A page whose cards are all refused gets the same note as an empty one.
TEST(EbayReaderTest, Notes) {
  const std::string blocking = "eBay : aucune annonce récupérée (blocage fréquent hors navigateur).";
  struct Case {
    std::uint16_t status;
    std::string body;
    std::vector<std::string> notes;
  };
  EbayCard wrong_title;
  wrong_title.title = "Radeon RX 6700 XT";
  const Case cases[] = {
      {429, ebay_page({EbayCard{}}), {"eBay : HTTP 429 : source indisponible, aucun contournement.", blocking}},
      {503, "", {"eBay : HTTP 503 : source indisponible, aucun contournement.", blocking}},
      {200, "", {"eBay : page reçue, aucune offre lisible sur cette URL.", blocking}},
      {200, "<html><body><p>Pardon pour l'interruption", {"eBay : page reçue, aucune offre lisible sur cette URL.", blocking}},
      {200, ebay_page({wrong_title}), {"eBay : page reçue, aucune offre lisible sur cette URL.", blocking}},
  };
  for (const Case& c : cases) {
    const SourceReading r = read_ebay_fetched(FetchedPage{c.status, c.body}, rtx3060(), kNow);
    EXPECT_TRUE(r.offers.empty()) << c.status;
    EXPECT_EQ(r.notes, c.notes) << c.status;
  }
  // A Fetch error brings its own "fetch: " prefix into the note, while a Text error is shown as it
  // stands.
  EXPECT_EQ(ebay_fetch_error_reading(AppError::Fetch("délai dépassé")).notes,
            (std::vector<std::string>{"eBay : fetch: délai dépassé", blocking}));
  EXPECT_EQ(ebay_fetch_error_reading(AppError::Text("Connecteur limité aux domaines marchands prévus")).notes,
            (std::vector<std::string>{"eBay : Connecteur limité aux domaines marchands prévus", blocking}));
  EXPECT_TRUE(ebay_fetch_error_reading(AppError::Message("x")).offers.empty());
}

TEST(EbayReaderTest, CardText) {
  // Two elements share class t, so the first one in the document must win. The last one is
  // surrounded and split by an ideographic space, an em space and a no-break space, which a trim
  // limited to ASCII would leave in place.
  const html::Document doc = html::Document::parse(
      "<ul><li id=c><div class=t> <b>RTX</b>3060\n\t<i>12&nbsp;Go</i> </div><div class=t>second</div>"
      "<div class=e></div><div class=u>\u3000Neuf\u2003(autre)\u00A0</div></li></ul>");
  const html::Element card = *html::select_first(doc.root(), html::Selector::fixed("#c"));
  // Pieces joined with one space, then every run of Unicode white space made one space.
  EXPECT_EQ(card_text(card, html::Selector::fixed(".t")), "RTX 3060 12 Go");
  // An empty element and an absent one both give an empty string, so callers cannot tell them
  // apart.
  EXPECT_EQ(card_text(card, html::Selector::fixed(".e")), "");
  EXPECT_EQ(card_text(card, html::Selector::fixed(".missing")), "");
  EXPECT_EQ(card_text(card, html::Selector::fixed(".u")), "Neuf (autre)");
}

// The limit counts bytes, after the leading white space is removed: "  abc " with limit 2 gives
// "ab", not two spaces. A character that would end past the limit is dropped whole: "€" takes
// three bytes, so of "€€" one fits in 4.
TEST(ClipTextTest, TrimsAndCutsOnCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"  abc ", 2, "ab"},
      {"  abc ", 3, "abc"},
      {"  abc ", 0, ""},
      {"aé", 2, "a"},         // byte 2 falls inside "é"
      {"aé", 3, "aé"},
      {"ab cd", 3, "ab"},     // the kept part is trimmed at its end
      {"\u00A0x\u2003", 10, "x"},
      {"€€", 4, "€"},
      {"a\xC3", 1, "a"},      // a truncated sequence counts as one byte-long character
  };
  for (const Case& c : cases) EXPECT_EQ(clip_text(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
}

// Thread entry point, hence the void pointers. The argument is the caller's SourceReading, which
// must stay alive until the thread is joined.
void* read_deep_page(void* arg) {
  auto* result = static_cast<SourceReading*>(arg);
  std::string page = "<html><body><ul>";
  EbayCard card;
  std::string html = testpages::ebay_card_html(card);
  // The title nested 100,000 elements deep inside its card.
  const std::string open = "<div class=\"s-item__title\">";
  const std::size_t at = html.find(open);
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<span>";
  // The spans go right after the opening tag of the title and are never closed, so the title text
  // sits below all of them.
  html.insert(at + open.size(), deep);
  // The ordinary card after the deep one shows that reading goes on past it.
  page += html + testpages::ebay_card_html(card_with_id(7)) + "</ul></body></html>";
  *result = read_ebay_fetched(FetchedPage{200, page}, rtx3060(), kNow);
  return nullptr;
}

TEST(EbayReaderTest, DeeplyNestedPageOnASmallStack) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 512 KiB shared by 100,000 levels is about five bytes per level, so parsing, walking or freeing
  // the tree by recursion would overflow the stack and crash the test.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  SourceReading result;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, read_deep_page, &result), 0);
  // The join must come before the result is read: it is what guarantees that the thread has
  // finished writing to it.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(result.offers.size(), 2u);
  EXPECT_EQ(result.offers[0].title, "MSI GeForce RTX 3060 Ventus 2X 12 Go OC");
}

TEST(EbayReaderTest, RefusedAddressNeverReachesTheNetwork) {
  auto fetcher = Fetcher::create();
  ASSERT_TRUE(fetcher);
  // The host is ebay.com, outside the permitted shop domains. The expected notes match those of a
  // Text error, without the "fetch: " prefix, so the refusal is reported as an ordinary reading
  // and the test needs no connection.
  const SourceReading r = read_ebay_results(**fetcher, rtx3060(), "https://www.ebay.com/sch/i.html?_nkw=x");
  EXPECT_TRUE(r.offers.empty());
  EXPECT_EQ(r.notes, (std::vector<std::string>{"eBay : Connecteur limité aux domaines marchands prévus",
                                               "eBay : aucune annonce récupérée (blocage fréquent hors navigateur)."}));
}

}  // namespace
}  // namespace bw
