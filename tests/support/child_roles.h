// A test program that doubles as its own child, for what only another process can show: a
// user other than root (permissions do not bind root, and CI runs as root), a folder on a
// read-only medium, a process killed in the middle of its work. A test file registers its
// roles by name; the parent runs this program again with the child's test alone selected and
// the role named in the environment (BW_CHILD_ROLE). The child prints "result: " and what its
// role returns.
//
// Header only: the benchmarks build the test support files without the test framework.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace bw {

// The user "nobody", whom a child started as root becomes when asked.
inline constexpr uid_t kNobody = 65534;

// What a role does in the child; its result is printed after "result: ".
using ChildRole = std::function<std::string()>;

inline std::map<std::string, ChildRole>& child_roles() {
  static auto* roles = new std::map<std::string, ChildRole>;
  return *roles;
}

// Registers `role` under `name` for the runs of this program as a child; true, so that a file
// registers its roles in the initialiser of a value of its own.
inline bool register_child_role(const std::string& name, ChildRole role) {
  child_roles()[name] = std::move(role);
  return true;
}

// The environment variable `name`, or `fallback` when it is not set.
inline std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Before its role, a child started with BW_CHILD_READ_ONLY_FOLDER sees that folder on a
// read-only medium (a read-only bind mount in a mount namespace of its own), and one started
// with BW_CHILD_AS_NOBODY runs as the user "nobody" when it starts as root. False when it
// cannot.
inline bool take_child_settings() {
  if (const char* folder = std::getenv("BW_CHILD_READ_ONLY_FOLDER")) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return false;
    }
  }
  if (std::getenv("BW_CHILD_AS_NOBODY") != nullptr && ::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return false;
  }
  return true;
}

// The child's one test, registered only in a run as a child.
class ChildRun : public ::testing::Test {
  void TestBody() override {
    if (!take_child_settings()) {
      std::cout << "result: skip" << std::endl;
      return;
    }
    const auto role = child_roles().find(env_or("BW_CHILD_ROLE", ""));
    ASSERT_NE(role, child_roles().end()) << "no child role " << env_or("BW_CHILD_ROLE", "");
    std::cout << "result: " << role->second() << std::endl;
  }
};

inline const bool kChildRunRegistered = [] {
  if (std::getenv("BW_CHILD_ROLE") == nullptr) return false;
  ::testing::RegisterTest("Child", "Run", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new ChildRun; });
  return true;
}();

// The arguments that run this program as the child.
inline const std::vector<std::string> kChildArgs = {"--gtest_filter=Child.Run", "--gtest_brief=1"};

// The environment of a child in role `name`: `more` (settings and the role's own variables),
// then the role.
inline std::vector<std::string> child_env(const std::string& name, std::vector<std::string> more) {
  more.push_back("BW_CHILD_ROLE=" + name);
  return more;
}

// The first line a child printed after "result: ": "skip" when it could not take its settings
// (they need root), "(no result) " and its outputs when it printed none.
inline std::string child_result(const ProcessResult& r) {
  const auto at = r.out.find("result: ");
  if (at == std::string::npos) return "(no result) " + r.out + r.err;
  return r.out.substr(at + 8, r.out.find('\n', at) - at - 8);
}

// Runs this program as the child in role `name` to its end: its result.
inline std::string run_child_role(const std::string& name, std::vector<std::string> more) {
  return child_result(run_process(this_program(), kChildArgs, "", child_env(name, std::move(more))));
}

}  // namespace bw
