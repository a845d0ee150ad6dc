#include "ui/app_window.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "store/store.h"
#include "ui/frame.h"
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

Status start_window(const std::string& db_path, bool offline) {
  if (!text::is_valid_utf8(db_path)) return AppError::Message("Chemin non UTF-8");
  Result<Store> store = Store::open(db_path);
  if (!store) return store.error();

  std::uint8_t tab = 0;
  std::string status_text;
  const std::optional<std::string> no_notice;
  const std::vector<std::string> no_notes;
  WindowHooks hooks;
  hooks.started = [&](const WindowInfo& info) { status_text = info.font_notice; };
  hooks.frame = [&] {
    paint_app_background();
    PanelLayout layout;
    const bool compact = is_compact(screen_width());
    header_bar(layout, compact, tab);
    layout.begin_top("##status", STATUS_MIN_HEIGHT, true, STATUS_FRAME);
    if (!status_text.empty()) label(status_text, {Face::Proportional, size_of(TextStyle::Small), colour::GREY});
    layout.end();
    central_panel(layout, no_notice, no_notes, true, [&] { tab_title_view(tab); });
  };
  (void)offline;
  return run_window(app_window_options(), hooks);
}

}  // namespace bw::ui
