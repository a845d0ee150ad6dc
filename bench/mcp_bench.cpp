// The agent server's round trips: in process (one message handled and its answer written
// out), and over real pipes against the built program, one client writing a request and
// reading its answer before the next; and each read tool of the market on a large store.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "large_store.h"
#include "ledger/receipt_issue.h"
#include "market/pending_completion.h"
#include "mcp/session.h"
#include "platform/json.h"
#include "store/store.h"
#include "support/mcp_session.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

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

// A pending composition in the large store: a tower with an owned case and the cheapest
// listing of the large product chosen, so that `mission` evaluates a priced project.
bool store_pending_composition(const std::string& db) {
  auto store = Store::open(db);
  if (!store) return false;
  auto offers = store->latest_offers(std::string(bench::kLargeProduct), false);
  if (!offers || offers->empty()) return false;
  Completion completion;
  completion.request.project = fixtures::tower();
  fixtures::slot(completion.request.project, SlotRole::Case).choice = Choice::owned_part("mon boîtier", "case-atx");
  fixtures::slot(completion.request.project, SlotRole::Gpu).choice = Choice::chosen_offer(offers->front());
  return static_cast<bool>(write_pending_completion(*store, completion));
}

// One tools/call in process on a store of 1,000,000 observations (33,344 of the large
// product): the frame opens the store, the tool answers, the answer is written out.
void BM_McpReadTools(benchmark::State& state, const char* tool, const char* arguments) {
  const std::string& db = bench::large_store_path(1'000'000);
  if (std::string_view(tool) == "mission" && !store_pending_composition(db)) {
    return state.SkipWithError("no pending composition");
  }
  mcp::McpSession session;
  session.database_path = db;
  (void)mcp::handle_message(session, request("1", "initialize") + "\n");
  const std::string line = request("2", "tools/call",
                                   std::string(R"({"name":")") + tool + R"(","arguments":)" + arguments + "}") + "\n";
  std::string out;
  for (auto _ : state) {
    out = mcp::handle_message(session, line).answer;
    benchmark::DoNotOptimize(out.data());
  }
  if (out.find("\"isError\":true") != std::string::npos) return state.SkipWithError(out.c_str());
  state.counters["answer_bytes"] = static_cast<double>(out.size());
}
// A light tools/call in process on a real file of 1,000,000 observations: the frame opens
// the store for the call (a connection of its own, closed after it), the watches are read,
// the answer is written out. What remains is the server's own cost per call.
void BM_McpCallLight(benchmark::State& state) {
  const std::string& db = bench::large_store_path(1'000'000);
  mcp::McpSession session;
  session.database_path = db;
  (void)mcp::handle_message(session, request("1", "initialize") + "\n");
  const std::string line = request("2", "tools/call", R"({"name":"list_watches","arguments":{}})") + "\n";
  std::string out;
  for (auto _ : state) {
    out = mcp::handle_message(session, line).answer;
    benchmark::DoNotOptimize(out.data());
  }
  if (out.find("\"isError\":true") != std::string::npos) return state.SkipWithError(out.c_str());
}
BENCHMARK(BM_McpCallLight)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_McpReadTools, inspect_hardware, "inspect_hardware", "{}")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_McpReadTools, search_hardware, "search_hardware", "{}")->Unit(benchmark::kMillisecond);
// Every latest listing of every product walked and its title lowercased, none kept.
BENCHMARK_CAPTURE(BM_McpReadTools, search_hardware_no_match, "search_hardware",
                  R"({"query":"introuvable","include_archived":true})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_McpReadTools, compare_offers, "compare_offers", R"({"product_id":"rtx-3090"})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_McpReadTools, price_trend, "price_trend", R"({"condition":"new","product_id":"rtx-3090"})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_McpReadTools, fair_price, "fair_price", R"({"condition":"new","product_id":"rtx-3090"})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_McpReadTools, history_prices, "history_prices", R"({"product_id":"rtx-3090"})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_McpReadTools, check_power_compat, "check_power_compat",
                  R"({"gpu_id":"rtx-3090","psu_id":"psu-850"})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_McpReadTools, mission, "mission", "{}")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_McpReadTools, events, "events", R"({"limit":50})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_McpReadTools, briefing, "briefing", "{}")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_McpReadTools, list_alerts, "list_alerts", R"({"unseen_only":false})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_McpReadTools, list_watches, "list_watches", "{}")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bw
