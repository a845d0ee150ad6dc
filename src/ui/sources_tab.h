// The "Sources" tab: which merchant sources are held back and for how long, the fixed notes on
// what the program reads, the notes of the last collection, the database file and the local
// reload. Interface thread only, inside the central panel.
#pragma once

#include <string>
#include <vector>

#include "app/gui_app.h"

namespace bw::ui {

void sources_tab(GuiApp& app);

// The bodies of the three note cards.
void product_scope_note();
void experimental_readers_note(const std::vector<std::string>& source_results);
void magic_wand_note();

}  // namespace bw::ui
