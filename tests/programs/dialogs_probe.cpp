// The program's window over a given database, with one of the views whose texts must fit shown,
// for the screenshot tests of their layout.
//
//   dialogs_probe TITLE DATABASE MODE REPORT [WIDTH]
//
// MODE is one of:
//   wand         the wand preview over the Marché tab and its family list;
//   replacement  the replacement window on the tower's first slot, over the Sources tab (whose
//                texts are none of the window's);
//   market       the Marché tab with its family list and project panel;
//   configs      the "Configs auto" tab;
//   chart        the Marché tab scrolled down to its price chart, which takes the pointer;
//   ceiling      the Marché tab, whose alert ceiling field shows the stored ceiling.
// In "market" and "configs" the graphics card slot of the stored tower is set to "Neuf
// uniquement" first, as its "Options" menu would. The window is WIDTH x 880 points (1380 by
// default; under 1000 is the compact layout). Except in "chart" the pointer is ignored, so that
// nothing is drawn hovered.
//
// Once the layout has settled it writes REPORT, one tab-separated line per window and per item
// the widgets traced:
//   window NAME X0 Y0 X1 Y1 CONTENT_RIGHT INNER_RIGHT   (the right edge of the contents, and of
//                                                        the area left of any scroll bar)
//   item TEXT X0 Y0 X1 Y1
// in window points, and a last line "ready". In "chart" and "ceiling" it writes it again after
// every later frame, whole each time. Ends with status 1 and the error on standard error when the state
// cannot be built or the view cannot be opened.
#include <imgui_internal.h>

#include <cstdio>
#include <filesystem>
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

// Written under another name and renamed, so that a reader never meets half a report.
void write_report(const std::string& path, const std::vector<bw::ui::TracedItem>& items) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial);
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
  std::error_code ignored;
  std::filesystem::rename(partial, path, ignored);
}

// The index of the tower's graphics card slot.
std::size_t gpu_slot(const bw::Project& project) {
  for (std::size_t i = 0; i < project.slots.size(); ++i) {
    if (project.slots[i].role == bw::SlotRole::Gpu) return i;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bw;
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: dialogs_probe TITLE DATABASE wand|replacement|market|configs|chart|ceiling REPORT [WIDTH]\n");
    return 2;
  }
  const std::string mode = argv[3];
  const std::string report = argv[4];
  const float width = argc == 6 ? std::stof(argv[5]) : 1380.0f;
  StartOptions start;
  start.offline = true;
  auto built = build_gui_app(argv[2], start);
  if (!built) {
    std::fprintf(stderr, "Brickwarden : %s\n", built.error().display().c_str());
    return 1;
  }
  std::unique_ptr<GuiApp> app = std::move(built).value();
  app->tab = mode == "replacement" ? AppTab::Sources : mode == "configs" ? AppTab::Configurations : AppTab::Market;
  if (mode == "replacement") {
    app->open_replace_window(0);
  } else if (mode == "wand") {
    if (const Status previewed = app->preview_magic_wand(); !previewed) {
      std::fprintf(stderr, "Brickwarden : %s\n", previewed.error().display().c_str());
      return 1;
    }
  } else if (mode == "market" || mode == "configs") {
    app->set_slot_policy(gpu_slot(app->project), SlotPolicy::NewOnly);
    if (const Status reloaded = app->reload_local_data(); !reloaded) {
      std::fprintf(stderr, "Brickwarden : %s\n", reloaded.error().display().c_str());
      return 1;
    }
  } else if (mode != "chart" && mode != "ceiling") {
    std::fprintf(stderr, "dialogs_probe: unknown mode %s\n", mode.c_str());
    return 2;
  }
  const bool chart = mode == "chart";
  // The window follows the store while it runs: every frame is reported.
  const bool every_frame = chart || mode == "ceiling";

  ui::WindowOptions options = ui::app_window_options();
  options.title = argv[1];
  options.size = ImVec2(width, 880);
  options.min_size = ImVec2(640, 480);  // the compact layout lies under the program's own minimum
  int frames = 0;
  std::vector<ui::TracedItem> items;
  ui::WindowHooks hooks;
  hooks.started = [chart](const ui::WindowInfo&) {
    if (!chart) ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouse;
  };
  hooks.frame = [&] {
    ++frames;
    const bool reported = frames == SETTLING_FRAMES || (every_frame && frames > SETTLING_FRAMES);
    items.clear();
    if (reported) ui::set_item_trace(&items);
    ui::update(*app);
    if (reported) {
      ui::set_item_trace(nullptr);
      write_report(report, items);
    }
    // The chart lies at the end of the Marché page.
    if (chart && frames < SETTLING_FRAMES) {
      if (ImGuiWindow* central = ImGui::FindWindowByName("##central")) ImGui::SetScrollY(central, central->ScrollMax.y);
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
