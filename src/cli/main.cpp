// The program entry: the command line chooses one mode and owns the exit status; the window
// mode is the window layer's.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "ui/app_window.h"

int main(int argc, char** argv) {
  // A closed output must be an error path (a failed write), never a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  bw::CliModes modes;
  modes.window = bw::ui::start_window;
  return bw::run_cli(args, modes, stdin, stdout, stderr);
}
