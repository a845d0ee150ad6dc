// The command line: argument grammar, help and version, the default database path, and the
// choice of one mode. The window is handed in by the program entry, so this module does not
// need it.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace bw {

// The program's version, from the build (the project version in CMakeLists.txt).
inline constexpr const char* kVersion = BW_VERSION;

struct CommandLine {
  std::string db_path;  // bytes, passed on unchanged
  bool mcp = false;
  bool keygen = false;
  bool offline = false;
  bool allow_write = false;
  std::optional<std::string> verify_receipt_file;
};

// What ends the program before any mode runs: help, version or a usage error.
struct CliExit {
  int status;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// The default database: <local data folder or ".">/mervokan/brickwarden/brickwarden.db.
std::string default_database_path();

// Reads the arguments (without the program's name) from left to right.
std::variant<CommandLine, CliExit> parse_command_line(const std::vector<std::string>& args);

// The modes that live outside this module.
struct CliModes {
  std::function<Status(const std::string& db_path, bool offline)> window;
};

// The whole program: returns the exit status (0, 1 or 2). The agent server serves on `in` and `out`.
int run_cli(const std::vector<std::string>& args, const CliModes& modes, std::FILE* in, std::FILE* out,
            std::FILE* err);

// Writes all of `text` and flushes; false when the stream refused it. Ill-formed UTF-8 (an
// argument's bytes echoed in a message) is written as U+FFFD, so every printed text is UTF-8.
bool write_all(std::FILE* stream, std::string_view text);

}  // namespace bw
