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

}  // namespace bw
