// A window that paints known colours, for the tests of the window shell.
//
//   window_probe TITLE
//
// Fills the window with PROBE_BACKGROUND and shows a texture of PROBE_TEXTURE at points
// (100, 100) to (200, 200). Prints "started", then "closing" from the closing hook; on a start
// failure prints "Brickwarden : {error}" on standard error and ends with status 1.
#include <cstdio>

#include "ui/shell.h"
#include "ui/widgets.h"

int main(int argc, char** argv) {
  using namespace bw;
  ui::WindowOptions options;
  options.title = argc > 1 ? argv[1] : "window_probe";
  options.app_name = "window_probe";
  options.app_id = "fr.mervokan.window_probe";
  ui::Texture texture;
  ui::WindowHooks hooks;
  hooks.started = [&](const ui::WindowInfo& info) {
    image::RgbaImage pixels{2, 2, std::vector<std::uint8_t>(16, 255)};
    for (std::size_t i = 0; i < 16; i += 4) {
      pixels.pixels[i] = 20;
      pixels.pixels[i + 1] = 200;
      pixels.pixels[i + 2] = 60;
    }
    auto uploaded = ui::upload_texture(pixels);
    if (uploaded) texture = *uploaded;
    std::printf("started scale=%g texture=%s%s%s\n", info.content_scale, uploaded ? "ok" : "failed",
                info.font_notice.empty() ? "" : " notice=", info.font_notice.c_str());
    std::fflush(stdout);
  };
  hooks.frame = [&] {
    ImDrawList* back = ImGui::GetBackgroundDrawList();
    back->AddRectFilled(ui::screen_min(), ui::screen_max(), IM_COL32(200, 40, 150, 255));
    if (texture) back->AddImage(texture.id, ImVec2(100, 100), ImVec2(200, 200));
    ImGui::SetNextWindowPos(ImVec2(300, 100));
    ImGui::Begin("Sonde", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ui::label("Prix : 1 234,56 € — mis à jour…");
    ui::primary_button("Choisir");
    ImGui::End();
  };
  hooks.closing = [&] {
    ui::free_texture(texture);
    std::printf("closing\n");
    std::fflush(stdout);
  };
  const Status status = ui::run_window(options, hooks);
  if (!status) {
    std::fprintf(stderr, "Brickwarden : %s\n", status.error().display().c_str());
    return 1;
  }
  return 0;
}
