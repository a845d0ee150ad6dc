// The program entry: the command line chooses one mode and owns the exit status; the window
// mode is the window layer's.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "collection/engine.h"
#include "ui/app_window.h"

int main(int argc, char** argv) {
  // A closed output must be an error path (a failed write), never a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  bw::CliModes modes;
  modes.window = bw::ui::start_window;
  const int status = bw::run_cli(args, modes, stdin, stdout, stderr);
  // A collection still running when the window closed has been asked to stop. It gets a few
  // seconds; past them the process ends without destroying the objects it may still read.
  if (!bw::wait_for_collection_workers(std::chrono::seconds(5))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
