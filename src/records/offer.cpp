/*
 * Turns offers into JSON and back, and rebuilds them from database rows. One fixed field order
 * ties the parts together: the writer emits its keys in it, the general reader dispatches on a
 * key's index in it, and a strict matcher expects exactly the writer's text. A row is read payload
 * first, by the matcher or, where that refuses, by the general reader; the row's own columns then
 * overwrite the first nine fields. Enumerations are converted through tables indexed by the
 * enumerator's value, so tables and enumerators have to change together.
 */
#include "records/offer.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>

#include "records/json_record.h"
#include "platform/sqlite.h"
#include "platform/text.h"

namespace bw {

namespace {

// Indexed by the enumerator's value, and cast back from an index when read, so the order must
// match the enumeration. These spellings are the JSON ones; the condition column of a row uses a
// separate, lower-case set.
constexpr std::string_view kConditionNames[] = {"New", "Used", "Refurbished", "Unknown"};
constexpr std::string_view kOriginNames[] = {"Legacy", "MerchantPage", "ManualUser", "ManualAgent"};
constexpr std::string_view kAvailabilityNames[] = {"Unknown", "Listed", "Unavailable"};

// A name's position is the index read_field switches on and also its place in the array form.
// read_record tracks seen keys in 16 slots, so these fifteen names leave room for one more.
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

// Stores one value straight in the offer once read_record has matched its key or reached its array
// element. The key "price_cents" is at position 6, so case 6 reads an integer or null.
// Enumerations are cast only from an index the reader has accepted.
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

// A walk over the text serialize_offer writes, byte for byte: any difference (white space,
// another key order, an escape, a form the writer never uses) stops it, and the caller falls
// back to the general reader. Everything it accepts reads exactly as the general reader
// would read it.
class WrittenForm {
 public:
  // Keeps only a view, so the text must outlive the walk and the contents it hands out. A refusal
  // may leave the position in mid-value; the walk is then abandoned, not resumed.
  explicit WrittenForm(std::string_view text) : text_(text) {}

