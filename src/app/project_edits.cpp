// Project edits from the window: the form read into a project, owned parts and chosen offers
// put into their slots, the save that makes a project current, and the two derived results of
// the edited project (the six configurations, the basket savings).
#include <utility>

#include "app/configurations_tab.h"
#include "app/gui_app.h"
#include "market/opportunities.h"
#include "platform/json.h"
#include "platform/text.h"
#include "records/catalog.h"
#include "records/hardware.h"
#include "records/offer_checks.h"
#include "records/price.h"

namespace bw {
namespace {

constexpr std::int64_t kMaxBudgetCents = 1'000'000'000;
constexpr std::size_t kMaxOwnedLabelBytes = 300;

// "Neuf / occasion / reconditionné" and the others: the policy labels of the refusal text.
std::string_view policy_refusal_label(SlotPolicy policy) {
  switch (policy) {
    case SlotPolicy::Any: return "Neuf / occasion / reconditionné";
    case SlotPolicy::NewOnly: return "Neuf uniquement";
    case SlotPolicy::UsedOnly: return "Occasion uniquement";
    case SlotPolicy::NewOrRefurbished: return "Neuf ou reconditionné";
    case SlotPolicy::UsedOrRefurbished: return "Occasion ou reconditionné";
    case SlotPolicy::RefurbishedOnly: return "Reconditionné uniquement";
  }
  return "";
}

}  // namespace

std::optional<SlotRole> role_for_category(ProductCategory category) {
  switch (category) {
    case ProductCategory::Gpu: return SlotRole::Gpu;
    case ProductCategory::Cpu: return SlotRole::Cpu;
    case ProductCategory::Motherboard: return SlotRole::Motherboard;
    case ProductCategory::Ram: return SlotRole::Ram;
    case ProductCategory::Storage: return SlotRole::Storage;
    case ProductCategory::Psu: return SlotRole::Psu;
    case ProductCategory::Case: return SlotRole::Case;
    case ProductCategory::Cooling: return SlotRole::Cooling;
    case ProductCategory::Apple:
    case ProductCategory::UnifiedMemoryStation: return std::nullopt;
  }
  return std::nullopt;
}

std::string budget_text_of(const Project& project) {
  return project.budget_cents ? format_cents_decimal(*project.budget_cents) : std::string();
}

std::optional<std::string> power_check_text(const Project& project) {
  const Offer* gpu = nullptr;
  for (const ProjectSlot& slot : project.slots) {
    if (slot.role == SlotRole::Gpu && slot.choice.offer()) {
      gpu = slot.choice.offer();
      break;
    }
  }
  const ProjectSlot* psu_slot = first_slot_of_role(project, SlotRole::Psu);
  const Offer* psu = psu_slot ? psu_slot->choice.offer() : nullptr;
  if (!gpu || !psu) return std::nullopt;
  const PowerCheck check = legacy_power_check(gpu->product_id, psu->product_id);
  switch (check.verdict) {
    case FitVerdict::Conditional: return "Alim à vérifier : " + check.detail;
    case FitVerdict::Incompatible:
      return "Alim conservée, incompatibilité à résoudre avec le nouveau GPU. " + check.detail;
    case FitVerdict::Compatible:
    case FitVerdict::Incomplete: return std::nullopt;
  }
  return std::nullopt;
}

Status set_slot_owned(std::vector<ProjectSlot>& slots, SlotRole role, std::string_view label,
                      const std::optional<std::string>& product_id) {
  // The length is judged on the label as given: trimming must not let a longer text through.
  if (label.size() > kMaxOwnedLabelBytes || text::is_blank(label)) {
    return AppError::Message("Référence ou description requise (300 caractères maximum)");
  }
  if (product_id) BW_CHECK(family_fits_role(*product_id, role));
  ProjectSlot* target = nullptr;
  for (ProjectSlot& slot : slots) {
    if (slot.role == role) {
      target = &slot;
      break;
    }
  }
  if (!target) return AppError::Message("Rôle inconnu");
  target->product_ids.clear();
  if (product_id) target->product_ids.push_back(*product_id);
  target->choice = Choice::owned_part(std::string(text::trim(label)), product_id);
  target->locked = true;
  return {};
}

Result<Project> GuiApp::project_from_form() const {
  Project copy = project;
  copy.name = std::string(text::trim(name_text));
  if (text::trim(budget_text).empty()) {
    copy.budget_cents.reset();
  } else {
    const std::optional<std::int64_t> cents = parse_price_cents(budget_text);
    if (!cents || *cents < 1 || *cents > kMaxBudgetCents) {
      return AppError::Message("Budget invalide : indiquez un montant positif en euros.");
    }
    copy.budget_cents = *cents;
  }
  BW_CHECK(validate_project(copy));
  return copy;
}

void GuiApp::apply_part_to_project(Offer offer) {
  // Start from the project as the form holds it, so that a name or budget typed and not yet
  // saved goes into this save instead of being thrown away by it.
  auto form = project_from_form();
  if (!form) {
    show_error_toast(form.error());
    return;
  }
  Project copy = std::move(form).value();
  const timeutil::Instant now = clock->now();
  if (!is_usable_offer(offer, now)) {
    show_error_toast(offer_status_label(offer, now));
    return;
  }
  const CatalogEntry* entry = find_catalog_product(offer.product_id);
  if (!entry) {
    show_error_toast("Famille inconnue");
    return;
  }
  const std::optional<SlotRole> role = role_for_category(entry->category);
  if (!role) {
    show_error_toast("Cette version assemble une tour, pas une machine complète");
    return;
  }
  ProjectSlot* slot = first_slot_of_role(copy, *role);
  if (!slot) {
    show_error_toast("Rôle absent du projet");
    return;
  }
  if (!condition_policy_allows(slot->policy, offer.condition)) {
    show_error_toast("Cette pièce exige : " + std::string(policy_refusal_label(slot->policy)) +
                     ". Modifiez ce choix avant le remplacement.");
    return;
  }
  slot->product_ids.assign(1, offer.product_id);
  slot->choice = Choice::chosen_offer(std::move(offer));
  slot->locked = true;
  std::optional<std::string> power_text = power_check_text(copy);
  const Status saved = commit_project(std::move(copy));
  if (!saved) {
    show_error_toast(saved.error());
    return;
  }
  show_info_toast(power_text ? std::move(*power_text) : std::string("Pièce mise dans la configuration."));
}

Status GuiApp::commit_project(Project saved) {
  BW_CHECK(store.save_project(saved, clock->now()));
  // From here the project is stored under its new revision: the window adopts it whatever
  // happens next, or its next save would hit the revision check. A follow-up step that fails
  // is reported on the status bar, not as a failed save (a second click would save again).
  const Status deleted = store.execute("DELETE FROM settings WHERE key='pending_completion_v1'");
  if (deleted) {
    pending_completion.reset();
    local_data_changed = false;
    resume_notice.clear();
  }
  if (saved.id == project.id) {
    undo_snapshot = std::move(project);
  } else {
    undo_snapshot.reset();
  }
  project = std::move(saved);
  wand_preview.reset();
  name_text = project.name;
  budget_text = budget_text_of(project);
  owned_label_texts = owned_part_labels(project);
  // What was said of the tower it replaces no longer holds.
  settle_notices(NoticeSubject::Tower);
  const Status reloaded = reload_local_data();
  if (!deleted) {
    // The stored composition is still there: keep following it.
    tell_status(told(deleted.error()));
  } else if (!reloaded) {
    report_reload_failure(reloaded.error());
  }
  return {};
}

// --- Six configurations and basket savings ---------------------------------------------------

std::string GuiApp::configuration_context_key() const {
  // The project and its texts are inputs only of the personalised six: without
  // personalisation, typing a name or a budget must not recompute six basket searches.
  if (!personalized_configurations) return mixed_sourcing ? "[false,\"mixed\"]" : "[false,\"strict\"]";
  std::string key = "[true";
  key += mixed_sourcing ? ",\"mixed\"," : ",\"strict\",";
  project_to_json_text(project, key);
  key += ',';
  json::write_string(key, name_text);
  key += ',';
  json::write_string(key, budget_text);
  key += ']';
  return key;
}

Result<std::vector<PresetConfiguration>> GuiApp::compute_configurations() {
  const SourcingMode mode = mixed_sourcing ? SourcingMode::Mixed : SourcingMode::Strict;
  std::optional<Project> form;
  if (personalized_configurations) {
    BW_TRY(form, project_from_form());
  }
  // The listings the reload holds, when they are the store's current ones, are not read again.
  BW_TRY(std::optional<std::vector<Offer>> latest, local_data.current_unarchived(store));
  if (!form) return build_six_configurations(store, mode, *clock, std::move(latest));
  return configure_toward_recipe(store, mode, *form, *clock, std::move(latest));
}

void GuiApp::refresh_configurations() {
  // The key is stored before the computation: a failed one is not retried until an input
  // changes.
  configuration_context = configuration_context_key();
  auto mark = read_store_mark(store);
  configuration_inputs.reset();
  if (mark) configuration_inputs = StepInputs{std::move(mark).value(), std::nullopt, clock->now()};
  auto computed = compute_configurations();
  if (computed) {
    configurations = std::move(computed).value();
    configuration_error.reset();
  } else {
    configurations.clear();
    configuration_error = told(computed.error());
    // Refused by the edited tower itself: the line says which tower, and how to go on. The
    // tower's own slots are at fault when it does not validate before the typed texts apply.
    if (personalized_configurations && !project_from_form()) {
      configuration_error =
          personalization_refusal(project.name, *configuration_error, !validate_project(project));
    }
  }
}

void GuiApp::refresh_configurations_if_changed() {
  if (configuration_context_key() == configuration_context) return;
  // While the user types, the key changes on every keystroke: at most one recomputation per
  // kConfigurationThrottle, the last text always computed once the typing stops.
  const MonotonicInstant now = monotonic_now();
  if (configurations_checked_at &&
      saturating_millis_between(*configurations_checked_at, now) < kConfigurationThrottle.count()) {
    return;
  }
  configurations_checked_at = now;
  refresh_configurations();
}

Status GuiApp::refresh_basket_opportunities() {
  BW_TRY(Project form, project_from_form());
  if (opportunities && opportunities_project && projects_equal(*opportunities_project, form)) return {};
  opportunities.reset();
  opportunities_project.reset();
  BW_TRY(BasketOpportunities found, compute_basket_opportunities(store, form, *clock));
  opportunities = std::move(found);
  opportunities_project = std::move(form);
  return {};
}

}  // namespace bw

namespace bw {

void GuiApp::create_new_project() {
  const Status saved = commit_project(Project::create("Nouvelle configuration"));
  set_result_notice(saved, "Nouveau projet créé.");
  tab = AppTab::MyTower;
}

Status GuiApp::open_stored_project(std::string_view id) {
  BW_CHECK(store.execute("DELETE FROM settings WHERE key='pending_completion_v1'"));
  // Whatever happens next, no composition asked for the previous project may land on this one.
  pending_completion.reset();
  local_data_changed = false;
  resume_notice.clear();
  composition_awaiting_job.reset();
  queued_composition.reset();
  completion_status.reset();
  undo_snapshot.reset();
  BW_TRY(std::optional<Project> stored, store.get_project(id));
  if (!stored) return AppError::Message("Projet introuvable");
  project = std::move(*stored);
  settle_notices(NoticeSubject::Tower);
  name_text = project.name;
  budget_text = budget_text_of(project);
  wand_preview.reset();
  owned_label_texts = owned_part_labels(project);
  BW_CHECK(reload_local_data());
  tab = AppTab::MyTower;
  return {};
}

}  // namespace bw
