// Agent sessions of the built program sharing their database file with other processes as
// they do in use: the SQLite shell opened beside a session, two writing sessions and a reader
// at once, a copy renamed over the file between two calls. Every write answered as saved must
// be in the file afterwards, and the file must stay whole.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "collection/merchant_sources.h"
#include "platform/json.h"
#include "platform/sqlite.h"
#include "platform/time.h"
#include "records/project.h"
#include "records/watch.h"
#include "store/needed_tables.h"
#include "store/store.h"
#include "support/mcp_session.h"
#include "support/old_store.h"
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

// The indented lines of the README's section `section`, in order: for "Backup and restore",
// the commands that copy the database and put a copy back, as a user types them.
std::vector<std::string> readme_backup_steps(const std::string& section = "Backup and restore") {
  std::ifstream readme(std::string(BW_SOURCE_DIR) + "/README.md");
  std::vector<std::string> steps;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) in_section = line == "## " + section;
    if (in_section && line.starts_with("    ")) steps.push_back(line.substr(4));
  }
  return steps;
}

// The README's steps as a user runs them: word for word through the shell (sh unless told), from
// a folder that is not the copy's (another terminal, another day), on the default database of a
// home of the test's own, where nothing is until the program or a step makes it: under
// $HOME/.local/share, or under a $XDG_DATA_HOME of the test's own when `under_xdg`.
class ReadmeSteps {
 public:
  explicit ReadmeSteps(std::string shell = "/bin/sh", bool under_xdg = false)
      : shell_(std::move(shell)),
        xdg_(under_xdg ? dir_ / "données" : ""),
        folder_((under_xdg ? xdg_ : home_ + "/.local/share") + "/mervokan/brickwarden"),
        db_(folder_ + "/brickwarden.db"),
        steps_(readme_backup_steps()) {
    EXPECT_EQ(steps_.size(), 3u) << "the copy, putting it back, bringing a copy back from another disk";
    fs::create_directories(home_);
    fs::create_directories(elsewhere_);
  }
  const std::string& home() const { return home_; }
  // The folder under which the program's data folder lies (HOME, or the XDG folder).
  std::string base() const { return xdg_.empty() ? home_ : xdg_; }
  // The database's folder.
  const std::string& folder() const { return folder_; }
  const std::string& db() const { return db_; }
  // Where the README's copy is, beside the database, and the key's copy and the key.
  std::string copy() const { return folder_ + "/copie.db"; }
  std::string key_copy() const { return folder_ + "/copie.key"; }
  std::string key() const { return folder_ + "/receipt-signing.key"; }
  ProcessResult copy_database() const { return follow(steps_.at(0), elsewhere_); }
  ProcessResult restore() const { return follow(steps_.at(1), elsewhere_); }
  // Brings the copie.db (and copie.key) of `from` (a folder on another disk) back beside the
  // database.
  ProcessResult bring_back(const std::string& from) const { return follow(steps_.at(2), from); }
  // Brings it back from a folder that holds no copy.
  ProcessResult bring_back_from_elsewhere() const { return follow(steps_.at(2), elsewhere_); }
  // The program's keygen on the default database, as the user runs it in the same terminal.
  ProcessResult keygen() const { return run_process(BW_BINARY, {"keygen"}, "", environment()); }
  // The program's public key line of keygen ("Clé publique    : …"), or what it said instead.
  std::string public_key() const {
    const ProcessResult r = keygen();
    const auto at = r.out.find("Clé publique");
    return r.status == 0 && at != std::string::npos ? r.out.substr(at) : "(keygen) " + r.out + r.err;
  }

 private:
  std::vector<std::string> environment() const {
    return {"HOME=" + home_, xdg_.empty() ? std::string("XDG_DATA_HOME") : "XDG_DATA_HOME=" + xdg_};
  }
  ProcessResult follow(const std::string& step, const std::string& from) const {
    return run_process(shell_, {"-c", "cd '" + from + "' && " + step}, "", environment());
  }

  std::string shell_;
  TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string elsewhere_ = dir_ / "elsewhere";
  std::string xdg_;
  std::string folder_;
  std::string db_;
  std::vector<std::string> steps_;
};

// A step that went through says nothing and ends with 0.
void went_through(const ProcessResult& r) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

// A step that was refused says so and ends with another status.
void refused(const ProcessResult& r) {
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.out << r.err;
}

// The offers in the database at `db`, by the name their address ends with, or the shell's
// error when it cannot read them.
std::set<std::string> offers_in(const std::string& db) {
  const auto r = shell(db, "SELECT replace(url, 'https://www.boutique-alpha.fr/rtx-3090-', '') FROM offers");
  if (r.status != 0) return {"(unreadable) " + r.err};
  std::set<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) names.insert(line);
  return names;
}

// Another program that keeps the database to itself (the SQLite shell in exclusive locking
// mode, inside a transaction), so that no one else can even read it until it ends.
class KeptToItself {
 public:
  explicit KeptToItself(const std::string& db) : shell_(kShell, {db}) {
    EXPECT_EQ(shell_.exchange("PRAGMA locking_mode=EXCLUSIVE;"), "exclusive");
    EXPECT_EQ(shell_.exchange("BEGIN EXCLUSIVE; SELECT count(*) >= 0 FROM offers;"), "1");
  }
  int end() { return shell_.finish(); }

 private:
  LineProcess shell_;
};

