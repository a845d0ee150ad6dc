// The X window system's errors on the window's display, routed into the window's own failure
// path. Xlib's default handlers print their own text and end the process at once, so a window
// destroyed by another X client, or a display that goes away, would bypass it.
//
// Kept apart from the rest of the window code: Xlib's header defines macros (Status, None,
// True...) that would rename the program's own names. Main thread only.
#pragma once

#include <optional>
#include <string>

struct GLFWwindow;

namespace bw::ui {

// Takes over Xlib's error handlers for the display of `window`. Called once the window and
// its OpenGL context exist: GLFW sets Xlib's default handler back after it creates them. Any
// X error then ends the window instead of the process.
void watch_x11_errors(GLFWwindow* window);
// The first X error since watch_x11_errors, as the French text the window's failure carries;
// none while the window system answers.
std::optional<std::string> x11_failure();
// Xlib's default handlers again, once the window is gone.
void unwatch_x11_errors();

}  // namespace bw::ui
