/*
 * Gives each listing a stable identity and ranks offers against each other. The address is first
 * reduced to a canonical form, which joins the product id and source in the offer key, and that
 * key is the last tie-breaker of the ranking. Changing the canonical form therefore changes the
 * keys, and keys built before and after would no longer match.
 */
#include "records/offer_key.h"

#include <algorithm>
#include <limits>

#include "platform/json.h"
#include "platform/text.h"
#include "platform/url.h"

namespace bw {

namespace {

// The "utm_" prefix is matched in any ASCII case, the three other names only in lower case.
bool is_tracking_key(std::string_view key) {
  if (key.size() >= 4 && text::ascii_lower(key.substr(0, 4)) == "utm_") return true;
  return key == "gclid" || key == "fbclid" || key == "msclkid";
}

// True for an empty text, so the caller tests the length first.
bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Ranks refurbished ahead of used, unlike the declaration order of the enumeration, so the enum
// value cannot stand in for it.
int condition_rank(OfferCondition c) {
  switch (c) {
    case OfferCondition::New: return 0;
    case OfferCondition::Refurbished: return 1;
    case OfferCondition::Used: return 2;
    case OfferCondition::Unknown: break;
  }
  return 3;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> canonical_query_pairs(std::string_view query) {
  auto pairs = url::parse_form_urlencoded(query);
  std::erase_if(pairs, [](const auto& p) { return is_tracking_key(p.first); });
  return pairs;
}

std::string canonical_offer_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::string(text);
  url::Url u = std::move(parsed).value();
  u.fragment.reset();
  const bool ebay = u.host_kind == url::HostKind::Domain && (u.host == kEbayHost || u.host == bare_host(kEbayHost));
  if (ebay && !u.opaque_path && !u.path.empty() && u.path.front() == "itm") {
    // Searches from the end, where the item number follows any title words:
    // /itm/some-title/123456789012 becomes /itm/123456789012. Numbers of eight digits or fewer are
    // not taken as item numbers.
    for (auto it = u.path.rbegin(); it != u.path.rend(); ++it) {
      if (it->size() > 8 && all_ascii_digits(*it)) {
        return "https://" + std::string(kEbayHost) + "/itm/" + *it;
      }
    }
  }
  auto pairs = canonical_query_pairs(u.query.value_or(""));
  // Sorting makes ?b=2&a=1 and ?a=1&b=2 the same address. Repeated pairs are kept.
  std::sort(pairs.begin(), pairs.end());
  if (pairs.empty()) {
    u.query.reset();
  } else {
    u.query = url::serialize_form_urlencoded(pairs);
  }
  return u.href();
}

std::string make_offer_key(const Offer& offer) { return make_offer_key(offer, canonical_offer_url(offer.url)); }

// The address must come from canonical_offer_url, or one listing would get two keys. JSON quoting
// keeps the three parts distinct even when they contain commas or quotes.
std::string make_offer_key(const Offer& offer, std::string_view canonical_url) {
  std::string key = "[";
  json::write_string(key, offer.product_id);
  key += ',';
  json::write_string(key, offer.source);
  key += ',';
  json::write_string(key, canonical_url);
  key += ']';
  return key;
}

bool operator<(const ListingRank& a, const ListingRank& b) {
  if (a.delivered_unknown != b.delivered_unknown) return !a.delivered_unknown;
  if (a.amount != b.amount) return a.amount < b.amount;
  if (a.condition_rank != b.condition_rank) return a.condition_rank < b.condition_rank;
  return a.offer_key < b.offer_key;
}

ListingRank listing_rank(const Offer& offer) {
  ListingRank rank = listing_rank_unkeyed(offer);
  rank.offer_key = make_offer_key(offer);
  return rank;
}

ListingRank listing_rank_unkeyed(const Offer& offer) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Starts as the worst case, which stays for an offer without a price. A price of 10000 with
  // shipping 500 gives a known 10500; a price of 9000 alone gives an unknown 9000 and sorts after
  // it. A sum that overflows keeps the worst case.
  ListingRank rank{true, kMax, condition_rank(offer.condition), {}};
  if (offer.price_cents && offer.shipping_cents) {
    std::int64_t sum;
    if (!__builtin_add_overflow(*offer.price_cents, *offer.shipping_cents, &sum)) {
      rank.delivered_unknown = false;
      rank.amount = sum;
    }
  } else if (offer.price_cents) {
    rank.amount = *offer.price_cents;
  }
  return rank;
}

bool listing_order(const Offer& a, const Offer& b) { return listing_rank(a) < listing_rank(b); }

void sort_by_listing_order(std::vector<Offer>& offers) { stable_sort_offers_by(offers, listing_rank); }

}  // namespace bw
