// Helpers for the agent server's tests: a database holding one listing, and a run of the
// built program in `mcp` mode.
#pragma once

#include <string>
#include <vector>

#include "support/run_process.h"

namespace bw {

// Stores two observations of one listing in the database at `path` (created when missing)
// and returns the listing's offer key.
std::string seed_one_listing(const std::string& path);

// Runs `brickwarden mcp --db DB [extra...]` with `input` on its standard input.
ProcessResult run_mcp(const std::string& db, const std::string& input, const std::vector<std::string>& extra = {});

// The answer lines of a run; every line must end with a line feed (checked by the caller
// through `complete`).
std::vector<std::string> answer_lines(const std::string& out, bool* complete = nullptr);

// A request line: {"id":ID,"jsonrpc":"2.0","method":METHOD[,"params":PARAMS]}.
std::string request(const std::string& id, const std::string& method, const std::string& params = "");

}  // namespace bw
