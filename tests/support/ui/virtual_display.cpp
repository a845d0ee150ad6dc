#include "support/ui/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

void keep_screenshot(const image::RgbaImage& shot, const std::string& name) {
  const char* folder = std::getenv("BW_SCREENSHOT_DIR");
  if (folder == nullptr) return;
  if (auto png = image::encode_png(shot)) {
    std::ofstream(std::string(folder) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
}

bool virtual_display_tools_available() {
  for (const char* tool : {"Xvfb", "xdotool", "import"}) {
    if (find_on_path(tool).empty()) return false;
  }
  return true;
}

VirtualDisplayProgram::VirtualDisplayProgram(const std::string& program, const std::vector<std::string>& args,
                                             const std::vector<std::string>& env, int screen_width,
                                             int screen_height) {
  start(program, args, env, screen_width, screen_height, nullptr);
}

VirtualDisplayProgram::VirtualDisplayProgram(const std::string& program, const std::vector<std::string>& args,
                                             const std::vector<std::string>& env, const Ambush& ambush) {
  start(program, args, env, 1920, 1080, &ambush);
}

void VirtualDisplayProgram::start(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env, int screen_width, int screen_height,
                                  const Ambush* ambush) {
  const std::string screen = std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24";
  if (!start_server(screen)) return;
  if (ambush != nullptr && !lie_in_wait(*ambush)) return;
  start_program(program, args, env);
}

namespace {

// Starts `argv` with standard input from /dev/null, its outputs to `out` and `err`, and
// descriptor `keep` (when not -1) as its descriptor 3. The pid, or -1.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> envs, const std::string& out,
            const std::string& err, int keep) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (keep != -1) posix_spawn_file_actions_adddup2(&actions, keep, 3);
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(envs);
  pid_t pid = -1;
  const FreshSignals signals;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, signals.get(), argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

// Xvfb picks a free display number itself (-displayfd) and writes it once it accepts clients,
// so parallel tests never race for a number or talk to a server that is not ready.
bool VirtualDisplayProgram::start_server(const std::string& screen) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return false;
  }
  server_pid_ = spawn({find_on_path("Xvfb"), "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp",
                       "-noreset"},
                      environment_with({}), "/dev/null", dir_ / "server-err", ready[1]);
  close(ready[1]);
  if (server_pid_ <= 0) {
    close(ready[0]);
    failure_ = "cannot start Xvfb";
    return false;
  }
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{ready[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    const ssize_t n = read(ready[0], buf, sizeof buf);
    if (n <= 0) break;  // the server ended before it was ready
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(ready[0]);
  int number = -1;
  if (!(std::istringstream(line) >> number) || number < 0) {
    failure_ = "the virtual display did not start: " + read_all(dir_ / "server-err");
    return false;
  }
  char display[16];
  std::snprintf(display, sizeof display, ":%d", number);
  display_ = display;
  // The server runs without access control files: any local client may connect.
  xauthority_ = dir_ / "no-xauthority";
  return true;
}

bool VirtualDisplayProgram::start_program(const std::string& program, const std::vector<std::string>& args,
                                          const std::vector<std::string>& env) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> extra = env;
  extra.push_back("DISPLAY=" + display_);
  extra.push_back("XAUTHORITY=" + xauthority_);
  program_pid_ = spawn(argv, environment_with(extra), dir_ / "out", dir_ / "err", -1);
  if (program_pid_ <= 0) {
    failure_ = "cannot start " + program;
    return false;
  }
  return true;
}

VirtualDisplayProgram::~VirtualDisplayProgram() {
  stop_ambush_ = true;
  if (ambush_.joinable()) ambush_.join();
  if (program_pid_ > 0 && !exit_status_) {
    kill(program_pid_, SIGKILL);
    waitpid(program_pid_, nullptr, 0);
  }
  if (server_pid_ > 0) {
    kill(server_pid_, SIGTERM);
    waitpid(server_pid_, nullptr, 0);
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
    if (waitpid(program_pid_, &status, WNOHANG) == program_pid_) {
      reap(status);
      failure_ = "the program ended with status " + std::to_string(*exit_status_) + ": " + read_all(dir_ / "err");
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  failure_ = "no window titled " + title + ": " + read_all(dir_ / "err");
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

bool VirtualDisplayProgram::destroy_window(const std::string& window) {
  return run_tool("xdotool", {"windowclose", window}).status == 0;
}

bool VirtualDisplayProgram::kill_client(const std::string& window) {
  return run_tool("xdotool", {"windowkill", window}).status == 0;
}

bool VirtualDisplayProgram::wheel(const std::string& window, int x, int y, int notches, bool down, bool ctrl) {
  std::vector<std::string> args = {"mousemove", "--window", window, std::to_string(x), std::to_string(y)};
  if (ctrl) args.insert(args.end(), {"keydown", "ctrl"});
  // A pause between notches, as a hand gives: the window draws frames in between.
  args.insert(args.end(), {"click", "--repeat", std::to_string(notches), "--delay", "60", down ? "5" : "4"});
  if (ctrl) args.insert(args.end(), {"keyup", "ctrl"});
  return run_tool("xdotool", args).status == 0;
}

bool VirtualDisplayProgram::click(const std::string& window, int x, int y) {
  return run_tool("xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"})
             .status == 0;
}

void VirtualDisplayProgram::terminate() {
  if (program_pid_ > 0 && !exit_status_) kill(program_pid_, SIGTERM);
}

namespace {

// The ambush asks about windows that may be gone by the time it asks: their errors mean
// nothing to it, where Xlib's default would end the test.
extern "C" int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::string title_of(Display* d, Window w) {
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return title;
}

}  // namespace

bool VirtualDisplayProgram::lie_in_wait(const Ambush& ambush) {
  ScopedXauthority auth(xauthority_);
  Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) {
    failure_ = "the ambush cannot connect";
    return false;
  }
  const XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  // Every top-level window the program makes, from before it starts.
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  ambush_ = std::thread([this, d, ambush, previous] {
    const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
    while (!stop_ambush_ && !struck_) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (XPending(d) == 0 && poll(&p, 1, 100) <= 0) continue;
      while (XPending(d) > 0 && !struck_) {
        XEvent e;
        XNextEvent(d, &e);
        Window seen = 0;
        if (e.type == CreateNotify && !ambush.once_mapped) {
          // Its title comes after it is made: told by its property changes, and looked at
          // once they are, in case it came first.
          seen = e.xcreatewindow.window;
          XSelectInput(d, seen, PropertyChangeMask);
          XSync(d, False);
        } else if (e.type == PropertyNotify && e.xproperty.atom == name) {
          seen = e.xproperty.window;
        } else if (e.type == MapNotify && ambush.once_mapped) {
          seen = e.xmap.window;
        }
        if (seen == 0 || title_of(d, seen) != ambush.title) continue;
        if (ambush.destroy) {
          XDestroyWindow(d, seen);
        } else {
          XKillClient(d, seen);
        }
        XSync(d, False);
        struck_ = true;
      }
    }
    XCloseDisplay(d);
    XSetErrorHandler(previous);
  });
  return true;
}

bool VirtualDisplayProgram::ambushed(double timeout_seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (!struck_ && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return struck_;
}

void VirtualDisplayProgram::reap(int status) {
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<ProcessResult> VirtualDisplayProgram::wait(double timeout_seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (!exit_status_ && program_pid_ > 0 && Clock::now() < deadline) {
    int status = 0;
    if (waitpid(program_pid_, &status, WNOHANG) == program_pid_) {
      reap(status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!exit_status_) return std::nullopt;
  return ProcessResult{*exit_status_, read_all(dir_ / "out"), read_all(dir_ / "err")};
}

}  // namespace bw
