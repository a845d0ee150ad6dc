// A day of shared use of one database file, each party in a process of its own as in use: a
// collection storing batch after batch, the window polling and reloading as it does at every
// frame, and agents writing through the built program's agent server. Each party says how
// much it did and what was refused to it. Also a writer that does nothing but write, for the
// cut-back of a log another process holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace bw {
class Store;
}

namespace bw::sharing {

struct PartyReport {
  std::string party;
  long done = 0;                     // batches stored, reloads made, tool calls answered
  std::vector<std::string> refused;  // the text of every refused operation
  std::vector<double> call_ms;       // an agent's time per tool call, the window's per poll, the writer's per write
  std::vector<double> check_ms;      // the window's polls that found nothing to reload: its check of the store alone
};

struct DayOptions {
  std::string role_program;   // plays the collection and the window (tests/programs/sharing_role.cpp)
  std::string agent_program;  // the built program, as the agents' server
  std::string db;
  std::chrono::milliseconds length{0};
  int agents = 1;
  // A disk whose every sync takes this much longer for every party (none when 0), through the
  // preloaded library `slow_sync` (tests/programs/slow_sync.cpp).
  int slow_sync_ms = 0;
  std::string slow_sync;
};


// Runs every party on the file for `length`, then stops them: the agents' reports, then the
// collection's and the window's.
std::vector<PartyReport> run_day(const DayOptions& options);

// The roles of the role program, each until the file `stop` exists.
PartyReport run_collection(const std::string& db, const std::string& stop);
PartyReport run_window(const std::string& db, const std::string& stop);
// A reader that reads every listing's latest row again and again, as a reload does, with no
// pause between reads.
PartyReport run_reader(const std::string& db, const std::string& stop);
// Writes the setting "writes" (the count so far) again and again, a millisecond apart.
PartyReport run_writer(const std::string& db, const std::string& stop);
// The environment entries that give a child process a disk whose syncs take `ms` longer,
// through the library `slow_sync` loaded before any other.
std::vector<std::string> slow_disk_environment(const std::string& slow_sync, int ms);

// Writes offers through `writer` until the file's log passes twice kWalLimitBytes, while
// `reader` holds a read transaction on the state before them (left open), so that nothing of
// the log can be let go.
Status grow_log(Store& writer, Store& reader);
// The size of the file at `path`; 0 when there is none.
std::uintmax_t size_of(const std::string& path);

// A report as the role program writes it, and read back.
std::string report_text(const PartyReport& report);
PartyReport read_report(std::string party, std::string_view text);

}  // namespace bw::sharing
