#include "ui/shell.h"

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "ui/x11_errors.h"

namespace bw::ui {

namespace {

// The window is one per process and lives on the main thread, so its loop state is too.
std::string g_glfw_error;
double g_repaint_after = std::numeric_limits<double>::infinity();
int g_frames_pending = 0;
// Set when the window's pixels may have been lost (shown, resized, uncovered).
bool g_must_render = true;
std::uint64_t g_last_digest = 0;
std::vector<GLuint> g_textures;
volatile std::sig_atomic_t g_terminate = 0;

// Frames drawn without waiting after input: ImGui settles hover and click states over the
// next frames.
constexpr int FRAMES_AFTER_INPUT = 2;

extern "C" void on_glfw_error(int, const char* description) {
  g_glfw_error = description != nullptr ? description : "";
}

extern "C" void on_sigterm(int) { g_terminate = 1; }

void input_seen() { g_frames_pending = FRAMES_AFTER_INPUT; }
extern "C" void on_cursor(GLFWwindow*, double, double) { input_seen(); }
extern "C" void on_button(GLFWwindow*, int, int, int) { input_seen(); }
extern "C" void on_scroll(GLFWwindow*, double, double) { input_seen(); }
extern "C" void on_key(GLFWwindow*, int, int, int, int) { input_seen(); }
extern "C" void on_char(GLFWwindow*, unsigned int) { input_seen(); }
extern "C" void on_focus(GLFWwindow*, int) { input_seen(); }
extern "C" void on_enter(GLFWwindow*, int) { input_seen(); }
extern "C" void on_size(GLFWwindow*, int, int) {
  input_seen();
  g_must_render = true;
}
extern "C" void on_refresh(GLFWwindow*) {
  input_seen();
  g_must_render = true;
}

AppError glfw_failure(const char* fallback) {
  return AppError::Message(g_glfw_error.empty() ? std::string(fallback) : g_glfw_error);
}

// The window system's taking the window or its connection away, as the window's failure.
Status still_there() {
  if (auto lost = x11_failure()) return AppError::Message(std::move(*lost));
  return Status();
}

// Why a step of the start-up failed: a loss met before or during it comes first, since the
// step failed because of it.
AppError start_failure(const char* fallback) {
  if (Status there = still_there(); !there) return there.error();
  return glfw_failure(fallback);
}

float read_content_scale() {
  float xs = 1.0f, ys = 1.0f;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &xs, &ys);
  return std::isfinite(xs) && xs >= 0.25f && xs <= 8.0f ? xs : 1.0f;
}

int scaled(float points, float scale) { return std::max(1, static_cast<int>(std::lround(points * scale))); }

void centre_on_monitor(GLFWwindow* window, int width, int height) {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (monitor == nullptr) return;
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
  if (w <= 0 || h <= 0) return;
  glfwSetWindowPos(window, x + std::max(0, (w - width) / 2), y + std::max(0, (h - height) / 2));
}

void free_all_textures() {
  if (!g_textures.empty()) glDeleteTextures(static_cast<GLsizei>(g_textures.size()), g_textures.data());
  g_textures.clear();
}

// A digest of everything a frame would put on the screen: when it equals the last frame's, the
// frame is not rendered again, so an idle window costs no GPU (or software renderer) time.
std::uint64_t digest(const ImDrawData& data) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  const auto mix = [&h](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, b + i, 8);
      h = (h ^ v) * 0x100000001B3ull;
      h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  };
  mix(&data.DisplaySize, sizeof data.DisplaySize);
  mix(&data.FramebufferScale, sizeof data.FramebufferScale);
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList* list = data.CmdLists[l];
    mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      mix(&cmd.ClipRect, sizeof cmd.ClipRect);
      mix(&cmd.TextureId, sizeof cmd.TextureId);
      mix(&cmd.VtxOffset, sizeof cmd.VtxOffset);
      mix(&cmd.IdxOffset, sizeof cmd.IdxOffset);
      mix(&cmd.ElemCount, sizeof cmd.ElemCount);
      mix(&cmd.UserCallback, sizeof cmd.UserCallback);
    }
  }
  return h;
}

void draw_frame(GLFWwindow* window, float scale, const WindowHooks& hooks, ImU32 clear) {
  int ww = 0, wh = 0, fw = 0, fh = 0;
  glfwGetWindowSize(window, &ww, &wh);
  glfwGetFramebufferSize(window, &fw, &fh);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  // A window the window system has just taken away read no size: no frame is laid out in it,
  // and the loop ends on the error.
  if (x11_failure()) return;
  ImGuiIO& io = ImGui::GetIO();
  // The back-end measures in window coordinates; the interface is laid out in points.
  if (ww > 0 && wh > 0 && fw > 0 && fh > 0) {
    const float per_point = scale * static_cast<float>(ww) / static_cast<float>(fw);
    io.DisplaySize = ImVec2(ww / per_point, wh / per_point);
    io.DisplayFramebufferScale = ImVec2(fw / io.DisplaySize.x, fh / io.DisplaySize.y);
    if (ImGui::IsMousePosValid(&io.MousePos)) {
      io.MousePos = ImVec2(io.MousePos.x / per_point, io.MousePos.y / per_point);
    }
  }
  ImGui::NewFrame();
  if (hooks.frame) hooks.frame();
  ImGui::Render();
  const std::uint64_t shown = digest(*ImGui::GetDrawData());
  if (!g_must_render && shown == g_last_digest) return;
  g_must_render = false;
  g_last_digest = shown;
  glViewport(0, 0, fw, fh);
  const ImVec4 c = ImGui::ColorConvertU32ToFloat4(clear);
  glClearColor(c.x, c.y, c.z, c.w);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
}

