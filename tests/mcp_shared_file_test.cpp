// Agent sessions of the built program sharing their database file with other processes as
// they do in use: the SQLite shell opened beside a session, two writing sessions and a reader
// at once, a copy renamed over the file between two calls. Every write answered as saved must
// be in the file afterwards, and the file must stay whole.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "platform/sqlite.h"
#include "store/store.h"
#include "support/mcp_session.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kShell = "/usr/bin/sqlite3";

// One agent session of the built program on `db`, initialised, driven call by call.
class AgentSession {
 public:
  explicit AgentSession(const std::string& db, bool allow_write = true)
      : process_(BW_BINARY, allow_write ? std::vector<std::string>{"mcp", "--db", db, "--allow-write"}
                                        : std::vector<std::string>{"mcp", "--db", db}) {
    const std::string answer =
        process_.exchange(request("0", "initialize", R"({"protocolVersion":"2025-06-18"})"));
    EXPECT_NE(answer.find("\"result\""), std::string::npos) << answer;
  }

  // The result of one tool call, or {"isError": true, "content": [{"text": why}]} when the
  // answer did not come or did not read.
  Json call(const std::string& tool, const Json& arguments) {
    const std::string line = process_.exchange(request(
        std::to_string(++id_), "tools/call", json::dump(Json({{"arguments", arguments}, {"name", tool}}))));
    auto parsed = json::parse(line);
    if (!parsed || !parsed->contains("result")) {
      return Json({{"isError", true}, {"content", Json::array({Json({{"text", "answer: " + line}})})}});
    }
    return (*parsed)["result"];
  }

  int finish() { return process_.finish(); }
  int pid() const { return process_.pid(); }

 private:
  LineProcess process_;
  int id_ = 0;
};

bool failed(const Json& result) { return result.value("isError", true); }
std::string text_of(const Json& result) { return result["content"][0].value("text", ""); }

// A declared offer with its own address, so that each save is one more listing.
Json offer(const std::string& name, int euros = 1299) {
  return Json({{"product_id", "rtx-3090"},
               {"title", "Carte graphique RTX 3090 24 Go"},
               {"shop", "Boutique Alpha"},
               {"url", "https://www.boutique-alpha.fr/rtx-3090-" + name},
               {"price", std::to_string(euros) + ",00 €"},
               {"condition", "used"}});
}

// Runs the SQLite shell on `db`, as a user does beside the program.
ProcessResult shell(const std::string& db, const std::string& sql) {
  return run_process(kShell, {"-cmd", ".timeout 5000", db, sql});
}

std::int64_t count(const std::string& db, const std::string& sql) {
  auto connection = sql::Connection::open_read_only(db);
  if (!connection) return -1;
  auto value = connection->query_int(sql);
  return value ? *value : -1;
}

std::string integrity(const std::string& db) {
  const auto r = shell(db, "PRAGMA integrity_check");
  return r.out + r.err;
}

// Writes a copy of the database at `db` to `copy`, as a backup is made.
bool copy_database(const std::string& db, const std::string& copy) {
  auto source = sql::Connection::open_read_only(db);
  return source && source->execute("VACUUM INTO '" + copy + "'");
}

std::uintmax_t log_size(const std::string& db) {
  std::error_code ec;
  const auto size = fs::file_size(db + "-wal", ec);
  return ec ? 0 : size;
}

// The SQLite shell beside the program, in the middle of a read (a user's query left open): a
// cut of the log after another connection's commit must leave the frames this reader may need.
class ShellReading {
 public:
  explicit ShellReading(const std::string& db) : shell_(kShell, {db}) {
    EXPECT_NE(shell_.exchange("BEGIN; SELECT count(*) FROM offers;"), "");
  }
  // Ends the read and the shell.
  int end() { return shell_.finish(); }
  // Ends the shell in the middle of its read, by `signal` (killed, or its terminal closed):
  // its exit status, 128 + signal.
  int die(int signal) {
    ::kill(shell_.pid(), signal);
    return shell_.finish();
  }

 private:
  LineProcess shell_;
};