// The README's steps, word for word, in the worst case they allow: before the copy, and again
// before it is put back, a reader in the middle of a read (the SQLite shell) died holding the
// frames of the last save in the log, killed or with its terminal closed, so that no program
// has the file open and nothing empties that log. The copy holds every offer answered as
// saved, and is as private as the database; once put back the file holds the copy's rows and
// none of the replaced file's; the session idle meanwhile reads the copy at its next call and
// writes into it.
TEST(McpSharedFileTest, TheReadmesBackupAndRestoreKeepEverySavedRowAfterAReaderDied) {
  for (const int signal : {SIGKILL, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const ReadmeSteps steps;
    const std::string& db = steps.db();
    AgentSession session(db);
    const auto save_beside_a_reader_that_dies = [&](const std::string& name) {
      ShellReading reader(db);
      ASSERT_FALSE(failed(session.call("save_offer", offer(name))));
      EXPECT_EQ(reader.die(signal), 128 + signal);
      ASSERT_GT(log_size(db), 0u) << "the frames of the save wait in the log";
    };
    ASSERT_FALSE(failed(session.call("save_offer", offer("in-copy"))));
    save_beside_a_reader_that_dies("in-copy-from-log");
    went_through(steps.copy_database());
    EXPECT_EQ(offers_in(steps.copy()), (std::set<std::string>{"in-copy", "in-copy-from-log"}));
    EXPECT_EQ(fs::status(steps.copy()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    save_beside_a_reader_that_dies("old-file-only");
    went_through(steps.restore());

    next_call_reads_the_copy(session, "in-copy-from-log", "old-file-only");

    EXPECT_EQ(offers_in(db), (std::set<std::string>{"in-copy", "in-copy-from-log", "after-restore"}));
    EXPECT_EQ(integrity(db), "ok\n");
  }
}

// The store's refusal of a file with a second name sends the user to the README's copy line,
// not to cp, which would miss the saves still in the log.
TEST(McpSharedFileTest, TheRefusalOfASecondNamePointsToTheReadmesCopyLine) {
  TempDir dir;
  ASSERT_TRUE(Store::open(dir / "store.db"));
  ASSERT_EQ(::link((dir / "store.db").c_str(), (dir / "other.db").c_str()), 0);
  auto refused = Store::open(dir / "store.db");
  ASSERT_FALSE(refused);
  const std::string text = refused.error().display();
  const auto open = text.find("section « ");
  const auto close = text.find(" »", open);
  ASSERT_NE(close, std::string::npos) << text;
  const std::string section = text.substr(open + 11, close - open - 11);
  const std::vector<std::string> lines = readme_backup_steps(section);
  ASSERT_FALSE(lines.empty()) << "no README section named " << section;
  EXPECT_EQ(lines, readme_backup_steps()) << "the section whose lines the tests below run";
  EXPECT_NE(text.find("ligne de copie sqlite3"), std::string::npos) << text;
  EXPECT_NE(lines[0].find("sqlite3 "), std::string::npos) << "the copy line comes first: " << lines[0];
}

// The slips a user makes with the restore: no copy where the line looks, the empty file that a
// refused copy of the earlier README left, a copy cut short, a database of another program,
// a file that is no database. Each is refused before anything is written: the database keeps
// every saved row, and the copy stays as it was (none is made when there was none).
TEST(McpSharedFileTest, TheReadmesRestoreRefusesACopyThatIsNotAWholeStoreAndChangesNothing) {
  const struct {
    const char* slip;
    // Makes the slip of the copy at `copy`, whose whole text was `whole`.
    std::function<void(const std::string& copy, const std::string& whole)> make;
  } slips[] = {
      {"no copy", [](const std::string& copy, const std::string&) { fs::remove(copy); }},
      {"an empty file",
       [](const std::string& copy, const std::string&) { std::ofstream(copy, std::ios::trunc).close(); }},
      {"a copy cut short",
       [](const std::string& copy, const std::string& whole) {
         std::ofstream(copy, std::ios::binary) << whole.substr(0, whole.size() / 2);
       }},
      {"a database of another program",
       [](const std::string& copy, const std::string&) {
         fs::remove(copy);
         EXPECT_EQ(shell(copy, "CREATE TABLE offers(url TEXT); INSERT INTO offers VALUES('x');").status, 0);
       }},
      {"not a database",
       [](const std::string& copy, const std::string&) { std::ofstream(copy, std::ios::trunc) << "copie.db\n"; }},
  };
  for (const auto& s : slips) {
    SCOPED_TRACE(s.slip);
    const ReadmeSteps steps;
    const std::string& db = steps.db();
    AgentSession session(db);
    for (const char* name : {"a", "b", "c"}) ASSERT_FALSE(failed(session.call("save_offer", offer(name))));
    went_through(steps.copy_database());
    const std::string whole = contents_of(steps.copy());
    ASSERT_GT(whole.size(), 4096u);
    ASSERT_FALSE(failed(session.call("save_offer", offer("after-copy"))));

    s.make(steps.copy(), whole);
    const bool existed = fs::exists(steps.copy());
    const std::string before = existed ? contents_of(steps.copy()) : "";
    refused(steps.restore());
    EXPECT_EQ(offers_in(db), (std::set<std::string>{"a", "b", "c", "after-copy"}));
    EXPECT_EQ(integrity(db), "ok\n");
    EXPECT_EQ(fs::exists(steps.copy()), existed);
    if (existed) {
      EXPECT_EQ(contents_of(steps.copy()), before);
    }
    // The session idle meanwhile goes on with the file as it was.
    ASSERT_FALSE(failed(session.call("save_offer", offer("after-refusal"))));
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(offers_in(db).size(), 5u);
  }
}

// The mode bits of what is at `path`.
unsigned mode_of(const std::string& path) {
  return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// Every file in `folder` is the user's alone (0600), and so is every folder below `home` down
// to it (0700): as the program makes them.
void private_as_the_program_makes_it(const std::string& home, const std::string& folder) {
  for (fs::path at = folder; at.string().size() > home.size(); at = at.parent_path()) {
    EXPECT_EQ(mode_of(at), 0700u) << at;
  }
  for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
}

// The addresses of the latest offers, as the program reads them from the file at `db`.
std::set<std::string> offers_read_by_the_program(const std::string& db) {
  auto store = Store::open(db);
  if (!store) return {"(refused) " + store.error().display()};
  auto latest = store->latest_offers(std::nullopt, true);
  if (!latest) return {"(unreadable) " + latest.error().display()};
  std::set<std::string> names;
  for (const Offer& o : *latest) names.insert(o.url.substr(o.url.rfind('-') + 1));
  return names;
}

// A receipt of the offer `name` saved by `session`, as the agent hands it to the user: the whole
// tools/call answer, written to `path`.
void save_receipt(AgentSession& session, const std::string& name, const std::string& path) {
  const Json saved = session.call("save_offer", offer(name));
  ASSERT_FALSE(failed(saved)) << saved.dump();
  const auto stored = json::parse(text_of(saved));
  ASSERT_TRUE(stored && stored->contains("offer_key")) << text_of(saved);
  const Json receipt = session.call("price_receipt", Json({{"offer_key", (*stored)["offer_key"]}}));
  ASSERT_FALSE(failed(receipt)) << receipt.dump();
  std::ofstream(path) << json::dump(Json({{"jsonrpc", "2.0"}, {"id", 9}, {"result", receipt}}));
}

// The key that verify-receipt names for the receipt at `path` (its first 16 hex digits), or what
// it said instead.
std::string key_of_receipt(const std::string& path) {
  const ProcessResult r = run_process(BW_BINARY, {"verify-receipt", path});
  const std::string marker = "signature Ed25519 valide (clé ";
  const auto at = r.out.find(marker);
  if (r.status != 0 || at == std::string::npos) return "(verify-receipt) " + r.out + r.err;
  return r.out.substr(at + marker.size(), 16);
}

// The first 16 hex digits of keygen's public key line.
std::string key_start(const std::string& public_key_line) {
  const auto at = public_key_line.find(": ");
  return at == std::string::npos ? public_key_line : public_key_line.substr(at + 2, 16);
}

// On a machine where the program never ran (a new one, the old disk dead), with nothing but what
// the copy made, kept on another disk as the README says: the restore alone finds no folder and
// says so, making nothing; the line that brings the copy back says so too from a folder without
// it, and from the copy's folder makes the database folder as private as the program makes it;
// the restore then makes the database from the copy and the key from its copy, the user's alone:
// the program reads every saved row, keygen shows the key of the old machine, and a receipt it
// signed there checks against it. Under sh and bash, with copies kept with their modes and on a
// disk that gives every file the same loose mode, and in a $XDG_DATA_HOME folder.
TEST(McpSharedFileTest, TheReadmesRestoreBringsACopyBackOnAHomeWhereTheProgramNeverRan) {
  constexpr auto kKept = fs::perms::owner_read | fs::perms::owner_write;
  constexpr auto kLoose = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
  const struct {
    const char* shell;
    fs::perms on_the_disk;
    const char* no_folder;  // what the shell says of a cd to a folder that is not there
    int no_folder_status;
    bool under_xdg;
  } cases[] = {
      {"/bin/sh", kKept, "can't cd to", 2, false},
      {"/bin/bash", kKept, "No such file or directory", 1, false},
      {"/bin/sh", kLoose, "can't cd to", 2, false},
      {"/bin/sh", kKept, "can't cd to", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shell) + " " + std::to_string(static_cast<unsigned>(c.on_the_disk)) +
                 (c.under_xdg ? " XDG_DATA_HOME" : ""));
    TempDir disk;
    const std::string receipt = disk / "reçu.json";
    std::string old_key;
    {
      const ReadmeSteps before(c.shell, c.under_xdg);
      old_key = before.public_key();
      AgentSession session(before.db());
      for (const char* name : {"a", "b"}) ASSERT_FALSE(failed(session.call("save_offer", offer(name))));
      save_receipt(session, "reçu", receipt);
      EXPECT_EQ(session.finish(), 0);
      EXPECT_EQ(key_of_receipt(receipt), key_start(old_key));
      went_through(before.copy_database());
      EXPECT_EQ(mode_of(before.key_copy()), 0600u);
      EXPECT_TRUE(contents_of(before.key_copy()) == contents_of(before.key()));
      // The README's way to keep them on another disk; the old home is gone after this block.
      ASSERT_EQ(run_process("/bin/sh", {"-c", "cd '" + before.folder() + "' && cp -p copie.db copie.key '" +
                                                  disk.path() + "/'"})
                    .status,
                0);
    }
    const std::string kept = disk / "copie.db";
    const std::string kept_key = disk / "copie.key";
    fs::permissions(kept, c.on_the_disk);
    fs::permissions(kept_key, c.on_the_disk);
    const std::string copy = contents_of(kept);
    ASSERT_GT(copy.size(), 4096u);

    const ReadmeSteps steps(c.shell, c.under_xdg);
    const ProcessResult no_folder = steps.restore();
    EXPECT_EQ(no_folder.status, c.no_folder_status);
    EXPECT_NE(no_folder.err.find(c.no_folder), std::string::npos) << no_folder.err;
    EXPECT_FALSE(fs::exists(steps.base() + "/mervokan")) << "nothing is made before the copy is checked";
    const ProcessResult no_copy = steps.bring_back_from_elsewhere();
    EXPECT_EQ(no_copy.status, 1);
    EXPECT_NE(no_copy.err.find("cp: cannot stat 'copie.db'"), std::string::npos) << no_copy.err;
    EXPECT_FALSE(fs::exists(steps.copy()));

    went_through(steps.bring_back(disk.path()));
    EXPECT_TRUE(contents_of(steps.copy()) == copy) << "the copy, byte for byte";
    EXPECT_TRUE(contents_of(steps.key_copy()) == contents_of(kept_key));
    private_as_the_program_makes_it(steps.base(), steps.folder());
    went_through(steps.restore());
    private_as_the_program_makes_it(steps.base(), steps.folder());
    EXPECT_TRUE(contents_of(kept) == copy) << "the copy on the other disk is only read";

    EXPECT_EQ(steps.public_key(), old_key) << "the key of the old machine";
    EXPECT_EQ(key_of_receipt(receipt), key_start(steps.public_key()));
    EXPECT_EQ(offers_read_by_the_program(steps.db()), (std::set<std::string>{"a", "b", "reçu"}));
    EXPECT_EQ(integrity(steps.db()), "ok\n");
    // And what the program makes beside the file (its lock file, its log) is the user's alone too.
    private_as_the_program_makes_it(steps.base(), steps.folder());
  }
}

// Where a key is already there (the program ran on the new machine and made its own), no line
// replaces or deletes one: the restore refuses before it writes anything and says why, and both
// of the README's ways forward keep both keys, the one set aside still checking the receipts it
// signed. The copy and the bring-back likewise leave a copy of another key where it is.
TEST(McpSharedFileTest, TheReadmesStepsNeverReplaceAKey) {
  TempDir disk;
  const std::string old_receipt = disk / "ancien.json";
  std::string old_key;
  {
    const ReadmeSteps before;
    old_key = before.public_key();
    AgentSession session(before.db());
    save_receipt(session, "ancien", old_receipt);
    EXPECT_EQ(session.finish(), 0);
    went_through(before.copy_database());
    fs::copy_file(before.copy(), disk / "copie.db");
    fs::copy_file(before.key_copy(), disk / "copie.key");
  }
  for (const bool put_back_the_copys_key : {true, false}) {
    SCOPED_TRACE(put_back_the_copys_key ? "the copy's key put back" : "this machine's key kept");
    const ReadmeSteps steps;
    const std::string new_key = steps.public_key();
    ASSERT_NE(new_key, old_key);
    const std::string new_receipt = disk / "nouveau.json";
    {
      AgentSession session(steps.db());
      save_receipt(session, "nouveau", new_receipt);
      EXPECT_EQ(session.finish(), 0);
    }
    const std::string key_here = contents_of(steps.key());
    went_through(steps.bring_back(disk.path()));

    const std::string db_before = contents_of(steps.db());
    const ProcessResult refused_restore = steps.restore();
    EXPECT_EQ(refused_restore.status, 1);
    EXPECT_NE(refused_restore.err.find("receipt-signing.key : une autre clé que celle de copie.key est déjà là"),
              std::string::npos)
        << refused_restore.err;
    EXPECT_TRUE(contents_of(steps.db()) == db_before) << "the database as it was";
    EXPECT_TRUE(contents_of(steps.key()) == key_here) << "the key as it was";
    EXPECT_EQ(steps.public_key(), new_key);

    // The README's two ways forward, in the database folder.
    const std::string set_aside = put_back_the_copys_key ? "receipt-signing.key" : "copie.key";
    ASSERT_EQ(run_process("/bin/sh", {"-c", "cd '" + steps.folder() + "' && mv " + set_aside + " " + set_aside +
                                                ".autre"})
                  .status,
              0);
    went_through(steps.restore());
    EXPECT_EQ(offers_read_by_the_program(steps.db()), (std::set<std::string>{"ancien"}));
    EXPECT_EQ(steps.public_key(), put_back_the_copys_key ? old_key : new_key);
    EXPECT_EQ(key_of_receipt(put_back_the_copys_key ? old_receipt : new_receipt), key_start(steps.public_key()));
    // The key set aside is whole, where the README says.
    const std::string aside = steps.folder() + "/" + set_aside + ".autre";
    EXPECT_TRUE(contents_of(aside) == (put_back_the_copys_key ? key_here : contents_of(disk / "copie.key")));

    if (put_back_the_copys_key) {
      // The copy of another key, beside the database: the copy and the bring-back leave it.
      std::ofstream(steps.key_copy(), std::ios::trunc) << key_here;
      const ProcessResult copy = steps.copy_database();
      EXPECT_EQ(copy.status, 1);
      EXPECT_NE(copy.err.find("copie.key : une autre clé que receipt-signing.key"), std::string::npos) << copy.err;
      const ProcessResult bring = steps.bring_back(disk.path());
      EXPECT_EQ(bring.status, 1);
      EXPECT_NE(bring.err.find("copie.key : une autre copie de clé est déjà dans le dossier de la base"),
                std::string::npos)
          << bring.err;
      EXPECT_TRUE(contents_of(steps.key_copy()) == key_here);
      EXPECT_EQ(steps.public_key(), old_key);
    }
  }
}

// A key's copy cut short or emptied is refused before anything is written; a copy made where
// there is no key brings none back, and the program then makes a key of its own when asked.
TEST(McpSharedFileTest, TheReadmesRestoreRefusesAKeyCopyCutShortAndNeedsNone) {
  for (const char* slip : {"", "0123abcd", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg"}) {
    SCOPED_TRACE(slip);
    const ReadmeSteps steps;
    {
      AgentSession session(steps.db());
      ASSERT_FALSE(failed(session.call("save_offer", offer("a"))));
      EXPECT_EQ(session.finish(), 0);
    }
    went_through(steps.copy_database());
    EXPECT_FALSE(fs::exists(steps.key_copy())) << "no key, no key's copy";
    AgentSession session(steps.db());
    ASSERT_FALSE(failed(session.call("save_offer", offer("b"))));
    EXPECT_EQ(session.finish(), 0);
    std::ofstream(steps.key_copy()) << slip;
    const std::string db_before = contents_of(steps.db());
    const ProcessResult r = steps.restore();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("copie.key : pas une clé de signature entière"), std::string::npos) << r.err;
    EXPECT_TRUE(contents_of(steps.db()) == db_before);
    EXPECT_FALSE(fs::exists(steps.key()));
    fs::remove(steps.key_copy());
    went_through(steps.restore());
    EXPECT_EQ(offers_read_by_the_program(steps.db()), (std::set<std::string>{"a"}));
    EXPECT_FALSE(fs::exists(steps.key()));
  }
}

// A version-1 file, as old_store.h writes it, at `path` with its user_version set to `version`.
void write_version1_store(const std::string& path, int version) {
  ASSERT_TRUE(write_version1_file(path, 40));
  ASSERT_TRUE(sql::Connection::open(path)->execute("PRAGMA user_version=" + std::to_string(version)));
}

constexpr const char* kNotAStore = "copie vide, abîmée ou pas une base Brickwarden";
constexpr const char* kNewerCopy = "copie d'une version plus récente de Brickwarden";

// Copies of the layouts the program opens and of files it refuses, each put back or not over a
// database with saved rows: one the program opens is restored, and the program brings it up to
// date as `--db` does and reads its rows; one the program refuses is never put over the
// database, which stays as it was, and the line says why.
TEST(McpSharedFileTest, TheReadmesRestoreTakesTheLayoutsTheProgramOpensAndNoOther) {
  const struct {
    const char* copy;
    std::function<void(const std::string& copy)> make;
    const char* refusal;      // the check's words, or none when the copy is restored
    std::int64_t offers = 0;  // the rows the program then reads, each with its key
  } cases[] = {
      {"a version-1 store", [](const std::string& copy) { write_version1_store(copy, 1); }, nullptr, 40},
      {"a version-1 store of version 0", [](const std::string& copy) { write_version1_store(copy, 0); }, nullptr, 40},
      {"the copy the opening set aside before it brought a version-1 store up to date",
       [](const std::string& copy) {
         TempDir dir;
         write_version1_store(dir / "old.db", 1);
         ASSERT_TRUE(Store::open(dir / "old.db"));
         for (const auto& entry : fs::directory_iterator(dir.path())) {
           if (entry.path().filename().string().starts_with("old.db.pre-v2-")) fs::copy_file(entry.path(), copy);
         }
         ASSERT_TRUE(fs::exists(copy));
       },
       nullptr, 40},
      {"the nine table names with other columns",
       [](const std::string& copy) {
         ASSERT_EQ(shell(copy,
                         "CREATE TABLE offers(url TEXT, price TEXT); CREATE TABLE listing_flags(x);"
                         "CREATE TABLE projects(x); CREATE TABLE settings(name, data); CREATE TABLE collection_checks(x);"
                         "CREATE TABLE source_cooldowns(x); CREATE TABLE watches(x); CREATE TABLE alerts(x);"
                         "CREATE TABLE watch_observations(x); INSERT INTO offers VALUES('x', '1 €');"
                         "PRAGMA user_version=2;")
                       .status,
                   0);
       },
       kNotAStore},
      {"a store whose offers have no product",
       [](const std::string& copy) {
         ASSERT_TRUE(Store::open(copy));
         ASSERT_EQ(shell(copy, "ALTER TABLE offers RENAME COLUMN product_id TO product").status, 0);
       },
       kNotAStore},
      {"a store whose watches have no last check",
       [](const std::string& copy) {
         ASSERT_TRUE(Store::open(copy));
         ASSERT_EQ(shell(copy, "ALTER TABLE watches DROP COLUMN last_check").status, 0);
       },
       kNotAStore},
      {"a store of a newer version",
       [](const std::string& copy) {
         auto store = Store::open(copy);
         ASSERT_TRUE(store && store->execute("PRAGMA user_version=3"));
       },
       kNewerCopy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy);
    const ReadmeSteps steps;
    {
      AgentSession session(steps.db());
      for (const char* name : {"a", "b"}) ASSERT_FALSE(failed(session.call("save_offer", offer(name))));
      EXPECT_EQ(session.finish(), 0);
    }
    c.make(steps.copy());
    const std::string before = contents_of(steps.db());
    const ProcessResult restored = steps.restore();
    if (c.refusal == nullptr) {
      went_through(restored);
      auto store = Store::open(steps.db());
      ASSERT_TRUE(store) << store.error();
      EXPECT_EQ(*store->connection().query_int("PRAGMA user_version"), kSchemaVersion);
      EXPECT_EQ(*store->connection().query_int("SELECT count(*) FROM offers WHERE offer_key<>''"), c.offers);
      auto latest = store->latest_offers(std::nullopt, true);
      ASSERT_TRUE(latest) << latest.error();
      EXPECT_FALSE(latest->empty());
    } else {
      refused(restored);
      EXPECT_NE(restored.err.find(std::string("CHECK constraint failed: ") + c.refusal), std::string::npos)
          << restored.err;
      EXPECT_TRUE(contents_of(steps.db()) == before) << "the database as it was";
      EXPECT_EQ(offers_read_by_the_program(steps.db()), (std::set<std::string>{"a", "b"}));
    }
  }
}

// Reads every table of the store through the program's own readers, as the window, the
// collection and the agents read them: the first failure, if any.
Status read_every_table(Store& store) {
  BW_TRY(const std::vector<ListingObservation> listings, store.latest_listings(std::nullopt, true));
  BW_CHECK(store.archived_listing_keys());
  BW_CHECK(store.list_projects());
  BW_CHECK(store.load_last_project());
  BW_CHECK(store.read_auto_refresh());
  BW_CHECK(store.collection_check("rtx-3090"));
  BW_CHECK(store.failed_attempts());
  BW_CHECK(source_statuses(store, timeutil::now().seconds, {}));
  BW_CHECK(list_alerts_query(store, false));
  BW_CHECK(store.change_counts());
  std::vector<Offer> offers;
  for (const ListingObservation& listing : listings) offers.push_back(listing.offer);
  // The delivered prices a watch saw before are read as it is checked.
  BW_TRY(std::vector<Watch> watches, store.watches());
  for (Watch& watch : watches) BW_CHECK(store.check_watch(watch, offers, fixtures::at(120)));
  return {};
}

// A store of this version with rows in every table, as the program writes them.
void write_store_with_every_table(const std::string& path) {
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error();
  std::vector<Offer> offers = {fixtures::offer("rtx-3090", 1, 129900, 990),
                               fixtures::offer("rtx-3090", 2, 139900, 990)};
  ASSERT_TRUE(store->insert_offers(offers));
  auto listings = store->latest_listings(std::nullopt, true);
  ASSERT_TRUE(listings && !listings->empty());
  ASSERT_TRUE(store->set_listing_archived(listings->front().offer_key, true));
  Project tower = fixtures::tower();
  ASSERT_TRUE(store->save_project(tower, fixtures::at(0)));
  ASSERT_TRUE(store->set_setting("last_project", tower.id));
  ASSERT_TRUE(store->record_collection_check("rtx-3090", fixtures::at(0).seconds, 2));
  ASSERT_TRUE(store->record_failed_attempt("rtx-3090", fixtures::at(10).seconds));
  ASSERT_TRUE(store->execute("INSERT INTO source_cooldowns VALUES('www.ldlc.com'," +
                             std::to_string(fixtures::at(600).seconds) + ",429)"));
  auto watch = Watch::create("rtx-3090", 200000);
  ASSERT_TRUE(watch && upsert_watch(*store, *watch, fixtures::at(0)));
  // The first check arms the watch; a cheaper listing then raises an alert.
  ASSERT_TRUE(store->check_watch(*watch, offers, fixtures::at(30)));
  offers.push_back(fixtures::offer("rtx-3090", 3, 119900, 990));
  ASSERT_TRUE(store->insert_offers(std::span(offers).last(1)));
  auto raised = store->check_watch(*watch, offers, fixtures::at(60));
  ASSERT_TRUE(raised) << raised.error();
  ASSERT_EQ(*raised, 1u);
}

// The SQL that makes `table` again without its column `dropped`, keeping the others' types,
// constraints of NOT NULL, defaults and primary key (unless `dropped` was part of it), and the
// rows.
std::string without_column(sql::Connection& db, const std::string& table, const std::string& dropped) {
  auto info = db.prepare("PRAGMA table_info(\"" + table + "\")");
  EXPECT_TRUE(info);
  std::string kept, defs;
  std::vector<std::pair<std::int64_t, std::string>> key;
  bool key_whole = true;  // a key without one of its columns may no longer be one
  while (info && *info->step()) {
    const std::string name = *info->text(1);
    if (name == dropped) {
      key_whole = *info->integer(5) == 0;
      continue;
    }
    const std::string quoted = "\"" + name + "\"";
    if (!kept.empty()) {
      kept += ',';
      defs += ',';
    }
    kept += quoted;
    defs += quoted + " " + *info->text(2);
    if (*info->integer(3) != 0) defs += " NOT NULL";
    if (!info->is_null(4)) defs += " DEFAULT " + *info->text(4);
    if (*info->integer(5) != 0) key.emplace_back(*info->integer(5), "\"" + name + "\"");
  }
  std::sort(key.begin(), key.end());
  if (!key.empty() && key_whole) {
    defs += ",PRIMARY KEY(";
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (i > 0) defs += ',';
      defs += key[i].second;
    }
    defs += ")";
  }
  return "PRAGMA legacy_alter_table=ON; CREATE TABLE bw_rebuilt(" + defs + "); INSERT INTO bw_rebuilt SELECT " + kept +
         " FROM \"" + table + "\"; DROP TABLE \"" + table + "\"; ALTER TABLE bw_rebuilt RENAME TO \"" + table + "\";";
}

// The README's check of a copy and the program's opening agree on every file made from the
// program's own schema: a store of each layout the program takes (this version's, with rows in
// every table; the earliest, `offers` and `settings` alone) at each version from 0 to the next
// one, and each of them without one of its tables, or without one column of one table. The
// README puts back exactly what the program opens and then reads whole through its readers;
// what it refuses, the program refuses before it writes anything, in its own words. The check
// lists in SQL the program's own list of what it needs, word for word.
TEST(McpSharedFileTest, TheReadmesCheckOfACopyAgreesWithTheProgramOnEveryTableAndColumn) {
  std::string values;
  for (const NeededTable& table : kNeededTables) {
    values += values.empty() ? "VALUES(" : ",(";
    values += "'" + std::string(table.name) + "','" + std::string(table.columns) + "')";
  }
  ASSERT_NE(readme_backup_steps().at(1).find(values + ")"), std::string::npos) << "the restore line lists " << values;

  TempDir work;
  const std::string current = work / "current.db";
  const std::string earliest = work / "earliest.db";
  write_store_with_every_table(current);
  ASSERT_TRUE(write_version1_file(earliest, 40));
  // The database each restore goes over.
  const std::string target = work / "target.db";
  {
    auto store = Store::open(target);
    ASSERT_TRUE(store && store->insert_offers(std::vector<Offer>{fixtures::offer("rtx-4090", 1, 199900, 0)}));
  }

  struct Case {
    std::string name;
    std::string layout;  // the file it is made from
    std::string edit;    // SQL
    bool taken;          // by both, as the program's rules have it
    std::string refusal;  // the program's, when refused
  };
  std::vector<Case> cases;
  const auto needed = [](const std::string& table) {
    return std::find_if(std::begin(kNeededTables), std::end(kNeededTables),
                        [&](const NeededTable& t) { return t.name == table; }) != std::end(kNeededTables);
  };
  const std::string newer = "Base plus récente que cette version de Brickwarden : ouverture refusée";
  for (const std::string& layout : {current, earliest}) {
    const std::string label = layout == current ? "this version's store" : "the earliest layout";
    for (int version = 0; version <= kSchemaVersion + 1; ++version) {
      cases.push_back({label + " of version " + std::to_string(version), layout,
                       "PRAGMA user_version=" + std::to_string(version), version <= kSchemaVersion,
                       version <= kSchemaVersion ? "" : newer});
    }
    auto db = sql::Connection::open_read_only(layout);
    ASSERT_TRUE(db);
    std::vector<std::string> tables;
    {
      auto st = db->prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%' ORDER BY rowid");
      while (st && *st->step()) tables.push_back(*st->text(0));
    }
    for (const std::string& table : tables) {
      // Without `offers` a file is another program's; any other table the opening makes.
      cases.push_back({label + " without " + table, layout, "DROP TABLE \"" + table + "\"", table != "offers",
                       table != "offers" ? "" : " : ce n'est pas une base Brickwarden"});
      auto info = db->prepare("SELECT name FROM pragma_table_info('" + table + "')");
      std::vector<std::string> columns;
      while (info && *info->step()) columns.push_back(*info->text(0));
      for (const std::string& column : columns) {
        // Every column of the schema script's tables is needed; the key and payload of `offers`
        // the migration adds, and the tables of their own shape it makes again.
        const bool made = !needed(table) || (table == "offers" && (column == "offer_key" || column == "payload"));
        cases.push_back({label + " without " + table + "." + column, layout, without_column(*db, table, column), made,
                         made ? "" : " inutilisable : la table " + table + " n'a pas de colonne " + column});
      }
    }
  }
  ASSERT_GT(cases.size(), 60u);

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scratch = work / ("scratch-" + std::to_string(n) + ".db");
    const std::string copy = work / ("copy-" + std::to_string(n) + ".db");
    ++n;
    fs::copy_file(c.layout, scratch);
    {
      auto db = sql::Connection::open(scratch);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->execute(c.edit)) << c.edit;
      ASSERT_TRUE(db->execute("VACUUM INTO '" + copy + "'"));
    }

    // The program's verdict: its opening, then every table read.
    TempDir program;
    const std::string opened = program / "copie.db";
    fs::copy_file(copy, opened);
    Status read = [&]() -> Status {
      BW_TRY(Store store, Store::open(opened));
      return read_every_table(store);
    }();
    EXPECT_EQ(static_cast<bool>(read), c.taken) << (read ? "" : read.error().display());
    if (!read) {
      const std::string said = read.error().display();
      EXPECT_TRUE(said == c.refusal || said == "Base de données " + opened + c.refusal) << said;
      EXPECT_TRUE(contents_of(opened) == contents_of(copy)) << "nothing written";
      EXPECT_EQ(std::distance(fs::directory_iterator(program.path()), fs::directory_iterator()), 1)
          << "nothing made beside it";
    }

    // The README's, over a database with its own row.
    const ReadmeSteps steps;
    fs::create_directories(steps.folder());
    fs::copy_file(target, steps.db());
    fs::copy_file(copy, steps.copy());
    const std::string before = contents_of(steps.db());
    const ProcessResult restored = steps.restore();
    EXPECT_EQ(restored.status == 0, c.taken) << restored.err;
    if (restored.status == 0) {
      EXPECT_EQ(restored.out + restored.err, "");
      auto store = Store::open(steps.db());
      ASSERT_TRUE(store) << store.error();
      EXPECT_TRUE(read_every_table(*store));
    } else {
      EXPECT_NE(restored.err.find("Error: "), std::string::npos) << restored.err;
      EXPECT_TRUE(contents_of(steps.db()) == before) << "the database as it was";
    }
  }
}

