/*
 * Decides whether an offer may be stored, whether it may be used, and which label is shown beside
 * it. A typed-in offer goes from JSON to a ManualOfferInput, then through validate_manual_offer,
 * which builds the Offer and ends by running validate_offer on it. Storage and use are separate
 * questions: an offer without a price can be stored but does not count as usable. The usability
 * test and the status label apply the same conditions in different orders, so a condition changed
 * in one must change in the other. No state is kept, and the current time comes in as an argument.
 */
#include "records/offer_checks.h"

#include <nlohmann/json.hpp>

#include "records/catalog.h"
#include "records/json_record.h"
#include "records/price.h"
#include "platform/text.h"

namespace bw {

namespace {

constexpr std::int64_t kMaxUrlBytes = 4096;
constexpr __int128 kNanosPerSecond = 1'000'000'000;

// Works on decoded code points, not bytes: U+0085 is refused, while "É", whose second UTF-8 byte
// is 0x89, passes.
bool has_forbidden_control(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = text::next_code_point(s, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

bool non_public_ipv4(std::uint32_t ip) {
  const unsigned a = ip >> 24;
  const unsigned b = (ip >> 16) & 0xFF;
  return a == 0 || a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254) || (a >= 224 && a <= 239) || ip == 0xFFFFFFFFu;
}

// The title test of the offer's product, with its extract; false outside the catalog.
bool title_accepted(const Offer& offer) {
  const CatalogEntry* entry = find_catalog_product(offer.product_id);
  return entry != nullptr && title_matches_product(*entry, offer.title, offer.listing_details.value_or(""));
}

// The order is a contract: a name's position is the index given to read_manual_field, lines up
// with kRequired, and is the field order of the array form.
constexpr std::string_view kManualFields[] = {"product_id", "title", "shop", "url",
                                              "price", "shipping", "condition", "reference"};

// An unrecognized word is a read error here and does not become OfferCondition::Unknown.
json::JResult<OfferCondition> parse_manual_condition(json::Reader& r) {
  BW_TRY(const std::string word, r.read_string());
  const auto condition = parse_condition_word(word);
  if (!condition) return r.error("état : new, used, refurbished (ou neuf / occasion)");
  return *condition;
}

// The price and shipping stay as text at this stage; validate_manual_offer turns them into cents.
json::JStatus read_manual_field(json::Reader& r, ManualOfferInput& in, std::size_t index) {
  switch (index) {
    case 0: { BW_TRY(in.product_id, r.read_string()); break; }
    case 1: { BW_TRY(in.title, r.read_string()); break; }
    case 2: { BW_TRY(in.shop, r.read_string()); break; }
    case 3: { BW_TRY(in.url, r.read_string()); break; }
    case 4: { BW_TRY(in.price, r.read_string()); break; }
    case 5: { BW_TRY(in.shipping, r.read_opt_string()); break; }
    case 6: { BW_TRY(in.condition, parse_manual_condition(r)); break; }
    case 7: { BW_TRY(in.reference, r.read_opt_string()); break; }
    default: break;
  }
  return {};
}

}  // namespace

bool required_text(std::string_view text, std::size_t max) { return !text::is_blank(text) && text.size() <= max; }

Result<url::Url> validate_merchant_url(std::string_view input) {
  // Both tests look at the raw input, before parsing, because the parsed form may no longer show
  // its length or control characters.
  if (static_cast<std::int64_t>(input.size()) > kMaxUrlBytes || has_forbidden_control(input)) {
    return AppError::Text("URL invalide");
  }
  auto parsed = url::parse(input);
  if (!parsed) return AppError::Text(parsed.error());
  url::Url u = std::move(parsed).value();
  if ((u.scheme != "http" && u.scheme != "https") || !u.username.empty() || !u.password.empty()) {
    return AppError::Text("URL HTTP(S) publique, sans identifiants, requise");
  }
  // Trailing dots are removed and case is folded on a copy, so "LOCALHOST." is caught as
  // "localhost". The returned URL keeps its own host.
  std::string host = u.host;
  while (!host.empty() && host.back() == '.') host.pop_back();
  host = text::ascii_lower(host);
  // The suffixes start with a dot so that they match whole labels: "shop.local" is refused,
  // "shoplocal" is not.
  if (host.empty() || host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
      host.ends_with(".internal")) {
    return AppError::Text("Adresse locale interdite");
  }
  if (u.host_kind == url::HostKind::Ipv4 && non_public_ipv4(u.ipv4)) {
    return AppError::Text("Adresse IP non publique");
  }
  // A literal IPv6 address is refused whatever its range, whereas IPv4 is judged by range.
  if (u.host_kind == url::HostKind::Ipv6) return AppError::Text("Utilisez un nom de domaine marchand");
  return u;
}

// The first failing check decides the message. Absent optional fields pass; only present values
// are tested.
Status validate_offer(const Offer& o) {
  if (find_catalog_product(o.product_id) == nullptr) return AppError::Message("Référence catalogue inconnue");
  if (!required_text(o.title, 500) || !required_text(o.shop, 200) || o.source.empty() || o.source.size() > 80) {
    return AppError::Message("Titre, vendeur ou source manquant/trop long");
  }
  // The refusal of the address check is handed to the caller as it is.
  BW_CHECK(validate_merchant_url(o.url));
  if (!timeutil::parse_rfc3339(o.observed_at)) return AppError::Message("Date RFC3339 invalide");
  if (o.price_cents && !in_amount_range(*o.price_cents, 1)) {
    return AppError::Message("Le prix doit être strictement positif et dans la limite de saisie");
  }
  // The minimum is 0 here and 1 for the price: free delivery is a valid amount, a free product is
  // not.
  if (o.shipping_cents && !in_amount_range(*o.shipping_cents, 0)) {
    return AppError::Message("Frais de livraison invalides");
  }
  // Unlike the two texts below, a reference may be empty; only its length in bytes is limited.
  if (o.reference && o.reference->size() > 200) return AppError::Message("Référence trop longue");
  if (o.exclusion_reason && !required_text(*o.exclusion_reason, 500)) {
    return AppError::Message("Motif d'exclusion invalide");
  }
  if (o.listing_details && !required_text(*o.listing_details, 500)) {
    return AppError::Message("Extrait de fiche trop long ou vide");
  }
  return {};
}

// A date that cannot be read counts as not recent, with no separate error.
bool observed_recently(std::string_view observed_at, timeutil::Instant now) {
  const auto at = timeutil::parse_rfc3339(observed_at);
  return at && observed_recently(*at, now);
}

bool observed_recently(timeutil::Instant at, timeutil::Instant now) {
  // A positive age lies in the past. Both ends are included: a stamp 200 s ahead of now has age
  // -200 s and passes, while one 73 h old (262,800 s) exceeds 259,200 s and fails.
  const __int128 age = timeutil::nanos_between(at, now);
  return age >= -300 * kNanosPerSecond && age <= 259'200 * kNanosPerSecond;
}

bool offer_texts_accepted(const Offer& o) { return title_accepted(o) && validate_merchant_url(o.url); }

bool is_usable_offer(const Offer& o, timeutil::Instant now) {
  return usable_offer_content(o, offer_texts_accepted) && observed_recently(o.observed_at, now);
}

// Returns the first reason that applies, so an offer with several problems shows just one. The
// last label is reached exactly when is_usable_offer would be true at the same instant.
std::string offer_status_label(const Offer& o, timeutil::Instant now) {
  if (o.exclusion_reason) return *o.exclusion_reason;
  if (o.origin == OfferOrigin::Legacy) return "Donnée héritée : ressaisir ou réobserver avant ajout au panier";
  if (!title_accepted(o) || !validate_merchant_url(o.url)) return "Titre, variante ou URL non admissible";
  if (o.availability == OfferAvailability::Unavailable) return "Indisponible";
  if (!observed_recently(o.observed_at, now)) return "Observation périmée ou date invalide (> 72 h)";
  if (o.condition == OfferCondition::Unknown) return "État à renseigner";
  if (!o.price_cents || !in_amount_range(*o.price_cents, 1)) return "Prix inexploitable";
  if (o.origin == OfferOrigin::MerchantPage && !o.measured) return "Prix non observé";
  if (o.shipping_cents && !in_amount_range(*o.shipping_cents, 0)) return "Livraison invalide";
  return "Admissible au panier provisoire, disponibilité à confirmer";
}

Result<ManualOfferInput, json::Error> manual_offer_deserialize(json::Reader& r) {
  // shipping and reference may be left out or null; an array must reach the condition.
  static constexpr bool kRequired[] = {true, true, true, true, true, false, true, false};
  // The 7 counts the fields up to and including the condition, so an array may stop before the
  // reference.
  static constexpr RecordForm kForm{"struct ManualOfferInput", kManualFields, kRequired, 7, false};
  return read_record<ManualOfferInput>(r, kForm, read_manual_field);
}

Result<ManualOfferInput, json::Error> manual_offer_from_json(std::string_view text) {
  return read_whole_text<ManualOfferInput>(text, manual_offer_deserialize);
}

Result<ManualOfferInput, json::Error> manual_offer_from_value(const nlohmann::json& value) {
  return read_received<ManualOfferInput>(value, manual_offer_deserialize);
}

// Takes the input by value because the product id and the reference are moved into the offer.
// Cheap, specific refusals come first, and validate_offer then covers what they leave out, such as
// the shop and the address.
Result<Offer> validate_manual_offer(ManualOfferInput in, OfferOrigin origin, timeutil::Instant now) {
  const CatalogEntry* entry = find_catalog_product(in.product_id);
  if (entry == nullptr) return AppError::Message("Référence inconnue");
  // A typed-in offer has no listing extract, so the title must match on its own.
  if (!title_matches_product(*entry, in.title, "")) {
    return AppError::Message(
        "Titre incompatible avec cette famille, variante différente ou article exclu (HS/accessoire/lot)");
  }
  if (in.condition == OfferCondition::Unknown) return AppError::Message("Précisez l'état déclaré de l'offre");
  const auto price = parse_price_cents(in.price);
  if (!price || !in_amount_range(*price, 1)) {
    return AppError::Message("Prix exact en EUR requis, positif, sans fourchette ni mensualité");
  }
  std::optional<std::int64_t> shipping;
  // Blank shipping stays absent, meaning unknown, whereas "0" gives 0 cents, meaning free. The
  // difference matters to ranking, which treats a missing shipping cost as an unknown delivered
  // cost.
  if (in.shipping && !text::is_blank(*in.shipping)) {
    shipping = parse_price_cents(text::trim(*in.shipping));
    if (!shipping || !in_amount_range(*shipping, 0)) {
      return AppError::Message("Livraison : montant positif/nul, ou champ vide pour inconnue");
    }
  }
  Offer o;
  // The moved-from id must not be read below this point; the catalog lookup above was its last
  // use.
  o.product_id = std::move(in.product_id);
  o.source = "saisie";
  o.shop = std::string(text::trim(in.shop));
  o.title = std::string(text::trim(in.title));
  o.url = std::string(text::trim(in.url));
  o.condition = in.condition;
  o.price_cents = price;
  o.observed_at = timeutil::format_rfc3339_millis(now);
  o.measured = false;
  o.shipping_cents = shipping;
  o.origin = origin;
  // Unknown does not block use; only Unavailable does.
  o.availability = OfferAvailability::Unknown;
  if (in.reference && !text::is_blank(*in.reference)) o.reference = std::move(in.reference);
  BW_CHECK(validate_offer(o));
  return o;
}

}  // namespace bw
