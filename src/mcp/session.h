// One session of the agent server: the state kept for a run, the handling of one received
// message, and the answers' shape and writing. The loop that feeds it is server.h.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace bw::mcp {

// A message may hold this many bytes, its line feed included.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 1'048'576;
// In the order they are tried; the first is the default.
inline constexpr std::array<std::string_view, 3> SUPPORTED_PROTOCOL_VERSIONS = {"2025-06-18", "2025-03-26",
                                                                              "2024-11-05"};
// The version under which tool results also carry the answer as structuredContent.
inline constexpr std::string_view STRUCTURED_CONTENT_VERSION = "2025-06-18";

// What the loop keeps for its whole run.
struct McpSession {
  bool initialized = false;  // set by the first successful initialize, never cleared
  std::string protocol_version{SUPPORTED_PROTOCOL_VERSIONS[0]};
  bool allow_write = false;   // chooses the instructions and the tool list, gates write tools
  std::string database_path;  // handed unchanged to every tool call
};

// The answer to one message as its compact line without the line feed (empty for blank
// lines and notifications), and whether the server stops after it.
struct Reply {
  std::string answer;
  bool stop = false;
};

// Handles one message of at most MAX_MESSAGE_BYTES bytes (its line feed included).
Reply handle_message(McpSession& session, std::string_view message);

// {"id", "jsonrpc": "2.0", "result"}.
nlohmann::json rpc_result_response(const nlohmann::json& id, nlohmann::json result);
// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}.
nlohmann::json rpc_error_response(const nlohmann::json& id, std::int64_t code, std::string_view message);
// Writes the answer compactly, a line feed and flushes; the caller holds `out`'s lock. A
// failed step is a Message with the system's text.
Status write_rpc_line(std::FILE* out, const nlohmann::json& answer);
// The same for an answer already written compactly.
Status write_rpc_text(std::FILE* out, std::string_view answer);

}  // namespace bw::mcp
