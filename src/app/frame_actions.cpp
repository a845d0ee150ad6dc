/*
 * Applies to GuiApp what each dialog raised while it was drawn. Project edits made here follow one
 * path: project_from_form gives a Project, the copy is changed, and commit_project takes it, so an
 * earlier failure leaves the app's project alone. Those steps sit in lambdas returning Status,
 * which gives set_result_notice a single outcome to show. The owned-part, replacement and offer
 * windows close themselves only as a last step of success. For a tower card, tower_refresh_targets
 * first sorts the families into due and recent, then act_on_tower_card starts a job or says why
 * none is needed.
 */
#include "app/frame_actions.h"

#include <span>

#include "app/configurations_tab.h"
#include "app/tower_dialogs.h"
#include "market/automation.h"
#include "projects/presets.h"
#include "records/offer_checks.h"
#include "records/project.h"

namespace bw {

std::string_view dialog_role_label(const Project& project, std::size_t slot_index) {
  return role_label(slot_index < project.slots.size() ? project.slots[slot_index].role : SlotRole::Gpu);
}

void act_on_owned_part_window(GuiApp& app, OwnedPartFlags flags) {
  // A window opened without its role learns it from the slot on its first frame.
  if (!flags.edited.role && flags.edited.slot_index < app.project.slots.size()) {
    // The role stays with the window from then on, which lets keep notice in a later frame that
    // the index now leads to a slot of another role.
    flags.edited.role = app.project.slots[flags.edited.slot_index].role;
  }
  if (flags.keep_and_complete || flags.keep_only) {
    // Both buttons in one frame count as "keep and complete".
    const auto keep = [&]() -> Status {
      // The project may have changed while the window was open, so both the index and the role are
      // checked again before anything is edited.
      if (flags.edited.slot_index >= app.project.slots.size()) return AppError::Message(std::string(kOwnedPartSlotGone));
      const SlotRole role = app.project.slots[flags.edited.slot_index].role;
      if (role != flags.edited.role) return AppError::Message(std::string(kOwnedPartSlotMoved));
      BW_TRY(Project edited, app.project_from_form());
      std::optional<std::string> product;
      // An empty id is passed on as no product at all, leaving the typed reference to describe the
      // part.
      if (!flags.edited.product_id.empty()) product = flags.edited.product_id;
      BW_CHECK(set_slot_owned(edited.slots, role, flags.edited.reference, product));
      BW_CHECK(app.commit_project(std::move(edited)));
      // Reached only after the commit, so a refused part neither switches tabs nor queues a
      // composition.
      app.tab = AppTab::MyTower;
      if (flags.keep_and_complete) {
        app.start_family.clear();
        app.request_composition();
      }
      // Captured by reference: clearing it here is what makes the test after the lambda drop the
      // window.
      flags.open = false;
      return {};
    };
    // keep() has finished by the time the notice is set, so moving flags.edited away below takes
    // nothing from it.
    app.set_result_notice(keep(), kOwnedPartKept);
  }
  // After a failure the window stays with what the user typed.
  if (flags.open) {
    app.owned_part_window = std::move(flags.edited);
  } else {
    app.owned_part_window.reset();
  }
}

void act_on_replacement_window(GuiApp& app, ReplacementFlags flags) {
  if (flags.edited_family != flags.given_family) {
    if (app.replace_window) app.replace_window->family = flags.edited_family;
    // The window lists the new family's offers from the next frame on; the one change of
    // family refuses an id outside the catalog and tells a failed reload.
    app.choose_family(flags.edited_family);
  }
  if (flags.search) {
    // Read after the family change above, so a new family and a search raised in the same frame
    // collect the new family.
    const std::string family = app.replace_window ? app.replace_window->family : flags.given_family;
    if (family != app.selected_family) app.choose_family(family);
    // choose_family can refuse. The selected family then still differs, and no collection starts
    // for the wrong one.
    if (family == app.selected_family) app.collect_selected_family();
  }
  if (flags.picked) {
    Result<Project> form = app.project_from_form();
    if (!form) {
      app.show_error_toast(form.error());
    } else {
      const auto pick = [&]() -> Status {
        Project edited = std::move(form).value();
        // Tested against the project just read from the form, which may have fewer slots than when
        // the window opened.
        if (!app.replace_window || app.replace_window->slot_index >= edited.slots.size()) {
          return AppError::Message("Emplacement absent");
        }
        ProjectSlot& slot = edited.slots[app.replace_window->slot_index];
        const Offer& offer = *flags.picked;
        // The offer is judged again at the present time and against the slot's own condition
        // policy, since it was listed in an earlier state of both.
        if (!is_usable_offer(offer, app.clock->now()) || !condition_policy_allows(slot.policy, offer.condition)) {
          return AppError::Message("Offre incompatible avec l'état demandé ou non admissible.");
        }
        // The slot is narrowed to the one product chosen, then locked on that offer;
        // validate_project sees the whole result before the commit.
        slot.product_ids.assign(1, offer.product_id);
        slot.choice = Choice::chosen_offer(offer);
        slot.locked = true;
        BW_CHECK(validate_project(edited));
        BW_CHECK(app.commit_project(std::move(edited)));
        app.replace_window.reset();
        return {};
      };
      app.set_result_notice(pick(), "Pièce sélectionnée ; vérifiez les points de compatibilité.");
    }
  }
  // Runs after the pick, so the close button drops the window even when the pick failed.
  if (!flags.open) app.replace_window.reset();
}

void act_on_offer_window(GuiApp& app, bool save, bool open) {
  // Stored first because a successful save overrides it with false below; a failed save keeps the
  // state the window reported.
  app.offer_window_open = open;
  if (!save) return;
  const OfferForm& form = app.offer_form;
  ManualOfferInput input;
  input.product_id = form.product_id;
  input.title = form.title;
  input.shop = form.shop;
  input.url = form.url;
  input.price = form.price;
  // An empty field leaves shipping unset instead of handing validation an empty text to read as an
  // amount.
  if (!form.shipping.empty()) input.shipping = form.shipping;
  // A number above Unknown becomes Unknown instead of being cast to a value with no enumerator.
  // This relies on Unknown staying the highest one.
  input.condition = form.condition <= static_cast<std::uint8_t>(OfferCondition::Unknown)
                        ? static_cast<OfferCondition>(form.condition)
                        : OfferCondition::Unknown;
  if (!form.reference.empty()) input.reference = form.reference;
  const auto save_offer = [&]() -> Status {
    BW_TRY(const Offer offer, validate_manual_offer(std::move(input), OfferOrigin::ManualUser, app.clock->now()));
    BW_CHECK(app.store.insert_offers(std::span<const Offer>(&offer, 1)));
    // A failed reload goes to the status notice, not into this Status: the offer is already
    // stored, so the save still counts as done.
    app.reload_after_write();
    app.offer_window_open = false;
    return {};
  };
  app.set_result_notice(save_offer(), "Offre enregistrée.");
}

void act_on_replacement_confirmation(GuiApp& app, bool replace, bool cancel) {
  if (!app.pending_replacement) return;
  if (replace) {
    Offer offer = std::move(*app.pending_replacement);
    // Cleared before the part is applied, so that a confirmation raised by that call would not be
    // wiped here.
    app.pending_replacement.reset();
    app.apply_part_to_project(std::move(offer));
  } else if (cancel) {
    app.pending_replacement.reset();
  }
}

void act_on_wand_preview(GuiApp& app, bool apply, bool keep, bool open) {
  if (!app.wand_preview) return;
  if (apply) {
    // A copy, not a move: if the commit fails, the preview still holds its project and can be
    // applied again.
    Project proposal = app.wand_preview->project;
    // A successful commit also ends the preview.
    app.set_result_notice(app.commit_project(std::move(proposal)), "Configuration appliquée.");
  } else if (keep || !open) {
    app.wand_preview.reset();
  }
}

Result<TowerRefresh> tower_refresh_targets(GuiApp& app, const std::string& recipe_id) {
  if (app.offline || !app.auto_refresh) return AppError::Message("Collecte réseau désactivée");
  if (app.job_receiver) return AppError::Message("Une collecte est déjà en cours");
  // Done before the search, because the pointer found below leads into app.configurations and must
  // not outlive a rebuild of that list.
  app.refresh_configurations_if_changed();
  const PresetConfiguration* configuration = nullptr;
  for (const PresetConfiguration& c : app.configurations) {
    if (c.recipe_id == recipe_id) {
      configuration = &c;
      break;
    }
  }
  if (configuration == nullptr) return AppError::Message("Configuration indisponible");
  TowerRefresh refresh;
  // One clock reading serves every family and the later message, so all are judged at the same
  // instant.
  refresh.now = app.clock->now().seconds;
  for (std::string& family : families_for_open_slots(configuration->project)) {
    // A store error here ends the whole request; no partial list of targets is returned.
    BW_TRY(const std::optional<CollectionCheck> check, app.store.collection_check(family));
    // A check a little ahead of the clock counts as recent; one further ahead than its interval
    // is not believed, as by tracking.
    if (check && !check_due(*check, refresh.now)) {
      BW_TRY(std::optional<FailedAttempt> failed, app.store.failed_attempt(family));
      refresh.unread.note(std::move(family), check, std::move(failed));
      continue;
    }
    // Reached by a family never checked as well as by one whose check is due.
    refresh.targets.push_back(std::move(family));
  }
  return refresh;
}

void act_on_tower_card(GuiApp& app, const std::string& recipe_id, const TowerCardFlags& flags) {
  if (flags.refresh) {
    Result<TowerRefresh> refresh = tower_refresh_targets(app, recipe_id);
    if (!refresh) {
      app.show_error_toast(refresh.error());
    } else if (!refresh->targets.empty()) {
      (void)app.start_automatic_collection(std::move(refresh->targets), kRefreshTowerLabel);
    } else if (auto unread = unread_parts_line(refresh->unread, refresh->now, app.tracking_state())) {
      app.show_info_toast(*unread);
    } else {
      app.notice_nothing_to_collect();
    }
  }
  // Choosing closes the card before the choice is tried, so a failed choice is told by the toast
  // alone. A refresh by itself leaves the card open.
  if (!flags.open || flags.choose || flags.escape) app.open_tower_card.reset();
  if (flags.choose) {
    if (const Status chosen = app.choose_preset_tower(recipe_id); !chosen) {
      app.show_error_toast(chosen.error());
    }
  }
}

}  // namespace bw