// A copy refused because another program kept the database to itself past the 5 s wait leaves
// nothing a restore could take for today's copy: with no copy before, none is made and the
// restore is refused, the database whole; with a copy before, that copy stays as it was, and a
// restore that says it went through puts back exactly its rows.
TEST(McpSharedFileTest, AfterARefusedCopyTheRestoreTakesOnlyTheCopyBeforeOrNothing) {
  const ReadmeSteps steps;
  const std::string& db = steps.db();
  const auto save = [&](const char* name) {
    AgentSession session(db);
    ASSERT_FALSE(failed(session.call("save_offer", offer(name))));
    EXPECT_EQ(session.finish(), 0);
  };
  const auto copy_while_kept = [&] {
    KeptToItself other(db);
    refused(steps.copy_database());
    EXPECT_EQ(other.end(), 0);
  };
  save("first");
  copy_while_kept();
  EXPECT_FALSE(fs::exists(steps.copy()));
  refused(steps.restore());
  EXPECT_EQ(offers_in(db), (std::set<std::string>{"first"}));

  went_through(steps.copy_database());
  const std::string earlier = contents_of(steps.copy());
  save("second");
  copy_while_kept();
  EXPECT_EQ(contents_of(steps.copy()), earlier) << "the copy before, as it was";
  went_through(steps.restore());
  EXPECT_EQ(offers_in(db), (std::set<std::string>{"first"}));
  EXPECT_EQ(integrity(db), "ok\n");
}

