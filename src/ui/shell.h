// The native window: a GLFW window with an OpenGL 3 context, Dear ImGui on top of it, and the
// frame loop that runs on the main thread until the window closes.
//
// The window is sized in logical points and scaled by the monitor's content scale, read once
// when the window opens; inside the frame callback every ImGui size is in points as well. An
// idle window sleeps until input arrives or 250 ms pass. SIGTERM closes the window like its
// close button.
#pragma once

#include <imgui.h>

#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/image.h"
#include "ui/style.h"

namespace bw::ui {

struct WindowOptions {
  std::string title;
  std::string app_name;  // the program's name for the window system (X11 instance name)
  std::string app_id;    // a reverse-domain identifier (X11 class name)
  ImVec2 size{1380, 880};     // inner size in points
  ImVec2 min_size{1040, 660};
  ImU32 clear_colour = colour::BACKGROUND;
  FontFiles fonts = default_font_files();
};

// What the window knows once it is open.
struct WindowInfo {
  float content_scale = 1.0f;  // pixels per point
  std::string font_notice;     // empty, or why the fonts are not the intended ones
};

struct WindowHooks {
  // Once, when the window, the OpenGL context and ImGui exist, before the first frame: the
  // place to upload textures.
  std::function<void(const WindowInfo&)> started;
  // Each frame, between ImGui::NewFrame and ImGui::Render.
  std::function<void()> frame;
  // Once, when the window was closed (its button or SIGTERM), while the OpenGL context still
  // exists: the place to stop background work and free textures.
  std::function<void()> closing;
};

// The longest an idle window waits for input before drawing the next frame.
inline constexpr double IDLE_REPAINT_SECONDS = 0.25;

// Opens the window and runs frames until it closes. Fails, without calling any hook, when the
// window system or OpenGL 3 cannot start (no display): the error carries GLFW's text. A window
// or connection the window system takes away, at any step, fails it with a French text: before
// the started hook without calling any, after it once the closing hook ran.
Status run_window(const WindowOptions& options, const WindowHooks& hooks);

// Asks the running window for another frame within `seconds` (0: at once) instead of waiting
// up to IDLE_REPAINT_SECONDS; for animations. Harmless outside a window.
void request_repaint_within(double seconds);

// An image on the GPU, for ImGui::Image and the draw lists.
struct Texture {
  ImTextureID id = nullptr;
  int width = 0;
  int height = 0;
  explicit operator bool() const { return id != nullptr; }
};

// Uploads RGBA pixels with linear filtering, clamp-to-edge wrapping and no mipmaps. Needs the
// running window's OpenGL context (call it from a hook). A texture not freed by the caller is
// freed when the window closes, before its context goes.
Result<Texture> upload_texture(const image::RgbaImage& image);
// Frees the texture and empties the handle; an empty handle is left alone.
void free_texture(Texture& texture);

}  // namespace bw::ui
