#include "collection/sources/ebay.h"

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "collection/fetch.h"
#include "records/merchant_hosts.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "platform/text.h"
#include "platform/url.h"
#include "records/price.h"

namespace bw {
namespace {

constexpr std::size_t kTitleLimit = 500;
constexpr std::size_t kSellerLimit = 180;

// The parts of a result card. Both card forms the site serves are listed in each selector.
struct CardSelectors {
  html::Selector card = html::Selector::fixed("li.s-item, li.s-card");
  html::Selector link = html::Selector::fixed("a[href]");
  html::Selector title = html::Selector::fixed(".s-item__title, .s-card__title");
  html::Selector subtitle =
      html::Selector::fixed(".SECONDARY_INFO, .s-item__subtitle, .s-card__subtitle");
  html::Selector bids = html::Selector::fixed(".s-item__bids, .s-item__bidCount, .s-card__bids");
  html::Selector price = html::Selector::fixed(".s-item__price, .s-card__price");
  html::Selector shipping =
      html::Selector::fixed(".s-item__shipping, .s-item__logisticsCost, .s-card__shipping");
  html::Selector seller = html::Selector::fixed(".s-item__seller-info-text, .s-card__seller");
};

const CardSelectors& selectors() {
  static const CardSelectors* const s = new CardSelectors();  // never destroyed: reader threads may outlive main
  return *s;
}

std::string note(std::string_view rest) {
  std::string out(kEbayDisplayName);
  out += rest;
  return out;
}

std::string blocking_note() { return note(" : aucune annonce récupérée (blocage fréquent hors navigateur)."); }

// The first link of the card that is an absolute item address on the eBay host: its href text
// as written in the page.
std::optional<std::string> item_link(const html::Element& card) {
  for (const html::Element& a : html::select(card, selectors().link)) {
    std::optional<std::string> href = a.attr("href");
    if (!href) continue;
    const auto parsed = url::parse(*href);
    if (!parsed || parsed->host != kEbayHost) continue;
    if (!parsed->path_string().starts_with("/itm/")) continue;
    return href;
  }
  return std::nullopt;
}

OfferCondition condition_of(std::string_view subtitle) {
  const std::string lower = text::to_lower(subtitle);
  if (text::contains(lower, "reconditionn") || text::contains(lower, "refurbished"))
    return OfferCondition::Refurbished;
  if (text::contains(lower, "occasion") || text::contains(lower, "pre-owned")) return OfferCondition::Used;
  if (lower == "new" || lower == "brand new") return OfferCondition::New;
  if (lower == "used") return OfferCondition::Used;
  if (lower == "neuf") return OfferCondition::New;
  return OfferCondition::Unknown;
}

std::optional<std::int64_t> shipping_of(std::string_view shipping) {
  const std::string lower = text::to_lower(shipping);
  if (text::contains(lower, "gratuite") || text::contains(lower, "free shipping")) return 0;
  // "de 5,00 € à 9,00 €": a range says nothing about this buyer's cost.
  if (text::contains(lower, " à ") || text::contains(lower, " to ")) return std::nullopt;
  return parse_price_cents(lower);
}

}  // namespace

std::string card_text(const html::Element& card, const html::Selector& selector) {
  const std::optional<html::Element> e = html::select_first(card, selector);
  if (!e) return {};
  return collapse_white_space(element_text(*e, " "));
}

std::string ebay_search_url(std::string_view query) {
  return "https://" + std::string(kEbayHost) + "/sch/i.html?" +
         url::serialize_form_urlencoded(
             {{"_nkw", std::string(query)}, {"_ipg", "60"}, {"LH_BIN", "1"}, {"_sop", "15"}});
}

SourceReading ebay_fetch_error_reading(const AppError& error) {
  SourceReading reading;
  reading.notes.push_back(note(" : " + error.display()));
  reading.notes.push_back(blocking_note());
  return reading;
}

SourceReading read_ebay_fetched(const FetchedPage& page, const CatalogEntry& entry,
                             timeutil::Instant now) {
  SourceReading reading;
  if (page.status != 200) {
    reading.notes.push_back(
        note(" : HTTP " + std::to_string(page.status) + " : source indisponible, aucun contournement."));
    reading.notes.push_back(blocking_note());
    return reading;
  }

  const CardSelectors& sel = selectors();
  const html::Document doc = html::Document::parse(page.body);
  const std::string observed_at = timeutil::format_rfc3339_millis(now);
  std::vector<Offer> offers;
  std::unordered_set<std::string> taken;

  for (const html::Element& card : html::select(doc.root(), sel.card)) {
    std::string title = clip_text(card_text(card, sel.title), kTitleLimit);
    if (!title_matches_product(entry, title, "")) continue;
    const std::optional<std::string> link = item_link(card);
    if (!link) continue;
    std::string canonical = canonical_offer_url(*link);
    if (!taken.insert(canonical).second) continue;  // the first card of a listing wins

    Offer offer;
    offer.product_id = std::string(entry.id);
    offer.source = "ebay";
    const std::string seller = clip_text(card_text(card, sel.seller), kSellerLimit);
    offer.shop = seller.empty() ? std::string(kEbayDisplayName)
                                : std::string(kEbayDisplayName) + " / " + seller;
    offer.title = std::move(title);
    offer.url = std::move(canonical);
    offer.condition = condition_of(card_text(card, sel.subtitle));
    // An auction's shown price is the current bid, not a price one can buy at.
    if (card_text(card, sel.bids).empty()) {
      const std::optional<std::int64_t> cents = parse_price_cents(card_text(card, sel.price));
      if (cents && *cents >= 1 && *cents <= kMaxAmountCents) offer.price_cents = cents;
    }
    offer.observed_at = observed_at;
    offer.measured = offer.price_cents.has_value();
    offer.shipping_cents = shipping_of(card_text(card, sel.shipping));
    offer.origin = OfferOrigin::MerchantPage;
    offer.availability = OfferAvailability::Listed;
    offers.push_back(std::move(offer));
  }

  sort_by_listing_order(offers);
  if (offers.size() > kEbayMaxOffers) offers.resize(kEbayMaxOffers);
  if (offers.empty()) {
    reading.notes.push_back(note(" : page reçue, aucune offre lisible sur cette URL."));
    reading.notes.push_back(blocking_note());
  } else {
    reading.notes.push_back(note(" : " + std::to_string(offers.size()) + " annonce(s) extraite(s)."));
  }
  reading.offers = std::move(offers);
  return reading;
}

}  // namespace bw
