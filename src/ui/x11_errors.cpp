#include "ui/x11_errors.h"

#include <unistd.h>

#include <GLFW/glfw3.h>
// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>

// GLFW's accessor for its X display, from GLFW's native header, which cannot be included
// here: it asks for the headers of X extensions the program does not use.
extern "C" Display* glfwGetX11Display(void);

namespace bw::ui {

namespace {

// Written by the handlers on the main thread, inside an Xlib call of the start-up or the
// frame loop.
std::optional<std::string> g_failure;
// The display whose broken connection returns to the frame loop (x11_losses_end_the_loop).
Display* g_loop_display = nullptr;

constexpr const char* kConnectionLost = "Fenêtre perdue : connexion au serveur X11 interrompue";

void record(std::string text) {
  if (!g_failure) g_failure = std::move(text);
}

// What an error of the X protocol's core means, in the window's words (Xlib's own text is
// English); the code alone for an extension's error.
std::string x_error_text(unsigned char code) {
  switch (code) {
    case BadRequest: return "requête inconnue du serveur";
    case BadValue: return "valeur hors limites";
    case BadWindow: return "fenêtre inexistante";
    case BadPixmap: return "image inexistante";
    case BadAtom: return "atome inexistant";
    case BadCursor: return "curseur inexistant";
    case BadFont: return "police inexistante";
    case BadMatch: return "paramètres incompatibles";
    case BadDrawable: return "surface de dessin inexistante";
    case BadAccess: return "accès refusé";
    case BadAlloc: return "mémoire du serveur épuisée";
    case BadColor: return "palette inexistante";
    case BadGC: return "contexte graphique inexistant";
    case BadIDChoice: return "identifiant déjà pris";
    case BadName: return "nom inconnu";
    case BadLength: return "longueur de requête invalide";
    case BadImplementation: return "serveur défaillant";
    default: return "erreur n° " + std::to_string(code) + " d'une extension du serveur";
  }
}

extern "C" int on_x_error(Display*, XErrorEvent* event) {
  record("Fenêtre perdue, erreur X11 : " + x_error_text(event->error_code));
  return 0;
}

extern "C" int on_x_io_error(Display* display) {
  record(kConnectionLost);
  if (display != nullptr && display == g_loop_display) return 0;
  // The line the program ends with on any failure, written here since nothing returns.
  const std::string line = std::string("Brickwarden : ") + kConnectionLost + "\n";
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Not exit(): the start-up thread may still be using the store, and destroying the
  // process's values under it would turn a lost window into a crash.
  ::_exit(1);
}

// Called by Xlib after on_x_io_error, in place of its exit: returning lets the frame loop end
// the window; Xlib then treats the display as dead and every further call on it does nothing.
extern "C" void on_x_io_error_exit(Display*, void*) {}

}  // namespace

void watch_x11_errors() {
  g_failure.reset();
  g_loop_display = nullptr;
  XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_x_io_error);
}

void x11_losses_end_the_loop() {
  Display* display = glfwGetX11Display();
  if (display == nullptr) return;
  XSetIOErrorExitHandler(display, on_x_io_error_exit, nullptr);
  g_loop_display = display;
}

std::optional<std::string> x11_failure() { return g_failure; }

void unwatch_x11_errors() {
  XSetErrorHandler(nullptr);
  XSetIOErrorHandler(nullptr);
  g_loop_display = nullptr;
}

}  // namespace bw::ui