// The shell's exit, as the last connection it sees on the file, must not take the log away
// from the session that still uses it.
TEST(McpSharedFileTest, AnAgentSessionKeepsEveryWriteAroundTheShellAndAnotherSession) {
  TempDir dir;
  const std::string db = dir / "shared.db";
  AgentSession first(db);
  std::vector<std::string> refused;
  int saved = 0;
  const auto save = [&](AgentSession& session, const std::string& name) {
    const Json result = session.call("save_offer", offer(name));
    if (failed(result)) {
      refused.push_back(name + ": " + text_of(result));
    } else {
      ++saved;
    }
  };
  save(first, "a1");
  save(first, "a2");
  const auto looked = shell(db, "select count(*) from offers");
  EXPECT_EQ(looked.status, 0) << looked.err;
  EXPECT_EQ(looked.out, "2\n");
  save(first, "a3");
  save(first, "a4");
  {
    AgentSession second(db);
    save(second, "b1");
    save(second, "b2");
    EXPECT_EQ(second.finish(), 0);
  }
  save(first, "a5");
  save(first, "a6");
  EXPECT_EQ(first.finish(), 0);
  EXPECT_TRUE(refused.empty()) << ::testing::PrintToString(refused);
  EXPECT_EQ(saved, 8);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers"), 8);
  EXPECT_EQ(integrity(db), "ok\n");
}

// Two sessions writing as fast as they are answered, a reading session and the shell beside
// them: what was answered as saved is in the file, and the file opens afterwards.
TEST(McpSharedFileTest, TwoWritingSessionsAndAReaderLoseNothing) {
  TempDir dir;
  const std::string db = dir / "shared.db";
  ASSERT_TRUE(Store::open(db));
  constexpr int kWrites = 500;
  std::atomic<bool> writing{true};
  std::atomic<int> saved[2] = {0, 0};
  std::vector<std::string> refused[2];
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      AgentSession session(db);
      for (int i = 0; i < kWrites; ++i) {
        const std::string name = std::to_string(w) + "-" + std::to_string(i);
        Json result;
        if (i % 25 == 7) {
          // Watches and alerts are written too, as an agent does between its offers.
          result = session.call("set_watch", Json({{"product_id", w == 0 ? "rtx-3090" : "rtx-4090"},
                                                  {"max_cents", 100000 + i}}));
        } else if (i % 25 == 13) {
          result = session.call("ack_alerts", Json::object());
        } else {
          result = session.call("save_offer", offer(name, 1000 + i));
          if (!failed(result)) ++saved[w];
        }
        if (failed(result)) refused[w].push_back(name + ": " + text_of(result));
      }
      session.finish();
    });
  }
  std::thread reader([&] {
    AgentSession session(db, false);
    int shell_runs = 0;
    while (writing) {
      (void)session.call("search_hardware", Json({{"query", "3090"}}));
      // Now and then the shell opens and closes the file beside the sessions.
      if (++shell_runs % 5 == 0) (void)shell(db, "select count(*) from offers");
    }
    session.finish();
  });
  for (auto& t : writers) t.join();
  writing = false;
  reader.join();
  for (int w = 0; w < 2; ++w) {
    EXPECT_TRUE(refused[w].empty()) << "session " << w << ": " << ::testing::PrintToString(refused[w]);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers WHERE url LIKE '%-" + std::to_string(w) + "-%'"), saved[w])
        << "session " << w;
  }
  EXPECT_EQ(integrity(db), "ok\n");
  auto reopened = Store::open(db);
  ASSERT_TRUE(reopened) << reopened.error();
  auto latest = reopened->latest_offers(std::nullopt, true);
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(static_cast<int>(latest->size()), saved[0] + saved[1]);
}

// A session's first call after a restore: it lists the offer `kept` of the copy and not the
// offer `replaced` of the old file, then saves "after-restore" into the file it reads, and ends.
void next_call_reads_the_copy(AgentSession& session, const std::string& kept, const std::string& replaced) {
  const Json seen = session.call("search_hardware", Json({{"product_id", "rtx-3090"}, {"limit", 200}}));
  ASSERT_FALSE(failed(seen)) << text_of(seen);
  const std::string listed = json::dump(seen["structuredContent"]);
  EXPECT_NE(listed.find("rtx-3090-" + kept), std::string::npos) << listed;
  EXPECT_EQ(listed.find("rtx-3090-" + replaced), std::string::npos) << listed;
  ASSERT_FALSE(failed(session.call("save_offer", offer("after-restore"))));
  EXPECT_EQ(session.finish(), 0);
}

