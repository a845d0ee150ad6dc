// Runs a program to its end with the given standard input, collecting its outputs.
#pragma once

#include <spawn.h>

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

// A program started with pipes on its standard input and output, driven one line at a time
// (an agent server in a conversation); its standard error goes to /dev/null. Ends it, waiting
// for it, when destroyed.
class LineProcess {
 public:
  LineProcess(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {});
  ~LineProcess();
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  // Writes `line` and a line feed, then reads the next line of output (without its line
  // feed); empty when the program ended or wrote nothing within a minute.
  std::string exchange(const std::string& line);
  // Closes the program's input and waits for it: its exit status, or 128 + signal.
  int finish();
  // The program's process id (-1 once it has been waited for).
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;  // output read past the last line handed out
};

// Spawn attributes with which a child starts as a fresh process would: every signal at its
// default action and none blocked, whatever this process ignores or blocks. A test started
// under nohup ignores SIGHUP, and the starters here ignore SIGPIPE for their own writes; a
// child that inherited either would not die of it, and the test would mean something else.
class FreshSignals {
 public:
  FreshSignals();
  ~FreshSignals();
  FreshSignals(const FreshSignals&) = delete;
  FreshSignals& operator=(const FreshSignals&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The path of the running program (for tests that run this same binary as a child).
std::string this_program();

// The signals a /proc status line names ("SigIgn:\t<hex mask>"), by number, leaving out those
// the C library keeps for itself below SIGRTMIN, which its own start-up looks after; {-1} when
// the line is missing.
std::vector<int> signals_in(const std::string& status, const std::string& field);

}  // namespace bw
