#include "ui/app_window.h"

#include <memory>
#include <optional>
#include <string_view>

#include "app/gui_app.h"
#include "app/illustration.h"
#include "app/opening.h"
#include "ui/panels.h"
#include "ui/shell.h"
#include "ui/style.h"
#include "ui/update.h"
#include "ui/widgets.h"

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

void draw_opening_notice(std::string_view text) {
  PanelLayout layout;
  layout.begin_central("##opening", PanelFrame{ImVec2(32, 32), colour::BACKGROUND});
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  trace_item(text);
  ImGui::PopTextWrapPos();
  layout.end();
}

Status start_window(const std::string& db_path, bool offline) {
  StartOptions start;
  start.offline = offline;
  // The start-up runs beside the window's thread: as long as it goes quickly nothing shows,
  // but once the store says it waits for another process's migration, the window opens with
  // that notice in place of the application until the start-up ends.
  BW_TRY(StartupInBackground startup, StartupInBackground::start(db_path, start));
  std::unique_ptr<GuiApp> app;
  if (startup.wait_for_end_or_notice()) {
    BW_TRY(app, std::move(*startup.take_result()));
  }
  std::optional<AppError> failure;  // the start-up's, once the window is open
  WindowInfo window;
  const auto app_started = [&] {
    // Missing font files are no reason not to open: the status bar says what replaced them.
    if (!window.font_notice.empty()) app->tell_status(window.font_notice);
    // The towers illustration is loaded once; a failure leaves the cards without their tile
    // rather than trying again every frame.
    if (auto image = configuration_towers_image()) {
      if (auto texture = upload_texture(*image)) {
        app->tower_texture = TextureHandle{texture->id, texture->width, texture->height};
      }
    }
  };

  WindowHooks hooks;
  hooks.started = [&](const WindowInfo& info) {
    window = info;
    if (app) app_started();
  };
  hooks.frame = [&] {
    if (!app && !failure) {
      if (auto result = startup.take_result()) {
        if (*result) {
          app = std::move(*result).value();
          app_started();
        } else {
          failure = std::move(*result).error();
        }
      }
    }
    if (app) {
      update(*app);
    } else {
      // Until the window is closed, a failed start-up says why there.
      draw_opening_notice(failure ? failure->display() : startup.notice());
    }
  };
  hooks.closing = [&] {
    if (!app) return;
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
  BW_CHECK(run_window(app_window_options(), hooks));
  // A window closed during the wait leaves the start-up to end with the process.
  if (failure) return *failure;
  return Status();
}

}  // namespace bw::ui
