/*
 * Turns one fetched product page into at most one offer and one note, without touching the
 * network. read_ipczen_fetched checks the HTTP status and the catalog id, then hands the body to
 * read_offer, which reads the variant's JSON attribute first because its name is the key for
 * finding the JSON-LD product. A mismatch of identity gives no offer at all, while a doubtful
 * currency, price, date, condition or availability gives an offer with an exclusion reason. The
 * small JSON helpers answer null or nothing for a wrong type or a malformed value, so such a field
 * counts as not established and never as zero.
 */
#include "collection/sources/ipczen.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "collection/fetch.h"
#include "records/merchant_hosts.h"
#include "records/offer_checks.h"
#include "platform/json.h"
#include "platform/url.h"
#include "records/price.h"

namespace bw {
namespace {

using Json = nlohmann::json;

// Checked against the variant's id_product and used to build the path prefix of the offer address.
// ipczen_page_url spells the same number inside its path, so the two must change together.
constexpr std::int64_t kProductNumber = 6957;
// In bytes; a longer reference is dropped rather than cut, since a shortened one could name
// something else.
constexpr std::size_t kReferenceLimit = 200;

// Compared as whole strings: a bare "InStock" or an http address matches neither this nor the gone
// states, and then only the stock numbers can still settle the availability.
constexpr std::string_view kInStock = "https://schema.org/InStock";
constexpr std::string_view kGoneStates[] = {"https://schema.org/Discontinued",
                                            "https://schema.org/OutOfStock",
                                            "https://schema.org/SoldOut"};

// Texts for Offer::exclusion_reason. An offer carries one at most, the first that applies in the
// chain at the end of read_offer.
constexpr std::string_view kReasonCurrency = "Devise non EUR ou absente";
constexpr std::string_view kReasonPrice = "Prix de la variante absent ou incoherent";
constexpr std::string_view kReasonValidity = "Validite du prix expiree ou illisible";
constexpr std::string_view kReasonCondition = "Etat de la variante non etabli";
constexpr std::string_view kReasonAvailability = "Disponibilite de la variante non etablie";

// The selector is built on first use, which C++ makes thread-safe, and never freed, so it stays
// valid for code still running during program exit.
const html::Selector& variant_selector() {
  static const html::Selector* const s = new html::Selector(html::Selector::fixed("#product-details[data-product]"));
  return *s;
}

const html::Selector& jsonld_selector() {
  static const html::Selector* const s =
      new html::Selector(html::Selector::fixed("script[type='application/ld+json']"));
  return *s;
}

// A key of an object; null when the value is no object or has no such key.
const Json& member(const Json& object, std::string_view key) {
  // One shared null lets a reference be returned on every path, so lookups can be nested without
  // checks: a missing outer object simply reads as null further in. Otherwise the result points
  // into `object` and lives only as long as it does.
  static const Json* const null_value = new Json();
  if (!object.is_object()) return *null_value;
  const auto it = object.find(key);
  return it == object.end() ? *null_value : *it;
}

// Null for an absent key and for a value of another type alike; the pointer refers into `object`,
// so no copy is made.
const std::string* string_member(const Json& object, std::string_view key) {
  const Json& v = member(object, key);
  return v.is_string() ? v.get_ptr<const std::string*>() : nullptr;
}

bool string_is(const Json& object, std::string_view key, std::string_view expected) {
  const std::string* s = string_member(object, key);
  return s != nullptr && *s == expected;
}

// An absolute URL held in a string member that passes the product-page test.
std::optional<url::Url> product_url_member(const Json& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  if (text == nullptr) return std::nullopt;
  // Parsed without a base address, so a relative link fails here.
  auto parsed = url::parse(*text);
  if (!parsed || !is_ipczen_product_url(*parsed)) return std::nullopt;
  return std::move(*parsed);
}

// Reads one optional sign and then digits up to the end; white space, a second sign or any other
// character gives nothing. The sum is kept unsigned because the magnitude of the smallest 64-bit
// value, 2^63, does not fit the signed type.
std::optional<std::int64_t> strict_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const bool negative = s.front() == '-';
  if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // Magnitudes up to 2^63, so that the most negative value reads too.
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing can overflow. With 922337203685477580 read so far, a
    // next digit 8 gives exactly 2^63 and passes, while a 9 lowers the bound to 922337203685477579
    // and is refused.
    if (magnitude > (kLimit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Negating a signed 2^63 is impossible, so that magnitude is mapped to the minimum directly;
  // without the minus sign it is out of range.
  if (negative) return magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
  if (magnitude == kLimit) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// The number of days since 1970-01-01 of a "YYYY-MM-DD" text (one or two digits for month
// and day), or nothing.
std::optional<std::int64_t> read_date_days(std::string_view s) {
  // Takes digits off the front of `s`, stopping at max_digits. In "2025-123-1" the month takes
  // "12", and the dash expected next meets "3", so the whole date fails.
  auto number = [&](std::size_t min_digits, std::size_t max_digits) -> std::optional<unsigned> {
    std::size_t n = 0;
    unsigned value = 0;
    while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') {
      value = value * 10 + static_cast<unsigned>(s[n] - '0');
      ++n;
    }
    if (n < min_digits) return std::nullopt;
    s.remove_prefix(n);
    return value;
  };
  auto dash = [&] {
    if (s.empty() || s.front() != '-') return false;
    s.remove_prefix(1);
    return true;
  };
  const auto year = number(4, 4);
  if (!year || !dash()) return std::nullopt;
  const auto month = number(1, 2);
  if (!month || !dash()) return std::nullopt;
  const auto day = number(1, 2);
  // `s` must be used up by now, so a date followed by a time is refused. The month is checked here
  // because it indexes kDays below.
  if (!day || !s.empty() || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 and 2024 are leap years, 1900 is not, so "1900-02-29" is refused.
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  const unsigned last = *month == 2 && leap ? 29 : kDays[*month - 1];
  if (*day > last) return std::nullopt;
  return timeutil::days_from_civil(*year, *month, *day);
}

std::string count_note(std::size_t read, std::size_t admissible) {
  return "IPCZEN : " + std::to_string(read) + " fiche(s) lue(s), " + std::to_string(admissible) +
         " admissible(s). Frais de port inconnus, stock et vendeur à confirmer.";
}

// Steps that lead from the page to an offer; nothing when the page does not describe the
// variant consistently.
std::optional<Offer> read_offer(std::string_view body, const CatalogEntry& entry, timeutil::Instant now) {
  const html::Document doc = html::Document::parse(body);
  const std::vector<html::Element> variants = html::select(doc.root(), variant_selector());
  // Two matching elements would leave it open which variant is on sale, so anything but exactly
  // one ends the reading.
  if (variants.size() != 1) return std::nullopt;
  const std::optional<std::string> attribute = variants[0].attr("data-product");
  if (!attribute) return std::nullopt;
  auto parsed = bw::json::parse(*attribute);
  if (!parsed) return std::nullopt;
  // Must stay alive to the end of the function: `name` and the condition pointers below refer into
  // it.
  const nlohmann::json variant = std::move(*parsed);

  const std::string* name = string_member(variant, "name");
  if (name == nullptr || !title_matches_product(entry, *name, "")) return std::nullopt;
  // An absent or unreadable number compares unequal to the constant, so it is refused as well.
  if (json_integer(member(variant, "id_product")) != kProductNumber) return std::nullopt;
  const std::optional<std::int64_t> variant_number = json_integer(member(variant, "id_product_attribute"));
  if (!variant_number || *variant_number <= 0) return std::nullopt;
  if (!product_url_member(variant, "link")) return std::nullopt;
  // The closing hyphen matters: for variant 12 the prefix ends in "6957-12-", which a path with
  // "6957-123-" does not start with.
  const std::string prefix =
      "/cartes-graphiques/" + std::to_string(kProductNumber) + "-" + std::to_string(*variant_number) + "-";

  const std::vector<nlohmann::json> products = matching_jsonld_products(doc, *name);
  // Several products of the same name would make the price ambiguous, so they count like none.
  if (products.size() != 1) return std::nullopt;
  const Json& description = member(products[0], "offers");  // an array of offers reads as no object

  std::optional<url::Url> offer_url = product_url_member(description, "url");
  if (!offer_url || !offer_url->path_string().starts_with(prefix)) return std::nullopt;
  // The fragment plays no part in the prefix test and is left out of the stored address.
  offer_url->fragment.reset();

  Offer offer;
  const std::vector<const Json*> conditions = condition_attributes(member(variant, "attributes"));
  offer.condition = OfferCondition::Unknown;
  // With no condition attribute, or with two, the condition stays Unknown and no reference is
  // kept; the chain below then excludes the offer unless an earlier reason applies.
  if (conditions.size() == 1) {
    if (const std::string* word = string_member(*conditions[0], "name"))
      offer.condition = parse_condition_word(*word).value_or(OfferCondition::Unknown);
    std::optional<std::string> reference = attribute_reference(*conditions[0]);
    if (reference && !reference->empty() && reference->size() <= kReferenceLimit)
      offer.reference = std::move(reference);
  }

  const std::optional<std::int64_t> offer_price = json_price_cents(member(description, "price"));
  // The first test keeps two unreadable prices from agreeing as two empty optionals.
  const bool prices_agree = offer_price && json_price_cents(member(variant, "price")) == offer_price;

  const std::string* availability_text = string_member(description, "availability");
  const std::optional<std::int64_t> quantity = json_integer(member(variant, "quantity"));
  const std::optional<std::int64_t> for_order = json_integer(member(variant, "available_for_order"));
  // Listed needs all three signs together: the in-stock state, a positive quantity and an order
  // flag of 1. A JSON true is no integer for json_integer, so it does not count as 1.
  const bool listed = availability_text != nullptr && *availability_text == kInStock && quantity &&
                      *quantity > 0 && for_order == 1;
  bool gone = false;
  if (availability_text != nullptr)
    for (std::string_view state : kGoneStates) gone = gone || *availability_text == state;
  // One negative sign is enough and outweighs the positive ones: InStock with quantity 0 is
  // Unavailable. An absent quantity or flag proves nothing here and leads to Unknown at best.
  gone = gone || (quantity && *quantity <= 0) || for_order == 0;
  offer.availability = gone     ? OfferAvailability::Unavailable
                       : listed ? OfferAvailability::Listed
                                : OfferAvailability::Unknown;

  // A missing end date is accepted, but one that is present must be readable and not past.
  const bool valid_price = !description.is_object() || !description.contains("priceValidUntil") ||
                           price_valid_until_ok(member(description, "priceValidUntil"), now);
  const bool euro = string_is(description, "priceCurrency", "EUR");

  // The order decides which reason is shown when several apply: a dollar offer with an expired
  // date reports the currency. Unavailable is no exclusion reason here; only an Unknown
  // availability is.
  if (!euro) offer.exclusion_reason = std::string(kReasonCurrency);
  else if (!string_is(description, "@type", "Offer") || !prices_agree) offer.exclusion_reason = std::string(kReasonPrice);
  else if (!valid_price) offer.exclusion_reason = std::string(kReasonValidity);
  else if (offer.condition == OfferCondition::Unknown) offer.exclusion_reason = std::string(kReasonCondition);
  else if (offer.availability == OfferAvailability::Unknown)
    offer.exclusion_reason = std::string(kReasonAvailability);

  offer.product_id = std::string(entry.id);
  offer.source = "ipczen";
  offer.shop = "IPCZEN / " + std::string(bare_host(kIpczenHost));
  offer.title = *name;
  offer.url = offer_url->href();
  // The amount has no currency field beside it here, so a price not declared in euros is left out.
  // A euro price that differs from the variant's is kept, but `measured` below is then false.
  if (euro) offer.price_cents = offer_price;
  offer.observed_at = timeutil::format_rfc3339_millis(now);
  offer.measured = prices_agree && euro;
  offer.origin = OfferOrigin::MerchantPage;
  return offer;
}

}  // namespace

std::string ipczen_page_url() {
  return "https://" + std::string(kIpczenHost) + "/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html";
}

// Works from the shortest digits and the position of the decimal point, padding with zeros where
// the digits do not reach it. An infinite or NaN value gives an empty text, and negative zero
// gives "-0".
std::string plain_decimal_text(double value) {
  if (!std::isfinite(value)) return {};
  std::string out;
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0) return out + "0";
  const json::DecimalDigits d = json::shortest_digits(value);
  const std::string& digits = d.digits;
  const long point = d.point;  // digits before the decimal point
  const long length = static_cast<long>(digits.size());
  // Whole number: digits "15" with point 4 become "1500".
  if (point >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
  } else if (point > 0) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    // Pure fraction: digits "15" with point -1 get one zero after the point and become "0.015".
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  }
  return out;
}

// The JSON library stores non-negative literals as unsigned and negative ones as signed, hence two
// number cases. Floats and booleans fall to the default, so 1.0 is not an integer here.
std::optional<std::int64_t> json_integer(const nlohmann::json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::string:
      return strict_decimal(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

// Each number is turned into text first, so that strings and numbers go through the same price
// parser and two spellings of one amount can be compared in cents.
std::optional<std::int64_t> json_price_cents(const nlohmann::json& value) {
  std::optional<std::int64_t> cents;
  switch (value.type()) {
    case Json::value_t::string:
      cents = parse_price_cents(value.get_ref<const std::string&>());
      break;
    case Json::value_t::number_integer:
      cents = parse_price_cents(std::to_string(value.get<std::int64_t>()));
      break;
    case Json::value_t::number_unsigned:
      cents = parse_price_cents(std::to_string(value.get<std::uint64_t>()));
      break;
    case Json::value_t::number_float:
      // Written out in full: the price parser reads no exponent.
      cents = parse_price_cents(plain_decimal_text(value.get<double>()));
      break;
    default:
      return std::nullopt;
  }
  // A price of zero is treated like an absent one, and amounts above the shared maximum are
  // dropped.
  if (!cents || *cents < 1 || *cents > kMaxAmountCents) return std::nullopt;
  return cents;
}

bool price_valid_until_ok(const nlohmann::json& value, timeutil::Instant now) {
  if (!value.is_string()) return false;
  const std::optional<std::int64_t> days = read_date_days(value.get_ref<const std::string&>());
  if (!days) return false;
  // Floor division: the UTC date of `now`, before 1970 too.
  const std::int64_t today = now.seconds / 86400 - (now.seconds % 86400 < 0 ? 1 : 0);
  // The last day counts in full, until midnight UTC. For one second before 1970 the division gives
  // 0 and the correction makes it day -1, 1969-12-31.
  return *days >= today;
}

std::vector<nlohmann::json> matching_jsonld_products(const html::Document& page, std::string_view name) {
  std::vector<nlohmann::json> out;
  for (const html::Element& script : html::select(page.root(), jsonld_selector())) {
    // A script that does not parse is skipped and the others are still read. Only a top-level
    // object can match; a product nested in an array or in another object is not looked for.
    auto parsed = bw::json::parse(html::inner_html(script));
    if (!parsed) continue;
    if (string_is(*parsed, "@type", "Product") && string_is(*parsed, "name", name))
      out.push_back(std::move(*parsed));
  }
  return out;
}

// Returns all matches instead of the first, so that read_offer can tell one condition from
// several. The pointers are valid only while `attributes` lives unchanged; anything but an object
// gives an empty list.
std::vector<const nlohmann::json*> condition_attributes(const nlohmann::json& attributes) {
  std::vector<const nlohmann::json*> out;
  if (!attributes.is_object()) return out;
  for (const Json& attribute : attributes) {  // objects iterate in key order
    if (string_is(attribute, "group", "État") || string_is(attribute, "group", "Etat")) out.push_back(&attribute);
  }
  return out;
}

std::optional<std::string> attribute_reference(const nlohmann::json& attribute) {
  const std::string* reference = string_member(attribute, "reference");
  if (reference == nullptr) return std::nullopt;
  return *reference;
}

SourceReading ipczen_fetch_error_reading(const AppError& error) {
  SourceReading reading;
  reading.notes.push_back("IPCZEN : " + error.display());
  return reading;
}

// Adds exactly one note on every path. A catalog entry other than kIpczenProductId is not read,
// and its note reports zero offers.
SourceReading read_ipczen_fetched(const FetchedPage& page, const CatalogEntry& entry,
                                  timeutil::Instant now) {
  SourceReading reading;
  if (page.status != 200) {
    reading.notes.push_back("IPCZEN : HTTP " + std::to_string(page.status) + ", non mesuré.");
    return reading;
  }
  if (entry.id == kIpczenProductId) {
    if (std::optional<Offer> offer = read_offer(page.body, entry, now)) reading.offers.push_back(std::move(*offer));
  }
  std::size_t admissible = 0;
  for (const Offer& o : reading.offers) admissible += is_usable_offer(o, now) ? 1 : 0;
  reading.notes.push_back(count_note(reading.offers.size(), admissible));
  return reading;
}

}  // namespace bw
