// The program's window mode: its window options and the start-up that opens the store and runs
// the window until it closes.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "ui/shell.h"

namespace bw::ui {

// "Brickwarden {version} - Mervokan".
std::string app_window_title();

// The program's window: its title, its names for the window system, 1380 x 880 points at
// least 1040 x 660, centred.
WindowOptions app_window_options();

// Draws `text` over the whole window: what the window shows while its start-up waits for
// another process's migration of the database, or why the start-up then failed.
void draw_opening_notice(std::string_view text);

// The window mode of the command line: opens the database at `db_path` (valid UTF-8, else
// "Chemin non UTF-8", and nothing is created), then shows the window until it is closed.
// Fails, without a window, when the store cannot be opened or the window system cannot start.
// When the opening waits for another process's migration, the window opens at once with the
// waiting notice and shows the application when the opening ends, or why it failed (the
// failure is then returned once the window is closed).
Status start_window(const std::string& db_path, bool offline);

}  // namespace bw::ui
