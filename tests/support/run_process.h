// Runs a program to its end with the given standard input, collecting its outputs.
#pragma once

#include <string>
#include <vector>

namespace bw {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// `env` entries ("NAME=value") replace or add to the current environment; an entry without
// "=" ("NAME") removes that variable.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = "", const std::vector<std::string>& env = {});

// Starts a program without waiting for it, its input and outputs on /dev/null; returns its
// process id. `env` as for run_process.
int start_process(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {});
// Waits for a process start_process started: its exit status, or 128 + signal.
int wait_process(int pid);

// The path of the running program (for tests that run this same binary as a child).
std::string this_program();

}  // namespace bw
