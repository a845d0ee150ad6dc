// The agent server's round trips: in process (one message handled and its answer written
// out), and over real pipes against the built program, one client writing a request and
// reading its answer before the next.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "ledger/receipt_issue.h"
#include "mcp/session.h"
#include "platform/json.h"
#include "store/store.h"
#include "support/mcp_session.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

const std::string kToolsList = request("2", "tools/list") + "\n";

// A tools/call of verify_receipt with a receipt of the seeded listing: the store is opened
// for the call, as for every tool, and the receipt checked.
std::string verify_call(const std::string& db) {
  const std::string key = seed_one_listing(db);
  auto store = Store::open(db);
  auto receipt = issue_price_receipt(*store, key);
  if (!receipt) return "";
  return request("3", "tools/call", R"({"name":"verify_receipt","arguments":)" + json::dump(*receipt) + "}") + "\n";
}

void BM_McpRoundTrip(benchmark::State& state, bool tool_call) {
  TempDir dir;
  const std::string db = dir / "b.db";
  const std::string line = tool_call ? verify_call(db) : kToolsList;
  mcp::McpSession session;
  session.database_path = db;
  (void)mcp::handle_message(session, request("1", "initialize") + "\n");
  std::string out;
  for (auto _ : state) {
    out = mcp::handle_message(session, line).answer;
    out += '\n';
    benchmark::DoNotOptimize(out.data());
  }
  if (out.find("\"isError\":true") != std::string::npos) state.SkipWithError("the tool call failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_McpRoundTrip, tools_list, false);
BENCHMARK_CAPTURE(BM_McpRoundTrip, verify_receipt, true);

// The built program in mcp mode on two pipes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& db) {
    std::signal(SIGPIPE, SIG_IGN);
    int to_server[2], from_server[2];
    if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
    std::string program = BW_BINARY, mode = "mcp", option = "--db", path = db;
    char* argv[] = {program.data(), mode.data(), option.data(), path.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to_server[0]);
    close(from_server[1]);
    in_ = to_server[1];
    out_ = from_server[0];
  }
  ~ServerProcess() {
    close(in_);
    close(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0; }

  // Writes one request line and reads its answer line; false when the pipe broke.
  bool round_trip(const std::string& line, std::string& answer) {
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t w = write(in_, line.data() + done, line.size() - done);
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
    }
    answer.clear();
    char buffer[65536];
    while (answer.empty() || answer.back() != '\n') {
      const ssize_t r = read(out_, buffer, sizeof buffer);
      if (r <= 0) return false;
      answer.append(buffer, static_cast<std::size_t>(r));
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

void BM_McpPipeRoundTrip(benchmark::State& state, bool tool_call) {
  TempDir dir;
  const std::string db = dir / "b.db";
  const std::string line = tool_call ? verify_call(db) : kToolsList;
  ServerProcess server(db);
  std::string answer;
  if (!server.running() || !server.round_trip(request("1", "initialize") + "\n", answer)) {
    state.SkipWithError("the server did not start");
    return;
  }
  for (auto _ : state) {
    if (!server.round_trip(line, answer)) {
      state.SkipWithError("the server stopped");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK_CAPTURE(BM_McpPipeRoundTrip, tools_list, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_McpPipeRoundTrip, verify_receipt, true)->UseRealTime();

}  // namespace
}  // namespace bw
