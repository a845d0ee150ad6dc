// Automatic tracking: the products the user cares about, read again one job at a time, each
// no more often than its interval allows and never while its merchant sources are held back.
#include <utility>

#include "app/gui_app.h"
#include "market/automation.h"

namespace bw {
namespace {

constexpr std::int64_t kDefaultInterval = 900;

struct Target {
  std::string product_id;
  std::int64_t interval = kDefaultInterval;
};

}  // namespace

bool GuiApp::run_tracking_step() {
  auto pause = [this](const AppError& error) {
    // In memory only: the stored setting is left as it is, so tracking comes back with the
    // next start of the window. The status bar says why for as long as it lasts.
    auto_refresh = false;
    tracking_suspension = told(error);
    tell_status(std::string(kTrackingSuspendedPrefix) + *tracking_suspension, NoticeSubject::Tracking);
    return false;
  };
  const timeutil::Instant now = clock->now();
  const SourcingMode mode = mixed_sourcing ? SourcingMode::Mixed : SourcingMode::Strict;
  std::vector<Target> targets;

  if (pending_completion) {
    BuildRequest request = pending_completion->request;
    for (ProjectSlot& slot : request.project.slots) {
      if (slot.choice.offer() || slot.choice.owned()) slot.locked = true;
    }
    for (std::string& id : collection_targets_for_project(request)) targets.push_back({std::move(id)});
  }
  if (tab == AppTab::Market) targets.push_back({selected_family});
  if (tab == AppTab::Configurations) {
    if (!personalized_configurations) {
      for (std::string& id : recipe_product_ids()) targets.push_back({std::move(id)});
    } else {
      auto form = project_from_form();
      if (!form) return pause(form.error());
      auto families = recipe_families_for_project(mode, *form);
      if (!families) return pause(families.error());
      for (std::string& id : *families) targets.push_back({std::move(id)});
    }
  }
  auto watches = store.watches();
  if (!watches) return pause(watches.error());
  sort_watches_by_last_check(*watches, now);
  for (const Watch& watch : *watches) {
    if (watch.enabled && watch_due(watch, now)) targets.push_back({watch.product_id, watch.interval_secs});
  }
  if (!(tab == AppTab::Configurations && personalized_configurations)) {
    for (const ProjectSlot& slot : project.slots) {
      if (slot.choice.owned()) continue;
      if (const Offer* offer = slot.choice.offer()) targets.push_back({offer->product_id});
      for (const std::string& id : slot.product_ids) targets.push_back({id});
    }
  }

  const Target* chosen = nullptr;
  for (const Target& target : targets) {
    const std::string ids[] = {target.product_id};
    auto plan = source_statuses(store, now.seconds, ids);
    if (!plan) return pause(plan.error());
    if (plan->waiting_until) continue;
    auto due = collection_due(store, target.product_id, now.seconds, target.interval);
    if (!due) return pause(due.error());
    if (*due) {
      chosen = &target;
      break;
    }
  }
  if (!chosen) return true;

  std::vector<std::string> list;
  if (tab == AppTab::Configurations && !pending_completion) {
    auto due = due_configuration_products();
    if (!due) {
      tell_status(told(due.error()), NoticeSubject::LocalData);
      return true;
    }
    list = std::move(due).value();
    remove_text_from_list(list, chosen->product_id);
  }
  list.insert(list.begin(), chosen->product_id);
  (void)start_automatic_collection(std::move(list));
  return true;
}

}  // namespace bw
