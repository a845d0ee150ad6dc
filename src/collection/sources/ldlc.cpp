/*
 * Builds the search address of a product and turns a fetched results page into a sorted, capped
 * list of offers with one note. read_list collects the parts of each list item in one walk, and
 * read_item makes of them an offer, an offer with an exclusion reason, or nothing. Sorting comes
 * before the cut, so usable offers are kept ahead of the others. When the list comes out empty,
 * product_sheet_note examines the same parsed document to tell whether a product sheet came back
 * instead.
 */
#include "collection/sources/ldlc.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "collection/fetch.h"
#include "records/merchant_hosts.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "platform/html.h"
#include "platform/text.h"
#include "platform/url.h"
#include "records/price.h"

namespace bw {
namespace {

constexpr std::size_t kTitleLimit = 500;
// Counted after white space is collapsed. The family and condition tests read the cut text, so a
// word beyond this limit has no effect on them.
constexpr std::size_t kDescriptionLimit = 500;
constexpr std::size_t kHeadingLimit = 120;

constexpr std::string_view kCoolingReason =
    "Hors famille ventirad AM5 : kit, socket non cité, serveur, barebone ou pièce non refroidisseur.";
constexpr std::string_view kMemoryReason =
    "Mémoire hors famille : format serveur ou portable dans la description.";
constexpr std::string_view kCaseReason =
    "Hors famille tour ATX : le marchand indique mini-tour, Micro ATX ou serveur.";

// Needles must be lower case, since they are searched in lowered text. One of them is enough to
// keep a cooling item that fails the product test as an excluded offer; with none, the item is
// dropped.
constexpr std::string_view kCoolingWords[] = {"am5", "ventirad", "ventilateur", "watercooling"};
constexpr std::string_view kSmallCaseWords[] = {"mini tour", "mini-tour", "micro atx",
                                                "micro-atx", "rackable",  "serveur"};

// `item` marks a list entry, `canonical` and `heading` are searched in the whole document, and the
// rest are searched inside an entry. item_parts keeps pointers to these members, so the object
// must never move or go away.
struct PageSelectors {
  html::Selector item = html::Selector::fixed("li.pdt-item");
  html::Selector link = html::Selector::fixed("h3 a[href]");
  html::Selector price = html::Selector::fixed(".price .price");
  html::Selector stock = html::Selector::fixed("[data-stock-web]");
  html::Selector marketplace = html::Selector::fixed("[data-is-marketplace='1']");
  html::Selector description = html::Selector::fixed(".pdt-desc .desc");
  html::Selector canonical = html::Selector::fixed("link[rel='canonical']");
  html::Selector heading = html::Selector::fixed("h1");
};

const PageSelectors& selectors() {
  static const PageSelectors* const s = new PageSelectors();  // never destroyed: reader threads may outlive main
  return *s;
}

// The base address item links are resolved against.
const url::Url& base_url() {
  static const url::Url* const base = [] {
    auto parsed = url::parse("https://" + std::string(kLdlcHost) + "/");
    if (!parsed) std::abort();  // a fixed address: failing to parse is a programming error
    return new url::Url(std::move(*parsed));
  }();
  return *base;
}

bool is_ldlc_host(const url::Url& u) {
  // Whole names are compared, not endings, so another subdomain or a longer name with the same
  // ending is refused.
  return u.host_kind == url::HostKind::Domain &&
         (u.host == kLdlcHost || u.host == bare_host(kLdlcHost));
}

// Used for the links of list items and for the canonical link of the page, so both follow the same
// idea of a product sheet.
bool is_product_sheet(const url::Url& u) {
  return u.scheme == "https" && is_ldlc_host(u) && u.path_string().starts_with("/fiche/");
}

bool contains_any(std::string_view haystack, std::span<const std::string_view> needles) {
  for (std::string_view needle : needles)
    if (text::contains(haystack, needle)) return true;
  return false;
}

// A stock element that says the item is out of stock.
bool says_unavailable(const html::Element& e) {
  // The attribute must be exactly "9"; the text is lowered first, so "Rupture de stock" matches
  // too.
  return e.attr("data-stock-web") == "9" || text::contains(text::to_lower(element_text(e, "")), "rupture");
}

// The parts of a list item the reader looks for, each the first of its kind in the item.
enum Part : std::size_t { kLink, kDescription, kPrice, kUnavailable, kMarketplace, kPartCount };

// Indexed by Part, so a new enumerator needs its entry here. The stock part carries a predicate,
// which makes its mere presence in a match mean out of stock.
const std::vector<html::BlockPart>& item_parts() {
  static const std::vector<html::BlockPart>* const parts = [] {
    const PageSelectors& sel = selectors();
    auto* p = new std::vector<html::BlockPart>(kPartCount);  // never destroyed, like the selectors
    (*p)[kLink] = {&sel.link, {}};
    (*p)[kDescription] = {&sel.description, {}};
    (*p)[kPrice] = {&sel.price, {}};
    (*p)[kUnavailable] = {&sel.stock, says_unavailable};
    (*p)[kMarketplace] = {&sel.marketplace, {}};
    return p;
  }();
  return *parts;
}

// One list item as an offer, or nothing when the item is skipped.
std::optional<Offer> read_item(const html::BlockMatch& item, const CatalogEntry& entry,
                               const std::string& observed_at) {
  const std::vector<std::optional<html::Element>>& part = item.parts;
  const std::optional<html::Element>& link = part[kLink];
  if (!link) return std::nullopt;
  // The clipped title is the one matched against the catalog and the one stored, so both see the
  // same text.
  std::string title = clip_text(element_text(*link, " "), kTitleLimit);

  std::string description;
  if (const std::optional<html::Element>& desc = part[kDescription])
    description = std::string(cut_at_char_boundary(collapse_white_space(element_text(*desc, "")), kDescriptionLimit));
  const std::string lower_description = text::to_lower(description);
  const std::string lower_title = text::to_lower(title);

  std::optional<std::string> exclusion;
  // For this entry the description has a say in whether the item belongs at all; for the other
  // entries the title alone decides that, and the description can only exclude.
  if (entry.id == "cooling-am5") {
    if (!title_matches_product(entry, title, description)) {
      // The space between the two texts keeps a word from forming across their border.
      if (!contains_any(lower_title + " " + lower_description, kCoolingWords)) return std::nullopt;
      exclusion = std::string(kCoolingReason);
    }
  } else {
    if (!title_matches_product(entry, title, "")) return std::nullopt;
    if (entry.category == ProductCategory::Ram) {
      // The title alone has already matched, so a failure here comes from what the description
      // adds.
      if (!title_matches_product(entry, title, description)) exclusion = std::string(kMemoryReason);
    } else if (entry.category == ProductCategory::Case) {
      if (contains_any(lower_description, kSmallCaseWords)) exclusion = std::string(kCaseReason);
    }
  }

  const std::optional<std::string> href = link->attr("href");
  if (!href) return std::nullopt;
  const auto resolved = url::parse(*href, &base_url());
  // A link may be relative: "/fiche/x.html" takes scheme and host from the base address and
  // passes. Another host, a path outside /fiche/ or an address holding a user name or password
  // drops the item.
  if (!resolved || !is_product_sheet(*resolved) || resolved->has_credentials()) return std::nullopt;

  Offer offer;
  offer.product_id = std::string(entry.id);
  offer.source = "ldlc";
  offer.url = resolved->href();
  if (const std::optional<html::Element>& price = part[kPrice]) {
    // The inner markup, so that cents set in a superscript reach the parser as such.
    const std::optional<std::int64_t> cents = parse_price_cents(html::inner_html(*price));
    // An unreadable or out-of-range price does not drop the item: the offer stays without a price
    // and is marked as not measured.
    if (cents && *cents >= 1 && *cents <= kMaxAmountCents) offer.price_cents = cents;
  }
  offer.measured = offer.price_cents.has_value();
  // An item that shows no stock information at all counts as Listed.
  offer.availability = part[kUnavailable] ? OfferAvailability::Unavailable : OfferAvailability::Listed;

  // The first match wins. A used item from a marketplace seller is Used, and the marketplace mark
  // only matters when the words settle nothing. The stem "reconditionn" covers the French endings
  // of the word.
  if (text::contains(lower_title, "occasion") || text::contains(lower_description, "article utilisé")) {
    offer.condition = OfferCondition::Used;
  } else if (text::contains(lower_title, "reconditionn")) {
    offer.condition = OfferCondition::Refurbished;
  } else if (part[kMarketplace]) {
    offer.condition = OfferCondition::Unknown;  // a third-party seller: the state is not ours to say
  } else {
    // New is the default for an item with none of the signs above, not something read from the
    // page.
    offer.condition = OfferCondition::New;
  }
  offer.shop = offer.condition == OfferCondition::Used ? "LDLC Occasion" : "LDLC";
  offer.title = std::move(title);
  offer.observed_at = observed_at;
  offer.origin = OfferOrigin::MerchantPage;
  offer.exclusion_reason = std::move(exclusion);
  // Moving the description is fine here because its last reader was the lowered copy made earlier.
  if ((entry.category == ProductCategory::Ram || entry.id == "cooling-am5") && !description.empty())
    offer.listing_details = std::move(description);
  return offer;
}

std::vector<Offer> read_list(const html::Document& doc, const CatalogEntry& entry,
                             timeutil::Instant now) {
  // Formatted once, so all offers of a page carry the same time.
  const std::string observed_at = timeutil::format_rfc3339_millis(now);
  std::vector<Offer> offers;
  // The parts of every item in one walk: nested items cost no more than a flat list of them.
  for (const html::BlockMatch& item : html::select_blocks(doc.root(), selectors().item, item_parts())) {
    if (std::optional<Offer> offer = read_item(item, entry, observed_at)) offers.push_back(std::move(*offer));
  }
  sort_offers_admissible_first(offers, now);
  // Must follow the sort: cutting first would keep items by page position and could lose a usable
  // offer to an excluded one.
  if (offers.size() > kLdlcMaxOffers) offers.resize(kLdlcMaxOffers);
  return offers;
}

// The note for a page whose list gave nothing: is it a product sheet, and of which product?
std::string product_sheet_note(const html::Document& doc, const CatalogEntry& entry) {
  const PageSelectors& sel = selectors();
  bool sheet = false;
  for (const html::Element& link : html::select(doc.root(), sel.canonical)) {
    const std::optional<std::string> href = link.attr("href");
    if (!href) continue;
    // No base address is given, so a relative canonical link does not count as a sheet.
    const auto parsed = url::parse(*href);
    if (parsed && is_product_sheet(*parsed)) {
      sheet = true;
      break;
    }
  }
  // The heading is looked up only once a canonical link has shown a product sheet; any other page,
  // or a sheet without a heading, gets the general note below.
  const std::optional<html::Element> h1 = sheet ? html::select_first(doc.root(), sel.heading) : std::nullopt;
  if (!h1) return "LDLC : page reçue, aucune offre lisible pour ce modèle.";
  const std::string heading = clip_text(element_text(*h1, ""), kHeadingLimit);
  // The sheet is for the wanted product, but this reader takes prices from lists only, so the note
  // says that none was extracted. For another product the note quotes the heading received.
  if (title_matches_product(entry, heading, ""))
    return "LDLC : fiche produit reçue au lieu d'une liste, prix non extrait par ce collecteur.";
  return "LDLC : fiche reçue pour " + heading + ", référence différente ; aucun prix retenu pour " +
         std::string(entry.name) + ".";
}

}  // namespace

// Puts the search text in one path segment. Each byte other than an ASCII letter, digit, hyphen or
// underscore becomes a percent escape, so a space gives %20, a slash %2F and a UTF-8 "é" the pair
// %C3%A9.
std::string ldlc_search_url(std::string_view search_text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "https://" + std::string(kLdlcHost) + "/recherche/";
  // Read as unsigned: with a signed char, bytes above 127 would give a negative index into kHex.
  for (unsigned char c : search_text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out += '/';
  return out;
}

// Usable offers at 30000 and 25000 cents and an unusable one at 10000 come out as 25000, 30000,
// 10000. The sort is stable, so ties keep their page order.
void sort_offers_admissible_first(std::vector<Offer>& offers, timeutil::Instant now) {
  // Admissible first (false sorts first), then cheapest; an absent price counts as the largest.
  stable_sort_offers_by(offers, [now](const Offer& o) {
    return std::pair{!is_usable_offer(o, now), o.price_cents.value_or(std::numeric_limits<std::int64_t>::max())};
  });
}

std::vector<Offer> read_ldlc_list(std::string_view page, const CatalogEntry& entry,
                                  timeutil::Instant now) {
  return read_list(html::Document::parse(page), entry, now);
}

SourceReading ldlc_fetch_error_reading(const AppError& error) {
  SourceReading reading;
  reading.notes.push_back("LDLC : " + error.display());
  return reading;
}

// Adds exactly one note whatever happens, and a status other than 200 leaves the body unread.
SourceReading read_ldlc_fetched(const FetchedPage& page, const CatalogEntry& entry,
                                timeutil::Instant now) {
  SourceReading reading;
  if (page.status != 200) {
    reading.notes.push_back("LDLC : HTTP " + std::to_string(page.status) + " — non mesuré.");
    return reading;
  }
  // Parsed once and shared by the list reading and, if that gives nothing, the product sheet
  // check.
  const html::Document doc = html::Document::parse(page.body);
  reading.offers = read_list(doc, entry, now);
  if (reading.offers.empty()) {
    reading.notes.push_back(product_sheet_note(doc, entry));
    return reading;
  }
  std::size_t measured = 0;
  std::size_t admissible = 0;
  // Counted on the list after the cut, so the note describes the offers returned and not all the
  // items of the page.
  for (const Offer& o : reading.offers) {
    measured += o.measured ? 1 : 0;
    admissible += is_usable_offer(o, now) ? 1 : 0;
  }
  reading.notes.push_back("LDLC : " + std::to_string(reading.offers.size()) + " annonce(s), " +
                          std::to_string(measured) + " prix extrait(s), " + std::to_string(admissible) +
                          " offre(s) admissible(s).");
  return reading;
}

}  // namespace bw
