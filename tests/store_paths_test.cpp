// One database file, whatever path a user reaches it by: a symbolic link to its folder or to
// the file itself, a home folder that is a link (with the default path), a relative path, a
// path through "..". Each opens every time, in this process and in the built program, and
// every spelling of one file uses one lock file. A file with a second name of its own (a hard
// link) is refused before anything is written into it or beside it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "platform/os.h"
#include "store/store.h"
#include "support/mcp_session.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The names in a folder and in every folder below it, relative to it.
std::set<std::string> names_under(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.insert(entry.path().lexically_relative(folder).string());
  }
  return names;
}

// A folder holding `data/` with `data/sub/` and every kind of link to them.
class StorePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "data/sub");
    fs::create_directory_symlink("data", dir_ / "linked");
    fs::create_symlink("data/store.db", dir_ / "link.db");
    fs::create_directory(dir_ / "home-real");
    fs::create_directory_symlink(dir_ / "home-real", dir_ / "home");
  }

  // The file every spelling but the home folder's reaches.
  std::string real() const { return dir_ / "data/store.db"; }
  // Its one name, as messages give it (the temporary folder may itself be reached by a link).
  std::string resolved(const std::string& path) const { return os::resolved_path(path); }

  TempDir dir_;
};

TEST_F(StorePathsTest, EverySpellingOpensTheOneFileEveryTime) {
  struct Case {
    std::string what;
    std::string path;
  };
  const Case cases[] = {
      {"its real path", real()},
      {"a linked folder", dir_ / "linked/store.db"},
      {"a linked file name", dir_ / "link.db"},
      {"a relative path", "data/store.db"},
      {"a path through ..", dir_ / "data/sub/../store.db"},
      {"a relative path through a link and ..", "linked/sub/../store.db"},
  };
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  int written = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Store::lock_path(c.path), resolved(real()) + ".lock");
    // Once on a file that has rows: a first opening of an empty file was never the trouble.
    for (int round = 0; round < 2; ++round) {
      auto store = Store::open(c.path);
      ASSERT_TRUE(store) << store.error();
      EXPECT_EQ(store->path(), c.path);
      ASSERT_TRUE(store->set_setting("written", std::to_string(++written)));
    }
  }
  ASSERT_EQ(::chdir("/"), 0);
  auto store = Store::open(real());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->read_setting("written").value(), std::to_string(written));
  // One lock file, beside the real file; nothing beside the links.
  EXPECT_EQ(names_under(dir_.path()),
            (std::set<std::string>{"data", "data/sub", "data/store.db", "data/store.db.lock", "data/store.db-wal",
                                   "data/store.db-shm", "linked", "link.db", "home", "home-real"}));
}

// One tool call of the built program on a database spelt `db` (none: the default path),
// started in `folder` with `env`: the call's result.
Json call_in(const std::string& folder, const std::vector<std::string>& env, const std::optional<std::string>& db,
             const std::string& tool, const std::string& arguments) {
  std::vector<std::string> args = {"-C", folder, BW_BINARY, "mcp", "--allow-write"};
  if (db) args.insert(args.end(), {"--db", *db});
  const std::string input = request("1", "initialize", R"({"protocolVersion":"2025-06-18"})") + "\n" +
                            request("2", "tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}") +
                            "\n";
  const auto r = run_process("/usr/bin/env", args, input, env);
  const auto lines = answer_lines(r.out);
  if (r.status != 0 || lines.size() != 2) return Json({{"isError", true}, {"why", r.err + r.out}});
  auto parsed = json::parse(lines[1]);
  if (!parsed || !parsed->contains("result")) return Json({{"isError", true}, {"why", lines[1]}});
  return (*parsed)["result"];
}

std::string offer_arguments(const std::string& name) {
  return json::dump(Json({{"product_id", "rtx-3090"},
                          {"title", "Carte graphique RTX 3090 24 Go"},
                          {"shop", "Boutique Alpha"},
                          {"url", "https://www.boutique-alpha.fr/rtx-3090-" + name},
                          {"price", "1 299,00 €"},
                          {"condition", "used"}}));
}

