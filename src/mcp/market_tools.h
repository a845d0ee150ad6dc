// The catalog and market tools: fact sheets of the catalog products, the catalog listing with
// the latest local offers, the offer comparison of one product, its daily-median trend, its
// robust price band, its lowest price at each stored observation time, and the indicative
// GPU-to-power-supply check.
//
// Every tool reads the call's store only; none writes it or reaches the network. The tools
// that judge offers take the clock, so that the freshness and admissibility rules can be
// tested at an exact instant (the dispatch table passes the system clock).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/time.h"
#include "records/catalog.h"
#include "records/offer.h"

namespace bw {
class Store;
struct ListingObservation;
struct LowestPrice;
}

namespace bw::mcp {

// The condition filter of search_hardware: the column texts of the four conditions, exactly.
inline constexpr std::array<std::string_view, 4> SEARCH_CONDITION_WORDS = {"new", "used", "refurbished", "unknown"};

inline constexpr std::string_view kFactsVerifiedOn = "2026-09-19";
inline constexpr std::string_view kSearchNote =
    "Offres locales, neuf/occasion/reconditionné. Prix observés ou déclarés, non transactions. Aucune collecte "
    "réseau dans cet outil.";
inline constexpr std::string_view kHistoryScope =
    "Prix affichés/déclarés, toutes sources et états ; pas de ventes conclues";
inline constexpr std::string_view kPowerScope = "Contrôle partiel indicatif par famille. Montage non validé.";

// {"specifications": the fact sheets of the catalog products matching `query`, "verified_on"}.
Result<nlohmann::json> inspect_hardware_tool(Store& store, const nlohmann::json& arguments);
// {"catalog", "offers", "note"}: the catalog listing and at most `limit` latest offers.
Result<nlohmann::json> search_hardware_tool(Store& store, const nlohmann::json& arguments,
                                            const timeutil::Clock& clock = timeutil::system_clock());
// The offer comparison of one product, or of the offers declaring one reference.
Result<nlohmann::json> compare_offers_tool(Store& store, const nlohmann::json& arguments,
                                           const timeutil::Clock& clock = timeutil::system_clock());
Result<nlohmann::json> price_trend_tool(Store& store, const nlohmann::json& arguments,
                                        const timeutil::Clock& clock = timeutil::system_clock());
Result<nlohmann::json> fair_price_tool(Store& store, const nlohmann::json& arguments,
                                       const timeutil::Clock& clock = timeutil::system_clock());
// {"history": [[observed_at, cents]...], "scope"}; the product id is not checked.
Result<nlohmann::json> history_prices_tool(Store& store, const nlohmann::json& arguments);
// {"detail", "scope", "verdict"}.
Result<nlohmann::json> check_power_compat_tool(Store& store, const nlohmann::json& arguments);

// --- Helpers of the answers ------------------------------------------------------------------

// The tests an offer passes to be listed by search_hardware.
struct SearchFilter {
  bool include_stale = true;
  std::optional<std::string> condition;  // one of SEARCH_CONDITION_WORDS
  std::string query;                     // already lowercased; empty for none
  timeutil::Instant now;
};

// The next listing of `remaining` whose offer passes the filter, or nullptr; `remaining` is
// advanced past it (or emptied), so the walk stops as soon as the caller has enough.
const ListingObservation* filter_search_offers(std::span<const ListingObservation>& remaining,
                                               const SearchFilter& filter);

// {"category", "id", "level", "name"} of one catalog product.
nlohmann::json catalog_listing_entry(const CatalogEntry& entry);
// The listing entries of every catalog product in table order, or of the one with that id
// (an empty array when there is none).
nlohmann::json catalog_listing_value(const std::optional<std::string>& product_id);

// True when one element equals the text byte for byte.
bool list_contains_text(std::span<const std::string_view> list, std::string_view text);

// One [observed_at, price_cents] pair per element, in order.
nlohmann::json price_pairs_value(std::span<const LowestPrice> pairs);

}  // namespace bw::mcp
