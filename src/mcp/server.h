// The agent server's transport and session: JSON-RPC 2.0, one message per line on standard
// input, one compact answer per line on standard output.
//
// One thread handles one request at a time in arrival order. The server itself never opens
// the store and keeps nothing of the database between calls: each tool call opens its own
// connection and closes it (tool_frame.h), so that when the session is the file's only user,
// each call's close is the last and leaves no log files behind. It runs until input ends,
// until it has answered a line it could not read as one JSON value (that answer is the last),
// or until an answer cannot be written.
#pragma once

#include <cstdio>
#include <string>

#include "platform/error.h"

namespace bw::mcp {

// Serves on standard input and output.
Status serve_mcp(const std::string& database_path, bool allow_write);
// Serves on the given streams, holding both locks for the whole run. Success at the end of
// input and after a parse-error answer; the system's text when an answer cannot be written.
Status serve_mcp(std::FILE* in, std::FILE* out, const std::string& database_path, bool allow_write);

}  // namespace bw::mcp
