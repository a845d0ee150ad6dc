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

  // The newer card form: its bids, delivery and seller lines are attribute rows without a
  // class of their own, told apart by their text.
  html::Selector newer_card = html::Selector::fixed("li.s-card");
  html::Selector attribute_row = html::Selector::fixed(".s-card__attribute-row");
  // Hidden helper texts inside a newer card's title: the "new listing" badge and the
  // screen-reader text about the link opening a new window.
  html::Selector title_helper = html::Selector::fixed("span.s-card__new-listing, span.clipped");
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

// An absolute item address on the eBay host (the scheme is not examined).
bool is_item_link(const html::Element& a) {
  const std::optional<std::string> href = a.attr("href");
  if (!href) return false;
  const auto parsed = url::parse(*href);
  return parsed && parsed->host == kEbayHost && parsed->path_string().starts_with("/itm/");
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

// The text of a card part: its text nodes joined with spaces, white space collapsed.
std::string part_text(const std::optional<html::Element>& part) {
  return part ? collapse_white_space(element_text(*part, " ")) : std::string();
}

// A newer card writes "{condition} | {seller type}" ("Neuf | Pro"): the condition is read from
// the part before the bar.
OfferCondition newer_card_condition(std::string_view subtitle) {
  return condition_of(text::trim(subtitle.substr(0, subtitle.find('|'))));
}

std::optional<std::int64_t> shipping_of(std::string_view shipping, bool newer_card) {
  const std::string lower = text::to_lower(shipping);
  if (text::contains(lower, "gratuite") || text::contains(lower, "free shipping")) return 0;
  // "de 5,00 € à 9,00 €": a range says nothing about this buyer's cost.
  if (text::contains(lower, " à ") || text::contains(lower, " to ")) return std::nullopt;
  // "+69,99 EUR pour la livraison", "+105,78 EUR de livraison (estimation)": the amount alone.
  if (newer_card && lower.starts_with('+')) {
    std::size_t end = std::string::npos;
    for (std::string_view currency : {std::string_view("eur"), std::string_view("€")}) {
      const std::size_t at = lower.find(currency);
      if (at != std::string::npos && (end == std::string::npos || at + currency.size() < end))
        end = at + currency.size();
    }
    if (end == std::string::npos) return std::nullopt;
    return parse_price_cents(std::string_view(lower).substr(1, end - 1));
  }
  return parse_price_cents(lower);
}

// "7 enchères · Il reste 2 j", "0 enchères", "1 enchère".
bool is_bids_line(std::string_view lower) {
  std::size_t digits = 0;
  while (digits < lower.size() && lower[digits] >= '0' && lower[digits] <= '9') ++digits;
  return digits > 0 && lower.substr(digits).starts_with(" enchère");
}

// "atelier_gpu 99,5% positives (41,9K)".
bool is_seller_line(std::string_view lower) { return text::contains(lower, "% positive"); }

// Collects the text pieces below an element, leaving out the elements `skip` matches.
class TextWithout : public html::Visitor {
 public:
  explicit TextWithout(const html::Selector& skip) : skip_(skip) {}
  bool enter(const html::Element& e) override { return !html::matches(e, skip_); }
  void text(std::string_view data) override {
    if (!first_) joined_ += ' ';
    joined_ += data;
    first_ = false;
  }
  std::string result() const { return collapse_white_space(joined_); }

 private:
  const html::Selector& skip_;
  std::string joined_;
  bool first_ = true;
};

std::string newer_card_title(const std::optional<html::Element>& title) {
  if (!title) return {};
  TextWithout text(selectors().title_helper);
  html::walk(*title, text);
  return text.result();
}

// The parts of a card the reader looks for, in the order of `card_parts`. A newer card's
// subtitles may start with the seller's own line, and its bids, delivery and seller lines are
// attribute rows told apart by their text: each is the first element of its kind in the card.
enum Part : std::size_t {
  kTitle, kLink, kSubtitle, kConditionSubtitle, kBids, kPrice, kShipping, kSeller,
  kBidsRow, kDeliveryRow, kSellerRow, kPartCount
};

std::vector<html::BlockPart> card_parts() {
  const CardSelectors& sel = selectors();
  auto row_text_is = [](bool (*test)(std::string_view lower)) {
    return [test](const html::Element& row) { return test(text::to_lower(part_text(row))); };
  };
  std::vector<html::BlockPart> parts(kPartCount);
  parts[kTitle] = {&sel.title, {}};
  parts[kLink] = {&sel.link, is_item_link};
  parts[kSubtitle] = {&sel.subtitle, {}};
  parts[kConditionSubtitle] = {&sel.subtitle, [](const html::Element& e) {
                                 return newer_card_condition(part_text(e)) != OfferCondition::Unknown;
                               }};
  parts[kBids] = {&sel.bids, {}};
  parts[kPrice] = {&sel.price, {}};
  parts[kShipping] = {&sel.shipping, {}};
  parts[kSeller] = {&sel.seller, {}};
  parts[kBidsRow] = {&sel.attribute_row, row_text_is(is_bids_line)};
  parts[kDeliveryRow] = {&sel.attribute_row,
                         row_text_is([](std::string_view lower) { return text::contains(lower, "livraison"); })};
  parts[kSellerRow] = {&sel.attribute_row, row_text_is(is_seller_line)};
  return parts;
}

// The card as an offer, or nothing when its title is not the product's or it has no item link.
std::optional<Offer> read_card(const html::BlockMatch& card, const CatalogEntry& entry) {
  const std::vector<std::optional<html::Element>>& part = card.parts;
  const bool newer = html::matches(card.block, selectors().newer_card);
  std::string title = clip_text(newer ? newer_card_title(part[kTitle]) : part_text(part[kTitle]), kTitleLimit);
  if (!title_matches_product(entry, title, "")) return std::nullopt;
  if (!part[kLink]) return std::nullopt;

  // A dedicated element, where the card has one, comes before the rows' lines.
  auto text_of = [&](Part dedicated, Part row) {
    std::string text = part_text(part[dedicated]);
    return text.empty() && newer ? part_text(part[row]) : text;
  };
  Offer offer;
  offer.product_id = std::string(entry.id);
  offer.source = "ebay";
  const std::string seller = clip_text(text_of(kSeller, kSellerRow), kSellerLimit);
  offer.shop = seller.empty() ? std::string(kEbayDisplayName) : std::string(kEbayDisplayName) + " / " + seller;
  offer.title = std::move(title);
  offer.url = canonical_offer_url(*part[kLink]->attr("href"));
  offer.condition = newer ? newer_card_condition(part_text(part[kConditionSubtitle]))
                          : condition_of(part_text(part[kSubtitle]));
  // An auction's shown price is the current bid, not a price one can buy at, even when the
  // card also offers to buy at once.
  if (text_of(kBids, kBidsRow).empty()) {
    const std::optional<std::int64_t> cents = parse_price_cents(part_text(part[kPrice]));
    if (cents && *cents >= 1 && *cents <= kMaxAmountCents) offer.price_cents = cents;
  }
  offer.measured = offer.price_cents.has_value();
  offer.shipping_cents = shipping_of(text_of(kShipping, kDeliveryRow), newer);
  offer.origin = OfferOrigin::MerchantPage;
  offer.availability = OfferAvailability::Listed;
  return offer;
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

  // The parts of every card in one walk: nested cards cost no more than a flat list of them.
  static const std::vector<html::BlockPart>* const parts = new std::vector<html::BlockPart>(card_parts());
  for (const html::BlockMatch& card : html::select_blocks(doc.root(), sel.card, *parts)) {
    std::optional<Offer> offer = read_card(card, entry);
    if (!offer) continue;
    if (!taken.insert(offer->url).second) continue;  // the first card of a listing wins
    offer->observed_at = observed_at;
    offers.push_back(std::move(*offer));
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