// The agent server and the key command, each a process of its own, twice in a row for every
// spelling: every call is answered, and the rows all land in the one file.
TEST_F(StorePathsTest, TheBuiltProgramOpensEverySpellingEveryTime) {
  const std::string home_db = dir_ / "home-real/.local/share/mervokan/brickwarden/brickwarden.db";
  const std::vector<std::string> no_xdg = {"XDG_DATA_HOME"};
  const std::vector<std::string> linked_home = {"XDG_DATA_HOME", "HOME=" + (dir_ / "home")};
  struct Case {
    std::string what;
    std::string folder;  // where the program starts
    std::vector<std::string> env;
    std::optional<std::string> db;
    std::string file;  // the file it reaches
  };
  const Case cases[] = {
      {"a linked folder", "/", no_xdg, dir_ / "linked/store.db", real()},
      {"a linked file name", "/", no_xdg, dir_ / "link.db", real()},
      {"a linked home with the default path", "/", linked_home, std::nullopt, home_db},
      {"a relative path", dir_.path(), no_xdg, "data/store.db", real()},
      {"a path through ..", "/", no_xdg, dir_ / "data/sub/../store.db", real()},
  };
  std::map<std::string, int> saved;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 2; ++round) {
      const Json result = call_in(c.folder, c.env, c.db, "save_offer", offer_arguments(c.what + std::to_string(round)));
      EXPECT_FALSE(result.value("isError", true)) << result.dump();
      ++saved[c.file];
      const Json watches = call_in(c.folder, c.env, c.db, "list_watches", "{}");
      EXPECT_FALSE(watches.value("isError", true)) << watches.dump();
    }
    std::vector<std::string> args = {"-C", c.folder, BW_BINARY, "keygen"};
    if (c.db) args.insert(args.end(), {"--db", *c.db});
    for (int round = 0; round < 2; ++round) {
      const auto keygen = run_process("/usr/bin/env", args, "", c.env);
      EXPECT_EQ(keygen.status, 0) << keygen.err;
      EXPECT_NE(keygen.out.find("Clé publique"), std::string::npos) << keygen.out;
    }
  }
  for (const auto& [file, rows] : saved) {
    auto store = Store::open(file);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->connection().query_int("SELECT count(*) FROM offers").value(), rows) << file;
    EXPECT_TRUE(fs::exists(file + ".lock")) << file;
  }
  EXPECT_FALSE(fs::exists(dir_ / "link.db.lock"));
}

// Two sessions writing at once through two spellings of one file wait for each other as two
// sessions on one spelling do: every write answered as saved is in the file.
TEST_F(StorePathsTest, SessionsWritingThroughTwoSpellingsLoseNothing) {
  ASSERT_TRUE(Store::open(real()));
  constexpr int kWrites = 60;
  const std::string spellings[] = {dir_ / "linked/store.db", real()};
  std::atomic<int> saved{0};
  std::vector<std::string> refused[2];
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      LineProcess session(BW_BINARY, {"mcp", "--db", spellings[w], "--allow-write"});
      session.exchange(request("0", "initialize", R"({"protocolVersion":"2025-06-18"})"));
      for (int i = 0; i < kWrites; ++i) {
        const std::string name = std::to_string(w) + "-" + std::to_string(i);
        const std::string line = session.exchange(
            request(std::to_string(i + 1), "tools/call",
                    R"({"name":"save_offer","arguments":)" + offer_arguments(name) + "}"));
        if (line.find("\"isError\":false") != std::string::npos) {
          ++saved;
        } else {
          refused[w].push_back(name + ": " + line);
        }
      }
      session.finish();
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < 2; ++w) EXPECT_TRUE(refused[w].empty()) << ::testing::PrintToString(refused[w]);
  EXPECT_EQ(saved, 2 * kWrites);
  auto store = Store::open(real());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->connection().query_int("SELECT count(*) FROM offers").value(), 2 * kWrites);
}

