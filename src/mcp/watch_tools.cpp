#include "mcp/watch_tools.h"

#include <nlohmann/json.hpp>

#include "market/briefing.h"
#include "market/events.h"
#include "market/pending_completion.h"
#include "mcp/tool_frame.h"
#include "records/pending.h"
#include "records/project.h"

namespace bw::mcp {

namespace {

// The project whose basket the feed examines: the last one saved, else a project made for
// the call alone and never stored.
Result<Project> watch_project(Store& store) {
  BW_TRY(std::optional<Project> last, store.load_last_project());
  if (last) return std::move(*last);
  return Project::create("Veille");
}

const nlohmann::json* argument(const nlohmann::json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(key);
  return found == arguments.end() ? nullptr : &*found;
}

}  // namespace

Result<nlohmann::json> events_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock) {
  BW_TRY(const timeutil::Instant since, parse_since(argument(arguments, "since"), clock));
  BW_TRY(const std::uint64_t limit, bounded_count_argument(arguments, "limit", 12, 1, 50));
  BW_TRY(const Project project, watch_project(store));
  BW_TRY(const std::vector<Event> events, collect_events(store, project, since, limit, clock));
  nlohmann::json answer = nlohmann::json::object();
  answer["events"] = events_to_value(events);
  answer["note"] = kEventsNote;
  answer["since"] = timeutil::format_rfc3339_auto(since);
  return answer;
}

Result<nlohmann::json> briefing_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock) {
  BW_TRY(const timeutil::Instant since, parse_since(argument(arguments, "since"), clock));
  BW_TRY(const Project project, watch_project(store));
  BW_TRY(const Briefing briefing, build_briefing(store, project, since, clock));
  nlohmann::json answer = nlohmann::json::object();
  answer["briefing"] = briefing_to_value(briefing);
  answer["markdown"] = render_briefing_markdown(briefing);
  return answer;
}

Result<nlohmann::json> list_alerts_tool(Store& store, const nlohmann::json& arguments) {
  BW_TRY(const std::vector<Alert> alerts,
         list_alerts_query(store, optional_bool_argument(arguments, "unseen_only", true)));
  nlohmann::json answer = nlohmann::json::object();
  answer["alerts"] = alert_to_value(alerts);
  answer["note"] = kAlertsNote;
  return answer;
}

Result<nlohmann::json> list_watches_tool(Store& store, const nlohmann::json&) {
  BW_TRY(const std::vector<Watch> watches, store.watches());
  nlohmann::json answer = nlohmann::json::object();
  answer["watches"] = watches_to_value(watches);
  return answer;
}

Result<nlohmann::json> mission_tool(Store& store, const nlohmann::json&, const timeutil::Clock& clock) {
  BW_TRY(const std::optional<CompletionStatus> status, pending_completion_status(store, clock));
  nlohmann::json answer = nlohmann::json::object();
  answer["mission"] = mission_to_value(status);
  answer["note"] = kMissionNote;
  return answer;
}

}  // namespace bw::mcp