// A copy renamed over the database between two calls, as a restore does: the session's next
// call reads the copy, and what it writes afterwards joins the copy's rows instead of the old
// file's log carrying the old rows into it.
TEST(McpSharedFileTest, ACopyRenamedOverTheDatabaseIsWhatTheNextCallReads) {
  TempDir dir;
  const std::string db = dir / "shared.db";
  AgentSession session(db);
  ASSERT_FALSE(failed(session.call("save_offer", offer("before-copy"))));
  // The copy: the file as it stands, plus an offer of its own.
  const std::string copy = dir / "restored.db";
  ASSERT_TRUE(copy_database(db, copy));
  {
    auto restored = Store::open(copy);
    ASSERT_TRUE(restored) << restored.error();
    ASSERT_TRUE(restored->execute("PRAGMA journal_mode=DELETE"));
  }
  {
    AgentSession elsewhere(copy);
    ASSERT_FALSE(failed(elsewhere.call("save_offer", offer("in-copy"))));
    elsewhere.finish();
  }
  // After the copy was made, the old file gets one more row the copy lacks.
  ASSERT_FALSE(failed(session.call("save_offer", offer("old-file-only"))));
  fs::rename(copy, db);

  next_call_reads_the_copy(session, "in-copy", "old-file-only");

  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers WHERE url LIKE '%-before-copy'"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers WHERE url LIKE '%-in-copy'"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers WHERE url LIKE '%-after-restore'"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers WHERE url LIKE '%-old-file-only'"), 0);
  EXPECT_EQ(integrity(db), "ok\n");
}

// Another process that opens the database's path after a restore, and the offers it saves.
struct Opener {
  std::string what;
  std::function<void(const std::string&)> open;
  std::int64_t saved = 0;
};

const Opener kReadingSession = {"another session reading", [](const std::string& db) {
                                  AgentSession other(db, false);
                                  EXPECT_FALSE(failed(other.call("list_watches", Json::object())));
                                  EXPECT_EQ(other.finish(), 0);
                                }};
const Opener kShellOpener = {"the SQLite shell", [](const std::string& db) {
                               const auto r = shell(db, "select count(*) from settings");
                               EXPECT_EQ(r.status, 0) << r.err;
                             }};

// A restore between two of a session's calls: the session saves five offers (with the SQLite
// shell in the middle of a read meanwhile when `reader_during_saves`, which then ends), a
// copy of an older state of the database (with an offer of its own) is renamed over the file,
// `opener` opens the path, and the session saves again. The copy's rows and the opener's must
// all be there afterwards, and none of the replaced file's.
void restore_between_calls(const Opener& opener, bool reader_during_saves) {
  SCOPED_TRACE(opener.what);
  TempDir dir;
  const std::string db = dir / "shared.db";
  const std::string copy = dir / "restored.db";
  {
    AgentSession earlier(db);
    ASSERT_FALSE(failed(earlier.call("save_offer", offer("in-copy"))));
    EXPECT_EQ(earlier.finish(), 0);
    ASSERT_TRUE(copy_database(db, copy));
  }
  AgentSession session(db);
  {
    std::optional<ShellReading> reader;
    if (reader_during_saves) reader.emplace(db);
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(failed(session.call("save_offer", offer("old-" + std::to_string(i)))));
    if (reader) {
      EXPECT_GT(log_size(db), 0u);  // the reader kept the frames there
      EXPECT_EQ(reader->end(), 0);
    }
  }
  // At once: nothing of the session's is left to empty the log later.
  fs::rename(copy, db);
  opener.open(db);
  ASSERT_FALSE(failed(session.call("save_offer", offer("after-restore"))));
  EXPECT_EQ(session.finish(), 0);

  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers WHERE url LIKE '%-in-copy'"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers WHERE url LIKE '%-after-restore'"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers WHERE url LIKE '%-by-opener'"), opener.saved);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers WHERE url LIKE '%-old-%'"), 0);
  EXPECT_EQ(integrity(db), "ok\n");
}

// Whichever process opens the path first after the restore must find a file whose log holds
// nothing of the replaced file's.
TEST(McpSharedFileTest, ARestoreReadByAnotherProcessMeetsNoneOfTheOldFilesLog) {
  for (const Opener& opener : {kReadingSession, kShellOpener}) restore_between_calls(opener, false);
}

// The same after a reader kept the frames of those saves in the log, where no cut after their
// commits could empty it, with the copy renamed over the file the moment the reader has gone:
// the reader's close, the file's last, took the frames with it, so that whoever opens the
// path first meets none of them.
TEST(McpSharedFileTest, ARestoreAfterAReaderKeptFramesInTheLogKeepsTheCopy) {
  const Opener writing_session = {"another session writing",
                                  [](const std::string& db) {
                                    AgentSession other(db);
                                    const Json saved = other.call("save_offer", offer("by-opener"));
                                    EXPECT_FALSE(failed(saved)) << text_of(saved);
                                    EXPECT_EQ(other.finish(), 0);
                                  },
                                  1};
  for (const Opener& opener : {kReadingSession, writing_session, kShellOpener}) restore_between_calls(opener, true);
}

