#include "ui/app_window.h"

#include <memory>

#include "app/gui_app.h"
#include "app/illustration.h"
#include "ui/shell.h"
#include "ui/update.h"

namespace bw::ui {

std::string app_window_title() { return std::string("Brickwarden ") + BW_VERSION + " - Mervokan"; }

WindowOptions app_window_options() {
  WindowOptions options;
  options.title = app_window_title();
  options.app_name = "Brickwarden";
  options.app_id = "fr.mervokan.brickwarden";
  options.size = ImVec2(1380, 880);
  options.min_size = ImVec2(1040, 660);
  return options;
}

Status start_window(const std::string& db_path, bool offline) {
  StartOptions start;
  start.offline = offline;
  BW_TRY(std::unique_ptr<GuiApp> app, build_gui_app(db_path, start));

  WindowHooks hooks;
  hooks.started = [&app](const WindowInfo& info) {
    // Missing font files are no reason not to open: the status bar says what replaced them.
    if (!info.font_notice.empty()) app->tell_status(info.font_notice);
    // The towers illustration is loaded once; a failure leaves the cards without their tile
    // rather than trying again every frame.
    if (auto image = configuration_towers_image()) {
      if (auto texture = upload_texture(*image)) {
        app->tower_texture = TextureHandle{texture->id, texture->width, texture->height};
      }
    }
  };
  hooks.frame = [&app] { update(*app); };
  hooks.closing = [&app] {
    // A running collection stops at its next product; its worker outlives the window on its
    // own connection and never touches the state.
    if (app->cancel_flag) app->cancel_flag->store(true);
    if (app->tower_texture) {
      Texture texture{static_cast<ImTextureID>(app->tower_texture->id), app->tower_texture->width,
                      app->tower_texture->height};
      free_texture(texture);
      app->tower_texture.reset();
    }
  };
  return run_window(app_window_options(), hooks);
}

}  // namespace bw::ui
