// The program's window over a given database with one of the dialogs that show listing texts
// open, for the screenshot tests of their layout.
//
//   dialogs_probe TITLE DATABASE replacement|wand REPORT
//
// "wand" opens the wand preview over the Marché tab and its family list; "replacement" the
// replacement window on the tower's first slot, over the Sources tab (whose texts are none of
// the window's). The pointer is ignored, so nothing is drawn hovered. Once the layout has
// settled it writes REPORT, one tab-separated line per window and per item the widgets traced:
//   window NAME X0 Y0 X1 Y1 CONTENT_RIGHT INNER_RIGHT   (the right edge of the contents, and of
//                                                        the area left of any scroll bar)
//   item TEXT X0 Y0 X1 Y1
// in window points, and a last line "ready". Ends with status 1 and the error on standard error
// when the state cannot be built or the dialog cannot be opened.
#include <imgui_internal.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/gui_app.h"
#include "ui/app_window.h"
#include "ui/shell.h"
#include "ui/update.h"
#include "ui/widgets.h"

namespace {

// Frames drawn before the report: dialogs fit their contents over their first frames.
constexpr int SETTLING_FRAMES = 8;

void write_report(const std::string& path, const std::vector<bw::ui::TracedItem>& items) {
  std::ofstream out(path);
  for (const ImGuiWindow* w : GImGui->Windows) {
    if (!w->Active) continue;
    out << "window\t" << w->Name << '\t' << w->Pos.x << '\t' << w->Pos.y << '\t' << w->Pos.x + w->Size.x << '\t'
        << w->Pos.y + w->Size.y << '\t' << w->WorkRect.Max.x << '\t' << w->InnerRect.Max.x << '\n';
  }
  for (const bw::ui::TracedItem& t : items) {
    out << "item\t" << t.text << '\t' << t.min.x << '\t' << t.min.y << '\t' << t.max.x << '\t' << t.max.y << '\n';
  }
  out << "ready\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bw;
  if (argc != 5) {
    std::fprintf(stderr, "usage: dialogs_probe TITLE DATABASE replacement|wand REPORT\n");
    return 2;
  }
  const std::string mode = argv[3];
  const std::string report = argv[4];
  StartOptions start;
  start.offline = true;
  auto built = build_gui_app(argv[2], start);
  if (!built) {
    std::fprintf(stderr, "Brickwarden : %s\n", built.error().display().c_str());
    return 1;
  }
  std::unique_ptr<GuiApp> app = std::move(built).value();
  app->tab = mode == "replacement" ? AppTab::Sources : AppTab::Market;
  if (mode == "replacement") {
    app->open_replace_window(0);
  } else if (const Status previewed = app->preview_magic_wand(); !previewed) {
    std::fprintf(stderr, "Brickwarden : %s\n", previewed.error().display().c_str());
    return 1;
  }

  ui::WindowOptions options = ui::app_window_options();
  options.title = argv[1];
  int frames = 0;
  std::vector<ui::TracedItem> items;
  ui::WindowHooks hooks;
  hooks.started = [](const ui::WindowInfo&) { ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouse; };
  hooks.frame = [&] {
    const bool last = ++frames == SETTLING_FRAMES;
    if (last) ui::set_item_trace(&items);
    ui::update(*app);
    if (last) {
      ui::set_item_trace(nullptr);
      write_report(report, items);
    }
    // The frames until the report come one after the other.
    if (frames < SETTLING_FRAMES) ui::request_repaint_within(0);
  };
  const Status status = ui::run_window(options, hooks);
  if (!status) {
    std::fprintf(stderr, "Brickwarden : %s\n", status.error().display().c_str());
    return 1;
  }
  return 0;
}
