// The "Mes projets" tab: the stored projects as of the last reload, "+ Nouvelle configuration"
// and "Ouvrir" on each. Interface thread only, inside the central panel.
#pragma once

#include "app/gui_app.h"

namespace bw::ui {

void my_projects_tab(GuiApp& app);

// The body of one project card; true when its "Ouvrir" was clicked.
bool project_row(const Project& project);

}  // namespace bw::ui
