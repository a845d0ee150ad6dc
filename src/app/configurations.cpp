// The six configurations seen from the window: choosing one as the edited tower, and the
// catalog products they need a fresh reading of; the budget field's save.
#include <algorithm>
#include <utility>

#include "app/gui_app.h"
#include "market/automation.h"
#include "projects/reader_texts.h"

namespace bw {

// Removes every equal element and keeps the order of the others.
void remove_text_from_list(std::vector<std::string>& list, std::string_view text) {
  std::erase_if(list, [&](const std::string& element) { return element == text; });
}

Status GuiApp::commit_budget_field() {
  BW_TRY(Project form, project_from_form());
  // An unchanged form succeeds without a save, so leaving the field does not create a new
  // revision.
  if (projects_equal(form, project)) return {};
  return commit_project(std::move(form));
}

Result<std::vector<std::string>> GuiApp::due_configuration_products() {
  BW_TRY(ConfigurationProductsDue products, configuration_products_due());
  return std::move(products.due);
}

// Personalized configurations take their candidates from the form's project and the sourcing mode,
// the others from the fixed recipe list. The first error ends the whole listing, with no partial
// result.
Result<ConfigurationProductsDue> GuiApp::configuration_products_due() {
  std::vector<std::string> candidates;
  if (personalized_configurations) {
    BW_TRY(const Project form, project_from_form());
    const SourcingMode mode = mixed_sourcing ? SourcingMode::Mixed : SourcingMode::Strict;
    BW_TRY(candidates, recipe_families_for_project(mode, form));
  } else {
    candidates = recipe_product_ids();
  }
  ConfigurationProductsDue products;
  // Read once, so that all the candidates are judged at the same second.
  products.now = clock->now().seconds;
  for (std::string& id : candidates) {
    BW_TRY(CollectionDue found, read_collection_due(store, id, products.now, kDueIntervalWithOffers));
    if (found.due) {
      products.due.push_back(std::move(id));
    } else {
      // A product that is not due is still passed on, with the details of its reading, so that
      // callers can tell it from one never considered.
      products.unread.note(std::move(id), found.check, std::move(found.failed));
    }
  }
  return products;
}

Status GuiApp::choose_preset_tower(std::string_view recipe_id) {
  // A tower changed now would no longer match the waiting request, and apply_composition_result
  // would give up its search.
  if (composition_awaiting_job || queued_composition) {
    return AppError::Message(
        "Composition en cours : attendez sa fin ou arrêtez-la avant de choisir une autre tour.");
  }
  // Computed again at the click, so the blockers tested below are current ones.
  BW_TRY(std::vector<PresetConfiguration> six, compute_configurations());
  const auto found = std::find_if(six.begin(), six.end(),
                                  [&](const PresetConfiguration& c) { return c.recipe_id == recipe_id; });
  if (found == six.end()) return AppError::Message("Configuration inconnue");
  if (!found->blockers.empty()) {
    std::string reasons;
    for (const std::string& blocker : found->blockers) {
      if (!reasons.empty()) reasons += ' ';
      reasons += readable_text(blocker);
    }
    return AppError::Message(std::move(reasons));
  }

  BW_TRY(Project current, project_from_form());
  // A slot with a product list but no choice counts too: that list is the user's work and is saved
  // before being replaced. A project empty in both respects is not stored.
  const bool holds_something = std::any_of(current.slots.begin(), current.slots.end(), [](const ProjectSlot& slot) {
    return !slot.choice.is_missing() || !slot.product_ids.empty();
  });
  if (holds_something) {
    BW_CHECK(store.save_project(current, clock->now()));
    // The store now holds the next revision: the window takes it at once, or a later save of
    // this project (after a failure below) would meet the revision check.
    project = std::move(current);
  }

  Project chosen = found->project;
  // Takes the id of a freshly created project, so that the tower is saved under its own id and not
  // over the configuration's.
  chosen.id = Project::create(chosen.name).id;
  BW_CHECK(commit_project(std::move(chosen)));
  // Set after the commit, so a failed save leaves the box and the start family as they were.
  allow_used = found->condition != OfferCondition::New;
  start_family.clear();
  tab = AppTab::MyTower;
  // Personalized configurations are taken as computed; the others go on to a composition from the
  // tower just committed.
  if (!personalized_configurations) request_composition();
  return {};
}

}  // namespace bw
