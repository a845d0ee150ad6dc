// The tools that change the store on an agent's request: an offer the agent declares, a
// listing archived or restored, a product's price watch, and the alerts marked as seen. The
// frame serves them only when the server runs with --allow-write. None of them collects,
// runs the watch check or arms a watch: an agent's offer is never a merchant measure.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/error.h"
#include "platform/time.h"

namespace bw {
class Store;
}

namespace bw::mcp {

inline constexpr std::string_view kAgentOfferNote = "Saisie par agent, non mesure marchande.";
inline constexpr std::string_view kUsedOfferDeprecation = "Utiliser save_offer";
inline constexpr std::string_view kUsedOfferDefaultShop = "Vendeur non renseigné";
inline constexpr std::string_view kWatchNote =
    "Première collecte = baseline. Ensuite seulement les nouvelles offres sous le plafond.";

// The arguments read as a typed offer (unknown names, wrong kinds and missing fields get the
// reader's texts), checked, stored as observed at `clock`'s now with origin ManualAgent.
Result<nlohmann::json> save_offer_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock);
// The older form for used offers: a numeric price_eur, an optional shop.
Result<nlohmann::json> save_used_offer_tool(Store& store, const nlohmann::json& arguments,
                                            const timeutil::Clock& clock);
// {"archived", "saved": true}; restoring is archived false.
Result<nlohmann::json> archive_offer_tool(Store& store, const nlohmann::json& arguments);
// Creates or changes the product's watch (a new one is not armed; a disabled one is disarmed):
// {"note", "saved": true, "watch" as stored}.
Result<nlohmann::json> set_watch_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock);
// Marks every unseen alert as seen; {"saved": true} even when there was none.
Result<nlohmann::json> ack_alerts_tool(Store& store, const nlohmann::json& arguments);

// The amount of a first price parse, or else the text read again with "€" appended (an agent
// may write a bare "450,50").
std::optional<std::int64_t> parse_euro_argument(std::optional<std::int64_t> first, std::string_view text);

}  // namespace bw::mcp
