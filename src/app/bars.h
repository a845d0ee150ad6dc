// The texts of the bars under the window's header and of the central panel's notes: plain
// functions of the window state's values, so that they are checked without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/merchant_sources.h"
#include "market/briefing.h"
#include "records/watch.h"

namespace bw {

// How tracking stands in the window, which the store does not know all of (its setting says
// only on or paused): on, paused by the user, suspended by a failure, or off for the whole run
// (--offline). The window's texts tell this state, so that none promises a collection that
// will not come.
enum class TrackingState { On, Paused, Suspended, Offline };

// The state of the window's fields: offline before a suspension, a suspension before the box.
TrackingState tracking_state_of(bool offline, bool auto_refresh, bool suspended);

// The briefing as the window tells it in `state`: offline_briefing of it offline,
// suspended_briefing of it suspended, as it stands otherwise (its state follows the setting,
// GuiApp::follow_auto_refresh).
Briefing window_briefing(Briefing briefing, TrackingState state);
// Its status line alone, without a copy of the briefing.
std::string window_briefing_status_line(const Briefing& briefing, TrackingState state);

// The activity bar's label while the running job has none of its own.
inline constexpr const char* DEFAULT_ACTIVITY_LABEL = "Recherche des offres… neuf, occasion et reconditionné.";
// Shown beside "Arrêter" once the running job was asked to stop.
inline constexpr const char* STOP_REQUESTED_TEXT = "Arrêt demandé, attente de la requête en cours";

// What automatic tracking is doing, in the status bar: offline, suspended by a failure
// (why, and how to take it up again), paused, collecting, waiting for the sources (with the whole
// minutes left, rounded up), or on.
std::string tracking_state_text(bool offline, bool auto_refresh, const std::optional<std::string>& suspension,
                                bool automatic_job, std::optional<std::int64_t> waiting_until, std::int64_t now);

// "Actualiser les 6" when nothing is due and every part was read: the prices are recent, and
// tracking is on, paused, suspended or offline.
std::string already_collected_text(TrackingState tracking);

// True when at least one source of the plan is cooling down.
bool any_source_cooling_down(const SourcePlan& plan);

// The status bar's link to the savings of the current tower ("{n} meilleur(s) prix pour ma
// tour"); nothing for no opportunity.
std::optional<std::string> savings_link_text(std::size_t opportunities);

// The alert banner's line for the newest unseen alert; `title`, when given, stands in for the
// alert's title (the banner gives a shortened one when the whole line does not fit).
std::string alert_banner_text(const Alert& alert, std::optional<std::string_view> title = std::nullopt);

// The collection notes, each distinct text once, in the order of their first appearance.
std::vector<std::string_view> distinct_notes(const std::vector<std::string>& notes);

}  // namespace bw
