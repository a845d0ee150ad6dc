// The README's scripts, run on a stand-in project so that no real build is started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

// A project root holding the real scripts/run, an install step with nothing to install, and
// a build whose "program" prints its arguments on standard output and a line on standard
// error. `build_fails` makes the build stop with an error after its own noise.
void stand_in_project(const TempDir& root, bool build_fails) {
  fs::create_directories(root / "scripts");
  fs::copy_file(fs::path(BW_SOURCE_DIR) / "scripts/run", root / "scripts/run");
  fs::permissions(root / "scripts/run", fs::perms::owner_all);
  write_file(root / "scripts/install-deps", "#!/bin/sh\nexit 0\n", true);
  write_file(root / "program.sh", "#!/bin/sh\necho \"programme $*\"\necho \"message du programme\" >&2\n", true);
  write_file(root / "CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.25)\n"
             "project(stand_in NONE)\n"
             "add_custom_target(brickwarden ALL\n"
             "  COMMAND ${CMAKE_COMMAND} -E echo bruit-de-compilation\n" +
                 std::string(build_fails ? "  COMMAND ${CMAKE_COMMAND} -E false\n" : "") +
                 "  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/program.sh ${CMAKE_BINARY_DIR}/brickwarden)\n");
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

// Running the program installs only what running needs: the real install step, with stand-ins
// for dpkg-query (everything is installed), npm and apt-get that record their calls and fail
// as without a network. The test client's packages are installed for the tests only.
TEST(ScriptsTest, OnlyTheTestsInstallFromTheNpmRegistry) {
  TempDir root;
  stand_in_project(root, false);
  fs::copy_file(fs::path(BW_SOURCE_DIR) / "scripts/install-deps", root / "scripts/install-deps",
                fs::copy_options::overwrite_existing);
  fs::permissions(root / "scripts/install-deps", fs::perms::owner_all);
  write_file(root / "tests/mcp_client/package-lock.json", "{}\n");
  const std::string calls = root / "calls";
  write_file(root / "bin/dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n", true);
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

}  // namespace
}  // namespace bw
