#include "mcp/watch_tools.h"

#include <nlohmann/json.hpp>

#include "market/pending_completion.h"

namespace bw::mcp {

Result<nlohmann::json> mission_tool(Store& store, const nlohmann::json&, const timeutil::Clock& clock) {
  BW_TRY(const std::optional<CompletionStatus> status, pending_completion_status(store, clock));
  nlohmann::json answer = nlohmann::json::object();
  answer["mission"] = mission_to_value(status);
  answer["note"] = kMissionNote;
  return answer;
}

}  // namespace bw::mcp
