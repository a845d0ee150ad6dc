// "Exporter les 6" and "Ouvrir le dossier" of the Configs auto tab.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "app/configurations_tab.h"
#include "app/illustration.h"
#include "platform/os.h"
#include "platform/text.h"
#include "projects/purchase_files.h"

namespace bw {

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Status export_files(GuiApp& app) {
  BW_TRY(const std::vector<PresetConfiguration> six, app.compute_configurations());
  const ConfigurationExportPaths paths = configuration_export_paths(app.database_path, app.clock->now());
  const std::filesystem::path folder = paths.html.parent_path();
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return AppError::Message(os::error_text(made.value()));

  // The pages are time-stamped: each export adds its own pair, and a name already taken (a
  // link planted there included) is a failure rather than a file written through.
  const std::string markdown = render_configurations_markdown(six);
  const std::string html = render_configurations_html(six);
  BW_CHECK(os::write_new_file(paths.markdown.string(), bytes_of(markdown)));
  BW_CHECK(os::write_new_file(paths.html.string(), bytes_of(html)));
  // One picture serves every page: it is replaced whole, so a page already open keeps reading
  // a complete file.
  BW_CHECK(os::replace_file(paths.illustration.string(), configuration_towers_png()));
  app.last_configurations_export = paths.html.string();
  return {};
}

}  // namespace

void export_six_configurations(GuiApp& app) {
  if (const Status done = export_files(app); !done) {
    app.show_error_toast(done.error());
    return;
  }
  app.show_info_toast(std::string(kExportDoneText));
}

// The page as a "file://" URL with every byte but the unreserved ones and "/" percent-encoded;
// none for a path that is not absolute UTF-8.
static std::optional<std::string> file_url(const std::string& absolute_path) {
  if (absolute_path.empty() || absolute_path.front() != '/' || !text::is_valid_utf8(absolute_path)) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const unsigned char c : absolute_path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

void open_export_folder(GuiApp& app) {
  if (!app.last_configurations_export) return;
  std::error_code failed;
  const std::filesystem::path page = std::filesystem::canonical(*app.last_configurations_export, failed);
  if (failed) {
    app.show_error_toast(os::error_text(failed.value()));
    return;
  }
  const std::optional<std::string> url = file_url(page.string());
  if (!url) {
    app.show_error_toast("Chemin d'export invalide");
    return;
  }
  if (const Status opened = app.open_with_desktop(*url); !opened) app.show_error_toast(opened.error());
}

}  // namespace bw
