#include "records/offer.h"

#include <nlohmann/json.hpp>

#include "records/json_record.h"
#include "platform/sqlite.h"

namespace bw {

namespace {

constexpr std::string_view kConditionNames[] = {"New", "Used", "Refurbished", "Unknown"};
constexpr std::string_view kOriginNames[] = {"Legacy", "MerchantPage", "ManualUser", "ManualAgent"};
constexpr std::string_view kAvailabilityNames[] = {"Unknown", "Listed", "Unavailable"};

constexpr std::string_view kFieldNames[] = {
    "product_id", "source",        "shop",           "title",      "url",
    "condition",  "price_cents",   "observed_at",    "measured",   "shipping_cents",
    "origin",     "availability",  "reference",      "exclusion_reason", "listing_details"};

nlohmann::json opt_value(const std::optional<std::int64_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json opt_value(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

json::JStatus read_field(json::Reader& r, Offer& o, std::size_t index) {
  switch (index) {
    case 0: { BW_TRY(o.product_id, r.read_string()); break; }
    case 1: { BW_TRY(o.source, r.read_string()); break; }
    case 2: { BW_TRY(o.shop, r.read_string()); break; }
    case 3: { BW_TRY(o.title, r.read_string()); break; }
    case 4: { BW_TRY(o.url, r.read_string()); break; }
    case 5: {
      BW_TRY(const std::size_t v, r.read_unit_variant(kConditionNames));
      o.condition = static_cast<OfferCondition>(v);
      break;
    }
    case 6: { BW_TRY(o.price_cents, r.read_opt_i64()); break; }
    case 7: { BW_TRY(o.observed_at, r.read_string()); break; }
    case 8: { BW_TRY(o.measured, r.read_bool()); break; }
    case 9: { BW_TRY(o.shipping_cents, r.read_opt_i64()); break; }
    case 10: {
      BW_TRY(const std::size_t v, r.read_unit_variant(kOriginNames));
      o.origin = static_cast<OfferOrigin>(v);
      break;
    }
    case 11: {
      BW_TRY(const std::size_t v, r.read_unit_variant(kAvailabilityNames));
      o.availability = static_cast<OfferAvailability>(v);
      break;
    }
    case 12: { BW_TRY(o.reference, r.read_opt_string()); break; }
    case 13: { BW_TRY(o.exclusion_reason, r.read_opt_string()); break; }
    case 14: { BW_TRY(o.listing_details, r.read_opt_string()); break; }
    default: break;
  }
  return {};
}

}  // namespace

bool Offer::eq(const Offer& o) const {
  return product_id == o.product_id && source == o.source && shop == o.shop && title == o.title &&
         url == o.url && condition == o.condition && price_cents == o.price_cents &&
         observed_at == o.observed_at && measured == o.measured && shipping_cents == o.shipping_cents &&
         origin == o.origin && availability == o.availability && reference == o.reference &&
         exclusion_reason == o.exclusion_reason && listing_details == o.listing_details;
}

std::string_view condition_name(OfferCondition c) { return kConditionNames[static_cast<int>(c)]; }
std::string_view origin_name(OfferOrigin o) { return kOriginNames[static_cast<int>(o)]; }
std::string_view availability_name(OfferAvailability a) { return kAvailabilityNames[static_cast<int>(a)]; }

std::string_view condition_label(OfferCondition c) {
  static constexpr std::string_view kLabels[] = {"Neuf", "Occasion", "Reconditionné", "État non renseigné"};
  return kLabels[static_cast<int>(c)];
}

std::string_view origin_label(OfferOrigin o) {
  static constexpr std::string_view kLabels[] = {"Donnée héritée", "Prix extrait d'une page", "Saisie utilisateur",
                                                 "Saisie par agent MCP"};
  return kLabels[static_cast<int>(o)];
}

std::string_view condition_column_text(OfferCondition c) {
  switch (c) {
    case OfferCondition::New: return "new";
    case OfferCondition::Used: return "used";
    case OfferCondition::Refurbished: return "refurbished";
    case OfferCondition::Unknown: break;
  }
  return "unknown";
}

OfferCondition parse_condition_text(std::string_view text) {
  if (text == "new") return OfferCondition::New;
  if (text == "used") return OfferCondition::Used;
  if (text == "refurbished") return OfferCondition::Refurbished;
  return OfferCondition::Unknown;
}

Result<std::size_t, std::string> variant_index(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return "unknown variant `" + std::string(name) + "`, expected " + json::one_of(names);
}

Result<OfferCondition, std::string> parse_condition_name(std::string_view name) {
  BW_TRY(const std::size_t index, variant_index(name, kConditionNames));
  return static_cast<OfferCondition>(index);
}

Result<OfferOrigin, std::string> parse_origin_name(std::string_view name) {
  BW_TRY(const std::size_t index, variant_index(name, kOriginNames));
  return static_cast<OfferOrigin>(index);
}

Result<OfferAvailability, std::string> parse_availability_name(std::string_view name) {
  BW_TRY(const std::size_t index, variant_index(name, kAvailabilityNames));
  return static_cast<OfferAvailability>(index);
}

void serialize_offer(const Offer& o, std::string& out) {
  out += "{\"product_id\":";
  json::write_string(out, o.product_id);
  out += ",\"source\":";
  json::write_string(out, o.source);
  out += ",\"shop\":";
  json::write_string(out, o.shop);
  out += ",\"title\":";
  json::write_string(out, o.title);
  out += ",\"url\":";
  json::write_string(out, o.url);
  out += ",\"condition\":";
  json::write_string(out, condition_name(o.condition));
  out += ",\"price_cents\":";
  json::write_opt_i64(out, o.price_cents);
  out += ",\"observed_at\":";
  json::write_string(out, o.observed_at);
  out += ",\"measured\":";
  out += o.measured ? "true" : "false";
  out += ",\"shipping_cents\":";
  json::write_opt_i64(out, o.shipping_cents);
  out += ",\"origin\":";
  json::write_string(out, origin_name(o.origin));
  out += ",\"availability\":";
  json::write_string(out, availability_name(o.availability));
  out += ",\"reference\":";
  json::write_opt_string(out, o.reference);
  out += ",\"exclusion_reason\":";
  json::write_opt_string(out, o.exclusion_reason);
  out += ",\"listing_details\":";
  json::write_opt_string(out, o.listing_details);
  out += "}";
}

std::string offer_to_json(const Offer& offer) {
  std::string out;
  serialize_offer(offer, out);
  return out;
}

void serialize_condition_field(nlohmann::json& object, OfferCondition condition) {
  object["condition"] = std::string(condition_name(condition));
}

nlohmann::json offer_to_value(const Offer& o) {
  nlohmann::json v = nlohmann::json::object();
  v["product_id"] = o.product_id;
  v["source"] = o.source;
  v["shop"] = o.shop;
  v["title"] = o.title;
  v["url"] = o.url;
  serialize_condition_field(v, o.condition);
  v["price_cents"] = opt_value(o.price_cents);
  v["observed_at"] = o.observed_at;
  v["measured"] = o.measured;
  v["shipping_cents"] = opt_value(o.shipping_cents);
  v["origin"] = std::string(origin_name(o.origin));
  v["availability"] = std::string(availability_name(o.availability));
  v["reference"] = opt_value(o.reference);
  v["exclusion_reason"] = opt_value(o.exclusion_reason);
  v["listing_details"] = opt_value(o.listing_details);
  return v;
}

Result<Offer, json::Error> offer_deserialize(json::Reader& r) {
  // Every key may be left out, and keys of other records are skipped.
  static constexpr RecordForm kForm{"struct Offer", kFieldNames, {}, 0, true};
  return read_record<Offer>(r, kForm, read_field);
}

Result<Offer, json::Error> offer_from_json(std::string_view text) {
  return read_whole_text<Offer>(text, offer_deserialize);
}

Result<Offer, json::Error> offer_from_value(const nlohmann::json& value) {
  return read_received<Offer>(value, offer_deserialize);
}

Result<Offer> offer_from_row(const sql::Statement& row) {
  BW_TRY(const std::string payload, row.text(9));
  Offer offer;
  if (!payload.empty()) {
    auto parsed = offer_from_json(payload);
    if (!parsed) {
      return AppError::Database(20 /* SQLITE_MISMATCH */,
                                "Conversion error from type Text at index: 9, " + parsed.error().text());
    }
    offer = std::move(parsed).value();
  }
  BW_TRY(offer.product_id, row.text(0));
  BW_TRY(offer.source, row.text(1));
  BW_TRY(offer.shop, row.text(2));
  BW_TRY(offer.title, row.text(3));
  BW_TRY(offer.url, row.text(4));
  BW_TRY(const std::string condition, row.text(5));
  offer.condition = parse_condition_text(condition);
  BW_TRY(offer.price_cents, row.opt_integer(6));
  BW_TRY(offer.observed_at, row.text(7));
  BW_TRY(const std::int64_t measured, row.integer(8));
  offer.measured = measured == 1;
  return offer;
}

}  // namespace bw
