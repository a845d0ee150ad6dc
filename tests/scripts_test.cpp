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

}  // namespace
}  // namespace bw
