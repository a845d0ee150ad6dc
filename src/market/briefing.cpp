/*
 * Gathers stored facts into one summary record and puts the tracking state into words.
 * build_briefing fills the events and the unread count first, then hands the record to
 * watch_state_briefing, which picks the state, headline and status line. The suspended and offline
 * variants replace those three texts on a finished record and leave its facts alone. All status
 * lines come from one formatter that reads the record's counts, so the counts must be in place
 * before it runs. The JSON and Markdown writers only read the result.
 */
#include "market/briefing.h"

#include <nlohmann/json.hpp>

#include "collection/merchant_sources.h"
#include "store/store.h"

namespace bw {

namespace {

// The status line speaks of the last 24 hours, whatever window the caller chose.
constexpr int kStatusHours = 24;

// "{label} · {n} événement(s) sur 24 h · {k} alerte(s) non lue(s)".
std::string status_line_of(std::string_view label, const Briefing& briefing) {
  return std::string(label) + " · " + std::to_string(briefing.items.size()) + " événement(s) sur " +
         std::to_string(kStatusHours) + " h · " + std::to_string(briefing.unread_alerts) + " alerte(s) non lue(s)";
}

}  // namespace

Result<Briefing> build_briefing(Store& store, const Project& project, timeutil::Instant since,
                                const timeutil::Clock& clock) {
  // Read once, so the source plan and generated_at refer to the same instant.
  const timeutil::Instant now = clock.now();
  Briefing briefing;
  BW_TRY(briefing.items, collect_events(store, project, since, kBriefingItems, clock));
  BW_TRY(const std::vector<Alert> unread, list_alerts_query(store, true));
  briefing.unread_alerts = unread.size();
  BW_TRY(const bool watching, store.read_auto_refresh());
  BW_TRY(const SourcePlan plan, source_statuses(store, now.seconds, {}));
  // Must follow the events and the unread count: the status line built here embeds both, and would
  // show zeros if it ran earlier.
  briefing = watch_state_briefing(std::move(briefing), watching, plan);
  briefing.generated_at = timeutil::format_rfc3339_auto(now);
  briefing.note = kBriefingNote;
  return briefing;
}

Briefing watch_state_briefing(Briefing briefing, bool watching, const SourcePlan& plan) {
  std::string_view label;
  // The pause is tested first, so a paused watch reads as paused even while sources are cooling
  // down.
  if (!watching) {
    briefing.state = "paused";
    briefing.headline = "Veille en pause : aucun relevé automatique.";
    label = "En pause";
  } else if (plan.waiting_until) {
    briefing.state = "waiting_for_sources";
    briefing.headline = "Veille active, sources différées : attente sans recherche vide.";
    label = "En attente des sources";
  } else {
    std::size_t available = 0;
    // A source with a retry date is still cooling down and is not counted: five statuses, two with
    // a date, give "3/5".
    for (const SourceStatus& source : plan.statuses) {
      if (!source.retry_at) ++available;
    }
    briefing.state = "active";
    briefing.headline = "Veille active · " + std::to_string(available) + "/" + std::to_string(plan.statuses.size()) +
                        " source(s) disponibles.";
    label = "Active";
  }
  briefing.status_line = status_line_of(label, briefing);
  return briefing;
}

namespace {

// The labels of the window's own states in the status line.
constexpr std::string_view kSuspendedLabel = "Suspendue";
constexpr std::string_view kOfflineLabel = "Hors ligne";

// The briefing in a state of the window's own; the facts as they were.
Briefing told_in(Briefing briefing, std::string_view state, std::string_view headline, std::string_view label) {
  // The state is a view, not a copy, so its text must outlive the briefing; the callers here pass
  // literals.
  briefing.state = state;
  briefing.headline = headline;
  briefing.status_line = status_line_of(label, briefing);
  return briefing;
}

}  // namespace

Briefing suspended_briefing(Briefing briefing) {
  return told_in(std::move(briefing), "suspended", "Veille suspendue après une erreur : aucun relevé automatique.",
                 kSuspendedLabel);
}

// Formats from the record by reference, without copying its events, and shares the label with
// suspended_briefing so both give the same line.
std::string suspended_status_line(const Briefing& briefing) { return status_line_of(kSuspendedLabel, briefing); }

Briefing offline_briefing(Briefing briefing) {
  return told_in(std::move(briefing), "offline", "Veille hors ligne : aucun relevé réseau.", kOfflineLabel);
}

std::string offline_status_line(const Briefing& briefing) { return status_line_of(kOfflineLabel, briefing); }

nlohmann::json briefing_to_value(const Briefing& briefing) {
  nlohmann::json v = nlohmann::json::object();
  v["generated_at"] = briefing.generated_at;
  v["headline"] = briefing.headline;
  v["items"] = events_to_value(briefing.items);
  v["note"] = briefing.note;
  v["state"] = briefing.state;
  v["status_line"] = briefing.status_line;
  v["unread_alerts"] = briefing.unread_alerts;
  return v;
}

std::string render_briefing_markdown(const Briefing& briefing) {
  std::string md = "# Briefing Brickwarden\n\n";
  md += briefing.headline;
  md += "\n\n";
  md += briefing.status_line;
  md += "\n\n";
  if (briefing.items.empty()) md += "Aucun fait notable sur la fenêtre.\n\n";
  for (const Event& item : briefing.items) {
    md += "- **";
    md += item.kind_label;
    md += "** — ";
    md += item.title;
    // The two-space indent keeps the detail and action inside the same Markdown list item.
    md += "\n  ";
    md += item.detail;
    md += " ; ";
    md += item.action;
    md += '\n';
  }
  md += '\n';
  md += briefing.note;
  md += '\n';
  return md;
}

Result<timeutil::Instant> parse_since(const nlohmann::json* value, const timeutil::Clock& clock) {
  // A JSON null or number takes the default window below; only a text that does not parse is an
  // error.
  if (value != nullptr && value->is_string()) {
    const auto at = timeutil::parse_rfc3339(value->get_ref<const std::string&>());
    if (!at) return AppError::Message("since RFC3339 invalide");
    return *at;
  }
  timeutil::Instant start = clock.now();
  start.seconds -= 86'400;
  return start;
}

}  // namespace bw
