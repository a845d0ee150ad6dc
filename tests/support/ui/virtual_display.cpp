#include "support/ui/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Last: Xlib defines macros (Status, None, True...) that would rename names in other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace bw {

namespace {

using Clock = std::chrono::steady_clock;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// POSIX extended regular expressions, as xdotool reads its --name pattern.
std::string regex_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The current environment with `extra` entries replacing those of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& mine : extra) replaced = replaced || mine.rfind(name, 0) == 0;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Sets XAUTHORITY for the life of the scope, for an Xlib connection made in this process.
class ScopedXauthority {
 public:
  explicit ScopedXauthority(const std::string& path) {
    if (const char* old = std::getenv("XAUTHORITY")) previous_ = old;
    setenv("XAUTHORITY", path.c_str(), 1);
  }
  ~ScopedXauthority() {
    if (previous_) {
      setenv("XAUTHORITY", previous_->c_str(), 1);
    } else {
      unsetenv("XAUTHORITY");
    }
  }

 private:
  std::optional<std::string> previous_;
};

}  // namespace

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool virtual_display_tools_available() {
  for (const char* tool : {"xvfb-run", "Xvfb", "xauth", "xdotool", "import"}) {
    if (find_on_path(tool).empty()) return false;
  }
  return true;
}

VirtualDisplayProgram::VirtualDisplayProgram(const std::string& program, const std::vector<std::string>& args,
                                             const std::vector<std::string>& env, int screen_width,
                                             int screen_height) {
  const std::string screen =
      "-screen 0 " + std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24 -nolisten tcp";
  // Parallel tests each pick a server number; a number already taken makes Xvfb fail, and the
  // next attempt tries another.
  for (int attempt = 0; attempt < 8 && !started(); ++attempt) {
    const int server = 100 + static_cast<int>((getpid() * 37 + attempt * 101) % 20000);
    start_once(program, args, env, screen, server);
  }
}

bool VirtualDisplayProgram::start_once(const std::string& program, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, const std::string& screen,
                                       int server) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return false;
  }
  // The shell reports the display, the authority file and its own pid (which exec keeps for
  // the program) on descriptor 3, closes it, and becomes the program.
  std::vector<std::string> argv = {
      "xvfb-run", "-n", std::to_string(server), "-s", screen, "sh", "-c",
      "printf '%s %s %s\\n' \"$DISPLAY\" \"$XAUTHORITY\" \"$$\" >&3; exec 3>&-; exec \"$@\"", "sh", program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs = environment_with(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(envs);
  pid_t pid = -1;
  const std::string wrapper = find_on_path("xvfb-run");
  const int rc = posix_spawn(&pid, wrapper.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  if (rc != 0) {
    close(ready[0]);
    failure_ = "cannot start xvfb-run";
    return false;
  }
  wrapper_pid_ = pid;
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{ready[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t n = read(ready[0], buf, sizeof buf);
    if (n <= 0) break;  // the wrapper ended before the program started
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(ready[0]);
  std::istringstream fields(line);
  pid_t program_pid = -1;
  if (!(fields >> display_ >> xauthority_ >> program_pid) || program_pid <= 0) {
    failure_ = "the virtual display did not start: " + read_all(dir_ / "err");
    kill(wrapper_pid_, SIGTERM);
    waitpid(wrapper_pid_, nullptr, 0);
    wrapper_pid_ = -1;
    return false;
  }
  program_pid_ = program_pid;
  return true;
}

VirtualDisplayProgram::~VirtualDisplayProgram() {
  if (wrapper_pid_ > 0 && !exit_status_) {
    if (program_pid_ > 0) kill(program_pid_, SIGKILL);
    kill(wrapper_pid_, SIGTERM);
    waitpid(wrapper_pid_, nullptr, 0);
  }
}

ProcessResult VirtualDisplayProgram::run_tool(const std::string& tool, const std::vector<std::string>& args) {
  return run_process(find_on_path(tool), args, "", {"DISPLAY=" + display_, "XAUTHORITY=" + xauthority_});
}

std::optional<std::string> VirtualDisplayProgram::find_window(const std::string& title, double timeout_seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
  std::string pattern = regex_escape(title);
  pattern.insert(0, 1, '^');
  pattern += '$';
  while (Clock::now() < deadline) {
    const ProcessResult r = run_tool("xdotool", {"search", "--onlyvisible", "--name", pattern});
    if (r.status == 0) {
      std::istringstream ids(r.out);
      std::string id;
      if (ids >> id) return id;
    }
    // A program that ended will not open its window.
    int status = 0;
    if (waitpid(wrapper_pid_, &status, WNOHANG) == wrapper_pid_) {
      reap(status);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

std::optional<VirtualDisplayProgram::Geometry> VirtualDisplayProgram::geometry(const std::string& window) {
  const ProcessResult r = run_tool("xdotool", {"getwindowgeometry", "--shell", window});
  if (r.status != 0) return std::nullopt;
  Geometry g;
  int found = 0;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value, ++found;
    if (key == "Y") g.y = value, ++found;
    if (key == "WIDTH") g.width = value, ++found;
    if (key == "HEIGHT") g.height = value, ++found;
  }
  if (found != 4) return std::nullopt;
  return g;
}

image::RgbaImage VirtualDisplayProgram::screenshot(const std::string& window) {
  const ProcessResult r = run_tool("import", {"-window", window, "png:-"});
  if (r.status != 0) return {};
  auto decoded = image::decode_png({reinterpret_cast<const std::uint8_t*>(r.out.data()), r.out.size()});
  return decoded ? std::move(*decoded) : image::RgbaImage{};
}

std::optional<std::pair<int, int>> VirtualDisplayProgram::minimum_size(const std::string& window) {
  ScopedXauthority auth(xauthority_);
  Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) return std::nullopt;
  XSizeHints hints{};
  long supplied = 0;
  std::optional<std::pair<int, int>> out;
  if (XGetWMNormalHints(d, std::stoul(window), &hints, &supplied) && (hints.flags & PMinSize)) {
    out = std::make_pair(hints.min_width, hints.min_height);
  }
  XCloseDisplay(d);
  return out;
}

bool VirtualDisplayProgram::request_close(const std::string& window) {
  ScopedXauthority auth(xauthority_);
  Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = std::stoul(window);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const int sent = XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
  return sent != 0;
}

void VirtualDisplayProgram::terminate() {
  if (program_pid_ > 0 && !exit_status_) kill(program_pid_, SIGTERM);
}

void VirtualDisplayProgram::reap(int status) {
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<ProcessResult> VirtualDisplayProgram::wait(double timeout_seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (!exit_status_ && wrapper_pid_ > 0 && Clock::now() < deadline) {
    int status = 0;
    if (waitpid(wrapper_pid_, &status, WNOHANG) == wrapper_pid_) {
      reap(status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!exit_status_) return std::nullopt;
  // xvfb-run ends with the program's status.
  return ProcessResult{*exit_status_, read_all(dir_ / "out"), read_all(dir_ / "err")};
}

}  // namespace bw
