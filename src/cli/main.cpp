// The program entry: the command line chooses one mode and owns the exit status.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  // A closed output must be an error path (a failed write), never a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  bw::CliModes modes;
  return bw::run_cli(args, modes, stdin, stdout, stderr);
}
