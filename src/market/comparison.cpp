/*
 * Narrows one product's listings to those in scope, ranks the usable ones by delivered price and
 * fills the summary in a single pass over that ranking. The three summary functions form a chain:
 * the first checks the catalog and reads the store, the second judges the offers at one clock
 * reading, and the third filters, sorts and picks. A caller enters at the stage its data has
 * reached. Offers are borrowed by pointer along the way, and the summary keeps clones, so it does
 * not depend on the input staying alive.
 */
#include "market/comparison.h"

#include <nlohmann/json.hpp>

#include "market/statistics.h"
#include "platform/text.h"
#include "records/catalog.h"
#include "records/offer_key.h"
#include "records/project.h"
#include "store/store.h"

namespace bw {

namespace {

// One of these two notes ends up in the summary's scope, depending on whether a reference was
// asked for.
constexpr std::string_view kReferenceScope = "Même référence déclarée ; authenticité, garantie et stock non vérifiés.";
constexpr std::string_view kFamilyScope =
    "Même famille seulement : variantes partenaires et garanties peuvent différer. Sources locales datées, pas tout "
    "le marché.";

// The delivered price fits in 64 bits.
bool delivered_price_known(const Offer& offer) {
  // The sum is discarded; only the overflow flag matters. Both optionals are tested first because
  // the addition dereferences them.
  std::int64_t sum;
  return offer.price_cents && offer.shipping_cents &&
         !__builtin_add_overflow(*offer.price_cents, *offer.shipping_cents, &sum);
}

}  // namespace

bool reference_matches(const Offer& offer, std::string_view asked) {
  // An offer that declares no reference never matches, whatever is asked.
  return offer.reference && text::ascii_iequals(text::trim(*offer.reference), text::trim(asked));
}

Result<OffersSummary> compare_offers_by_family(Store& store, std::string_view product_id,
                                               const std::optional<std::string>& reference,
                                               const timeutil::Clock& clock) {
  if (!find_catalog_product(product_id)) return AppError::Message("Famille inconnue");
  BW_TRY(const std::vector<Offer> latest, store.latest_offers(std::string(product_id), false));
  return offers_summary_from(product_id, reference, latest, clock);
}

OffersSummary offers_summary_from(std::string_view product_id, const std::optional<std::string>& reference,
                                  std::span<const Offer> latest, const timeutil::Clock& clock) {
  // The judged list is a temporary that lives until offers_summary_of returns, which is long
  // enough because the summary holds clones.
  return offers_summary_of(product_id, reference, judge_offers(latest, clock.now()).offers);
}

OffersSummary offers_summary_of(std::string_view product_id, const std::optional<std::string>& reference,
                                std::span<const JudgedOffer> latest) {
  std::uint64_t in_scope = 0;
  // The eligible offers with their ranks, computed once before the sort (listing_order, the
  // offer key viewed rather than copied).
  struct Ranked {
    ListingRank rank;  // without its key
    std::string_view key;
    const Offer* offer;
  };
  std::vector<Ranked> eligible;
  for (const JudgedOffer& judged : latest) {
    const Offer& offer = *judged.offer;
    if (offer.product_id != product_id) continue;
    if (reference && !reference_matches(offer, *reference)) continue;
    ++in_scope;
    if (judged.usable) eligible.push_back(Ranked{listing_rank_unkeyed(offer), judged.key, &offer});
  }
  // The offer key breaks ties in rank, and a stable sort keeps input order when the keys are equal
  // too.
  std::stable_sort(eligible.begin(), eligible.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank < b.rank) return true;
    if (b.rank < a.rank) return false;
    return a.key < b.key;
  });

  OffersSummary summary;
  summary.product_id = std::string(product_id);
  summary.reference = reference;
  summary.eligible_offers = eligible.size();
  // Cannot wrap below zero, since an offer is counted in scope before it can become eligible. With
  // 5 rows of the product, 2 of another reference and 1 unusable, in_scope is 3, eligible 2 and
  // excluded 1.
  summary.excluded_offers = in_scope - eligible.size();
  for (const Ranked& ranked : eligible) {
    const Offer& offer = *ranked.offer;
    if (!offer.shipping_cents) {
      // Offers past the cap are left out of this list but still count in eligible_offers.
      if (summary.shipping_unknown.size() < kMaxShippingUnknown) summary.shipping_unknown.push_back(offer.clone());
      continue;
    }
    if (!delivered_price_known(offer)) continue;
    // The list is in delivered-price order, so the first of each kind is the cheapest.
    if (!summary.cheapest_delivered) summary.cheapest_delivered = offer.clone();
    // Points at the summary field for the offer's condition. It stays null for Unknown, so such an
    // offer can be the cheapest overall without filling a per-condition field. With Used at 9000
    // and New at 11000 and 12000 cents delivered, 9000 fills cheapest_delivered and cheapest_used,
    // 11000 fills cheapest_new, and 12000 changes nothing.
    std::optional<Offer>* by_condition = nullptr;
    switch (offer.condition) {
      case OfferCondition::New: by_condition = &summary.cheapest_new; break;
      case OfferCondition::Used: by_condition = &summary.cheapest_used; break;
      case OfferCondition::Refurbished: by_condition = &summary.cheapest_refurbished; break;
      case OfferCondition::Unknown: break;
    }
    if (by_condition && !*by_condition) *by_condition = offer.clone();
  }
  summary.scope = std::string(reference ? kReferenceScope : kFamilyScope);
  return summary;
}

void serialize_cheapest_offer_entry(nlohmann::json& object, std::string_view key, const std::optional<Offer>& offer) {
  object[std::string(key)] = offer ? offer_to_value(*offer) : nlohmann::json(nullptr);
}

nlohmann::json offers_summary_to_value(const OffersSummary& summary) {
  nlohmann::json v = nlohmann::json::object();
  v["product_id"] = summary.product_id;
  map_put_opt_string(v, "reference", summary.reference);
  v["eligible_offers"] = summary.eligible_offers;
  v["excluded_offers"] = summary.excluded_offers;
  serialize_cheapest_offer_entry(v, "cheapest_delivered", summary.cheapest_delivered);
  serialize_cheapest_offer_entry(v, "cheapest_new", summary.cheapest_new);
  serialize_cheapest_offer_entry(v, "cheapest_used", summary.cheapest_used);
  serialize_cheapest_offer_entry(v, "cheapest_refurbished", summary.cheapest_refurbished);
  map_put_offers(v, "shipping_unknown", summary.shipping_unknown);
  v["scope"] = summary.scope;
  return v;
}

}  // namespace bw