// Each name of a file would get its own log files beside it, so that SQLite could not keep two
// writers apart: a file with two names is refused by both, in this process, the agent server
// and the command line, and nothing is written into it or beside either name.
TEST_F(StorePathsTest, AFileWithTwoNamesIsRefusedAndLeftAsItIs) {
  {
    auto store = Store::open(real());
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->set_setting("before", "link"));
  }
  ASSERT_EQ(::link(real().c_str(), (dir_ / "hard.db").c_str()), 0);
  const std::string bytes = contents_of(real());
  const auto names = names_under(dir_.path());
  const auto refusal = [](const std::string& path) {
    return "Base de données " + path +
           " a plusieurs noms (lien physique) : SQLite ne peut pas protéger ses écritures ; supprimez ses autres "
           "noms, ou copiez-la avec la ligne de copie sqlite3 du README (section « Backup and restore », pas avec cp) "
           "et ouvrez la copie";
  };
  for (const std::string& name : {real(), dir_ / "hard.db", dir_ / "linked/store.db"}) {
    SCOPED_TRACE(name);
    auto store = Store::open(name);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().display(), refusal(resolved(name)));
  }
  const Json call = call_in("/", {}, dir_ / "hard.db", "save_offer", offer_arguments("hard"));
  EXPECT_TRUE(call.value("isError", false));
  EXPECT_EQ(call.dump().find("a plusieurs noms (lien physique)") != std::string::npos, true) << call.dump();
  const auto window = run_process(BW_BINARY, {"--db", dir_ / "hard.db"}, "", {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(window.status, 1);
  EXPECT_EQ(window.err, "Brickwarden : " + refusal(resolved(dir_ / "hard.db")) + "\n");
  EXPECT_EQ(contents_of(real()), bytes);
  EXPECT_EQ(names_under(dir_.path()), names);
}

// A symbolic link whose target is gone (a disk not mounted) on the way to the database: the
// agent server, the command line and the store refuse it, naming the link and its target, and
// nothing is made anywhere, least of all under the mount point where the target should be.
// A linked file name whose target is missing in a folder that exists is made there as before.
TEST_F(StorePathsTest, ALinkToAMissingTargetIsRefusedAndNothingIsMade) {
  const std::string mount = dir_ / "mnt";
  fs::create_directory(mount);
  fs::create_directory_symlink(mount + "/disk/share", dir_ / "home-real/.local-share");
  fs::create_directory(dir_ / "home-real/.local");
  fs::create_directory_symlink(mount + "/disk/share", dir_ / "home-real/.local/share");
  fs::create_symlink(mount + "/disk/store.db", dir_ / "far.db");
  const auto names = names_under(dir_.path());
  // A link as messages name it: its folder's one name, then its own.
  const auto link = [&](const std::string& folder, const std::string& name) { return resolved(folder) + "/" + name; };
  const auto refusal = [&](const std::string& path, const std::string& link, const std::string& target) {
    return "Base de données " + path + " inutilisable : le lien symbolique " + link + " mène à " + target +
           ", qui n'existe pas";
  };
  struct Case {
    std::string what;
    std::vector<std::string> env;
    std::optional<std::string> db;
    std::string refused;
    bool key_beside = false;  // the signing key's folder exists (the path's own folder)
  };
  const Case cases[] = {
      {"a home whose .local/share is linked to a missing folder",
       {"XDG_DATA_HOME", "HOME=" + (dir_ / "home")},
       std::nullopt,
       refusal(dir_ / "home/.local/share/mervokan/brickwarden/brickwarden.db",
               link(dir_ / "home-real/.local", "share"), mount + "/disk/share")},
      {"--db through a linked folder whose target is missing",
       {"XDG_DATA_HOME"},
       dir_ / "home-real/.local-share/store.db",
       refusal(dir_ / "home-real/.local-share/store.db", link(dir_ / "home-real", ".local-share"),
               mount + "/disk/share")},
      {"--db as a link to a file in a missing folder",
       {"XDG_DATA_HOME"},
       dir_ / "far.db",
       refusal(dir_ / "far.db", link(dir_.path(), "far.db"), mount + "/disk/store.db"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json call = call_in("/", c.env, c.db, "save_offer", offer_arguments("lost"));
    EXPECT_TRUE(call.value("isError", false)) << call.dump();
    EXPECT_EQ(call["content"][0].value("text", ""), c.refused) << call.dump();
    EXPECT_EQ(names_under(dir_.path()), names);
    if (c.key_beside) continue;
    // The signing key, beside the path, is not made beyond the link either.
    std::vector<std::string> args = {BW_BINARY, "keygen"};
    if (c.db) args.insert(args.end(), {"--db", *c.db});
    const auto keygen = run_process("/usr/bin/env", args, "", c.env);
    EXPECT_EQ(keygen.status, 1) << keygen.out;
    EXPECT_NE(keygen.err.find(" mène à " + mount + "/disk/share, qui n'existe pas"), std::string::npos) << keygen.err;
    EXPECT_EQ(names_under(dir_.path()), names);
  }
  auto store = Store::open(dir_ / "far.db");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().display(), refusal(dir_ / "far.db", link(dir_.path(), "far.db"), mount + "/disk/store.db"));
  EXPECT_EQ(names_under(dir_.path()), names);

  // Once the target's folder is there, the linked name is followed to a new file in it.
  fs::create_directories(mount + "/disk");
  auto created = Store::open(dir_ / "far.db");
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::exists(mount + "/disk/store.db"));
}

}  // namespace
}  // namespace bw
