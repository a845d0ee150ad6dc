// The README's scripts, run on a stand-in project so that no real build is started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& content, bool executable = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

// The stand-in project's build file: the build records itself in build/release/builds (one
// line a build) and makes its "program" of program.sh. `build_fails` makes it stop with an
// error after its own noise.
void write_stand_in_build(const TempDir& root, bool build_fails) {
  write_file(root / "CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.25)\n"
             "project(stand_in NONE)\n"
             "add_custom_target(brickwarden ALL\n"
             "  COMMAND ${CMAKE_COMMAND} -E echo bruit-de-compilation\n"
             "  COMMAND sh -c \"echo build >> ${CMAKE_BINARY_DIR}/builds\"\n" +
                 std::string(build_fails ? "  COMMAND ${CMAKE_COMMAND} -E false\n" : "") +
                 "  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/program.sh ${CMAKE_BINARY_DIR}/brickwarden\n"
                 "  VERBATIM)\n");
}

// A project root holding the real scripts/run, an install step with nothing to install, and
// a build whose "program" prints its arguments on standard output and a line on standard
// error.
void stand_in_project(const TempDir& root, bool build_fails) {
  fs::create_directories(root / "scripts");
  fs::copy_file(fs::path(BW_SOURCE_DIR) / "scripts/run", root / "scripts/run");
  fs::permissions(root / "scripts/run", fs::perms::owner_all);
  write_file(root / "scripts/install-deps", "#!/bin/sh\nexit 0\n", true);
  write_file(root / "program.sh", "#!/bin/sh\necho \"programme $*\"\necho \"message du programme\" >&2\n", true);
  write_stand_in_build(root, build_fails);
  fs::create_directories(root / "tmp");
}

