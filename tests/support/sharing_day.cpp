/*
 * Plays several users of one database file at the same time and records for each what succeeded,
 * what was refused and how long calls took. run_day opens the file once, then gives each party a
 * thread. Agents are driven from that thread through a LineProcess until a deadline; the
 * collection and the window run as child processes until a stop file appears, and their printed
 * reports are turned back into PartyReport values by read_report. Store errors end up as refusals
 * in the report, so a party goes on after a failed step.
 */
#include "support/sharing_day.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "app/gui_app.h"
#include "platform/json.h"
#include "platform/time.h"
#include "store/store.h"
#include "support/mcp_session.h"
#include "support/run_process.h"
#include "support/tower_fixtures.h"

namespace bw::sharing {

namespace {

using Clock = std::chrono::steady_clock;

// Only the file's existence matters, not its content.
bool stopped(const std::string& stop) { return std::filesystem::exists(stop); }

// One line of a report: no line feed inside.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// The products the collection stores, one after the other; the agents watch the first.
constexpr const char* kProducts[] = {"rtx-3090", "ryzen-7600", "ram-64-ddr5", "ssd-nvme-2tb"};
constexpr int kBatch = 24;

// An agent: the built program's agent server with writes allowed, saving an offer, setting a
// watch and acknowledging alerts in turn until `until`.
PartyReport run_agent(const DayOptions& options, const std::vector<std::string>& env, int number,
                      Clock::time_point until) {
  PartyReport report;
  report.party = "agent " + std::to_string(number);
  LineProcess session(options.agent_program, {"mcp", "--db", options.db, "--allow-write"}, env);
  // The opening handshake takes id 0, so the calls below count from 1; its answer is neither
  // checked nor timed.
  session.exchange(request("0", "initialize", R"({"protocolVersion":"2025-06-18"})"));
  for (long call = 1; Clock::now() < until; ++call) {
    std::string tool, arguments;
    // Call 1 saves an offer, call 2 acknowledges alerts, call 3 sets a watch at 150003 cents, and
    // so on in turn.
    switch (call % 3) {
      case 0:
        tool = "set_watch";
        arguments = R"({"product_id":"rtx-3090","max_cents":)" + std::to_string(150000 + call % 1000) + "}";
        break;
      case 1:
        tool = "save_offer";
        arguments = json::dump(nlohmann::json({{"product_id", "rtx-3090"},
                                               {"title", "Carte graphique RTX 3090 24 Go"},
                                               {"shop", "Boutique Alpha"},
                                               {"url", "https://www.boutique-alpha.fr/rtx-3090-" +
                                                           std::to_string(number) + "-" + std::to_string(call)},
                                               {"price", "1 299,00 €"},
                                               {"condition", "used"}}));
        break;
      default:
        tool = "ack_alerts";
        arguments = "{}";
    }
    const auto start = Clock::now();
    const std::string line = session.exchange(
        request(std::to_string(call), "tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}"));
    // The time covers the whole exchange, pipes included, and is kept for refused calls too.
    report.call_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    auto answer = json::parse(line);
    const bool answered = answer && answer->contains("result");
    // A result without "isError" counts as refused, because the default is true.
    if (answered && !(*answer)["result"].value("isError", true)) {
      ++report.done;
    } else {
      report.refused.push_back(tool + ": " +
                               (answered ? (*answer)["result"]["content"][0].value("text", line) : line));
    }
  }
  session.finish();
  return report;
}

}  // namespace

std::vector<std::string> slow_disk_environment(const std::string& slow_sync, int ms) {
  // A sanitized program wants its run-time first among the libraries it starts with.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already present are kept in front, joined by a colon; replacing the variable would
  // lose them in the child.
  const std::string asan_options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
  return {"LD_PRELOAD=" + slow_sync, "BW_SLOW_SYNC_MS=" + std::to_string(ms),
          "ASAN_OPTIONS=" + asan_options + "verify_asan_link_order=0"};
}

namespace {

// The party's own connection to the file; when it cannot be opened, the refusal is the report.
Result<Store> open_for(PartyReport& report, const std::string& db) {
  auto store = Store::open(db);
  if (!store) report.refused.push_back("ouverture : " + store.error().display());
  return store;
}

}  // namespace

PartyReport run_collection(const std::string& db, const std::string& stop) {
  PartyReport report;
  report.party = "collection";
  auto store = open_for(report, db);
  if (!store) return report;
  const auto refused = [&](const char* what, const AppError& error) {
    report.refused.push_back(std::string(what) + ": " + error.display());
  };
  // The stop file is looked at between batches only, so a batch under way is finished first.
  for (long batch = 0; !stopped(stop); ++batch) {
    const char* product = kProducts[batch % std::size(kProducts)];
    std::vector<Offer> offers;
    for (int i = 0; i < kBatch; ++i) {
      // The amount moves with each batch, so that successive observations differ: batch 1 at i=2
      // passes 100000+9, and the remainder keeps it below 105000.
      Offer o = fixtures::offer(product, i + 1, 100000 + (batch * 7 + i) % 5000, 0);
      o.observed_at = timeutil::now_rfc3339();
      offers.push_back(std::move(o));
    }
    // As the collection job does for each product: the batch, the product's check, its watch.
    if (Status stored = store->insert_offers(offers); !stored) {
      refused("batch", stored.error());
      // A batch that was not stored gets no check or watch and is not counted; the loop goes on
      // with the next product.
      continue;
    }
    if (Status checked = store->record_collection_check(product, timeutil::now().seconds, kBatch); !checked) {
      refused("check", checked.error());
    }
    auto watch = store->get_watch(product);
    if (!watch) {
      refused("watch", watch.error());
    } else if (*watch && (*watch)->enabled) {
      if (auto alerts = store->check_watch(**watch, offers); !alerts) refused("watch check", alerts.error());
    }
    // Counts stored batches: one whose check or watch failed is counted here and also listed as
    // refused.
    ++report.done;
  }
  return report;
}

PartyReport run_window(const std::string& db, const std::string& stop) {
  PartyReport report;
  report.party = "window";
  StartOptions options;
  options.offline = true;
  auto built = build_gui_app(db, options);
  if (!built) {
    report.refused.push_back("ouverture : " + built.error().display());
    return report;
  }
  GuiApp& app = **built;
  // The window's own jobs would reach the network: none is started.
  app.launch_job = [](CollectJob) { return false; };
  app.auto_refresh = false;
  std::string last_notice;
  MonotonicInstant reloaded = app.last_reload;
  while (!stopped(stop)) {
    const auto start = Clock::now();
    // The step passed in matches the 16 ms pause below, about sixty rounds a second.
    app.poll_background_work(0.016f);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    report.call_ms.push_back(ms);
    // A changed last_reload shows that this poll reloaded the data. call_ms takes every poll,
    // check_ms only those without a reload, so the cost of merely looking can be judged apart.
    if (app.last_reload != reloaded) {
      reloaded = app.last_reload;
      ++report.done;
    } else {
      report.check_ms.push_back(ms);
    }
    // A failed reload or write stays on the status bar until it is over: counted once.
    if (app.status_notice != last_notice) {
      last_notice = app.status_notice;
      // Failures are recognised by the French word in the notice, so rewording those notices would
      // hide them from the report.
      if (last_notice.find("impossible") != std::string::npos) report.refused.push_back(last_notice);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  return report;
}

PartyReport run_reader(const std::string& db, const std::string& stop) {
  PartyReport report;
  report.party = "reader";
  auto store = open_for(report, db);
  if (!store) return report;
  while (!stopped(stop)) {
    if (auto read = store->latest_offers(std::nullopt, true); !read) {
      report.refused.push_back("lecture : " + read.error().display());
    } else {
      ++report.done;
    }
  }
  return report;
}

PartyReport run_writer(const std::string& db, const std::string& stop) {
  PartyReport report;
  report.party = "writer";
  auto store = open_for(report, db);
  if (!store) return report;
  while (!stopped(stop)) {
    const auto start = Clock::now();
    // The value is the number this write will have if it succeeds; after a refusal the same number
    // is tried again, so the setting follows the count of successful writes.
    const Status written = store->set_setting("writes", std::to_string(report.done + 1));
    report.call_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (written) {
      ++report.done;
    } else {
      report.refused.push_back(written.error().display());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return report;
}

// Makes the write-ahead log outgrow twice its limit. The two stores must be separate connections,
// and on success the reader's transaction is still open: the caller has to end it before the log
// can be reset.
Status grow_log(Store& writer, Store& reader) {
  const std::string wal = *writer.path() + "-wal";
  // BEGIN alone takes no snapshot in SQLite; the SELECT does. While that snapshot is held, a
  // checkpoint cannot restart the log from its beginning, so new writes keep lengthening it.
  BW_CHECK(reader.execute("BEGIN; SELECT COUNT(*) FROM offers;"));
  for (int batch = 0; size_of(wal) <= 2 * static_cast<std::uintmax_t>(kWalLimitBytes); ++batch) {
    // Gives up after 1000 batches of 100 offers instead of looping forever.
    if (batch == 1000) return AppError::Message("the log does not grow");
    std::vector<Offer> offers;
    for (int i = 0; i < 100; ++i) {
      Offer o = fixtures::offer("rtx-3090", i + 1, 100'000 + batch, 0);
      o.observed_at = timeutil::now_rfc3339();
      offers.push_back(std::move(o));
    }
    BW_CHECK(writer.insert_offers(offers));
  }
  return Status();
}

std::uintmax_t size_of(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A missing or unreadable file counts as 0 bytes, which lets grow_log start before any log
  // exists.
  return ec ? 0 : size;
}

// Writes one item per line, for example "done 3", "refused batch: locked", "ms 12.500000".
// Refusals are flattened to one line because read_report splits on line feeds. An empty list of
// times writes no line.
std::string report_text(const PartyReport& report) {
  std::string text = "done " + std::to_string(report.done) + "\n";
  for (const std::string& refused : report.refused) text += "refused " + one_line(refused) + "\n";
  const auto times = [&](const char* name, const std::vector<double>& values) {
    if (values.empty()) return;
    text += name;
    for (double ms : values) text += " " + std::to_string(ms);
    text += "\n";
  };
  times("ms", report.call_ms);
  times("check_ms", report.check_ms);
  return text;
}

PartyReport read_report(std::string party, std::string_view text) {
  PartyReport report;
  report.party = std::move(party);
  bool read = false;
  while (!text.empty()) {
    // Without a line feed, find returns npos and the minimum takes the rest of the text, so an
    // unfinished last line is still read.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.starts_with("done ")) {
      report.done = std::stol(std::string(line.substr(5)));
      read = true;
    } else if (line.starts_with("refused ")) {
      report.refused.emplace_back(line.substr(8));
    } else if (line.starts_with("ms ") || line.starts_with("check_ms ")) {
      std::vector<double>& values = line.starts_with("ms ") ? report.call_ms : report.check_ms;
      std::istringstream times{std::string(line.substr(line.find(' ') + 1))};
      for (double ms = 0; times >> ms;) values.push_back(ms);
    }
  }
  // The "done" line proves that a report was printed: a role that died before it shows up as
  // refused, not as a quiet day with zero steps.
  if (!read) report.refused.push_back("aucun compte rendu");
  return report;
}

std::vector<PartyReport> run_day(const DayOptions& options) {
  const std::string stop = options.db + ".stop";
  // A stop file left by an interrupted run would end both roles at once.
  std::filesystem::remove(stop);
  // The file exists before anybody uses it, as it does on any day but the first.
  if (auto store = Store::open(options.db); !store) return {PartyReport{"ouverture", 0, {store.error().display()}, {}, {}}};
  const std::vector<std::string> env =
      options.slow_sync_ms > 0 ? slow_disk_environment(options.slow_sync, options.slow_sync_ms) : std::vector<std::string>{};
  const Clock::time_point until = Clock::now() + options.length;
  // Sized before any thread starts: each thread writes only its own slot, so no lock is needed and
  // nothing moves. With 3 agents, slots 0 to 2 are theirs, 3 is the collection and 4 the window.
  std::vector<PartyReport> reports(static_cast<std::size_t>(options.agents) + 2);
  std::vector<std::thread> parties;
  for (int a = 0; a < options.agents; ++a) {
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is shared by reference and outlives them through the joins below.
    parties.emplace_back([&, a] { reports[static_cast<std::size_t>(a)] = run_agent(options, env, a + 1, until); });
  }
  const char* roles[] = {"collection", "window"};
  for (std::size_t r = 0; r < 2; ++r) {
    parties.emplace_back([&, r] {
      const ProcessResult played = run_process(options.role_program, {roles[r], options.db, stop}, "", env);
      PartyReport report = read_report(roles[r], played.out);
      // A bad exit is added to whatever the role managed to report, along with its error output.
      if (played.status != 0) report.refused.push_back("fin " + std::to_string(played.status) + " " + played.err);
      reports[static_cast<std::size_t>(options.agents) + r] = std::move(report);
    });
  }
  std::this_thread::sleep_until(until);
  // The agents stop on their own at `until`; the two roles when the stop file appears.
  std::ofstream(stop).put('\n');
  // Joined before the stop file is removed, since a role that had not yet looked would otherwise
  // miss it and run on.
  for (auto& t : parties) t.join();
  std::filesystem::remove(stop);
  return reports;
}

}  // namespace bw::sharing
