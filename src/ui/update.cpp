#include "ui/update.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/bars.h"
#include "app/frame_actions.h"
#include "app/tower_dialogs.h"
#include "ui/configurations_view.h"
#include "ui/frame.h"
#include "ui/market_tab.h"
#include "ui/projects_tab.h"
#include "ui/shell.h"
#include "ui/side_panels.h"
#include "ui/sources_tab.h"
#include "ui/tower_dialogs.h"
#include "ui/tower_tab.h"
#include "ui/widgets.h"

namespace bw::ui {

namespace {

const TextLook SMALL_GREY{Face::Proportional, 11, colour::GREY, false};
const TextLook SMALL_MINT{Face::Proportional, 11, colour::MINT, false};

// A dialog window: `width` wide when first shown, centred on the screen when it appears.
bool begin_dialog(const std::string& name, float width, bool* open) {
  const ImVec2 lo = screen_min(), hi = screen_max();
  ImGui::SetNextWindowPos(ImVec2((lo.x + hi.x) / 2, (lo.y + hi.y) / 2), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
  return ImGui::Begin(name.c_str(), open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse);
}

// Ends the dialog `name` so that from the next frame on it is as high as its contents (at most
// the screen's height), keeps the width it has, and moves up when it would pass the screen's
// bottom. It is moved once ended, so that this frame is drawn where it was laid out.
void end_dialog_following_contents(const std::string& name) {
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  ImGui::SetWindowSize(ImVec2(size.x, 0.0f));
  ImGui::End();
  const ImVec2 lo = screen_min(), hi = screen_max();
  if (pos.y + size.y > hi.y) ImGui::SetWindowPos(name.c_str(), ImVec2(pos.x, std::max(lo.y, hi.y - size.y)));
}

// The banner's line within its width: the alert's title is cut with "…" so that its price, its
// shop and "pas une vente" stay in view.
std::string fitted_alert_banner_text(const Alert& alert) {
  ImFont* f = font(ALERT_BANNER_LOOK.face, ALERT_BANNER_LOOK.points);
  const float others = text_width(alert_banner_text(alert), f) - text_width(alert.title, f);
  return alert_banner_text(alert, elide(alert.title, ImGui::GetContentRegionAvail().x - others, f));
}

const PresetConfiguration* find_configuration(const GuiApp& app, const std::string& recipe_id) {
  for (const PresetConfiguration& c : app.configurations) {
    if (c.recipe_id == recipe_id) return &c;
  }
  return nullptr;
}

// A window whose body has not come with its view yet shows its frame only and raises no flag
// but its close button's.

void owned_part_window(GuiApp& app) {
  OwnedPartFlags flags;
  flags.edited = *app.owned_part_window;
  OwnedPartWindow& edited = flags.edited;
  const std::string name = owned_part_window_name(app);
  if (begin_dialog(name, 560, &flags.open)) {
    const std::optional<std::string> source =
        identify_owned_part_view(edited.reference, edited.product_id, edited.search, edited.role,
                                 flags.keep_and_complete, flags.keep_only);
    if (source) app.open_listing_url(*source);
  }
  // Identifying a product adds its facts: the window grows so the keep buttons stay in view.
  end_dialog_following_contents(name);
  act_on_owned_part_window(app, std::move(flags));
}

void replacement_window(GuiApp& app) {
  ReplacementFlags flags;
  flags.given_family = app.replace_window->family;
  flags.edited_family = flags.given_family;
  // Tall enough for a page of offers even when it opened on a family without any: its rows are
  // laid out only while in view.
  const float screen_height = screen_max().y - screen_min().y;
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, std::min(420.0f, std::max(screen_height - 40, 100.0f))),
                                      ImVec2(FLT_MAX, FLT_MAX));
  if (begin_dialog(replace_window_name(app), 640, &flags.open)) {
    const auto families = replacement_families(app.project, app.replace_window->slot_index);
    replacement_search_view(families, flags.edited_family, flags.search, flags.picked, app);
  }
  ImGui::End();
  act_on_replacement_window(app, std::move(flags));
}

void offer_window(GuiApp& app) {
  bool open = app.offer_window_open;
  bool save = false;
  if (begin_dialog(OFFER_WINDOW_NAME, 560, &open)) offer_entry_view(app.offer_form, save);
  ImGui::End();
  act_on_offer_window(app, save, open);
}

void replacement_confirmation(GuiApp& app) {
  bool replace = false, cancel = false;
  if (begin_dialog(CONFIRM_WINDOW_NAME, 0, nullptr)) {
    role_replace_confirm(app.pending_replacement->title, replace, cancel);
  }
  ImGui::End();
  act_on_replacement_confirmation(app, replace, cancel);
}

void wand_preview(GuiApp& app) {
  bool open = true;
  bool apply = false, keep = false;
  if (begin_dialog(WAND_WINDOW_NAME, 720, &open)) {
    const BasketSearchResult& proposal = *app.wand_preview;
    wand_preview_view(proposal.project.slots, proposal.report, proposal.combinations_examined,
                      proposal.limited_search, proposal.explanation, apply, keep);
  }
  ImGui::End();
  act_on_wand_preview(app, apply, keep, open);
}

void tower_card(GuiApp& app, const PresetConfiguration& configuration) {
  TowerCardFlags flags;
  const ImVec2 lo = screen_min(), hi = screen_max();
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(std::max(hi.x - lo.x - 50, 300.0f),
                                                           std::max(hi.y - lo.y - 80, 250.0f)));
  if (begin_dialog(tower_card_window_name(configuration), 560, &flags.open)) tower_card_body(app, configuration, flags);
  ImGui::End();
  flags.escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  act_on_tower_card(app, configuration.recipe_id, flags);
}

}  // namespace

