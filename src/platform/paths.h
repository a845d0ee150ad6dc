// Where per-user data lives on this system.
#pragma once

#include <optional>
#include <string>

namespace bw::paths {

// The user's local application-data folder: $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share (HOME absolute too), else nothing.
std::optional<std::string> local_data_folder();

}  // namespace bw::paths
