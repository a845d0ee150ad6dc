#include "platform/paths.h"

#include <cstdlib>

namespace bw::paths {

std::optional<std::string> local_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    std::string folder(home);
    if (folder.back() != '/') folder += '/';
    return folder + ".local/share";
  }
  return std::nullopt;
}

}  // namespace bw::paths