std::string owned_part_window_name(const GuiApp& app) {
  // Titled with the role the window was opened for, even when the slots moved since.
  if (app.owned_part_window && app.owned_part_window->role) {
    return "Pièce conservée : " + std::string(role_label(*app.owned_part_window->role)) + "###owned_part";
  }
  const std::size_t slot = app.owned_part_window ? app.owned_part_window->slot_index : 0;
  return "Pièce conservée : " + std::string(dialog_role_label(app.project, slot)) + "###owned_part";
}

std::string replace_window_name(const GuiApp& app) {
  const std::size_t slot = app.replace_window ? app.replace_window->slot_index : 0;
  return "Remplacer — " + std::string(dialog_role_label(app.project, slot)) + "###replace";
}

std::string tower_card_window_name(const PresetConfiguration& configuration) {
  return configuration.tier + " tour · " + configuration.condition_label + "###tower_card";
}

void status_bar(GuiApp& app) {
  FlowRow row;
  ImGui::AlignTextToFramePadding();
  {
    const char* text = "Suivi automatique des prix";
    row.next(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + text_width(text, ImGui::GetFont()));
    bool on = app.auto_refresh;
    ImGui::BeginDisabled(app.offline);
    if (ImGui::Checkbox(text, &on)) app.set_auto_refresh(on);
    ImGui::EndDisabled();
    trace_item(text);
  }
  const auto small = [&](const std::string& text, const TextLook& look) {
    row.next(text_width(text, font(look.face, look.points)));
    label(text, look);
  };
  // A suspension's reason can be long: it wraps, as a failure's does below.
  small(app.tracking_state_line(),
        {SMALL_GREY.face, SMALL_GREY.points, SMALL_GREY.colour, app.tracking_suspension.has_value()});
  // The Sources tab says why products wait: a source held back, a page reader that fails, or
  // an automatic job that failed.
  if (any_source_cooling_down(app.source_plan) || !app.failed_attempts.empty() || app.job_failure) {
    row.next(text_width("État des sources", ImGui::GetFont()));
    if (link("État des sources")) app.tab = AppTab::Sources;
  }
  // A failure's reason can be longer than the window is wide: it wraps, and the bar grows. The
  // message of a suspension is not said twice: the tracking state above says it while it lasts.
  if (!app.status_notice.empty() && app.status_subject != NoticeSubject::Tracking) {
    small(app.status_notice, {SMALL_GREY.face, SMALL_GREY.points, SMALL_GREY.colour, true});
  }
  if (app.opportunities) {
    if (const auto text = savings_link_text(app.opportunities->opportunities.size())) {
      row.next(text_width(*text, ImGui::GetFont()));
      if (link(*text)) app.tab = AppTab::MyTower;
    }
  }
  if (!app.resume_notice.empty()) small(app.resume_notice, SMALL_MINT);
  if (app.pending_completion) {
    row.next(button_width("Annuler la complétion"));
    if (plain_button("Annuler la complétion")) app.cancel_completion();
  }
}

