// "Exporter les 6" and "Ouvrir le dossier" of the Configs auto tab.
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "app/configurations_tab.h"
#include "app/illustration.h"
#include "platform/os.h"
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
  app.last_export_dir = folder.string();
  return {};
}

}  // namespace

void export_six_configurations(GuiApp& app) {
  if (const Status done = export_files(app); !done) {
    app.show_error_toast(done.error().display());
    return;
  }
  app.show_info_toast(std::string(kExportDoneText));
}

void open_export_folder(GuiApp& app) {
  if (!app.last_export_dir) return;
  std::error_code failed;
  const std::filesystem::path folder = std::filesystem::canonical(*app.last_export_dir, failed);
  if (failed) {
    app.show_error_toast(os::error_text(failed.value()));
    return;
  }
  if (const Status opened = app.open_with_desktop(folder.string()); !opened) {
    app.show_error_toast(opened.error().display());
  }
}

}  // namespace bw
