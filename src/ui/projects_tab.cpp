#include "ui/projects_tab.h"

#include <optional>
#include <string>

#include "app/tab_texts.h"
#include "ui/cards.h"
#include "ui/widgets.h"

namespace bw::ui {

bool project_row(const Project& project) {
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0.0f));
  label(project.name, {Face::Strong, 16, 0, false});
  label(project_revision_line(project), {Face::Proportional, 12, colour::GREY, false});
  return secondary_button("Ouvrir");
}

void my_projects_tab(GuiApp& app) {
  label("Mes projets", {Face::Strong, 24, 0, false});
  vertical_space(8);
  if (primary_button("+ Nouvelle configuration")) app.create_new_project();
  vertical_space(10);
  if (app.projects_error) {
    label(*app.projects_error, {Face::Proportional, size_of(TextStyle::Body), colour::ORANGE, true});
    return;
  }
  // The rows are drawn from the list as it stands; a click is carried out after the loop, so
  // the reload it causes cannot change the list while it is being walked.
  std::optional<std::string> to_open;
  float card_height = 0;
  for (std::size_t i = 0; i < app.projects.size(); ++i) {
    const Project& project = app.projects[i];
    ImGui::PushID(static_cast<int>(i));
    // A card out of sight takes the height of the last card drawn instead of being laid out,
    // so a list of hundreds stays cheap; the cards are of one height but for a wrapped name.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (card_height > 0 &&
        !ImGui::IsRectVisible(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + card_height))) {
      ImGui::Dummy(ImVec2(0.0f, card_height));
    } else {
      {
        Card card(colour::SLATE, colour::PANEL_OUTLINE);
        if (project_row(project) && !to_open) to_open = project.id;
      }
      card_height = ImGui::GetItemRectSize().y;
    }
    ImGui::PopID();
    vertical_space(8);
  }
  if (to_open) app.set_result_notice(app.open_stored_project(*to_open), "Projet rechargé.");
  if (app.projects.empty()) {
    label("Aucun projet. Ajoutez une pièce ou lancez la baguette.",
          {Face::Proportional, size_of(TextStyle::Body), colour::GREY, false});
  }
}

}  // namespace bw::ui