void activity_bar(std::string_view text, GuiApp& app) {
  if (plain_button("Arrêter")) app.cancel_completion();
  if (app.cancel_flag && app.cancel_flag->load()) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    label(STOP_REQUESTED_TEXT);
  }
  ImGui::SameLine();
  spinner(MIN_INTERACT_SIZE.y);
  ImGui::SameLine();
  // The label on the buttons' text line, so the row reads centred.
  ImGui::AlignTextToFramePadding();
  label(text, {Face::Monospace, 13, colour::MINT, false});
}

void main_view(GuiApp& app) {
  switch (app.tab) {
    case AppTab::Configurations:
      configurations_tab(app);
      break;
    case AppTab::Market:
      market_tab(app);
      break;
    case AppTab::MyTower:
      my_tower_tab(app);
      break;
    case AppTab::MyProjects:
      my_projects_tab(app);
      break;
    case AppTab::Sources:
      sources_tab(app);
      break;
  }
}

void update(GuiApp& app) {
  paint_app_background();
  app.poll_background_work(ImGui::GetIO().DeltaTime);
  request_repaint_within(std::chrono::duration<double>(kPollRepaintDelay).count());

  PanelLayout layout;
  const bool compact = is_compact(screen_width());
  header_bar(layout, compact, app.tab);
  layout.begin_top("##status", STATUS_MIN_HEIGHT, true, STATUS_FRAME);
  status_bar(app);
  layout.end();
  if (app.job_receiver) {
    layout.begin_top("##activity", ACTIVITY_MIN_HEIGHT, true, ACTIVITY_FRAME);
    activity_bar(app.activity_label.empty() ? std::string_view(DEFAULT_ACTIVITY_LABEL) : app.activity_label, app);
    layout.end();
  }
  if (!app.alerts.empty()) {
    layout.begin_top("##alert", ALERT_HEIGHT, false, ALERT_FRAME);
    alert_banner(fitted_alert_banner_text(app.alerts.front()));
    layout.end();
  }
  if (app.tab == AppTab::Market) {
    layout.begin_left("##families", family_panel_width(compact), SIDE_FRAME);
    family_filter_panel(app);
    layout.end();
    if (shows_project_panel(screen_width())) {
      layout.begin_right("##project", PROJECT_PANEL_WIDTH, SIDE_FRAME);
      project_side_panel(app);
      layout.end();
    }
  }
  const bool waiting = app.queued_composition.has_value() || app.composition_awaiting_job.has_value();
  central_panel(layout, app.notice, app.source_results, !waiting, [&app] { main_view(app); });

  if (app.owned_part_window) owned_part_window(app);
  if (app.replace_window) replacement_window(app);
  if (app.offer_window_open) offer_window(app);
  if (app.pending_replacement) replacement_confirmation(app);
  if (app.wand_preview) wand_preview(app);

  if (app.toast.text && toast(*app.toast.text, app.toast.is_error)) app.toast.drawn();
  app.refresh_configurations_if_changed();

  if (app.open_tower_card) {
    // A card whose configuration is gone is not drawn, and stays asked for.
    if (const PresetConfiguration* found = find_configuration(app, *app.open_tower_card)) {
      const PresetConfiguration copy = found->clone();
      tower_card(app, copy);
    }
  }
}

}  // namespace bw::ui
