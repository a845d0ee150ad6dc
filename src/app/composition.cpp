// Compositions from the window: the request, its start (the pending record and the collection
// of the parts it misses), the collection targets, and the result composed from local offers.
#include <algorithm>
#include <utility>

#include "app/gui_app.h"
#include "market/automation.h"
#include "market/pending_completion.h"
#include "projects/fit.h"
#include "projects/magic_wand.h"
#include "records/catalog.h"

namespace bw {
namespace {

// In seconds, passed to collection_due. With that rule's minimums, a product is due again 900 s
// after a check that found offers, but 1800 s after one that found none.
constexpr std::int64_t kCompositionInterval = 900;

// An unlocked slot holding an offer counts as free, since a composition may replace that offer; a
// locked or owned part stays.
bool slot_is_free(const ProjectSlot& slot) { return !slot.locked && !slot.choice.owned(); }

// The role whose slots take the catalog product; graphics cards also go into Gpu2.
bool role_takes(SlotRole slot_role, ProductCategory category) {
  const std::optional<SlotRole> role = role_for_category(category);
  if (!role) return false;
  return slot_role == *role || (slot_role == SlotRole::Gpu2 && category == ProductCategory::Gpu);
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

// The first source note telling that a merchant refused or throttled the collection.
const std::string* blocked_source_text(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) {
    // The match is on the wording of the note, so these two texts must remain in the notes that
    // report a refusal. The returned pointer refers to an element of the caller's vector and is
    // valid as long as that vector is unchanged.
    if (note.find("HTTP 403") != std::string::npos || note.find("HTTP 429") != std::string::npos) return &note;
  }
  return nullptr;
}

}  // namespace

// Lists the catalog products whose prices could help the request: each must have a free slot that
// accepts it and must fit what the project keeps. The work is done on a copy, so the request's own
// slots are not changed.
std::vector<std::string> collection_targets_for_project(const BuildRequest& request) {
  Project copy = request.project;
  for (ProjectSlot& slot : copy.slots) {
    // Replaceable offers are taken out first, so that parts which may be swapped do not limit what
    // fits. Locked and owned parts go on constraining the choice.
    if (!slot.locked && slot.choice.offer()) slot.choice = Choice::missing();
  }
  const CatalogEntry* start = request.target ? find_catalog_product(*request.target) : nullptr;
  if (start) {
    if (const std::optional<SlotRole> role = role_for_category(start->category)) {
      if (ProjectSlot* first = first_slot_of_role(copy, *role); first && slot_is_free(*first)) {
        // The requested product becomes the sole one its slot accepts, replacing any list already
        // there. A locked or owned slot keeps its own list.
        first->product_ids.assign(1, std::string(start->id));
      }
    }
  }

  std::vector<std::string> ids;
  for (const CatalogEntry& entry : catalog_entries()) {
    if (!role_for_category(entry.category)) continue;
    // Once a product is requested, its rivals of the same category are skipped for every slot:
    // with one graphics card requested, no other card is collected, not even for Gpu2.
    if (start && entry.category == start->category && entry.id != start->id) continue;
    const bool slot_open = std::any_of(copy.slots.begin(), copy.slots.end(), [&](const ProjectSlot& slot) {
      if (!role_takes(slot.role, entry.category) || !slot_is_free(slot)) return false;
      // An empty list accepts any product of the role; otherwise the entry must be named in it.
      return slot.product_ids.empty() ||
             std::find(slot.product_ids.begin(), slot.product_ids.end(), entry.id) != slot.product_ids.end();
    });
    if (slot_open && product_fits_project(copy, entry.id)) ids.emplace_back(entry.id);
  }
  order_collection_targets(ids, request);
  return ids;
}

Result<BuildRequest> GuiApp::build_composition_request() {
  std::optional<std::string> family;
  // On the market tab the selected family is the target; elsewhere it is start_family, where an
  // empty text means no target.
  if (tab == AppTab::Market) {
    family = selected_family;
  } else if (!start_family.empty()) {
    family = start_family;
  }
  BW_TRY(Project form, project_from_form());
  const SlotPolicy mix = allow_used ? SlotPolicy::Any : SlotPolicy::NewOnly;
  // One run proves that a composition can start from these inputs; its proposal is dropped.
  auto proof = magic_wand_proposal(store, form, mix, family, *clock);
  if (!proof) return proof.error();
  return BuildRequest{std::move(form), std::move(family), mix};
}

void GuiApp::start_composition(BuildRequest request) {
  if (offline) {
    tell("Mode hors ligne : aucune collecte ni reprise automatique.");
    return;
  }
  auto stored = store.get_project(request.project.id);
  if (!stored) {
    tell(stored.error());
    return;
  }
  // Keeps the project as the store holds it now, or its absence, so that apply_composition_result
  // can tell whether it changed during the search. The record is written before any collection, so
  // an interrupted composition can be resumed.
  Completion completion{request, std::move(stored).value()};
  if (const Status written = write_pending_completion(store, completion); !written) {
    tell(written.error());
    return;
  }
  pending_completion = std::move(completion);

  auto proposal = magic_wand_proposal(store, request.project, request.mix, request.target, *clock);
  if (!proposal) {
    tell(proposal.error());
    return;
  }
  std::vector<std::string> targets;
  // A collection is needed only if local offers leave a part or the cost incomplete. Otherwise
  // `targets` stays empty and the result is applied at once.
  if (!(proposal->report.parts_complete && proposal->report.cost_complete)) {
    const std::int64_t now = clock->now().seconds;
    for (std::string& id : collection_targets_for_project(request)) {
      auto due = collection_due(store, id, now, kCompositionInterval);
      if (!due) {
        tell(due.error());
        return;
      }
      if (*due) targets.push_back(std::move(id));
    }
  }

  local_data_changed = false;
  resume_notice = "Composition puis suivi des pièces manquantes";
  start_family = request.target.value_or(std::string());
  wand_preview.reset();
  notice.reset();
  // Must be set before either branch below: apply_composition_result returns at once when it is
  // empty.
  composition_awaiting_job = std::move(request);
  // Marks the collection as not started by tracking, so that follow_auto_refresh lets it go on
  // when tracking is paused.
  automatic_job = false;
  if (!targets.empty()) {
    (void)start_collection(std::move(targets));
  } else {
    apply_composition_result();
  }
}

void GuiApp::apply_composition_result() {
  if (!composition_awaiting_job) return;
  // Taken out before any step that can fail, so a request is applied at most once and a second
  // call finds nothing to do.
  const BuildRequest taken = std::move(*composition_awaiting_job);
  composition_awaiting_job.reset();

  auto form = project_from_form();
  if (!form) {
    tell(form.error());
    return;
  }
  // The form may have been edited while the collection ran. Those edits win, and this test comes
  // before anything is written.
  if (!projects_equal(*form, taken.project)) {
    tell("Projet modifié pendant la recherche. Vos changements sont conservés ; relancez la baguette.",
         NoticeSubject::Tower);
    return;
  }
  if (pending_completion) {
    auto stored = store.get_project(pending_completion->request.project.id);
    if (!stored) {
      tell(stored.error());
      return;
    }
    const std::optional<Project>& base = pending_completion->stored_base;
    // Same means absent both then and now, or present both times and equal. The presence test
    // comes first, so neither side is dereferenced when empty.
    const bool base_same = stored->has_value() == base.has_value() && (!base || projects_equal(**stored, *base));
    const bool mix_same = (taken.mix == SlotPolicy::NewOnly) == !allow_used;
    // A request without a target matches an empty start_family, which is how start_composition
    // stores it.
    const bool family_same = taken.target.value_or(std::string()) == start_family;
    if (!base_same || !mix_same || !family_same) {
      tell("Critères modifiés pendant la recherche. Panier conservé.", NoticeSubject::Tower);
      return;
    }
  }

  // A resumption keeps what the composition already found: those slots are locked for the
  // search, and their own lock flags are given back afterwards.
  BuildRequest compose = taken;
  if (quiet_apply && pending_completion) {
    compose = pending_completion->request;
    for (ProjectSlot& slot : compose.project.slots) {
      if (!slot.choice.is_missing()) slot.locked = true;
    }
  }
  auto result = magic_wand_proposal(store, compose.project, compose.mix, compose.target, *clock);
  if (!result) {
    tell(result.error());
    return;
  }
  // The project alone is moved out; result->report is still read below, and missing_roles refers
  // into it.
  Project composed = std::move(result->project);
  if (quiet_apply) {
    // Slots are paired by position, and the smaller count bounds the loop in case the two projects
    // differ in length.
    const std::size_t both = std::min(composed.slots.size(), taken.project.slots.size());
    for (std::size_t i = 0; i < both; ++i) composed.slots[i].locked = taken.project.slots[i].locked;
  }
  const std::vector<std::string>& missing_roles = result->report.missing_roles;
  const std::size_t missing = missing_roles.size();
  // Owned parts are not counted, so the notices give the number of parts to buy.
  const std::size_t offers = static_cast<std::size_t>(std::count_if(
      composed.slots.begin(), composed.slots.end(), [](const ProjectSlot& slot) { return slot.choice.offer(); }));
  const std::string missing_list = join(missing_roles, ", ");
  const std::string* blocked = blocked_source_text(source_results);

  if (taken.target) {
    const CatalogEntry* entry = find_catalog_product(*taken.target);
    // A target that is not in the catalog, or whose category has no role, skips the placement
    // check altogether.
    const std::optional<SlotRole> role = entry ? role_for_category(entry->category) : std::nullopt;
    if (role) {
      const ProjectSlot* slot = first_slot_of_role(composed, *role);
      bool placed = false;
      if (slot) {
        // The target counts as placed whether it is bought or already owned, but just the first
        // slot of its role is examined.
        if (const Offer* offer = slot->choice.offer()) placed = offer->product_id == *taken.target;
        if (const OwnedPart* owned = slot->choice.owned()) placed = owned->product_id == *taken.target;
      }
      if (!placed) {
        const std::string name(entry->name);
        tell(name +
                 " : aucune offre admissible dans vos contraintes. Panier inchangé ; les prix reçus sont conservés. " +
                 (blocked ? *blocked : std::string()),
             NoticeSubject::Tower);
        // Returns with the pending record untouched and the project uncommitted, so a later
        // attempt can still look for this product.
        resume_notice = "En attente d'une offre admissible : " + name;
        return;
      }
    }
  }

  // Compared after the lock flags were given back, so that the temporary locks of a resumption
  // cannot pass for a change.
  const bool unchanged = projects_equal(composed, taken.project);
  if (missing == 0 && unchanged) {
    // The stored record goes before the window's copy: if the deletion fails, both stay.
    if (const Status deleted = store.execute("DELETE FROM settings WHERE key='pending_completion_v1'"); !deleted) {
      tell(deleted.error());
      return;
    }
    pending_completion.reset();
    tab = AppTab::MyTower;
    resume_notice = "Composition terminée";
    tell("Tour déjà à jour avec les offres enregistrées.", NoticeSubject::Tower);
    return;
  }
  // Parts are still missing here, as the complete case returned above. A resumption that found
  // nothing new updates the resume line and neither shows a notice nor saves the project.
  if (quiet_apply && unchanged) {
    resume_notice = "En attente : " + missing_list;
    return;
  }
  // Nothing to buy was found, so the basket is kept. With 3 roles missing and 2 offers, the
  // partial tower is committed instead.
  if (missing > 0 && offers == 0) {
    tell("Aucune offre utilisable trouvée. Panier inchangé. " +
             (blocked ? *blocked : std::string("Les sources n'ont pas fourni de prix exploitables.")),
         NoticeSubject::Tower);
    return;
  }

  if (const Status committed = commit_project(std::move(composed)); !committed) {
    tell(committed.error());
    return;
  }
  tab = AppTab::MyTower;
  start_family = taken.target.value_or(std::string());
  if (missing > 0) {
    // Both the request and its base come from `project` as it stands after the commit, because a
    // later resumption compares the store with that base.
    Completion next{BuildRequest{project, taken.target, taken.mix}, project};
    if (const Status written = write_pending_completion(store, next); written) {
      pending_completion = std::move(next);
      resume_notice = "Complétion automatique : " + missing_list;
    } else {
      // The tower is already committed at this point, so a refused record loses the resumption and
      // not the parts found.
      pending_completion.reset();
      resume_notice = "Reprise non enregistrée : " + told(written.error());
    }
    tell(std::to_string(offers) + " pièces proposées. À trouver : " + missing_list + ". Configuration incomplète.",
         NoticeSubject::Tower);
  } else {
    resume_notice = "Composition terminée - compatibilité détaillée à vérifier";
    tell("Tour composée : " + std::to_string(offers) + " pièces à acheter. Vous pouvez la modifier ou l'exporter.",
         NoticeSubject::Tower);
  }
}

}  // namespace bw
