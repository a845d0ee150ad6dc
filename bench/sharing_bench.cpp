// Sharing the database file: the day of a collection, an agent and the window, each a process
// of its own (support/sharing_day.h); the window's poll beside a collection and a reader; four
// stores of one process writing, checking watches, reading and archiving, and opening at once;
// an agent's calls through the built program, alone and beside the SQLite shell in the middle
// of a read; and another process's writes while the log is cut back. Each is run once per
// repetition (--benchmark_repetitions) and reports its figures as counters: what was done, how
// long a call took, and how many operations were refused, "database is locked" apart.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_app.h"
#include "platform/json.h"
#include "platform/sqlite.h"
#include "platform/time.h"
#include "records/offer_key.h"
#include "records/watch.h"
#include "store/store.h"
#include "support/mcp_session.h"
#include "support/run_process.h"
#include "support/sharing_day.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using Clock = std::chrono::steady_clock;

bool locked(const std::string& text) { return text.find("database is locked") != std::string::npos; }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// The day: one agent, the collection and the window, for range(0) seconds.
void BM_SharingDay(benchmark::State& state) {
  for (auto _ : state) {
    TempDir dir;
    sharing::DayOptions options;
    options.role_program = BW_SHARING_ROLE;
    options.agent_program = BW_BINARY;
    options.db = dir / "shared.db";
    options.length = std::chrono::seconds(state.range(0));
    options.agents = 1;
    const auto reports = sharing::run_day(options);
    double refused = 0, lock_refusals = 0;
    for (const auto& report : reports) {
      refused += static_cast<double>(report.refused.size());
      lock_refusals += static_cast<double>(std::count_if(report.refused.begin(), report.refused.end(), locked));
    }
    state.counters["agent_writes"] = static_cast<double>(reports[0].done);
    state.counters["agent_p50_ms"] = percentile(reports[0].call_ms, 0.5);
    state.counters["agent_p95_ms"] = percentile(reports[0].call_ms, 0.95);
    state.counters["collection_batches"] = static_cast<double>(reports[1].done);
    state.counters["window_reloads"] = static_cast<double>(reports[2].done);
    state.counters["window_poll_p99_ms"] = percentile(reports[2].call_ms, 0.99);
    state.counters["window_poll_max_ms"] = percentile(reports[2].call_ms, 1.0);
    // Without the reloads, whose cost grows with the listings the agents saved.
    state.counters["window_check_p99_ms"] = percentile(reports[2].check_ms, 0.99);
    state.counters["refused"] = refused;
    state.counters["locked"] = lock_refusals;
  }
}
BENCHMARK(BM_SharingDay)->Arg(20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Writes 4 MiB in 64 KiB pieces and syncs it, again and again until `stop`, as a copy or a
// download beside the program does: every sync of the program's then waits behind these.
void sync_the_disk(const std::string& path, const std::atomic<bool>& stop) {
  const std::vector<char> piece(64 * 1024, '\0');
  while (!stop) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    for (int i = 0; i < 64; ++i) {
      if (::write(fd, piece.data(), piece.size()) < 0) break;
    }
    ::fsync(fd);
    ::close(fd);
  }
}