// Undoes, in reverse order, whatever part of the start-up succeeded.
struct Teardown {
  GLFWwindow* window = nullptr;
  bool imgui = false;
  bool glfw_backend = false;
  bool gl_backend = false;
  bool sigterm = false;
  struct sigaction previous_sigterm {};

  ~Teardown() {
    free_all_textures();
    if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
    if (glfw_backend) ImGui_ImplGlfw_Shutdown();
    if (imgui) ImGui::DestroyContext();
    if (window != nullptr) glfwDestroyWindow(window);
    glfwTerminate();
    unwatch_x11_errors();
    if (sigterm) sigaction(SIGTERM, &previous_sigterm, nullptr);
  }
};

}  // namespace

Status run_window(const WindowOptions& options, const WindowHooks& hooks) {
  g_glfw_error.clear();
  g_terminate = 0;
  glfwSetErrorCallback(on_glfw_error);
  // Before GLFW's first connection: the window can be lost from its creation on, and the
  // connection from the moment it opens.
  watch_x11_errors();
  Teardown teardown;
  if (!glfwInit()) return start_failure("GLFW ne peut pas démarrer");
  BW_CHECK(still_there());
  // From the moment the window exists, SIGTERM asks it to close instead of killing the process.
  struct sigaction on_term {};
  on_term.sa_handler = on_sigterm;
  sigemptyset(&on_term.sa_mask);
  teardown.sigterm = sigaction(SIGTERM, &on_term, &teardown.previous_sigterm) == 0;

  const float scale = read_content_scale();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_name.c_str());
  // X11 window coordinates are pixels: points times the content scale.
  const int width = scaled(options.size.x, scale), height = scaled(options.size.y, scale);
  GLFWwindow* window = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
  if (window == nullptr) return start_failure("Fenêtre OpenGL 3 impossible à créer");
  teardown.window = window;
  BW_CHECK(still_there());
  glfwSetWindowSizeLimits(window, scaled(options.min_size.x, scale), scaled(options.min_size.y, scale),
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
  centre_on_monitor(window, width, height);
  glfwMakeContextCurrent(window);
  // Without its window the context may not be current: OpenGL calls would then have nothing
  // to act on.
  BW_CHECK(still_there());
  glfwSwapInterval(1);

  // Ours first: the ImGui back-end calls the callbacks it replaces before its own.
  glfwSetCursorPosCallback(window, on_cursor);
  glfwSetMouseButtonCallback(window, on_button);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
  glfwSetWindowFocusCallback(window, on_focus);
  glfwSetCursorEnterCallback(window, on_enter);
  glfwSetWindowSizeCallback(window, on_size);
  glfwSetWindowRefreshCallback(window, on_refresh);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  teardown.imgui = true;
  const FontSet fonts = load_fonts(*ImGui::GetIO().Fonts, scale, options.fonts);
  prepare_context(&fonts);
  if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) return AppError::Message("ImGui : GLFW non pris en charge");
  teardown.glfw_backend = true;
  if (!ImGui_ImplOpenGL3_Init("#version 130")) return AppError::Message("OpenGL 3 indisponible");
  teardown.gl_backend = true;

  glfwShowWindow(window);
  BW_CHECK(still_there());
  // From here on a broken connection is met by the loop, which ends with the closing hook.
  x11_losses_end_the_loop();
  if (hooks.started) hooks.started(WindowInfo{scale, fonts.notice()});

  g_frames_pending = FRAMES_AFTER_INPUT;
  g_must_render = true;
  // A window lost to the window system (destroyed by another X client, the display gone) ends
  // the loop like a failure to open one.
  while (!glfwWindowShouldClose(window) && g_terminate == 0 && !x11_failure()) {
    g_repaint_after = std::numeric_limits<double>::infinity();
    draw_frame(window, scale, hooks, options.clear_colour);
    double wait = std::min(IDLE_REPAINT_SECONDS, g_repaint_after);
    if (g_frames_pending > 0) {
      --g_frames_pending;
      wait = 0;
    }
    if (wait <= 0) {
      glfwPollEvents();
    } else {
      glfwWaitEventsTimeout(wait);
    }
  }
  if (hooks.closing) hooks.closing();
  return still_there();
}

void request_repaint_within(double seconds) {
  g_repaint_after = std::min(g_repaint_after, std::max(seconds, 0.0));
}

Result<Texture> upload_texture(const image::RgbaImage& image) {
  if (glfwGetCurrentContext() == nullptr) return AppError::Message("Texture : aucun contexte OpenGL");
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4 ||
      image.width > static_cast<std::uint32_t>(std::numeric_limits<GLsizei>::max()) ||
      image.height > static_cast<std::uint32_t>(std::numeric_limits<GLsizei>::max())) {
    return AppError::Message("Texture : image vide ou de taille incohérente");
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height),
               0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  const GLenum error = glGetError();
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (error != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return AppError::Message("Texture refusée par OpenGL (erreur " + std::to_string(error) + ")");
  }
  g_textures.push_back(name);
  return Texture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name)), static_cast<int>(image.width),
                 static_cast<int>(image.height)};
}

void free_texture(Texture& texture) {
  if (!texture) return;
  const auto name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture.id));
  const auto it = std::find(g_textures.begin(), g_textures.end(), name);
  // A texture of a window that has already closed went with its context.
  if (it != g_textures.end()) {
    g_textures.erase(it);
    if (glfwGetCurrentContext() != nullptr) glDeleteTextures(1, &name);
  }
  texture = Texture{};
}

}  // namespace bw::ui
