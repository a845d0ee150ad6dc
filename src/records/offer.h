// The offer record: one observed or declared offer for one catalog product, in the one form
// every module handles, with its compact JSON text (the stored form), its generic JSON value,
// its reader and its reading from an `offers` row.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"


namespace bw {

namespace sql {
class Statement;
}

enum class OfferCondition { New, Used, Refurbished, Unknown };
enum class OfferOrigin { Legacy, MerchantPage, ManualUser, ManualAgent };
enum class OfferAvailability { Unknown, Listed, Unavailable };

struct Offer {
  std::string product_id;
  std::string source;  // "ldlc", "ebay", "ipczen", or "saisie" for a typed-in offer
  std::string shop;
  std::string title;
  std::string url;
  OfferCondition condition = OfferCondition::Unknown;
  std::optional<int64_t> price_cents;
  std::string observed_at;  // RFC 3339, UTC
  bool measured = false;    // price read from the merchant's page
  std::optional<int64_t> shipping_cents;
  OfferOrigin origin = OfferOrigin::Legacy;
  OfferAvailability availability = OfferAvailability::Unknown;
  std::optional<std::string> reference;
  std::optional<std::string> exclusion_reason;
  std::optional<std::string> listing_details;

  // A deep copy (an offer shares nothing with another, so this is an ordinary copy).
  Offer clone() const { return *this; }

  // True when all fields are equal, byte for byte; no tolerance.
  bool eq(const Offer& other) const;
  friend bool operator==(const Offer& a, const Offer& b) { return a.eq(b); }
};

// JSON names of the variants ("New", "MerchantPage", "Listed"...).
std::string_view condition_name(OfferCondition condition);
std::string_view origin_name(OfferOrigin origin);
std::string_view availability_name(OfferAvailability availability);
// French labels shown to the user: "Neuf", "Occasion", "Reconditionné", "État non renseigné";
// "Donnée héritée", "Prix extrait d'une page", "Saisie utilisateur", "Saisie par agent MCP".
std::string_view condition_label(OfferCondition condition);
std::string_view origin_label(OfferOrigin origin);

// Column text of a condition: "new", "used", "refurbished", "unknown".
std::string_view condition_column_text(OfferCondition condition);
// Column text back to a condition: exact lower-case words, anything else is Unknown.
OfferCondition parse_condition_text(std::string_view text);

// The position of `name` among `names` (whole, byte for byte), or the reader's
// unknown-variant message (without position). Every enumeration read by name goes through it.
Result<std::size_t, std::string> variant_index(std::string_view name, std::span<const std::string_view> names);

// Variant names to variants, or the reader's unknown-variant message (without position).
Result<OfferCondition, std::string> parse_condition_name(std::string_view name);
Result<OfferOrigin, std::string> parse_origin_name(std::string_view name);
Result<OfferAvailability, std::string> parse_availability_name(std::string_view name);

// Appends the compact JSON text of the offer (15 keys in field order, null for absent values).
void serialize_offer(const Offer& offer, std::string& out);
std::string offer_to_json(const Offer& offer);
// The offer as a generic JSON object (keys in byte order).
nlohmann::json offer_to_value(const Offer& offer);
// Sets the member "condition" of a generic object to the condition's JSON name.
void serialize_condition_field(nlohmann::json& object, OfferCondition condition);

// Reads one offer (object or array form) at the reader's position.
Result<Offer, json::Error> offer_deserialize(json::Reader& reader);
// Reads a whole text holding one offer, with nothing but JSON white space after it.
Result<Offer, json::Error> offer_from_json(std::string_view text);
// Reads an offer from a generic value (the parsed-value route: messages without position).
Result<Offer, json::Error> offer_from_value(const nlohmann::json& value);

// The columns every reader of `offers` rows selects first, in this order.
inline constexpr std::string_view OFFER_COLUMNS =
    "product_id,source,shop,title,url,condition,price_cents,observed_at,measured,payload";
// The payload exactly as serialize_offer writes it, read straight: its first nine fields are
// checked as the general reader checks them but not kept, the six others set on `offer`.
// False (and `offer` untouched) for any other text, which the general reader then takes.
bool read_written_payload(std::string_view text, Offer& offer);
// Reads columns 0 to 9 (OFFER_COLUMNS) of the current row; the columns override the payload.
Result<Offer> offer_from_row(const sql::Statement& row);
// The same into an offer whose storage is reused; on failure the offer is left half read.
Status read_offer_row(const sql::Statement& row, Offer& offer);

}  // namespace bw