  // Moves only on a full match, so a caller can try another form at the same place. pos_ never
  // exceeds the size, which keeps the unsigned subtraction from wrapping.
  bool literal(std::string_view expected) {
    if (text_.size() - pos_ < expected.size() ||
        std::memcmp(text_.data() + pos_, expected.data(), expected.size()) != 0) {
      return false;
    }
    pos_ += expected.size();
    return true;
  }
  // A string without escapes or control characters, in valid UTF-8; its content.
  bool string(std::string_view& content) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const std::size_t start = ++pos_;
    bool ascii = true;
    // Eight bytes at a time while none of them needs a look: no quote, backslash, control
    // character or byte of a multi-byte character.
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    for (;;) {
      // Eight bytes at once up to the first that needs a look: a quote, a backslash, a control
      // character or a byte of a multi-byte character. The lowest byte flagged is always one
      // of those (the tests' borrows only run upwards from a flagged byte).
      if (text_.size() - pos_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, text_.data() + pos_, 8);
        // The XOR turns a matching byte to zero, and (x - 1) & ~x raises the high bit of a zero
        // byte: a quote gives 0x00, then 0xFF, while 'a' gives 0x61 ^ 0x22 = 0x43, then 0x42 &
        // ~0x43 = 0. Subtracting 0x20 raises it for control characters, and w itself carries it
        // for bytes from 0x80.
        const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
        const std::uint64_t flagged =
            (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (w - kOnes * 0x20) | w) & kHighs;
        if (flagged == 0) {
          pos_ += 8;
          continue;
        }
        // The lowest flag is the top bit of its byte: a quote in the fourth byte sets bit 31, and
        // 31 / 8 skips the three bytes before it. On a big-endian machine the lowest bits belong
        // to the last byte, so the loop advances by single bytes instead.
        if constexpr (std::endian::native == std::endian::little) pos_ += std::countr_zero(flagged) / 8;
      }
      if (pos_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      // A multi-byte character does not stop the walk; it only makes the UTF-8 check at the end
      // necessary, which pure ASCII can skip.
      if (c >= 0x80) ascii = false;
      ++pos_;
    }
    content = text_.substr(start, pos_ - start);
    ++pos_;
    return ascii || text::is_valid_utf8(content);
  }
  bool string() {
    std::string_view ignored;
    return string(ignored);
  }
  // A failed match of null leaves the position alone, so the string is tried from the same byte.
  // The content is copied, since the view belongs to the text.
  bool opt_string(std::optional<std::string>& out) {
    if (literal("null")) {
      out.reset();
      return true;
    }
    std::string_view content;
    if (!string(content)) return false;
    out.emplace(content);
    return true;
  }
  // null, or an integer as the writer puts it: no leading zero, no "-0", at most 18 digits
  // (always within 64 bits).
  bool opt_i64(std::optional<std::int64_t>& out) {
    if (literal("null")) {
      out.reset();
      return true;
    }
    const bool negative = pos_ < text_.size() && text_[pos_] == '-';
    if (negative) ++pos_;
    const std::size_t start = pos_;
    std::int64_t value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // A nineteenth digit is refused before it is added: eighteen give at most
      // 999,999,999,999,999,999, below the 64-bit limit of about 9.22e18, so neither the product
      // nor the negation overflows.
      if (pos_ - start == 18) return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    const std::size_t digits = pos_ - start;
    // The test for no digits comes first, so that text_[start] is not read past the end after a
    // lone "-". "0" passes; "07" and "-0" do not.
    if (digits == 0 || (text_[start] == '0' && (digits > 1 || negative))) return false;
    out = negative ? -value : value;
    return true;
  }
  bool boolean(bool& out) {
    if (literal("true")) {
      out = true;
      return true;
    }
    if (literal("false")) {
      out = false;
      return true;
    }
    return false;
  }
  // A variant by its name, written as the writer writes it.
  bool variant(std::span<const std::string_view> names, std::size_t& index) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const std::string_view rest = text_.substr(pos_ + 1);
    for (index = 0; index < names.size(); ++index) {
      const std::string_view name = names[index];
      // The closing quote must follow at once, so a name that is only a prefix of the text does
      // not match; the size test keeps that index inside rest. For "Used" the position then moves
      // six bytes, four letters and two quotes.
      if (rest.size() > name.size() && rest[name.size()] == '"' && rest.substr(0, name.size()) == name) {
        pos_ += name.size() + 2;
        return true;
      }
    }
    return false;
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Reads into locals and touches the offer only once the whole text has matched, so a refusal
// leaves it unchanged. The first nine fields are checked for form but not kept: on success only
// the last six are set, and the caller must supply the others, as read_offer_row does from the
// columns.
bool read_written_payload(std::string_view text, Offer& offer) {
  WrittenForm f(text);
  std::optional<std::int64_t> price;
  bool measured = false;
  std::size_t condition = 0, origin = 0, availability = 0;
  std::optional<std::int64_t> shipping;
  std::optional<std::string> reference, exclusion_reason, listing_details;
  // The chain runs left to right and stops at the first mismatch, so the order of the terms is the
  // parse itself. It must mirror serialize_offer literal for literal: a key added or moved there
  // alone would send every newly written payload to the general reader.
  const bool read = f.literal("{\"product_id\":") && f.string() && f.literal(",\"source\":") && f.string() &&
                    f.literal(",\"shop\":") && f.string() && f.literal(",\"title\":") && f.string() &&
                    f.literal(",\"url\":") && f.string() && f.literal(",\"condition\":") &&
                    f.variant(kConditionNames, condition) && f.literal(",\"price_cents\":") && f.opt_i64(price) &&
                    f.literal(",\"observed_at\":") && f.string() && f.literal(",\"measured\":") &&
                    f.boolean(measured) && f.literal(",\"shipping_cents\":") && f.opt_i64(shipping) &&
                    f.literal(",\"origin\":") && f.variant(kOriginNames, origin) &&
                    f.literal(",\"availability\":") && f.variant(kAvailabilityNames, availability) &&
                    f.literal(",\"reference\":") && f.opt_string(reference) &&
                    f.literal(",\"exclusion_reason\":") && f.opt_string(exclusion_reason) &&
                    f.literal(",\"listing_details\":") && f.opt_string(listing_details) && f.literal("}") &&
                    f.at_end();
  if (!read) return false;
  offer.shipping_cents = shipping;
  offer.origin = static_cast<OfferOrigin>(origin);
  offer.availability = static_cast<OfferAvailability>(availability);
  offer.reference = std::move(reference);
  offer.exclusion_reason = std::move(exclusion_reason);
  offer.listing_details = std::move(listing_details);
  return true;
}

// Compares the fifteen serialized fields. observed_at is compared as text, so two spellings of one
// instant differ, and an absent optional differs from one holding zero or an empty string.
bool Offer::eq(const Offer& o) const {
  return product_id == o.product_id && source == o.source && shop == o.shop && title == o.title &&
         url == o.url && condition == o.condition && price_cents == o.price_cents &&
         observed_at == o.observed_at && measured == o.measured && shipping_cents == o.shipping_cents &&
         origin == o.origin && availability == o.availability && reference == o.reference &&
         exclusion_reason == o.exclusion_reason && listing_details == o.listing_details;
}

// The value must be one of the enumerators, since the cast indexes the table unchecked. The view
// returned points to static text.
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

// Never refuses: any other text, even "New" with a capital or an empty one, becomes Unknown.
// parse_condition_name returns an error for an unlisted name instead.
OfferCondition parse_condition_text(std::string_view text) {
  if (text == "new") return OfferCondition::New;
  if (text == "used") return OfferCondition::Used;
  if (text == "refurbished") return OfferCondition::Refurbished;
  return OfferCondition::Unknown;
}

// An exact, case-sensitive search: among the condition names "Used" gives 1, while "used" gives
// the error. Callers cast the index to their enumeration.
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

// Appends without clearing `out`, so an offer can be written inside a larger text. The key order
// and the absence of white space are what read_written_payload matches; a change here needs the
// same change there.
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

// Holds the same fields as serialize_offer, but nlohmann's default object sorts its keys, so a
// dump starts with "availability" and read_written_payload would not accept it.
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
  // An empty object or array thus gives an offer with its default values, and ["p1"] sets
  // product_id alone. A known key given twice is still refused.
  return read_record<Offer>(r, kForm, read_field);
}

Result<Offer, json::Error> offer_from_json(std::string_view text) {
  return read_whole_text<Offer>(text, offer_deserialize);
}

Result<Offer, json::Error> offer_from_value(const nlohmann::json& value) {
  return read_received<Offer>(value, offer_deserialize);
}

Result<Offer> offer_from_row(const sql::Statement& row) {
  Offer offer;
  BW_CHECK(read_offer_row(row, offer));
  return offer;
}

// Expects columns 0 to 8 to hold the first nine fields in kFieldNames order and column 9 the
// payload. The offer may be reused from an earlier row, because each payload branch resets or
// replaces the six fields that have no column. After an error it may be half filled and must not
// be used as a row's content.
Status read_offer_row(const sql::Statement& row, Offer& offer) {
  BW_TRY(const std::string_view payload, row.text_view(9));
  // The columns replace the payload's first nine fields, so the written form needs only the
  // others; any other text takes the general reader, with its refusals. An empty payload
  // leaves them as a new offer has them.
  if (payload.empty()) {
    const Offer blank;
    offer.shipping_cents = blank.shipping_cents;
    offer.origin = blank.origin;
    offer.availability = blank.availability;
    offer.reference.reset();
    offer.exclusion_reason.reset();
    offer.listing_details.reset();
  } else if (!read_written_payload(payload, offer)) {
    auto parsed = offer_from_json(payload);
    if (!parsed) {
      return AppError::Database(20 /* SQLITE_MISMATCH */,
                                "Conversion error from type Text at index: 9, " + parsed.error().text());
    }
    // This replaces the whole offer, first nine fields included, so the columns have to be copied
    // after it; they win where the two disagree.
    offer = std::move(parsed).value();
  }
  // Assigned in place: a row's texts are copied once, from SQLite's buffer, into the storage
  // the offer already has.
  const auto text_into = [&](int index, std::string& out) -> Status {
    BW_TRY(const std::string_view value, row.text_view(index));
    out.assign(value);
    return {};
  };
  BW_CHECK(text_into(0, offer.product_id));
  BW_CHECK(text_into(1, offer.source));
  BW_CHECK(text_into(2, offer.shop));
  BW_CHECK(text_into(3, offer.title));
  BW_CHECK(text_into(4, offer.url));
  BW_TRY(const std::string_view condition, row.text_view(5));
  offer.condition = parse_condition_text(condition);
  BW_TRY(offer.price_cents, row.opt_integer(6));
  BW_CHECK(text_into(7, offer.observed_at));
  BW_TRY(const std::int64_t measured, row.integer(8));
  // Only 1 counts as true; 0, 2 or -1 read as false.
  offer.measured = measured == 1;
  return {};
}

}  // namespace bw