// A backup several times the size of the file, renamed over it while a writing session sits
// idle after a save: whichever program opens the path first, before the session's next call,
// reads the copy whole, with the copy's own size, and the session's next call joins it.
TEST(McpSharedFileTest, ALargerCopyRenamedOverTheFileBetweenTwoCallsReadsWhole) {
  struct Reader {
    std::string what;
    // What the reader found: the copy's count of offers, or its error.
    std::function<std::string(const std::string& db)> offers;
  };
  const Reader readers[] = {
      {"the SQLite shell",
       [](const std::string& db) {
         const auto r = shell(db, "PRAGMA integrity_check; SELECT count(*) FROM offers;");
         return r.out + r.err;
       }},
      {"another session",
       [](const std::string& db) {
         AgentSession other(db, false);
         const Json seen = other.call("inspect_hardware", Json::object());
         EXPECT_EQ(other.finish(), 0);
         if (failed(seen)) return text_of(seen);
         return "ok\n" + std::to_string(count(db, "SELECT count(*) FROM offers")) + "\n";
       }},
      {"Store::open",
       [](const std::string& db) {
         auto store = Store::open(db);
         if (!store) return store.error().display();
         auto latest = store->latest_offers(std::nullopt, true);
         if (!latest) return latest.error().display();
         return "ok\n" + std::to_string(latest->size()) + "\n";
       }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.what);
    TempDir dir;
    const std::string db = dir / "shared.db";
    const std::string copy = dir / "restored.db";
    AgentSession session(db);
    ASSERT_FALSE(failed(session.call("save_offer", offer("in-copy"))));
    ASSERT_TRUE(copy_database(db, copy));
    constexpr int kCopyOnly = 3000;
    {
      auto restored = Store::open(copy);
      ASSERT_TRUE(restored) << restored.error();
      std::vector<Offer> offers;
      for (int i = 1; i <= kCopyOnly; ++i) offers.push_back(fixtures::offer("ryzen-7600", i, 20000 + i, 0));
      ASSERT_TRUE(restored->insert_offers(offers));
    }
    ASSERT_FALSE(failed(session.call("save_offer", offer("old-file-only"))));
    ASSERT_GE(fs::file_size(copy), 4 * fs::file_size(db));
    fs::rename(copy, db);

    EXPECT_EQ(reader.offers(db), "ok\n" + std::to_string(kCopyOnly + 1) + "\n");
    ASSERT_FALSE(failed(session.call("save_offer", offer("after-restore"))));
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers WHERE url LIKE '%-old-file-only'"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers"), kCopyOnly + 2);
    EXPECT_EQ(integrity(db), "ok\n");
  }
}

// The indented lines of the README's section "Backup and restore", in order: the commands
// that copy the database and put a copy back, as a user types them.
std::vector<std::string> readme_backup_steps() {
  std::ifstream readme(std::string(BW_SOURCE_DIR) + "/README.md");
  std::vector<std::string> steps;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) in_section = line == "## Backup and restore";
    if (in_section && line.starts_with("    ")) steps.push_back(line.substr(4));
  }
  return steps;
}

