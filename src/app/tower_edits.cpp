// The operations behind the controls of the "Ma tour" tab: the cached evaluation of the form
// project, the slot rows' buttons, the tower actions, the cheaper offers and the needs.

#include <algorithm>
#include <span>
#include <system_error>
#include <utility>

#include "app/gui_app.h"
#include "app/tower_tab.h"
#include "market/opportunities.h"
#include "platform/os.h"
#include "projects/magic_wand.h"
#include "projects/purchase_files.h"

namespace bw {
namespace {

constexpr std::string_view kDualGpuRefusal = "Retirez explicitement le deuxième GPU avant de désactiver ce mode.";
constexpr std::string_view kComparisonMoved = "Offre ou panier modifié : comparaison actualisée requise";
constexpr std::string_view kSlotMissing = "Emplacement absent";
constexpr std::string_view kNothingToUndo = "Aucune composition à annuler.";

}  // namespace

const TowerEvaluation& GuiApp::tower_evaluation() {
  Result<Project> form = project_from_form();
  if (!form) {
    // The form is checked on every frame (it is cheap); only the evaluation is kept.
    tower_evaluation_project.reset();
    tower_evaluation_cache = TowerEvaluation{std::nullopt, told(form.error())};
    return *tower_evaluation_cache;
  }
  if (tower_evaluation_cache && tower_evaluation_project && tower_evaluation_version == data_version &&
      projects_equal(*tower_evaluation_project, *form)) {
    return *tower_evaluation_cache;
  }
  TowerEvaluation computed;
  auto evaluated = evaluate_project(store, *form, *clock);
  if (evaluated) {
    computed.evaluation = std::move(evaluated).value();
  } else {
    computed.error = told(evaluated.error());
  }
  tower_evaluation_cache = std::move(computed);
  tower_evaluation_project = std::move(form).value();
  tower_evaluation_version = data_version;
  return *tower_evaluation_cache;
}

void GuiApp::set_slot_policy(std::size_t slot_index, SlotPolicy policy) {
  if (slot_index < project.slots.size()) project.slots[slot_index].policy = policy;
}

Status GuiApp::remove_slot_part(std::size_t slot_index) {
  const auto remove = [&]() -> Status {
    BW_TRY(Project form, project_from_form());
    if (slot_index >= form.slots.size()) return AppError::Message(std::string(kSlotMissing));
    ProjectSlot& slot = form.slots[slot_index];
    slot.choice = Choice::missing();
    slot.locked = false;
    slot.product_ids.clear();
    return commit_project(std::move(form));
  };
  const Status outcome = remove();
  set_result_notice(outcome, "Pièce retirée.");
  return outcome;
}

Status GuiApp::save_tower() {
  const auto save = [&]() -> Status {
    BW_TRY(Project form, project_from_form());
    return commit_project(std::move(form));
  };
  const Status outcome = save();
  set_result_notice(outcome, "Tour enregistrée.");
  return outcome;
}

Status GuiApp::undo_last_composition() {
  const auto undo = [&]() -> Status {
    if (!undo_snapshot) return AppError::Message(std::string(kNothingToUndo));
    Project restored = undo_snapshot->clone();
    // The save's revision check compares with the stored version of the tower it replaces.
    restored.revision = project.revision;
    // A successful save keeps the version it replaced as the next snapshot; a failed one leaves
    // the snapshot where it was, so the button still offers it.
    return commit_project(std::move(restored));
  };
  const Status outcome = undo();
  set_result_notice(outcome, "Tour précédente restaurée.");
  return outcome;
}

Result<std::filesystem::path> GuiApp::export_tower() {
  const auto write = [&]() -> Result<std::filesystem::path> {
    // The id is checked before it becomes part of a file name.
    BW_TRY(std::filesystem::path path, project_export_path(database_path, project));
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return AppError::Message(error.message());
    // Written whole under a temporary name and renamed into place: an earlier export of the
    // same revision stays whole if this one fails.
    const std::string text = render_project_markdown(project, evaluation, VerdictWording::French);
    BW_CHECK(os::replace_file(path.string(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    return path;
  };
  Result<std::filesystem::path> outcome = write();
  if (outcome) {
    show_info_toast("Dossier exporté dans exports.");
  } else {
    show_error_toast(outcome.error());
  }
  return outcome;
}

Status GuiApp::choose_cheaper_offer(const BasketOpportunity& drawn) {
  const auto choose = [&]() -> Status {
    BW_TRY(Project form, project_from_form());
    // Prices may have moved since the cached comparison: the drawn pair must still be one.
    BW_TRY(const BasketOpportunities fresh, compute_basket_opportunities(store, form, *clock));
    const auto same = [&](const BasketOpportunity& o) {
      return o.role == drawn.role && o.selected.eq(drawn.selected) && o.alternative.eq(drawn.alternative);
    };
    if (std::none_of(fresh.opportunities.begin(), fresh.opportunities.end(), same)) {
      return AppError::Message(std::string(kComparisonMoved));
    }
    Project copy = form.clone();
    ProjectSlot* slot = first_slot_of_role(copy, drawn.role);
    if (!slot) return AppError::Message(std::string(kSlotMissing));
    slot->choice = Choice::chosen_offer(drawn.alternative.clone());
    slot->locked = true;
    BW_CHECK(validate_project(copy));
    return commit_project(std::move(copy));
  };
  const Status outcome = choose();
  set_result_notice(outcome, "Offre choisie, sans achat. Les autres pièces sont conservées.");
  return outcome;
}

Status GuiApp::set_dual_gpu(bool on) {
  if (on) {
    if (has_dual_gpu(project)) return {};
    ProjectSlot second;
    second.role = SlotRole::Gpu2;
    project.slots.insert(project.slots.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(1, project.slots.size())),
                         std::move(second));
  } else {
    for (const ProjectSlot& slot : project.slots) {
      if (slot.role == SlotRole::Gpu2 && !slot.choice.is_missing()) {
        show_error_toast(std::string(kDualGpuRefusal));
        return AppError::Message(std::string(kDualGpuRefusal));
      }
    }
    std::erase_if(project.slots, [](const ProjectSlot& slot) { return slot.role == SlotRole::Gpu2; });
  }
  // One owned-label text per slot, in slot order.
  owned_label_texts = owned_part_labels(project);
  return {};
}

Status GuiApp::preview_magic_wand() {
  const auto preview = [&]() -> Status {
    BW_TRY(BuildRequest request, build_composition_request());
    BW_TRY(BasketSearchResult proposal,
           magic_wand_proposal(store, request.project, request.mix, request.target, *clock));
    wand_preview = std::move(proposal);
    return {};
  };
  const Status outcome = preview();
  if (!outcome) show_error_toast(outcome.error());
  return outcome;
}

}  // namespace bw
