/*
 * Exercises the rules an offer meets between its entry and its place in a list. An address is
 * reduced to a canonical form, which goes into the offer's key, and the key settles ties in the
 * listing order. The validators refuse a malformed offer with an exact text, while the
 * admissibility test and its label judge whether a well-formed one may be used at a given moment.
 * Manual entries go from JSON to an input struct and then to a checked offer. Tables of cases
 * mostly start from a valid offer or input and spoil one thing, so each refusal can be traced to
 * its cause.
 */
#include "records/offer_checks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "records/listing_memo.h"
#include "records/offer_key.h"

namespace bw {
namespace {

using timeutil::Instant;

// One hour after the observed_at of usable_offer(), well within the 72 hours an observation lasts.
// Moving either date can make the base offer stale and fail tests that have nothing to do with
// dates.
const Instant kNow = *timeutil::parse_rfc3339("2025-01-31T12:00:00Z");

// An offer that passes both validate_offer and, at kNow, is_usable_offer; the cases below edit a
// fresh copy. Shipping is left unset on purpose: an unknown delivery cost does not make an offer
// unusable.
Offer usable_offer() {
  Offer o;
  o.product_id = "rtx-3090";
  o.source = "ldlc";
  o.shop = "LDLC";
  o.title = "Carte graphique MSI GeForce RTX 3090 Gaming X Trio 24 Go";
  o.url = "https://www.ldlc.com/fiche/PB00390386.html";
  o.condition = OfferCondition::New;
  o.price_cents = 150000;
  o.observed_at = "2025-01-31T11:00:00.000Z";
  o.measured = true;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  return o;
}

TEST(CanonicalUrlTest, SameListingSameKey) {
  const std::string base = "https://www.ldlc.com/fiche/PB1.html?a=1&b=2";
  // One kind of difference per line: the order of the parameters, the case of the host with a
  // fragment, tracking parameters, then the default port with a "." segment. All must come down to
  // the same text, or one listing would be stored under several keys.
  const char* variants[] = {
      "https://www.ldlc.com/fiche/PB1.html?b=2&a=1",
      "https://WWW.LDLC.COM/fiche/PB1.html?a=1&b=2#avis",
      "https://www.ldlc.com/fiche/PB1.html?utm_source=x&a=1&UTM_Medium=y&b=2&gclid=1&fbclid=2&msclkid=3",
      "https://www.ldlc.com:443/fiche/./PB1.html?a=1&b=2",
  };
  for (const char* v : variants) EXPECT_EQ(canonical_offer_url(v), base) << v;
  // The key takes the product, the source and the canonical address. A new title or price on the
  // same page must therefore leave it unchanged, as it does here for a price of 1 against 150000.
  Offer a = usable_offer();
  a.url = variants[2];
  Offer b = usable_offer();
  b.url = base;
  b.title = "Autre titre";
  b.price_cents = 1;
  EXPECT_EQ(make_offer_key(a), make_offer_key(b));
}

TEST(CanonicalUrlTest, QueryRules) {
  struct Case {
    const char* url;
    const char* canonical;
  };
  // The utm_ prefix is matched in any case, but gclid only in lower case, so GCLID stays. "utm"
  // without its underscore is not a tracking name. Pairs are sorted by name and then by value,
  // which puts a=0 before a=1. They are written back in form encoding: a space becomes "+", "~"
  // becomes %7E, a bare flag gains "=", and an empty pair between two "&" goes. A text that is not
  // an absolute address comes back as it was.
  const Case cases[] = {
      {"https://x.fr/p?GCLID=1&Utm_x=2", "https://x.fr/p?GCLID=1"},
      {"https://x.fr/p?utm_source=a&gclid=b#frag", "https://x.fr/p"},
      {"https://x.fr/p?", "https://x.fr/p"},
      {"https://x.fr/p?b=2&a=1&a=0", "https://x.fr/p?a=0&a=1&b=2"},
      {"https://x.fr/p?q=a%20b", "https://x.fr/p?q=a+b"},
      {"https://x.fr/p?q=a+b", "https://x.fr/p?q=a+b"},
      {"https://x.fr/p?t=%7e&u=~", "https://x.fr/p?t=%7E&u=%7E"},
      {"https://x.fr/p?flag&&x=1", "https://x.fr/p?flag=&x=1"},
      {"https://x.fr/p?utm=1&utm_=2", "https://x.fr/p?utm=1"},
      {"www.ldlc.com/fiche/PB1.html", "www.ldlc.com/fiche/PB1.html"},
      {"pas une url", "pas une url"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_offer_url(c.url), c.canonical) << c.url;
}

TEST(CanonicalUrlTest, EbayItemRule) {
  struct Case {
    const char* url;
    const char* canonical;
  };
  const Case cases[] = {
      {"https://www.ebay.fr/itm/Carte-graphique-RTX-3090/256123456789?hash=x&_trksid=p#v",
       "https://www.ebay.fr/itm/256123456789"},
      {"http://ebay.fr/itm/256123456789/", "https://www.ebay.fr/itm/256123456789"},
      {"https://www.ebay.fr/itm/12345678?b=1&a=2#x", "https://www.ebay.fr/itm/12345678?a=2&b=1"},
      {"https://www.ebay.fr/sch/256123456789?utm_source=x", "https://www.ebay.fr/sch/256123456789"},
      {"https://m.ebay.fr/itm/256123456789", "https://m.ebay.fr/itm/256123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_offer_url(c.url), c.canonical) << c.url;
}

TEST(OfferKeyTest, CompactArrayWithEscapes) {
  Offer o;
  o.product_id = "rtx\"3090";
  o.source = "a\\b";
  o.url = "https://x.fr/p#f";
  // A JSON array without spaces, in the order product, source, canonical address. Quotes and
  // backslashes are escaped, so no value can run into the next one, and the fragment is already
  // gone.
  EXPECT_EQ(make_offer_key(o), "[\"rtx\\\"3090\",\"a\\\\b\",\"https://x.fr/p\"]");
  o.url = "sans schéma";
  // An address that does not parse goes into the key as it stands, and its accented letter is not
  // escaped.
  EXPECT_EQ(make_offer_key(o), "[\"rtx\\\"3090\",\"a\\\\b\",\"sans schéma\"]");
}

TEST(ListingOrderTest, RanksByDeliveredCostThenConditionThenKey) {
  // The local helper sets just the fields that ranking reads; the rest is the same for all, so
  // nothing else can explain the order.
  auto offer = [](const char* url, std::optional<std::int64_t> price, std::optional<std::int64_t> shipping,
                  OfferCondition condition) {
    Offer o = usable_offer();
    o.url = url;
    o.price_cents = price;
    o.shipping_cents = shipping;
    o.condition = condition;
    return o;
  };
  // Five offers cost 10000 delivered (9000 + 1000, 9500 + 500 and three of 10000 + 0), so the
  // condition ranks them: New, Refurbished, Used, Unknown. The two New ones are told apart by key,
  // "b-key" before "new". The price of 5000 comes after all five because its delivery is unknown,
  // so its full cost is too. INT64_MAX + 1 does not fit 64 bits and joins the offer without a
  // price at the end.
  std::vector<Offer> offers = {
      offer("https://x.fr/none", std::nullopt, 0, OfferCondition::New),
      offer("https://x.fr/cheap-unknown-delivery", 5000, std::nullopt, OfferCondition::New),
      offer("https://x.fr/used", 9000, 1000, OfferCondition::Used),
      offer("https://x.fr/new", 10000, 0, OfferCondition::New),
      offer("https://x.fr/refurb", 9500, 500, OfferCondition::Refurbished),
      offer("https://x.fr/unknown", 10000, 0, OfferCondition::Unknown),
      offer("https://x.fr/overflow", INT64_MAX, 1, OfferCondition::New),
      offer("https://x.fr/b-key", 10000, 0, OfferCondition::New),
  };
  // An overflowing delivered cost ranks like a missing price: the two tie and their keys decide.
  sort_by_listing_order(offers);
  // Reduced to addresses, which are unique here, so a failure prints a readable order.
  std::vector<std::string> urls;
  for (const auto& o : offers) urls.push_back(o.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://x.fr/b-key", "https://x.fr/new", "https://x.fr/refurb",
                                            "https://x.fr/used", "https://x.fr/unknown",
                                            "https://x.fr/cheap-unknown-delivery", "https://x.fr/none",
                                            "https://x.fr/overflow"}));
  // The standard sorts need a strict order: if a comes before b then b must not come before a, and
  // nothing comes before itself. These two offers differ by key alone, the last step of the
  // comparison.
  EXPECT_TRUE(listing_order(offers[0], offers[1]));
  EXPECT_FALSE(listing_order(offers[1], offers[0]));
  EXPECT_FALSE(listing_order(offers[0], offers[0]));
}

TEST(MerchantUrlTest, RefusalsWithTheirTexts) {
  struct Case {
    std::string url;
    const char* message;  // nullptr: accepted
  };
  const std::string long_url = "https://x.fr/" + std::string(4096 - 13, 'a');
  const Case cases[] = {
      {long_url, nullptr},
      {long_url + "a", "URL invalide"},
      {"https://x.fr/\tpage", "URL invalide"},
      {"https://x.fr/\xc2\x85page", "URL invalide"},
      {"https://x.fr/\x7f", "URL invalide"},
      {"ftp://x.fr/page", "URL HTTP(S) publique, sans identifiants, requise"},
      {"https://user@x.fr/page", "URL HTTP(S) publique, sans identifiants, requise"},
      {"https://:secret@x.fr/page", "URL HTTP(S) publique, sans identifiants, requise"},
      {"http://localhost./", "Adresse locale interdite"},
      {"http://LOCALHOST/", "Adresse locale interdite"},
      {"http://shop.localhost/", "Adresse locale interdite"},
      {"http://printer.local/", "Adresse locale interdite"},
      {"http://api.internal/", "Adresse locale interdite"},
      {"http://10.1.2.3/", "Adresse IP non publique"},
      {"http://172.31.0.1/", "Adresse IP non publique"},
      {"http://169.254.1.1/", "Adresse IP non publique"},
      {"http://0.0.0.0/", "Adresse IP non publique"},
      {"http://192.168.1.1/", "Adresse IP non publique"},
      {"http://224.0.0.1/", "Adresse IP non publique"},
      {"http://255.255.255.255/", "Adresse IP non publique"},
      {"http://2130706433/", "Adresse IP non publique"},
      {"http://0x7f.1/", "Adresse IP non publique"},
      {"http://127.1/", "Adresse IP non publique"},
      {"http://172.32.0.1/", nullptr},
      {"http://100.64.0.1/", nullptr},
      {"http://[::1]/", "Utilisez un nom de domaine marchand"},
      {"http://[2001:db8::1]/", "Utilisez un nom de domaine marchand"},
      {"www.ldlc.com/fiche/PB1.html", "relative URL without a base"},
      {"http://x.fr:99999/", "invalid port number"},
      {"http://999.1.1.1/", "invalid IPv4 address"},
      {"https://www.ldlc.com/fiche/PB1.html", nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_merchant_url(c.url);
    // The error streamed after a check is evaluated only when that check fails, so it is not read
    // from a successful result.
    if (c.message == nullptr) {
      EXPECT_TRUE(r) << c.url << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().display(), c.message) << c.url;
      EXPECT_EQ(r.error().kind(), AppError::Kind::Text);
    }
  }
}

TEST(ValidateOfferTest, RefusalsInOrder) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since none of the lambdas captures anything.
    void (*edit)(Offer&);
    const char* message;
  };
  // Lengths are tried one past their limit: 501 for a title or an extract, 201 for a shop or a
  // reference, 81 for a source. The blank title holds a no-break space (\xc2\xa0), so trimming has
  // to know more than ASCII spaces. Product ids are compared with their case. An exclusion reason
  // may be absent but not blank, for a blank one would mark the offer as excluded without saying
  // why.
  const Case cases[] = {
      {"catalogue", [](Offer& o) { o.product_id = "RTX-3090"; }, "Référence catalogue inconnue"},
      {"titre vide", [](Offer& o) { o.title = " \xc2\xa0 "; }, "Titre, vendeur ou source manquant/trop long"},
      {"titre long", [](Offer& o) { o.title = std::string(501, 'a'); }, "Titre, vendeur ou source manquant/trop long"},
      {"vendeur", [](Offer& o) { o.shop = std::string(201, 'a'); }, "Titre, vendeur ou source manquant/trop long"},
      {"source vide", [](Offer& o) { o.source = ""; }, "Titre, vendeur ou source manquant/trop long"},
      {"source longue", [](Offer& o) { o.source = std::string(81, 's'); }, "Titre, vendeur ou source manquant/trop long"},
      {"url", [](Offer& o) { o.url = "http://10.0.0.1/"; }, "Adresse IP non publique"},
      {"date", [](Offer& o) { o.observed_at = "31/01/2025"; }, "Date RFC3339 invalide"},
      {"prix nul", [](Offer& o) { o.price_cents = 0; }, "Le prix doit être strictement positif et dans la limite de saisie"},
      {"prix haut", [](Offer& o) { o.price_cents = 1'000'000'001; }, "Le prix doit être strictement positif et dans la limite de saisie"},
      {"livraison", [](Offer& o) { o.shipping_cents = -1; }, "Frais de livraison invalides"},
      {"référence", [](Offer& o) { o.reference = std::string(201, 'r'); }, "Référence trop longue"},
      {"motif vide", [](Offer& o) { o.exclusion_reason = "  "; }, "Motif d'exclusion invalide"},
      {"extrait", [](Offer& o) { o.listing_details = std::string(501, 'e'); }, "Extrait de fiche trop long ou vide"},
  };
  for (const auto& c : cases) {
    Offer o = usable_offer();
    c.edit(o);
    auto r = validate_offer(o);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.message) << c.what;
  }
  // The accepted side of the same limits: a source of 80, a title of 500, free delivery, an empty
  // reference. A missing price is valid here, though the admissibility test below finds such an
  // offer unusable: it can be recorded but not used.
  Offer edges = usable_offer();
  edges.price_cents.reset();
  edges.shipping_cents = 0;
  edges.reference = "";
  edges.source = std::string(80, 's');
  edges.title = std::string(500, 'a');
  EXPECT_TRUE(validate_offer(edges));
  // The highest price accepted; one cent more is refused in the table above.
  edges.price_cents = 1'000'000'000;
  EXPECT_TRUE(validate_offer(edges));
}

TEST(AdmissibilityTest, FreshnessBoundsAreExact) {
  const Instant observed = *timeutil::parse_rfc3339("2025-01-31T11:00:00.000Z");
  struct Case {
    std::int64_t seconds_after;  // now - observed
    std::int64_t extra_nanos;
    bool recent;
  };
  // 259200 seconds are 72 hours: exactly that age is still recent, one nanosecond more is not. A
  // date in the future is tolerated for up to 300 seconds, again to the nanosecond, which allows
  // for clocks that differ a little.
  const Case cases[] = {
      {259'200, 0, true}, {259'201, 0, false}, {259'200, 1, false},
      {-300, 0, true},    {-301, 0, false},    {-300, -1, false}, {0, 0, true},
  };
  for (const auto& c : cases) {
    Instant now{observed.seconds + c.seconds_after, 0};
    // The extra nanosecond goes through the manual clock, so that the step of -1 is carried over
    // to the seconds instead of being written as a negative fraction.
    timeutil::ManualClock clock(now);
    clock.advance_nanos(c.extra_nanos);
    EXPECT_EQ(observed_recently("2025-01-31T11:00:00.000Z", clock.now()), c.recent) << c.seconds_after;
    Offer o = usable_offer();
    // The base offer has no other defect, so freshness alone decides here and both functions must
    // agree at each limit.
    EXPECT_EQ(is_usable_offer(o, clock.now()), c.recent) << c.seconds_after;
  }
  // 13:00 at +01:00 is 12:00 UTC, which is kNow: the offset has to be applied before the dates are
  // compared.
  EXPECT_TRUE(observed_recently("2025-01-31T13:00:00+01:00", kNow));
  // A date that cannot be read counts as not recent; it is not an error for the caller to handle.
  EXPECT_FALSE(observed_recently("hier", kNow));
}

TEST(AdmissibilityTest, EachConditionAndItsLabel) {
  struct Case {
    const char* what;
    void (*edit)(Offer&);
    bool usable;
    const char* label;
  };
  // Each row breaks one condition, and the label must name that one. An exclusion reason is shown
  // word for word as the label. A price that was not measured is refused for a merchant page but
  // accepted for a manual entry, which is declared and never measured. Unset shipping is fine, and
  // a negative one is not.
  const Case cases[] = {
      {"admissible", [](Offer&) {}, true, "Admissible au panier provisoire, disponibilité à confirmer"},
      {"livraison gratuite", [](Offer& o) { o.shipping_cents = 0; }, true, "Admissible au panier provisoire, disponibilité à confirmer"},
      {"prix maximal", [](Offer& o) { o.price_cents = 1'000'000'000; }, true, "Admissible au panier provisoire, disponibilité à confirmer"},
      {"exclue", [](Offer& o) { o.exclusion_reason = "Vendeur marketplace"; }, false, "Vendeur marketplace"},
      {"héritée", [](Offer& o) { o.origin = OfferOrigin::Legacy; }, false, "Donnée héritée : ressaisir ou réobserver avant ajout au panier"},
      {"hors catalogue", [](Offer& o) { o.product_id = "rtx-9999"; }, false, "Titre, variante ou URL non admissible"},
      {"titre", [](Offer& o) { o.title = "RTX 3090 Ti 24 Go"; }, false, "Titre, variante ou URL non admissible"},
      {"url", [](Offer& o) { o.url = "http://localhost/"; }, false, "Titre, variante ou URL non admissible"},
      {"indisponible", [](Offer& o) { o.availability = OfferAvailability::Unavailable; }, false, "Indisponible"},
      {"périmée", [](Offer& o) { o.observed_at = "2025-01-20T11:00:00Z"; }, false, "Observation périmée ou date invalide (> 72 h)"},
      {"état", [](Offer& o) { o.condition = OfferCondition::Unknown; }, false, "État à renseigner"},
      {"sans prix", [](Offer& o) { o.price_cents.reset(); }, false, "Prix inexploitable"},
      {"prix trop haut", [](Offer& o) { o.price_cents = 1'000'000'001; }, false, "Prix inexploitable"},
      {"prix nul", [](Offer& o) { o.price_cents = 0; }, false, "Prix inexploitable"},
      {"prix négatif", [](Offer& o) { o.price_cents = -5; }, false, "Prix inexploitable"},
      {"non mesuré", [](Offer& o) { o.measured = false; }, false, "Prix non observé"},
      {"saisie non mesurée", [](Offer& o) { o.measured = false; o.origin = OfferOrigin::ManualUser; }, true, "Admissible au panier provisoire, disponibilité à confirmer"},
      {"livraison négative", [](Offer& o) { o.shipping_cents = -1; }, false, "Livraison invalide"},
  };
  for (const auto& c : cases) {
    Offer o = usable_offer();
    c.edit(o);
    // The verdict and its label are checked on the same offer, so they cannot drift apart: the
    // admissible text must go with a true verdict.
    EXPECT_EQ(is_usable_offer(o, kNow), c.usable) << c.what;
    EXPECT_EQ(offer_status_label(o, kNow), c.label) << c.what;
  }
}

// One memo over offers that share their title and address, in both orders: what it remembers
// of one offer's texts must not decide another's other tests, nor, once it has dropped its
// older entries (a capacity of 2), change an answer.
TEST(AdmissibilityTest, ListingMemoAgreesWithTheTests) {
  // Many of these edits leave the title and address as they were and change the product, the
  // details, the date or the price. Offers that look alike to a cache thus need different answers.
  // The two eBay addresses differ as text but share one canonical form.
  void (*const edits[])(Offer&) = {
      [](Offer&) {},
      [](Offer& o) { o.title = "RTX 3090 Ti 24 Go"; },
      [](Offer& o) { o.url = "http://localhost/"; },
      [](Offer& o) { o.url = "https://www.ebay.fr/itm/Carte-RTX-3090/256123456789?utm_source=x#haut"; },
      [](Offer& o) { o.url = "https://ebay.fr/itm/256123456789"; },
      [](Offer& o) { o.product_id = "rtx-9999"; },
      [](Offer& o) { o.listing_details = "Carte HS pour pièces"; },
      [](Offer& o) { o.listing_details = ""; },
      [](Offer& o) { o.measured = false; },
      [](Offer& o) { o.observed_at = "2025-01-20T11:00:00Z"; },
      [](Offer& o) { o.price_cents.reset(); },
      [](Offer& o) { o.availability = OfferAvailability::Unavailable; },
  };
  std::vector<Offer> offers;
  for (const auto edit : edits) {
    Offer o = usable_offer();
    edit(o);
    offers.push_back(std::move(o));
  }
  for (const std::size_t capacity : {ListingMemo::kDefaultCapacity, std::size_t{2}}) {
    // A new memo for each capacity, so nothing learnt with the larger one helps the smaller. With
    // twelve offers and room for 2, older entries have to be dropped and worked out again.
    ListingMemo memo(capacity);
    // The first round fills the memo, and the later ones ask again about offers it has already
    // seen.
    for (int round = 0; round < 3; ++round) {
      for (const Offer& o : offers) {
        SCOPED_TRACE(o.title + " " + o.url);
        // Compared with the plain functions and not with fixed values: the memo may save work but
        // must give the answer they give.
        EXPECT_EQ(memo.usable(o, kNow), is_usable_offer(o, kNow));
        EXPECT_EQ(memo.offer_key(o), make_offer_key(o));
        EXPECT_EQ(memo.canonical_url(o.url), canonical_offer_url(o.url));
      }
      // Turns the list round in place after each round. Three rounds leave it reversed, so the
      // second capacity starts from the other end.
      std::reverse(offers.begin(), offers.end());
    }
  }
}

// A manual entry that is accepted once trimmed: title, shop and address carry stray spaces on
// purpose. Shipping and reference are unset.
ManualOfferInput manual_input() {
  ManualOfferInput in;
  in.product_id = "rtx-3090";
  in.title = "  RTX 3090 Founders Edition 24 Go ";
  in.shop = " Particulier ";
  in.url = " https://www.leboncoin.fr/annonce/123 ";
  in.price = "899,90 €";
  in.condition = OfferCondition::Used;
  return in;
}

TEST(ManualOfferTest, BuildsACheckedOffer) {
  ManualOfferInput in = manual_input();
  // A field of spaces means "not given": shipping then stays unknown. Further down " 0 " is an
  // amount, and gives free delivery.
  in.shipping = "   ";
  in.reference = " ";
  auto o = validate_manual_offer(in, OfferOrigin::ManualAgent, kNow);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->source, "saisie");
  EXPECT_EQ(o->title, "RTX 3090 Founders Edition 24 Go");
  EXPECT_EQ(o->shop, "Particulier");
  EXPECT_EQ(o->url, "https://www.leboncoin.fr/annonce/123");
  EXPECT_EQ(o->price_cents, 89990);
  EXPECT_FALSE(o->shipping_cents);
  EXPECT_FALSE(o->reference);
  // A typed-in price is not an observed one, yet the offer is usable below, because a manual
  // origin lifts the need for a measure.
  EXPECT_FALSE(o->measured);
  EXPECT_EQ(o->origin, OfferOrigin::ManualAgent);
  EXPECT_EQ(o->availability, OfferAvailability::Unknown);
  // Taken from the moment passed in, not from the system clock, and written with milliseconds.
  EXPECT_EQ(o->observed_at, "2025-01-31T12:00:00.000Z");
  EXPECT_TRUE(is_usable_offer(*o, kNow));
  in.shipping = " 0 ";
  in.reference = "FE-3090";
  auto free_delivery = validate_manual_offer(in, OfferOrigin::ManualUser, kNow);
  ASSERT_TRUE(free_delivery);
  EXPECT_EQ(free_delivery->shipping_cents, 0);
  EXPECT_EQ(free_delivery->reference, "FE-3090");
}

TEST(ManualOfferTest, RefusalsInOrder) {
  struct Case {
    void (*edit)(ManualOfferInput&);
    const char* message;
  };
  // A range and a zero price share one text, since neither is an exact positive amount. For
  // shipping a zero is allowed, but the word "gratuit" is not read as one. The blank shop and the
  // private address get the same texts as in the validate_offer test, so an entry by hand meets
  // the same limits as other offers.
  const Case cases[] = {
      {[](ManualOfferInput& i) { i.product_id = "inconnu"; }, "Référence inconnue"},
      {[](ManualOfferInput& i) { i.title = "RTX 3090 HS"; },
       "Titre incompatible avec cette famille, variante différente ou article exclu (HS/accessoire/lot)"},
      {[](ManualOfferInput& i) { i.condition = OfferCondition::Unknown; }, "Précisez l'état déclaré de l'offre"},
      {[](ManualOfferInput& i) { i.price = "de 10 à 12 €"; }, "Prix exact en EUR requis, positif, sans fourchette ni mensualité"},
      {[](ManualOfferInput& i) { i.price = "0"; }, "Prix exact en EUR requis, positif, sans fourchette ni mensualité"},
      {[](ManualOfferInput& i) { i.shipping = "gratuit"; }, "Livraison : montant positif/nul, ou champ vide pour inconnue"},
      {[](ManualOfferInput& i) { i.shop = "  "; }, "Titre, vendeur ou source manquant/trop long"},
      {[](ManualOfferInput& i) { i.url = "http://192.168.0.1/"; }, "Adresse IP non publique"},
  };
  for (const auto& c : cases) {
    ManualOfferInput in = manual_input();
    c.edit(in);
    auto r = validate_manual_offer(in, OfferOrigin::ManualUser, kNow);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), c.message);
  }
}

TEST(ManualOfferTest, JsonReader) {
  auto ok = manual_offer_from_json(
      "{\"product_id\":\"rtx-3090\",\"title\":\"RTX 3090\",\"shop\":\"S\",\"url\":\"https://x.fr/\","
      "\"price\":\"10\",\"shipping\":null,\"condition\":\"Reconditionné\"}");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->condition, OfferCondition::Refurbished);
  EXPECT_FALSE(ok->shipping);
  // The array form gives the values by position, in the order the fields are listed in the refusal
  // below: shipping is sixth and condition seventh. The eighth, the reference, may be left off.
  auto array = manual_offer_from_json("[\"rtx-3090\",\"RTX 3090\",\"S\",\"https://x.fr/\",\"10\",\"5\",\"neuf\"]");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->shipping, "5");
  EXPECT_EQ(array->condition, OfferCondition::New);

  struct Case {
    const char* text;
    const char* message;
  };
  // Fields are judged as they are read, and missing ones only at the end: a bad condition is
  // reported although product_id is absent too. With several missing, the first in declared order
  // is named, as for {"title":"t"}. An array of six stops before the condition, which is required,
  // so its length is refused; a ninth element is more than the struct can take.
  const Case cases[] = {
      {"{\"product_id\":\"a\",\"note\":1}",
       "unknown field `note`, expected one of `product_id`, `title`, `shop`, `url`, `price`, `shipping`, "
       "`condition`, `reference`"},
      {"{\"product_id\":\"a\",\"product_id\":\"a\"}", "duplicate field `product_id`"},
      {"{\"product_id\":\"a\",\"title\":\"t\",\"shop\":\"s\",\"url\":\"u\",\"price\":\"1\"}", "missing field `condition`"},
      {"{\"title\":\"t\"}", "missing field `product_id`"},
      {"{\"condition\":\"bon état\"}", "état : new, used, refurbished (ou neuf / occasion)"},
      {"{\"condition\":1}", "invalid type: integer `1`, expected a string"},
      {"[\"a\",\"b\",\"c\",\"d\",\"e\",null]", "invalid length 6, expected struct ManualOfferInput with 8 elements"},
      {"[\"a\",\"b\",\"c\",\"d\",\"e\",null,\"new\",null,1]", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = manual_offer_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  // The same reader on a value that is already parsed. There is no text to point into, so the
  // error's line is 0.
  auto value = manual_offer_from_value(nlohmann::json{{"product_id", "a"}, {"note", 1}});
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().line, 0u);
}

}  // namespace
}  // namespace bw