// Days on a disk that syncs slowly: range(1) days at once, each on its own file with four
// agents, every party's syncs range(0) ms longer, beside range(2) writers that sync the disk
// in a loop. Every party of every day must be served: a writer is refused only when one
// connection keeps the write lock past the busy timeout, never while the others' commits
// follow one another.
void BM_SharingDayOnASlowDisk(benchmark::State& state) {
  for (auto _ : state) {
    TempDir dir;
    std::atomic<bool> stop{false};
    std::vector<std::thread> disk_writers;
    for (int w = 0; w < state.range(2); ++w) {
      disk_writers.emplace_back(sync_the_disk, dir / ("disk-" + std::to_string(w)), std::cref(stop));
    }
    std::vector<std::vector<sharing::PartyReport>> days(static_cast<std::size_t>(state.range(1)));
    std::vector<std::thread> running;
    for (std::size_t d = 0; d < days.size(); ++d) {
      running.emplace_back([&, d] {
        sharing::DayOptions options;
        options.role_program = BW_SHARING_ROLE;
        options.agent_program = BW_BINARY;
        options.db = dir / ("day-" + std::to_string(d) + ".db");
        options.length = std::chrono::seconds(20);
        options.agents = 4;
        options.slow_sync = BW_SLOW_SYNC;
        options.slow_sync_ms = static_cast<int>(state.range(0));
        days[d] = sharing::run_day(options);
      });
    }
    for (auto& t : running) t.join();
    stop = true;
    for (auto& t : disk_writers) t.join();
    double refused = 0, lock_refusals = 0, agent_writes = 0, batches = 0;
    std::vector<double> agent_ms, poll_ms, check_ms;
    for (const auto& reports : days) {
      for (const auto& report : reports) {
        refused += static_cast<double>(report.refused.size());
        lock_refusals += static_cast<double>(std::count_if(report.refused.begin(), report.refused.end(), locked));
        if (report.party.starts_with("agent")) {
          agent_writes += static_cast<double>(report.done);
          agent_ms.insert(agent_ms.end(), report.call_ms.begin(), report.call_ms.end());
        } else if (report.party == "collection") {
          batches += static_cast<double>(report.done);
        } else if (report.party == "window") {
          poll_ms.insert(poll_ms.end(), report.call_ms.begin(), report.call_ms.end());
          check_ms.insert(check_ms.end(), report.check_ms.begin(), report.check_ms.end());
        }
      }
    }
    state.counters["agent_writes"] = agent_writes;
    state.counters["agent_p50_ms"] = percentile(agent_ms, 0.5);
    state.counters["agent_p95_ms"] = percentile(agent_ms, 0.95);
    state.counters["agent_max_ms"] = percentile(agent_ms, 1.0);
    state.counters["collection_batches"] = batches;
    state.counters["window_poll_p99_ms"] = percentile(poll_ms, 0.99);
    state.counters["window_check_p99_ms"] = percentile(check_ms, 0.99);
    state.counters["refused"] = refused;
    state.counters["locked"] = lock_refusals;
  }
}
BENCHMARK(BM_SharingDayOnASlowDisk)
    ->ArgNames({"sync_ms", "days", "disk_writers"})
    ->Args({30, 4, 0})
    ->Args({100, 4, 0})
    ->Args({150, 1, 0})
    ->Args({200, 1, 0})
    ->Args({300, 1, 0})
    ->Args({300, 4, 0})
    ->Args({0, 4, 8})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The processor time the calling thread has used.