// The README's steps, word for word, in the worst case they allow: before the copy, and again
// before it is put back, a reader in the middle of a read (the SQLite shell) died holding the
// frames of the last save in the log, killed or with its terminal closed, so that no program
// has the file open and nothing empties that log. The copy holds every offer answered as
// saved, and once put back the file holds the copy's rows and none of the replaced file's;
// the session idle meanwhile reads the copy at its next call and writes into it.
TEST(McpSharedFileTest, TheReadmesBackupAndRestoreKeepEverySavedRowAfterAReaderDied) {
  const std::vector<std::string> steps = readme_backup_steps();
  ASSERT_EQ(steps.size(), 2u) << "the copy, then putting it back";
  for (const int signal : {SIGKILL, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    const std::string home = dir / "home";
    const std::string db = home + "/.local/share/mervokan/brickwarden/brickwarden.db";
    const auto follow = [&](const std::string& step) {
      const auto r = run_process("/bin/sh", {"-c", "cd '" + dir.path() + "' && " + step}, "", {"HOME=" + home});
      EXPECT_EQ(r.status, 0) << step << "\n" << r.out << r.err;
    };
    AgentSession session(db);
    const auto save_beside_a_reader_that_dies = [&](const std::string& name) {
      ShellReading reader(db);
      ASSERT_FALSE(failed(session.call("save_offer", offer(name))));
      EXPECT_EQ(reader.die(signal), 128 + signal);
      ASSERT_GT(log_size(db), 0u) << "the frames of the save wait in the log";
    };
    ASSERT_FALSE(failed(session.call("save_offer", offer("in-copy"))));
    save_beside_a_reader_that_dies("in-copy-from-log");
    follow(steps[0]);
    save_beside_a_reader_that_dies("old-file-only");
    follow(steps[1]);

    next_call_reads_the_copy(session, "in-copy-from-log", "old-file-only");

    for (const auto& [name, rows] : {std::pair<const char*, int>{"in-copy", 1},
                                     {"in-copy-from-log", 1},
                                     {"old-file-only", 0},
                                     {"after-restore", 1}}) {
      EXPECT_EQ(count(db, std::string("SELECT COUNT(*) FROM offers WHERE url LIKE '%-") + name + "'"), rows) << name;
    }
    EXPECT_EQ(integrity(db), "ok\n");
  }
}

// What the process `pid` holds open of the database file at `db`: the descriptors that lead to
// the file, its log, its shared memory or anything else named after it.
std::vector<std::string> database_files_held(int pid, const std::string& db) {
  const std::string file = fs::canonical(db).string();
  std::vector<std::string> held;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind(file, 0) == 0) held.push_back(target);
  }
  return held;
}

// Between two calls a session holds nothing of the database, whatever the call did and
// whoever else reads the file: alone on it, it leaves no log files beside it either.
TEST(McpSharedFileTest, AnIdleSessionHoldsNothingOfTheDatabase) {
  TempDir dir;
  const std::string db = dir / "shared.db";
  AgentSession session(db);
  const std::vector<std::string> none;
  const struct {
    std::string tool;
    Json arguments;
    bool fails = false;
  } calls[] = {
      {"save_offer", offer("first")},
      {"list_watches", Json::object()},
      {"set_watch", Json({{"product_id", "rtx-3090"}, {"max_cents", 90000}})},
      {"search_hardware", Json({{"query", "3090"}})},
      {"save_offer", Json({{"product_id", "rtx-3090"}}), true},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(failed(session.call(c.tool, c.arguments)), c.fails);
    EXPECT_EQ(database_files_held(session.pid(), db), none);
    EXPECT_FALSE(fs::exists(db + "-wal"));
    EXPECT_FALSE(fs::exists(db + "-shm"));
  }
  // A reader in the middle of a read keeps the frames of a save in the log: they are its,
  // not the session's.
  ShellReading reader(db);
  ASSERT_FALSE(failed(session.call("save_offer", offer("beside-a-reader"))));
  EXPECT_GT(log_size(db), 0u);
  EXPECT_EQ(database_files_held(session.pid(), db), none);
  EXPECT_EQ(reader.end(), 0);
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM offers"), 2);
  EXPECT_EQ(integrity(db), "ok\n");
}

// The same hazard for a connection held for a long time, as the window holds its store: a
// copy renamed over the file, then an agent's call before the holder looks again. The agent
// reads and writes the copy, and the holder, once it has followed the file, finds the copy's
// rows and the agent's, none of its own writes to the old file.
TEST(McpSharedFileTest, ARestoreUnderAHeldStoreKeepsTheCopyAndTheAgentsWrite) {
  TempDir dir;
  const std::string db = dir / "shared.db";
  const std::string copy = dir / "restored.db";
  auto held = Store::open(db);
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(held->set_setting("copy", "kept"));
  ASSERT_TRUE(copy_database(db, copy));
  ASSERT_TRUE(held->set_setting("old-file", "only"));
  fs::rename(copy, db);
  {
    AgentSession agent(db);
    const Json watched = agent.call("set_watch", Json({{"product_id", "rtx-3090"}, {"max_cents", 60000}}));
    EXPECT_FALSE(failed(watched)) << text_of(watched);
    EXPECT_EQ(agent.finish(), 0);
  }
  auto followed = held->reopen_if_replaced();
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_TRUE(*followed);
  EXPECT_EQ(held->read_setting("copy").value(), "kept");
  EXPECT_EQ(held->read_setting("old-file").value(), std::nullopt);
  EXPECT_EQ(held->connection().query_int("SELECT max_cents FROM watches").value(), 60000);
  held = AppError::Message("closed");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM settings WHERE key='copy'"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM settings WHERE key='old-file'"), 0);
  EXPECT_EQ(integrity(db), "ok\n");
}

}  // namespace
}  // namespace bw
