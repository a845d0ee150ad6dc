// The briefing: the dated local summary of the automatic watch (its state, the merchant
// sources that can be asked, the unread alerts and the most urgent facts of the event feed),
// as a record, a JSON object and Markdown text. Read-only and local.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "market/events.h"
#include "platform/error.h"
#include "platform/time.h"
#include "records/project.h"

namespace bw {

class Store;
struct SourcePlan;

inline constexpr std::size_t kBriefingItems = 12;
inline constexpr std::string_view kBriefingNote =
    "Synthèse locale de faits datés (observations, alertes, opportunités, sources). Aucune prédiction, aucun ordre "
    "d'achat, aucun appel réseau.";

struct Briefing {
  std::string generated_at;  // RFC 3339, offset +00:00
  // "active", "waiting_for_sources" or "paused"; "suspended" or "offline" in the window
  std::string_view state;
  std::string headline;
  std::string status_line;
  std::uint64_t unread_alerts = 0;  // at most 50
  std::vector<Event> items;         // the first events of the feed
  std::string_view note;

  friend bool operator==(const Briefing&, const Briefing&) = default;
};

// The briefing of `project` over the facts since `since`. The first failing read ends it.
Result<Briefing> build_briefing(Store& store, const Project& project, timeutil::Instant since,
                                const timeutil::Clock& clock = timeutil::system_clock());

// The briefing with the watch's state told from the tracking setting (`watching`) and the
// sources' plan, as build_briefing tells it: "paused" when not watching, "waiting_for_sources"
// while the plan waits, else "active" with the count of free sources; the facts as they were.
// The window tells a pause or a resume with it at once, without building the facts again.
Briefing watch_state_briefing(Briefing briefing, bool watching, const SourcePlan& plan);

// The briefing as the window tells it while a failure suspended the window's tracking,
// which the store does not know of (its setting still has tracking on): state "suspended",
// headline "Veille suspendue après une erreur : aucun relevé automatique.", label
// "Suspendue" in the status line; the facts as they were.
Briefing suspended_briefing(Briefing briefing);
// Its status line alone, for a view drawn every frame.
std::string suspended_status_line(const Briefing& briefing);

// The briefing as the window tells it when started offline, where no collection ever runs
// whatever the store's setting: state "offline", headline "Veille hors ligne : aucun relevé
// réseau.", label "Hors ligne" in the status line; the facts as they were.
Briefing offline_briefing(Briefing briefing);
// Its status line alone.
std::string offline_status_line(const Briefing& briefing);

// The briefing as a JSON object (keys in byte order).
nlohmann::json briefing_to_value(const Briefing& briefing);

// The briefing as Markdown; texts are written as they are, without escaping.
std::string render_briefing_markdown(const Briefing& briefing);

// The start of a window: the instant of an RFC 3339 text (any offset), "since RFC3339
// invalide" for another text; 24 hours before the clock's time when the value is absent
// (nullptr) or not a text.
Result<timeutil::Instant> parse_since(const nlohmann::json* value,
                                      const timeutil::Clock& clock = timeutil::system_clock());

}  // namespace bw
