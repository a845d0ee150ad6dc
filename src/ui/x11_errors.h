// The X window system's errors on the window's display, routed into the window's own failure
// path. Xlib's default handlers print their own text and end the process at once, so a window
// destroyed by another X client, or a display that goes away, would bypass it.
//
// Kept apart from the rest of the window code: Xlib's header defines macros (Status, None,
// True...) that would rename the program's own names. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace bw::ui {

// Takes over Xlib's error handlers, which are the whole process's, before the toolkit opens
// its display, so that no moment of the window's life meets Xlib's defaults. (GLFW puts back
// the handler it found after each call it wraps in a handler of its own.) An X error is kept
// for x11_failure. A broken connection during the start-up ends the process at once, with the
// program's failure line and status 1: GLFW and OpenGL would go on with a dead display, which
// they do not survive.
void watch_x11_errors();
// Once the window is up: a broken connection then leaves every Xlib call doing nothing and is
// kept for x11_failure, so that the frame loop ends the window through its failure path.
void x11_losses_end_the_loop();
// The first X error since watch_x11_errors, as the French text the window's failure carries;
// none while the window system answers.
std::optional<std::string> x11_failure();
// Xlib's default handlers again, once the toolkit has closed its display.
void unwatch_x11_errors();

}  // namespace bw::ui
