#include "support/forked_children.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace bw::test {

namespace {

// Whether `pid` runs (a zombie has ended) in the process group `group`.
bool runs_in_group(const std::string& pid, const std::string& group) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // pid (name) state ppid pgrp ...: the name may hold spaces, so read after its last ')'.
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string state, parent, pgrp;
  fields >> state >> parent >> pgrp;
  return state != "Z" && state != "X" && pgrp == group;
}

// The records, not the ones still being written (hidden names).
std::vector<std::filesystem::path> records(const TempDir& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    if (entry.path().filename().string().front() != '.') found.push_back(entry.path());
  }
  return found;
}

std::size_t count_running(const TempDir& folder) {
  std::size_t running = 0;
  for (const std::filesystem::path& record : records(folder)) {
    std::string group;
    std::ifstream(record) >> group;
    if (runs_in_group(record.filename().string(), group)) ++running;
  }
  return running;
}

}  // namespace

std::string forking_page(const TempDir& folder, std::string_view then) {
  return "fork " + folder.path() + "\n" + std::string(then);
}

std::size_t recorded_children(const TempDir& folder) { return records(folder).size(); }

std::size_t running_children(const TempDir& folder) {
  std::size_t running = count_running(folder);
  for (int i = 0; i < 250 && running > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running = count_running(folder);
  }
  return running;
}

}  // namespace bw::test