std::chrono::nanoseconds thread_cpu() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A write that waits for the write lock, made as the window makes its writes (a store of its
// own, on the calling thread), beside: with range(0) 0, a connection that keeps the lock; with
// 1, one that commits and takes the lock again at once every range(1) ms (for a minute at most,
// then it lets go); with 2, range(1)
// writer processes on a disk whose syncs take 30 ms longer, each writing back to back. For 0
// and 1 one write, refused once its wait ends; for 2 a write every 16 ms for 20 s, each of
// which must get its turn. Reports how long the writes took, how many were refused, and the
// processor time the writing thread spent per second of writing (nearly all of it waiting).
void BM_WaitingWriter(benchmark::State& state) {
  const long kind = state.range(0);
  for (auto _ : state) {
    TempDir dir;
    const std::string path = dir / "wait.db";
    const std::string stop = dir / "stop";
    auto writer = Store::open(path);
    if (!writer || !writer->set_setting("window", "0")) return state.SkipWithError("set-up");
    std::atomic<bool> done{false};
    std::atomic<bool> holder_failed{false};
    std::thread holder;
    std::vector<int> rivals;
    if (kind == 2) {
      for (long w = 0; w < state.range(1); ++w) {
        rivals.push_back(start_process(BW_SHARING_ROLE, {"writer", path, stop},
                                       sharing::slow_disk_environment(BW_SLOW_SYNC, 30)));
      }
      // From the rivals' first writes on.
      for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
        auto writes = writer->read_setting("writes");
        if (writes && *writes && std::stol(**writes) >= state.range(1)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else {
      std::atomic<bool> holding{false};
      holder = std::thread([&] {
        auto db = sql::Connection::open(path);
        // Its commits do not wait on the disk: the lock is taken again at once.
        if (!db || !db->set_busy_timeout(5000) || !db->execute("PRAGMA synchronous=OFF; BEGIN IMMEDIATE")) {
          holder_failed = true;
          holding = true;
          return;
        }
        holding = true;
        auto last = Clock::now();
        const auto let_go = last + std::chrono::minutes(1);
        while (!done && (kind == 0 || Clock::now() < let_go)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (kind == 1 && Clock::now() - last >= std::chrono::milliseconds(state.range(1))) {
            if (!db->execute("INSERT INTO settings(key,value) VALUES('holder','x') "
                             "ON CONFLICT(key) DO UPDATE SET value=value||'x'; COMMIT; BEGIN IMMEDIATE")) {
              holder_failed = true;
            }
            last = Clock::now();
          }
        }
        if (!db->execute("COMMIT")) holder_failed = true;
      });
      while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> write_ms;
    std::chrono::nanoseconds cpu{0}, wall{0};
    long refused = 0;
    const auto until = Clock::now() + std::chrono::seconds(20);
    for (long write = 1; kind == 2 ? Clock::now() < until : write == 1; ++write) {
      const auto start = Clock::now();
      const auto cpu_start = thread_cpu();
      const Status written = writer->set_setting("window", std::to_string(write));
      cpu += thread_cpu() - cpu_start;
      wall += Clock::now() - start;
      write_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      refused += written ? 0 : 1;
      if (kind == 2) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    done = true;
    if (holder.joinable()) holder.join();
    std::ofstream(stop).put('\n');
    int ended = 0;
    for (const int pid : rivals) ended |= wait_process(pid);
    if (holder_failed || ended != 0) state.SkipWithError("the other writers failed");
    state.counters["writes"] = static_cast<double>(write_ms.size());
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["p95_ms"] = percentile(write_ms, 0.95);
    state.counters["max_ms"] = percentile(write_ms, 1.0);
    const double seconds = std::chrono::duration<double>(wall).count();
    state.counters["cpu_ms_per_s"] = seconds > 0 ? std::chrono::duration<double, std::milli>(cpu).count() / seconds : 0;
  }
}
BENCHMARK(BM_WaitingWriter)
    ->ArgNames({"beside", "n"})
    ->Args({0, 0})
    ->Args({1, 4000})
    ->Args({1, 30})
    ->Args({2, 4})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The window's poll, called as the window calls it at every frame, for range(0) seconds while
// a collection stores batch after batch beside a reader that reads without a pause, each in a
// process of its own: the longest call and the 99th percentile. The poll must never wait on
// the disk for the others' frames. The window writes a setting every two seconds between two
// polls (untimed), so that its own cuts meet the reader too. With range(1) 1 the reload of the
// local data is held back: what is left is the poll's store check and its log step.
void BM_WindowPollBesideACollection(benchmark::State& state) {
  for (auto _ : state) {
    TempDir dir;
    const std::string db = dir / "shared.db";
    const std::string stop = db + ".stop";
    StartOptions options;
    options.offline = true;
    auto built = build_gui_app(db, options);
    if (!built) return state.SkipWithError("set-up");
    GuiApp& app = **built;
    app.launch_job = [](CollectJob) { return false; };
    app.auto_refresh = false;
    // As after a failed reload whose retry never comes.
    if (state.range(1) == 1) app.reload_retry_at = MonotonicInstant::max();
    const int collection = start_process(BW_SHARING_ROLE, {"collection", db, stop});
    const int reader = start_process(BW_SHARING_ROLE, {"reader", db, stop});
    std::vector<double> poll_ms;
    const auto begin = Clock::now();
    const auto until = begin + std::chrono::seconds(state.range(0));
    long writes = 0;
    while (Clock::now() < until) {
      if (Clock::now() - begin >= std::chrono::seconds(2 * writes)) {
        (void)app.store.set_setting("window", std::to_string(++writes));
      }
      const auto start = Clock::now();
      app.poll_background_work(0.016f);
      poll_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::ofstream(stop).put('\n');
    const int ended = wait_process(collection) | wait_process(reader);
    if (ended != 0) state.SkipWithError("a party failed");
    state.counters["polls"] = static_cast<double>(poll_ms.size());
    state.counters["poll_p50_ms"] = percentile(poll_ms, 0.5);
    state.counters["poll_p99_ms"] = percentile(poll_ms, 0.99);
    state.counters["poll_max_ms"] = percentile(poll_ms, 1.0);
  }
}
BENCHMARK(BM_WindowPollBesideACollection)
    ->ArgNames({"s", "reload_held_back"})
    ->Args({20, 0})
    ->Args({20, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Four stores of one process on one file: an inserter of 150 batches, a checker of a watch, a
// reader that also archives and restores a listing, and a loop of openings, until the
// inserter is done.
void BM_FourStores(benchmark::State& state) {
  for (auto _ : state) {
    TempDir dir;
    const std::string path = dir / "four.db";
    {
      auto store = Store::open(path);
      auto watch = Watch::create("rtx-3090", 200000);
      if (!store || !watch || !upsert_watch(*store, *watch)) return state.SkipWithError("set-up");
    }
    std::mutex mutex;
    std::vector<std::string> refused;
    const auto refuse = [&](const AppError& error) {
      std::lock_guard lock(mutex);
      refused.push_back(error.display());
    };
    std::atomic<bool> done{false};
    std::thread inserter([&] {
      auto store = Store::open(path);
      if (!store) return refuse(store.error());
      for (int batch = 0; batch < 150; ++batch) {
        std::vector<Offer> offers;
        for (int i = 0; i < 24; ++i) {
          Offer o = fixtures::offer(batch % 2 == 0 ? "rtx-3090" : "ryzen-7600", i + 1, 150000 + batch * 10 + i, 0);
          o.observed_at = timeutil::now_rfc3339();
          offers.push_back(std::move(o));
        }
        if (Status s = store->insert_offers(offers); !s) refuse(s.error());
      }
    });
    std::thread checker([&] {
      auto store = Store::open(path);
      if (!store) return refuse(store.error());
      while (!done) {
        auto watch = store->get_watch("rtx-3090");
        auto offers = store->latest_offers(std::string("rtx-3090"), false);
        if (!watch) refuse(watch.error());
        if (!offers) refuse(offers.error());
        if (!watch || !offers || !*watch) continue;
        if (auto checked = store->check_watch(**watch, *offers); !checked) refuse(checked.error());
      }
    });
    std::thread reader([&] {
      auto store = Store::open(path);
      if (!store) return refuse(store.error());
      for (bool archive = true; !done; archive = !archive) {
        auto offers = store->latest_offers(std::nullopt, true);
        if (!offers) {
          refuse(offers.error());
        } else if (!offers->empty()) {
          if (Status s = store->set_listing_archived(make_offer_key(offers->front()), archive); !s) refuse(s.error());
        }
      }
    });
    std::thread opener([&] {
      while (!done) {
        auto store = Store::open(path);
        if (!store) {
          refuse(store.error());
          continue;
        }
        if (auto read = store->read_setting("x"); !read) refuse(read.error());
      }
    });
    inserter.join();
    done = true;
    for (std::thread* t : {&checker, &reader, &opener}) t->join();
    state.counters["refused"] = static_cast<double>(refused.size());
    state.counters["locked"] = static_cast<double>(std::count_if(refused.begin(), refused.end(), locked));
  }
}
BENCHMARK(BM_FourStores)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Another process writing a setting a millisecond apart while this one tries to cut a log of
// twice the size limit back, every 10 ms for a second while a reader of an older state holds
// it, then for a second once that reader is gone. The cut-back never waits while it holds
// the writer lock: a write that waited for it would have waited for the old reader, up to
// the busy timeout of 5 s, where the writer's writes take milliseconds.
void BM_WritesWhileTheLogIsCutBack(benchmark::State& state) {
  for (auto _ : state) {
    TempDir dir;
    const std::string path = dir / "wal.db";
    const std::string stop = dir / "stop";
    auto trimmer = Store::open(path);
    auto old_reader = Store::open(path);
    if (!trimmer || !old_reader || !sharing::grow_log(*trimmer, *old_reader)) return state.SkipWithError("set-up");
    ProcessResult played;
    std::thread writer([&] { played = run_process(BW_SHARING_ROLE, {"writer", path, stop}); });
    // From the writer's first write on.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      auto writes = trimmer->read_setting("writes");
      if (writes && *writes) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    long tries = 0, cuts = 0;
    const auto cut_back_for = [&](std::chrono::seconds length) {
      for (const auto until = Clock::now() + length; Clock::now() < until; ++tries) {
        auto cut = trimmer->trim_wal();
        cuts += cut && *cut ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    cut_back_for(std::chrono::seconds(1));
    (void)old_reader->execute("COMMIT");
    cut_back_for(std::chrono::seconds(1));
    std::ofstream(stop).put('\n');
    writer.join();
    const sharing::PartyReport report = sharing::read_report("writer", played.out);
    state.counters["writes"] = static_cast<double>(report.done);
    state.counters["p50_ms"] = percentile(report.call_ms, 0.5);
    state.counters["p95_ms"] = percentile(report.call_ms, 0.95);
    state.counters["longest_ms"] = percentile(report.call_ms, 1.0);
    state.counters["refused"] = static_cast<double>(report.refused.size());
    state.counters["trim_tries"] = static_cast<double>(tries);
    state.counters["cuts"] = static_cast<double>(cuts);
  }
}
BENCHMARK(BM_WritesWhileTheLogIsCutBack)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// An agent's calls of one tool through the built program, one after the other: range(0)
// calls, beside the SQLite shell in the middle of a read when range(1) is 1.
void agent_calls(benchmark::State& state, const std::string& tool) {
  for (auto _ : state) {
    TempDir dir;
    const std::string db = dir / "agent.db";
    if (!Store::open(db)) return state.SkipWithError("set-up");
    std::optional<LineProcess> shell;
    if (state.range(1) == 1) {
      shell.emplace("/usr/bin/sqlite3", std::vector<std::string>{db});
      if (shell->exchange("BEGIN; SELECT count(*) FROM offers;").empty()) return state.SkipWithError("shell");
    }
    LineProcess session(BW_BINARY, {"mcp", "--db", db, "--allow-write"});
    session.exchange(request("0", "initialize", R"({"protocolVersion":"2025-06-18"})"));
    std::vector<double> call_ms;
    long refused = 0;
    for (long call = 1; call <= state.range(0); ++call) {
      const std::string arguments =
          tool != "save_offer" ? "{}"
                               : json::dump(nlohmann::json({{"product_id", "rtx-3090"},
                                                            {"title", "Carte graphique RTX 3090 24 Go"},
                                                            {"shop", "Boutique Alpha"},
                                                            {"url", "https://www.boutique-alpha.fr/rtx-3090-" +
                                                                        std::to_string(call)},
                                                            {"price", "1 299,00 €"},
                                                            {"condition", "used"}}));
      const auto start = Clock::now();
      const std::string line = session.exchange(
          request(std::to_string(call), "tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}"));
      call_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      refused += line.find(R"("isError":false)") == std::string::npos ? 1 : 0;
    }
    session.finish();
    if (shell) shell->finish();
    state.counters["p50_ms"] = percentile(call_ms, 0.5);
    state.counters["p95_ms"] = percentile(call_ms, 0.95);
    state.counters["refused"] = static_cast<double>(refused);
  }
}
void BM_SaveOfferThroughProgram(benchmark::State& state) { agent_calls(state, "save_offer"); }
BENCHMARK(BM_SaveOfferThroughProgram)->Args({400, 0})->Args({400, 1})->Iterations(1)->UseRealTime();
void BM_ListWatchesThroughProgram(benchmark::State& state) { agent_calls(state, "list_watches"); }
BENCHMARK(BM_ListWatchesThroughProgram)->Args({400, 0})->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace bw
