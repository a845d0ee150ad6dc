#include "ui/x11_errors.h"

#include <GLFW/glfw3.h>
// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>

// GLFW's accessor for its X display, from GLFW's native header, which cannot be included
// here: it asks for the headers of X extensions the program does not use.
extern "C" Display* glfwGetX11Display(void);

namespace bw::ui {

namespace {

// Written by the handlers on the main thread, inside an Xlib call of the frame loop.
std::optional<std::string> g_failure;

void record(std::string text) {
  if (!g_failure) g_failure = std::move(text);
}

extern "C" int on_x_error(Display* display, XErrorEvent* event) {
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  record(std::string("Fenêtre perdue, erreur X11 : ") + text);
  return 0;
}

extern "C" int on_x_io_error(Display*) {
  record("Fenêtre perdue : connexion au serveur X11 interrompue");
  return 0;
}

// Called by Xlib after on_x_io_error, in place of its exit: returning lets the frame loop end
// the window; Xlib then treats the display as dead and every further call on it does nothing.
extern "C" void on_x_io_error_exit(Display*, void*) {}

}  // namespace

void watch_x11_errors(GLFWwindow* window) {
  g_failure.reset();
  Display* display = window != nullptr ? glfwGetX11Display() : nullptr;
  if (display == nullptr) return;
  XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_x_io_error);
  XSetIOErrorExitHandler(display, on_x_io_error_exit, nullptr);
}

std::optional<std::string> x11_failure() { return g_failure; }

void unwatch_x11_errors() {
  XSetErrorHandler(nullptr);
  XSetIOErrorHandler(nullptr);
}

}  // namespace bw::ui
