/*
 * Answers two tool calls in JSON: one wraps the interpretation of a French command, the other
 * passes on the automation status as it comes.
 */
#include "mcp/automation_tools.h"

#include <nlohmann/json.hpp>

#include "market/automation.h"
#include "mcp/tool_frame.h"

namespace bw::mcp {

Result<nlohmann::json> interpret_command_tool(Store& store, const nlohmann::json& arguments,
                                              const BriefingReader& briefing, const timeutil::Clock& clock) {
  BW_TRY(const std::string text, required_text_argument(arguments, "text"));
  BW_TRY(const CommandInterpretation interpretation, interpret_text_command(store, text, briefing, clock));
  nlohmann::json answer = nlohmann::json::object();
  answer["interpretation"] = interpretation_to_value(interpretation);
  return answer;
}

// The arguments are left unnamed because they are ignored, so an unexpected one causes no error
// here.
Result<nlohmann::json> automation_status_tool(Store& store, const nlohmann::json&, const timeutil::Clock& clock) {
  return automation_status_handler(store, clock.now());
}

}  // namespace bw::mcp
