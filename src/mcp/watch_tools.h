// The tools that show the automatic watch's local state: the event feed and the briefing of a
// time window, the progress of the pending composition, the stored alerts and watches. They
// read the call's store only and start nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "platform/error.h"
#include "platform/time.h"

namespace bw {
class Store;
}

namespace bw::mcp {

inline constexpr std::string_view kMissionNote = "Progression dérivée de l'objectif enregistré. Aucune promesse de total.";
inline constexpr std::string_view kEventsNote =
    "Faits locaux datés. Aucune prédiction ; un événement n'est pas un ordre d'achat.";
inline constexpr std::string_view kAlertsNote = "Alertes locales. Une alerte n'est pas une disponibilité garantie.";

// {"events", "note", "since"}: the feed of the watch project since `since` (24 hours back by
// default), at most `limit` events (1 to 50, 12 by default).
Result<nlohmann::json> events_tool(Store& store, const nlohmann::json& arguments,
                                   const timeutil::Clock& clock = timeutil::system_clock());
// {"briefing", "markdown"}: the briefing of the watch project since `since`.
Result<nlohmann::json> briefing_tool(Store& store, const nlohmann::json& arguments,
                                     const timeutil::Clock& clock = timeutil::system_clock());
// {"alerts", "note"}: the 50 newest alerts, only unseen ones unless `unseen_only` is false.
Result<nlohmann::json> list_alerts_tool(Store& store, const nlohmann::json& arguments);
// {"watches"}: every stored watch, by product id.
Result<nlohmann::json> list_watches_tool(Store& store, const nlohmann::json& arguments);

// {"mission": the pending composition's progress, null when none is pending, "note"}.
Result<nlohmann::json> mission_tool(Store& store, const nlohmann::json& arguments,
                                    const timeutil::Clock& clock = timeutil::system_clock());

}  // namespace bw::mcp
