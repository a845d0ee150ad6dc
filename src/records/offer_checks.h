// The checks every offer passes: whether it may be stored (validate_offer), whether a URL is
// a public merchant address, the one admissibility test (is_usable_offer), the French status
// label shown beside an offer, and the path that turns a typed-in offer into a checked one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "records/offer.h"
#include "platform/json.h"
#include "platform/time.h"
#include "platform/url.h"

namespace bw {

// The largest amount accepted anywhere: prices, shipping, budgets and watch ceilings.
inline constexpr std::int64_t kMaxAmountCents = 1'000'000'000;
// `v` lies from `min` to kMaxAmountCents.
inline bool in_amount_range(std::int64_t v, std::int64_t min) { return v >= min && v <= kMaxAmountCents; }

// A required text: not blank once trimmed of Unicode white space, and at most `max` bytes as
// stored (surrounding white space counts).
bool required_text(std::string_view text, std::size_t max);

// Refusals before storage, in order: catalog product, texts, URL, date, amounts, optional texts.
Status validate_offer(const Offer& offer);
// Only public http(s) addresses with a domain name pass; refusals are AppError::Text.
Result<url::Url> validate_merchant_url(std::string_view text);
// True when `observed_at` reads as RFC 3339 and lies from 300 s ahead to 72 h back of `now`.
bool observed_recently(std::string_view observed_at, timeutil::Instant now);
// The same for an observation instant already read.
bool observed_recently(timeutil::Instant at, timeutil::Instant now);
// The admissibility test used by statistics, baskets, alerts, views and agent answers.
bool is_usable_offer(const Offer& offer, timeutil::Instant now);
// The tests of is_usable_offer that the offer's content alone decides (all but the freshness of
// `observed_at`), with the title and address tests, the dear ones, answered by
// `texts_accepted(offer)`: only called once the cheap tests have passed.
template <class TextsAccepted>
bool usable_offer_content(const Offer& o, TextsAccepted texts_accepted) {
  if (o.exclusion_reason) return false;
  if (!o.price_cents || !in_amount_range(*o.price_cents, 1)) return false;
  if (o.origin == OfferOrigin::Legacy) return false;
  if (o.condition == OfferCondition::Unknown) return false;
  if (o.origin == OfferOrigin::MerchantPage && !o.measured) return false;
  if (o.availability == OfferAvailability::Unavailable) return false;
  if (o.shipping_cents && !in_amount_range(*o.shipping_cents, 0)) return false;
  return texts_accepted(o);
}
// The title and address tests of is_usable_offer: the title accepted for a catalog product
// (with the offer's extract), the address a public merchant one.
bool offer_texts_accepted(const Offer& offer);
// The French reason shown beside an offer, judged at `now`.
std::string offer_status_label(const Offer& offer, timeutil::Instant now);
inline std::string offer_status_label(const Offer& offer) { return offer_status_label(offer, timeutil::now()); }

// An offer typed in by the user or declared by an agent.
struct ManualOfferInput {
  std::string product_id;
  std::string title;
  std::string shop;
  std::string url;
  std::string price;
  std::optional<std::string> shipping;
  OfferCondition condition = OfferCondition::Unknown;
  std::optional<std::string> reference;
};

// Reads a ManualOfferInput (object with exactly its keys, or array in field order).
Result<ManualOfferInput, json::Error> manual_offer_deserialize(json::Reader& reader);
Result<ManualOfferInput, json::Error> manual_offer_from_json(std::string_view text);
Result<ManualOfferInput, json::Error> manual_offer_from_value(const nlohmann::json& value);
// Checks a typed-in offer and builds the Offer to store (source "saisie", observed now).
Result<Offer> validate_manual_offer(ManualOfferInput input, OfferOrigin origin, timeutil::Instant now);
inline Result<Offer> validate_manual_offer(ManualOfferInput input, OfferOrigin origin) {
  return validate_manual_offer(std::move(input), origin, timeutil::now());
}

}  // namespace bw