TEST(ScriptsTest, RunKeepsTheBuildQuietUnlessItFails) {
  {
    TempDir root;
    stand_in_project(root, false);
    const auto r = run_process(root / "scripts/run", {"keygen", "--db", "x.db"}, "", {"TMPDIR=" + (root / "tmp")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "programme keygen --db x.db\n");
    EXPECT_EQ(r.err, "message du programme\n");
    EXPECT_TRUE(fs::is_empty(root / "tmp"));  // the build's log is not left behind
  }
  {
    TempDir root;
    stand_in_project(root, true);
    const auto r = run_process(root / "scripts/run", {"keygen"}, "", {"TMPDIR=" + (root / "tmp")});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("bruit-de-compilation"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("message du programme"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
  }
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A run with nothing to build starts the program without calling the build; a change in the
// project (a source changed, a file added or removed) builds again first, and so does the run
// after a build that failed.
TEST(ScriptsTest, RunBuildsOnlyWhenTheProjectChanged) {
  TempDir root;
  TempDir tmp;  // outside the project, as a temporary folder is
  stand_in_project(root, false);
  struct Step {
    const char* what;
    std::function<void()> change;
    std::size_t builds;  // in all, after the step's run
    std::string out;
  };
  const std::string heard = "programme x\n";
  const std::string changed = "programme modifié x\n";
  const Step steps[] = {
      {"first run", [] {}, 1, heard},
      {"nothing changed", [] {}, 1, heard},
      {"a source changed",
       [&] { write_file(root / "program.sh", "#!/bin/sh\necho \"programme modifié $*\"\n", true); }, 2, changed},
      {"nothing changed again", [] {}, 2, changed},
      {"a file added", [&] { write_file(root / "src/nouveau.h", "\n"); }, 3, changed},
      {"a file removed", [&] { fs::remove(root / "src/nouveau.h"); }, 4, changed},
      {"a failing build", [&] { write_stand_in_build(root, true); }, 5, ""},
      {"after a failed build", [] {}, 6, ""},
      {"mended", [&] { write_stand_in_build(root, false); }, 7, changed},
      {"nothing changed at last", [] {}, 7, changed},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const auto r = run_process(root / "scripts/run", {"x"}, "", {"TMPDIR=" + tmp.path()});
    EXPECT_EQ(r.status == 0, !step.out.empty()) << r.err;
    EXPECT_EQ(r.out, step.out);
    EXPECT_EQ(lines_of(root / "build/release/builds").size(), step.builds);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The real install step in the stand-in project.
void real_install_step(const TempDir& root) {
  fs::copy_file(fs::path(BW_SOURCE_DIR) / "scripts/install-deps", root / "scripts/install-deps",
                fs::copy_options::overwrite_existing);
  fs::permissions(root / "scripts/install-deps", fs::perms::owner_all);
}

// A stand-in for dpkg-query that records its calls in `calls` and answers as the real one does
// with -W and a format: one line per package it knows, a package and its state, for every name
// it is given. `states` holds the lines of the packages that are not simply installed ("name"
// then a tab and a state; a package may have several lines, one per architecture); a name
// listed with the state "unknown" gets no line and the query fails, as for a package dpkg
// never heard of.
void stand_in_dpkg_query(const TempDir& root, const std::string& calls, const std::string& states = "") {
  write_file(root / "states", states);
  write_file(root / "bin/dpkg-query",
             "#!/bin/sh\n"
             "printf '%s\\n' \"dpkg-query $*\" >> " + calls + "\n"
             "status=0\n"
             "for p in \"$@\"; do\n"
             "  case \"$p\" in -*) continue ;; esac\n"
             "  if grep -q \"^$p\t\" " + (root / "states") + "; then\n"
             "    if grep -q \"^$p\tunknown$\" " + (root / "states") + "; then status=1; continue; fi\n"
             "    grep \"^$p\t\" " + (root / "states") + "\n"
             "  else\n"
             "    printf '%s\\tinstalled\\n' \"$p\"\n"
             "  fi\n"
             "done\n"
             "exit $status\n",
             true);
}


// Running the program installs only what running needs: the real install step, with stand-ins
// for dpkg-query (everything is installed), npm and apt-get that record their calls and fail
// as without a network. The test client's packages are installed for the tests only.
TEST(ScriptsTest, OnlyTheTestsInstallFromTheNpmRegistry) {
  TempDir root;
  stand_in_project(root, false);
  real_install_step(root);
  write_file(root / "tests/mcp_client/package-lock.json", "{}\n");
  const std::string calls = root / "calls";
  stand_in_dpkg_query(root, root / "dpkg-calls");
  for (const std::string tool : {"npm", "apt-get", "sudo"}) {
    write_file(root / ("bin/" + tool), "#!/bin/sh\necho \"" + tool + " $*\" >> " + calls + "\nexit 1\n", true);
  }
  const std::vector<std::string> env = {"PATH=" + (root / "bin") + ":/usr/bin:/bin", "TMPDIR=" + (root / "tmp")};

  const auto run = run_process(root / "scripts/run", {"--version"}, "", env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "programme --version\n");
  EXPECT_FALSE(fs::exists(calls));

  const auto tests = run_process(root / "scripts/install-deps", {"--test"}, "", env);
  EXPECT_NE(tests.status, 0);
  std::ifstream recorded(calls);
  std::string first;
  std::getline(recorded, first);
  EXPECT_EQ(first.rfind("npm ci ", 0), 0u) << first;
}

// What is installed is asked in one query, whatever the number of packages, and only what it
// does not find installed is handed to apt: a package it never heard of, one removed but not
// purged, and not one installed for one architecture of two. With everything there, nothing
// is asked of apt at all.
TEST(ScriptsTest, InstallDepsAsksOnceAndInstallsOnlyWhatIsMissing) {
  TempDir root;
  stand_in_project(root, false);
  real_install_step(root);
  const std::string calls = root / "calls";
  for (const std::string tool : {"apt-get", "sudo"}) {
    // sudo runs its command; apt-get records and succeeds.
    write_file(root / ("bin/" + tool),
               tool == "sudo" ? "#!/bin/sh\nexec \"$@\"\n" : "#!/bin/sh\necho \"apt-get $*\" >> " + calls + "\n",
               true);
  }
  const std::vector<std::string> env = {"PATH=" + (root / "bin") + ":/usr/bin:/bin", "TMPDIR=" + (root / "tmp")};

  stand_in_dpkg_query(root, calls,
                      "espeak-ng\tunknown\n"
                      "xdg-utils\tconfig-files\n"
                      "libgl-dev\tnot-installed\nlibgl-dev\tinstalled\n");
  const auto missing = run_process(root / "scripts/install-deps", {}, "", env);
  EXPECT_EQ(missing.status, 0) << missing.err;
  std::vector<std::string> recorded = lines_of(calls);
  ASSERT_EQ(recorded.size(), 3u) << missing.err;
  EXPECT_EQ(recorded[0].rfind("dpkg-query -W ", 0), 0u) << recorded[0];
  EXPECT_NE(recorded[0].find(" libsqlite3-dev "), std::string::npos) << recorded[0];
  // The shell with which the README has the database copied and restored.
  EXPECT_NE((recorded[0] + " ").find(" sqlite3 "), std::string::npos) << recorded[0];
  EXPECT_EQ(recorded[1], "apt-get update -qq");
  EXPECT_EQ(recorded[2], "apt-get install -y -qq --no-install-recommends espeak-ng xdg-utils");
  EXPECT_EQ(missing.out, "");  // apt and the script speak on standard error only

  fs::remove(calls);
  stand_in_dpkg_query(root, calls);
  const auto all_there = run_process(root / "scripts/install-deps", {}, "", env);
  EXPECT_EQ(all_there.status, 0) << all_there.err;
  EXPECT_EQ(all_there.err, "");
  recorded = lines_of(calls);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].rfind("dpkg-query -W ", 0), 0u) << recorded[0];
}

}  // namespace
}  // namespace bw