// Both steps beside a session that saves without a pause, as an agent does: the copy, when it
// went through, holds every offer answered as saved before it began; the restore either went
// through, and then the file holds the copy's rows plus the saves answered after it and none
// of before, or it was refused and the file holds every saved row. No save is refused.
TEST(McpSharedFileTest, TheReadmesStepsBesideASavingSessionKeepTheCopyOrEverySavedRow) {
  const ReadmeSteps steps;
  const std::string& db = steps.db();
  // Saves "<prefix>-0", "<prefix>-1"... in one session, noting them in the order they were
  // answered, until a few saves begun after the step ended were answered too.
  struct Saver {
    std::vector<std::string> saved;
    std::vector<std::string> saved_after_the_step;
    std::vector<std::string> refusals;
    std::atomic<bool> step_ended{false};
    std::atomic<int> answered_after_the_step{0};
    std::thread thread;
    void start(const std::string& db, const std::string& prefix) {
      thread = std::thread([this, db, prefix] {
        AgentSession session(db);
        for (int i = 0; answered_after_the_step < 2; ++i) {
          const std::string name = prefix + "-" + std::to_string(i);
          const bool after = step_ended;
          const Json result = session.call("save_offer", offer(name));
          if (failed(result)) {
            refusals.push_back(name + ": " + text_of(result));
            if (refusals.size() > 5) break;
          } else {
            saved.push_back(name);
            if (after) saved_after_the_step.push_back(name);
          }
          if (after) ++answered_after_the_step;
        }
        EXPECT_EQ(session.finish(), 0);
      });
    }
    void end() {
      step_ended = true;
      thread.join();
      EXPECT_TRUE(refusals.empty()) << ::testing::PrintToString(refusals);
    }
  };
  {
    AgentSession session(db);
    ASSERT_FALSE(failed(session.call("save_offer", offer("in-copy"))));
    EXPECT_EQ(session.finish(), 0);
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::set<std::string> before_copy = offers_in(db);
    Saver during_copy;
    during_copy.start(db, "copying" + std::to_string(round));
    const ProcessResult copied = steps.copy_database();
    during_copy.end();
    ASSERT_EQ(copied.status, 0) << copied.err << "\n(a refused copy is the test above)";
    const std::set<std::string> copy = offers_in(steps.copy());
    EXPECT_TRUE(std::includes(copy.begin(), copy.end(), before_copy.begin(), before_copy.end()));

    Saver during_restore;
    during_restore.start(db, "restoring" + std::to_string(round));
    const ProcessResult restored = steps.restore();
    during_restore.end();
    const std::set<std::string> now = offers_in(db);
    EXPECT_EQ(integrity(db), "ok\n");
    for (const std::string& name : during_restore.saved_after_the_step) EXPECT_TRUE(now.contains(name)) << name;
    std::set<std::string> expected;
    if (restored.status == 0) {
      EXPECT_EQ(restored.out + restored.err, "");
      // The saves answered after the restore are kept, a run of the last ones.
      const auto first_kept = std::find_if(during_restore.saved.begin(), during_restore.saved.end(),
                                           [&](const std::string& name) { return now.contains(name); });
      expected = copy;
      expected.insert(first_kept, during_restore.saved.end());
    } else {
      refused(restored);
      expected = before_copy;
      for (const auto& saver : {&during_copy, &during_restore}) expected.insert(saver->saved.begin(), saver->saved.end());
    }
    EXPECT_EQ(now, expected) << "restore status " << restored.status << ": " << restored.err;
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
