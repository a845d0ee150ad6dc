// The desktop programs the window starts: the default browser or file manager through
// xdg-open, and whatever the views hand to the launcher.

#include "app/gui_app.h"
#include "platform/os.h"
#include "records/offer_checks.h"

namespace bw {

ProcessLauncher default_process_launcher() {
  return [](const std::vector<std::string>& argv, const std::optional<std::string>& input) -> Status {
    return os::start_detached(argv, input);
  };
}

Status GuiApp::open_with_desktop(const std::string& target) {
  const Status started = launch_process({"xdg-open", target}, std::nullopt);
  if (!started) {
    return AppError::Message("Impossible d'ouvrir avec l'application par défaut (xdg-open, paquet xdg-utils) : " +
                             started.error().display());
  }
  return {};
}

void GuiApp::open_listing_url(std::string_view url) {
  const Result<url::Url> checked = validate_merchant_url(url);
  if (!checked) {
    show_error_toast(checked.error());
    return;
  }
  if (const Status opened = open_with_desktop(checked->href()); !opened) show_error_toast(opened.error());
}

}  // namespace bw
