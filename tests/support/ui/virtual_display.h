// A program run on its own virtual X screen (Xvfb), with the X tools a test needs to look
// at its window: xdotool to find it and read its geometry, ImageMagick's import for
// screenshots, and Xlib for the close request a window manager would send.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/image.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace bw {

// The path of an executable found on PATH, or empty.
std::string find_on_path(const std::string& name);

// True when Xvfb, xdotool and import are all installed.
bool virtual_display_tools_available();

// Writes `shot` as a PNG named `name` into the folder BW_SCREENSHOT_DIR names, to look at;
// nothing when it is not set.
void keep_screenshot(const image::RgbaImage& shot, const std::string& name);

class VirtualDisplayProgram {
 public:
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };

  // Another X client lying in wait for the program's window titled `title`, that strikes the
  // moment it appears, before the program can have drawn a frame in it: once the window has
  // its title (while it is still being made, not yet shown), or once it is mapped. It then
  // destroys the window, or ends the program's connection to the X server.
  struct Ambush {
    std::string title;
    bool once_mapped = false;  // else once titled
    bool destroy = false;      // else the connection is ended
  };

  // Starts `program args` on a fresh screen of `screen_width` x `screen_height` at 24 bits.
  // `env` entries ("NAME=value") are added to the program's environment. Check started().
  VirtualDisplayProgram(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}, int screen_width = 1920,
                        int screen_height = 1080);
  // The same, with `ambush` in wait from before the program starts.
  VirtualDisplayProgram(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const Ambush& ambush);
  // Kills whatever still runs.
  ~VirtualDisplayProgram();
  VirtualDisplayProgram(const VirtualDisplayProgram&) = delete;
  VirtualDisplayProgram& operator=(const VirtualDisplayProgram&) = delete;

  bool started() const { return program_pid_ > 0; }
  // Why the start failed.
  const std::string& failure() const { return failure_; }

  // The id of the window whose title is exactly `title`, once it is shown.
  std::optional<std::string> find_window(const std::string& title, double timeout_seconds = 30);
  std::optional<Geometry> geometry(const std::string& window);
  // The window's pixels; an empty image when the capture failed.
  image::RgbaImage screenshot(const std::string& window);
  // The minimum size the window asks the window manager for (WM_NORMAL_HINTS).
  std::optional<std::pair<int, int>> minimum_size(const std::string& window);
  // Sends WM_DELETE_WINDOW, as a window manager does for the close button.
  bool request_close(const std::string& window);
  // What another X client may do to the window: destroy it (XDestroyWindow), or end the
  // program's connection to the X server (XKillClient).
  bool destroy_window(const std::string& window);
  bool kill_client(const std::string& window);
  // Moves the pointer to (x, y) in the window, then turns the wheel `notches` times towards the
  // user (X button 5) when `down`, away (button 4) otherwise, Ctrl held down when `ctrl`.
  bool wheel(const std::string& window, int x, int y, int notches, bool down, bool ctrl = false);
  // Moves the pointer to (x, y) in the window and clicks its left button.
  bool click(const std::string& window, int x, int y);
  // Sends SIGTERM to the program.
  void terminate();
  // Whether the ambush struck within `timeout_seconds`.
  bool ambushed(double timeout_seconds = 30);

  // The program's exit status and outputs once it ended; nothing after `timeout_seconds`.
  std::optional<ProcessResult> wait(double timeout_seconds = 30);

 private:
  void start(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
             int screen_width, int screen_height, const Ambush* ambush);
  ProcessResult run_tool(const std::string& tool, const std::vector<std::string>& args);
  bool start_server(const std::string& screen);
  bool start_program(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env);
  void reap(int status);
  // Watches the screen for the ambush's moment on a connection of its own, in a thread.
  bool lie_in_wait(const Ambush& ambush);

  TempDir dir_;
  pid_t server_pid_ = -1;   // Xvfb
  pid_t program_pid_ = -1;
  std::string display_;
  std::string xauthority_;
  std::string failure_;
  std::optional<int> exit_status_;
  std::thread ambush_;
  std::atomic<bool> struck_{false};
  std::atomic<bool> stop_ambush_{false};
};

}  // namespace bw
