/*
 * Answers questions about catalog hardware and local offers as JSON. The tools read and check
 * their arguments first, then call the catalog, the store or a market calculation, and wrap what
 * comes back with fixed scope or note texts. Trend, band, comparison and history leave the
 * arithmetic to the market functions. The offer search does its own work: it loads the latest
 * listings once, then repeatedly asks filter_search_offers for the next match until the limit or
 * the end is reached.
 */
#include "mcp/market_tools.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "market/comparison.h"
#include "market/statistics.h"
#include "mcp/tool_frame.h"
#include "platform/text.h"
#include "records/hardware.h"
#include "records/listing_memo.h"
#include "records/offer_checks.h"
#include "records/price.h"
#include "store/store.h"

namespace bw::mcp {

namespace {

using Json = nlohmann::json;

// Tests whether a value is present, not whether it is nonzero: a stored 0 stays 0, and only an
// empty optional becomes null. The member therefore exists in the answer either way.
template <class T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// One member per field of the facts; the object orders the keys.
Json fact_sheet_value(const HardwareFacts& facts) {
  Json v = Json::object();
  v["product_id"] = facts.product_id;
  v["scope"] = facts.scope;
  v["socket"] = optional_value(facts.socket);
  v["memory_type"] = optional_value(facts.memory_type);
  v["ram_gb"] = optional_value(facts.ram_gb);
  v["vram_gb"] = optional_value(facts.vram_gb);
  v["unified_memory_gb"] = optional_value(facts.unified_memory_gb);
  v["max_unified_memory_gb"] = optional_value(facts.max_unified_memory_gb);
  v["architecture"] = optional_value(facts.architecture);
  v["board_format"] = optional_value(facts.board_format);
  v["cores"] = optional_value(facts.cores);
  v["memory_slots"] = optional_value(facts.memory_slots);
  v["max_memory_gb"] = optional_value(facts.max_memory_gb);
  v["source_url"] = optional_value(facts.source_url);
  v["verified_on"] = optional_value(facts.verified_on);
  v["limits"] = facts.limits;
  return v;
}

std::string_view fit_verdict_name(FitVerdict verdict) {
  switch (verdict) {
    case FitVerdict::Compatible: return "Compatible";
    case FitVerdict::Conditional: return "Conditional";
    case FitVerdict::Incompatible: return "Incompatible";
    case FitVerdict::Incomplete: return "Incomplete";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // that check enum coverage can point out a newly added verdict.
  return "Incomplete";
}

// A sum of two amounts, none when it leaves 64 bits.
std::optional<std::int64_t> checked_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // The builtin reports overflow instead of performing a signed addition that would be undefined
  // behaviour, so the sum is returned only when it is exact.
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

Json search_entry(const ListingObservation& listing, timeutil::Instant now) {
  const Offer& offer = listing.offer;
  std::optional<std::int64_t> total_known, lower_bound;
  // Unknown shipping counts as 0 in the lower bound but leaves the total empty. A price of 25000
  // without shipping gives a lower bound of 25000 and a null total; with shipping of 1500 both are
  // 26500. Free shipping, a known 0, does give a total. Without a price both stay null.
  if (offer.price_cents) {
    lower_bound = checked_sum(*offer.price_cents, offer.shipping_cents.value_or(0));
    if (offer.shipping_cents) total_known = checked_sum(*offer.price_cents, *offer.shipping_cents);
  }
  Json entry = Json::object();
  entry["archived"] = listing.archived;
  entry["eligibility_note"] = offer_status_label(offer, now);
  entry["eligible"] = listing_memo().usable(offer, now);
  entry["lower_bound_cents"] = optional_value(lower_bound);
  entry["offer"] = offer_to_value(offer);
  entry["offer_key"] = listing.offer_key;
  entry["total_known_cents"] = optional_value(total_known);
  return entry;
}

// The condition of price_trend and fair_price: required, then one of the recognised words.
Result<OfferCondition> required_condition(const Json& arguments) {
  BW_TRY(const std::string word, required_text_argument(arguments, "condition"));
  const std::optional<OfferCondition> condition = parse_condition_word(word);
  if (!condition) return AppError::Message("Etat requis : new, used, refurbished");
  return *condition;
}

}  // namespace

// The store parameter is unnamed because the facts come from the catalog alone. An absent query
// searches with an empty text.
Result<Json> inspect_hardware_tool(Store&, const Json& arguments) {
  const std::string query = optional_text_argument(arguments, "query").value_or("");
  Json specifications = Json::array();
  for (const HardwareFacts& facts : search_catalog(query, std::nullopt)) {
    specifications.push_back(fact_sheet_value(facts));
  }
  Json answer = Json::object();
  answer["specifications"] = std::move(specifications);
  answer["verified_on"] = kFactsVerifiedOn;
  return answer;
}

Result<Json> search_hardware_tool(Store& store, const Json& arguments, const timeutil::Clock& clock) {
  // Checked in this order, all before any read of the store.
  const std::optional<std::string> product_id = optional_text_argument(arguments, "product_id");
  if (product_id && !find_catalog_product(*product_id)) return AppError::Message("Famille inconnue");
  SearchFilter filter;
  // Lowercased as the titles are, and not trimmed: a space in the query is part of it.
  filter.query = text::to_lower(optional_text_argument(arguments, "query").value_or(""));
  filter.condition = optional_text_argument(arguments, "condition");
  if (filter.condition && !list_contains_text(SEARCH_CONDITION_WORDS, *filter.condition)) {
    return AppError::Message("État inconnu");
  }
  filter.include_stale = optional_bool_argument(arguments, "include_stale", true);
  const bool include_archived = optional_bool_argument(arguments, "include_archived", false);
  // 100 offers when no limit is given, otherwise 1 to 200.
  BW_TRY(const std::uint64_t limit, bounded_count_argument(arguments, "limit", 100, 1, 200));

  BW_TRY(const std::vector<ListingObservation> latest, store.latest_listings(product_id, include_archived));
  // One instant for the whole answer, so freshness, eligibility and its note agree.
  filter.now = clock.now();
  Json offers = Json::array();
  // A view into `latest`, which must outlive the loop because the filter returns pointers to its
  // elements.
  std::span<const ListingObservation> remaining(latest);
  // Each turn adds one match. With a limit of 2 and five listings of which the first and third
  // pass, the walk ends after the third and the last two are never tested.
  while (offers.size() < limit) {
    const ListingObservation* listing = filter_search_offers(remaining, filter);
    if (listing == nullptr) break;
    offers.push_back(search_entry(*listing, filter.now));
  }
  Json answer = Json::object();
  // Narrowed by the product id only; the query, condition and staleness filters apply to the
  // offers, not to this listing.
  answer["catalog"] = catalog_listing_value(product_id);
  answer["note"] = kSearchNote;
  answer["offers"] = std::move(offers);
  return answer;
}

Result<Json> compare_offers_tool(Store& store, const Json& arguments, const timeutil::Clock& clock) {
  // Required even when a reference is given.
  BW_TRY(const std::string product_id, required_text_argument(arguments, "product_id"));
  const std::optional<std::string> reference = optional_text_argument(arguments, "reference");
  BW_TRY(const OffersSummary summary, compare_offers_by_family(store, product_id, reference, clock));
  return offers_summary_to_value(summary);
}

Result<Json> price_trend_tool(Store& store, const Json& arguments, const timeutil::Clock& clock) {
  // The condition is checked before the product id, so a call lacking both is answered with the
  // condition's error. fair_price_tool keeps the same order.
  BW_TRY(const OfferCondition condition, required_condition(arguments));
  BW_TRY(const std::string product_id, required_text_argument(arguments, "product_id"));
  BW_TRY(const PriceTrend trend, price_trend_summary(store, product_id, condition, clock));
  return price_trend_to_value(trend);
}

Result<Json> fair_price_tool(Store& store, const Json& arguments, const timeutil::Clock& clock) {
  BW_TRY(const OfferCondition condition, required_condition(arguments));
  BW_TRY(const std::string product_id, required_text_argument(arguments, "product_id"));
  BW_TRY(const PriceBand band, fair_price_band(store, product_id, condition, clock));
  return price_band_to_value(band);
}

Result<Json> history_prices_tool(Store& store, const Json& arguments) {
  BW_TRY(const std::string product_id, required_text_argument(arguments, "product_id"));
  BW_TRY(const std::vector<LowestPrice> pairs, daily_lowest_prices(store, product_id));
  Json answer = Json::object();
  answer["history"] = price_pairs_value(pairs);
  answer["scope"] = kHistoryScope;
  return answer;
}

Result<Json> check_power_compat_tool(Store&, const Json& arguments) {
  BW_TRY(const std::string gpu_id, required_text_argument(arguments, "gpu_id"));
  BW_TRY(const std::string psu_id, required_text_argument(arguments, "psu_id"));
  const PowerCheck check = legacy_power_check(gpu_id, psu_id);
  Json answer = Json::object();
  answer["detail"] = check.detail;
  answer["scope"] = kPowerScope;
  answer["verdict"] = fit_verdict_name(check.verdict);
  return answer;
}

const ListingObservation* filter_search_offers(std::span<const ListingObservation>& remaining,
                                               const SearchFilter& filter) {
  while (!remaining.empty()) {
    const ListingObservation& listing = remaining.front();
    const Offer& offer = listing.offer;
    // Advanced before the tests, so that every `continue` makes progress and a returned listing is
    // not offered again. `listing` refers to the caller's underlying storage, not to the span, and
    // stays valid after this step.
    remaining = remaining.subspan(1);
    if (!filter.include_stale && !observed_recently(offer.observed_at, filter.now)) continue;
    if (filter.condition && condition_column_text(offer.condition) != *filter.condition) continue;
    // An offer passes when either its title or its product id contains the query. The title is
    // lowercased to meet the lowercased query, so "rtx" finds "Carte RTX"; the product id is
    // compared as stored.
    if (!filter.query.empty() && !text::contains(text::to_lower(offer.title), filter.query) &&
        !text::contains(offer.product_id, filter.query)) {
      continue;
    }
    return &listing;
  }
  return nullptr;
}

Json catalog_listing_entry(const CatalogEntry& entry) {
  Json v = Json::object();
  v["category"] = category_label(entry.category);
  v["id"] = entry.id;
  v["level"] = "search_family_not_verified_sku";
  v["name"] = entry.name;
  return v;
}

Json catalog_listing_value(const std::optional<std::string>& product_id) {
  Json listing = Json::array();
  for (const CatalogEntry& entry : catalog_entries()) {
    if (product_id && entry.id != *product_id) continue;
    listing.push_back(catalog_listing_entry(entry));
    // At most one entry is returned for a given id, so the rest of the table need not be walked.
    if (product_id) break;
  }
  return listing;
}

bool list_contains_text(std::span<const std::string_view> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

Json price_pairs_value(std::span<const LowestPrice> pairs) {
  Json history = Json::array();
  // Json::array states that each pair is a list; nlohmann can read a bare nested brace list that
  // starts with a text as an object.
  for (const LowestPrice& pair : pairs) history.push_back(Json::array({pair.observed_at, pair.price_cents}));
  return history;
}

}  // namespace bw::mcp
