// Project edits from the window: the form read into a project, owned parts, chosen offers put
// into their slots with their checks and texts, and the save that makes a project current.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "app/configurations_tab.h"
#include "app/gui_app.h"
#include "market/pending_completion.h"
#include "records/hardware.h"
#include "records/pending.h"
#include "support/child_roles.h"
#include "support/gui_app_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::slot;

constexpr const char* kBudgetRefused = "Budget invalide : indiquez un montant positif en euros.";
constexpr const char* kConflict =
    "Conflit de version : projet modifié dans une autre fenêtre ou par MCP. Rechargez-le avant d'enregistrer.";

// A window started on a stored tower "p-test" (revision 1).
class ProjectEditTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    Project tower = fixtures::tower(true);
    ASSERT_TRUE(other().save_project(tower, fixtures::at(0)));
    app_ = start();
    ASSERT_TRUE(app_);
  }
  // Stores the offer as an observation, so that a project may hold it.
  Offer stored(Offer offer) {
    EXPECT_TRUE(other().insert_offers(std::vector<Offer>{offer}));
    return offer;
  }
  std::int64_t stored_revision() { return count("SELECT revision FROM projects WHERE id='p-test'"); }

  std::unique_ptr<GuiApp> app_;
};

TEST_F(ProjectEditTest, FormBudgetTexts) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> cents;  // none with `refused` false: no budget
    bool refused;
  };
  const Case cases[] = {
      {"", std::nullopt, false},
      {"   ", std::nullopt, false},
      {"1500", 150'000, false},
      {"1234,56", 123'456, false},
      {" 1234.56 ", 123'456, false},
      {"10000000", 1'000'000'000, false},  // the largest budget
      {"10000000,01", std::nullopt, true},
      {"0", std::nullopt, true},
      {"0,00", std::nullopt, true},
      {"-5", std::nullopt, true},
      {"douze", std::nullopt, true},
      {"100-200", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app_->budget_text = c.text;
    auto form = app_->project_from_form();
    if (c.refused) {
      ASSERT_FALSE(form);
      EXPECT_EQ(form.error().display(), kBudgetRefused);
    } else {
      ASSERT_TRUE(form) << form.error();
      EXPECT_EQ(form->budget_cents, c.cents);
    }
  }
}

TEST_F(ProjectEditTest, FormNameIsTrimmedAndValidatedAndTheProjectStaysAsItWas) {
  app_->name_text = "  Tour du bureau \t";
  auto form = app_->project_from_form();
  ASSERT_TRUE(form) << form.error();
  EXPECT_EQ(form->name, "Tour du bureau");
  EXPECT_EQ(app_->project.name, "Tour");
  // A name that validation refuses gives its message unchanged.
  app_->name_text = "   ";
  Project blank = app_->project;
  blank.name = "";
  auto refused = app_->project_from_form();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), validate_project(blank).error());
}

TEST(SetSlotOwned, ChecksAndEffect) {
  const std::string label300(300, 'x');
  const std::string label301 = " " + std::string(299, 'x') + " ";  // 301 bytes, 299 once trimmed
  struct Case {
    const char* name;
    SlotRole role;
    std::string label;
    std::optional<std::string> product;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"300 bytes", SlotRole::Psu, label300, std::nullopt, nullptr},
      {"301 bytes, even when trimming would shorten it", SlotRole::Psu, label301, std::nullopt,
       "Référence ou description requise (300 caractères maximum)"},
      {"blank", SlotRole::Psu, " \t ", std::nullopt, "Référence ou description requise (300 caractères maximum)"},
      {"product of another role", SlotRole::Psu, "Mon alim", "rtx-3090",
       "La référence rtx-3090 ne correspond pas au rôle Alimentation"},
      {"no slot of the role", SlotRole::Gpu2, "Ma carte", "rtx-3090", "Rôle inconnu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project = fixtures::tower();
    const Project before = project;
    const Status result = set_slot_owned(project.slots, c.role, c.label, c.product);
    if (c.error) {
      ASSERT_FALSE(result);
      if (std::string_view(c.error).starts_with("La référence")) {
        EXPECT_EQ(result.error(), family_fits_role(*c.product, c.role).error());
      } else {
        EXPECT_EQ(result.error().display(), c.error);
      }
      EXPECT_TRUE(projects_equal(project, before));
    } else {
      EXPECT_TRUE(result);
    }
  }

  Project project = fixtures::tower();
  slot(project, SlotRole::Psu).product_ids = {"psu-850", "psu-1000"};
  ASSERT_TRUE(set_slot_owned(project.slots, SlotRole::Psu, "  Alim du vieux PC  ", std::string("psu-1000")));
  const ProjectSlot& psu = slot(project, SlotRole::Psu);
  EXPECT_TRUE(psu.locked);
  EXPECT_EQ(psu.product_ids, std::vector<std::string>{"psu-1000"});
  ASSERT_TRUE(psu.choice.owned());
  EXPECT_EQ(psu.choice.owned()->label, "Alim du vieux PC");
  EXPECT_EQ(psu.choice.owned()->product_id, "psu-1000");
  // Without a product, the slot's list is emptied.
  ASSERT_TRUE(set_slot_owned(project.slots, SlotRole::Psu, "Inconnue", std::nullopt));
  EXPECT_TRUE(slot(project, SlotRole::Psu).product_ids.empty());
}

TEST_F(ProjectEditTest, RefusedPartsChangeNothing) {
  Offer stale = stored(fixtures::offer("rtx-3090", 1, 70'000, 1'000));
  clock_.set(fixtures::at(73 * 3600));  // more than 72 hours after the observation
  Offer used_gpu = fixtures::offer("rtx-4090", 2, 150'000, 0, OfferCondition::Used);
  used_gpu.observed_at = fixtures::stamp(73 * 3600);
  Offer machine = fixtures::offer("mac-mini-m4", 3, 70'000, 0);
  machine.observed_at = fixtures::stamp(73 * 3600);
  ASSERT_TRUE(other().insert_offers(std::vector<Offer>{used_gpu, machine}));
  Offer unknown_condition = used_gpu;
  unknown_condition.condition = OfferCondition::Unknown;
  app_->project.slots[0].policy = SlotPolicy::NewOnly;  // the Gpu slot

  struct Case {
    const char* name;
    Offer offer;
    std::string toast;
  };
  const Case cases[] = {
      {"stale observation", stale, "Observation périmée ou date invalide (> 72 h)"},
      {"complete machine", machine, "Cette version assemble une tour, pas une machine complète"},
      {"used part on a new-only slot", used_gpu,
       "Cette pièce exige : Neuf uniquement. Modifiez ce choix avant le remplacement."},
      // Admissibility asks for a known condition, so its label comes first.
      {"unknown condition", unknown_condition, "État à renseigner"},
  };
  const Project before = app_->project;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_->toast = {};
    app_->apply_part_to_project(c.offer);
    EXPECT_TRUE(app_->toast.is_error);
    EXPECT_EQ(app_->toast.seconds_left, 5.0f);
    EXPECT_EQ(app_->toast.text, c.toast);
    EXPECT_TRUE(projects_equal(app_->project, before));
    EXPECT_EQ(stored_revision(), 1);
  }
}

TEST_F(ProjectEditTest, UsedPartOnAnySlotAndRefusalLabelsOfEveryPolicy) {
  Offer used_gpu = stored(fixtures::offer("rtx-4090", 2, 150'000, 0, OfferCondition::Used));
  const std::pair<SlotPolicy, const char*> refusing[] = {
      {SlotPolicy::NewOnly, "Neuf uniquement"},
      {SlotPolicy::NewOrRefurbished, "Neuf ou reconditionné"},
      {SlotPolicy::RefurbishedOnly, "Reconditionné uniquement"},
  };
  for (const auto& [policy, label] : refusing) {
    app_->project.slots[0].policy = policy;
    app_->apply_part_to_project(used_gpu);
    EXPECT_EQ(app_->toast.text,
              "Cette pièce exige : " + std::string(label) + ". Modifiez ce choix avant le remplacement.");
  }
  app_->project.slots[0].policy = SlotPolicy::UsedOrRefurbished;
  app_->apply_part_to_project(used_gpu);
  EXPECT_FALSE(app_->toast.is_error) << *app_->toast.text;
  EXPECT_EQ(stored_revision(), 2);
}

TEST_F(ProjectEditTest, GraphicsCardGoesIntoTheGpuSlotAndIsSaved) {
  const Offer gpu = stored(fixtures::offer("rtx-3090", 1, 70'000, 1'000, OfferCondition::Used, "eBay"));
  app_->apply_part_to_project(gpu);
  EXPECT_FALSE(app_->toast.is_error);
  EXPECT_EQ(app_->toast.seconds_left, 3.2f);
  EXPECT_EQ(app_->toast.text, "Pièce mise dans la configuration.");
  const ProjectSlot& placed = slot(app_->project, SlotRole::Gpu);
  ASSERT_TRUE(placed.choice.offer());
  EXPECT_EQ(*placed.choice.offer(), gpu);
  EXPECT_TRUE(placed.locked);
  EXPECT_EQ(placed.product_ids, std::vector<std::string>{"rtx-3090"});
  EXPECT_TRUE(slot(app_->project, SlotRole::Gpu2).choice.is_missing());
  EXPECT_EQ(app_->project.revision, 2);
  EXPECT_EQ(stored_revision(), 2);
  // The evaluation was reloaded with the part in it.
  EXPECT_EQ(app_->evaluation.parts_subtotal_cents, 70'000);
}

TEST_F(ProjectEditTest, PowerSupplyPlacedBesideAnUndersizedCardGivesThePowerText) {
  const Offer gpu = stored(fixtures::offer("rtx-5090", 1, 250'000, 0));
  const Offer psu = stored(fixtures::offer("psu-850", 2, 12'000, 0));
  const PowerCheck check = legacy_power_check("rtx-5090", "psu-850");
  ASSERT_EQ(check.verdict, FitVerdict::Conditional);
  app_->apply_part_to_project(gpu);
  EXPECT_EQ(app_->toast.text, "Pièce mise dans la configuration.");
  app_->apply_part_to_project(psu);
  EXPECT_FALSE(app_->toast.is_error);
  EXPECT_EQ(app_->toast.seconds_left, 3.2f);
  EXPECT_EQ(app_->toast.text, "Alim à vérifier : " + check.detail);
  EXPECT_TRUE(slot(app_->project, SlotRole::Psu).choice.offer());
}

TEST(PowerCheckText, OnlyWithBothOffers) {
  Project project = fixtures::tower();
  const Offer gpu = fixtures::offer("rtx-5090", 1, 250'000, 0);
  const Offer psu = fixtures::offer("psu-850", 2, 12'000, 0);
  EXPECT_FALSE(power_check_text(project));
  slot(project, SlotRole::Gpu).choice = Choice::chosen_offer(gpu);
  EXPECT_FALSE(power_check_text(project));
  slot(project, SlotRole::Psu).choice = Choice::owned_part("Alim", std::string("psu-850"));
  EXPECT_FALSE(power_check_text(project));  // an owned supply is not checked
  slot(project, SlotRole::Psu).choice = Choice::chosen_offer(psu);
  EXPECT_TRUE(power_check_text(project));
  slot(project, SlotRole::Psu).choice = Choice::chosen_offer(fixtures::offer("psu-1600", 3, 30'000, 0));
  EXPECT_FALSE(power_check_text(project));  // a compatible verdict gives no text
}

// The name and budget typed and not yet saved go into the save of a placed part.
TEST_F(ProjectEditTest, PlacingAPartKeepsTheTypedNameAndBudget) {
  const Offer gpu = stored(fixtures::offer("rtx-3090", 1, 70'000, 1'000));
  app_->name_text = "Tour renommée";
  app_->budget_text = "1500";
  app_->apply_part_to_project(gpu);
  EXPECT_FALSE(app_->toast.is_error) << *app_->toast.text;
  EXPECT_EQ(app_->project.name, "Tour renommée");
  EXPECT_EQ(app_->project.budget_cents, 150'000);
  EXPECT_EQ(app_->name_text, "Tour renommée");
  EXPECT_EQ(app_->budget_text, "1500.00");
  auto reread = other().get_project("p-test");
  ASSERT_TRUE(reread && *reread);
  EXPECT_EQ((*reread)->name, "Tour renommée");
  // An invalid budget text stops the placement with its message.
  app_->budget_text = "0";
  app_->apply_part_to_project(gpu);
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_EQ(app_->toast.text, kBudgetRefused);
  EXPECT_EQ(stored_revision(), 2);
}

TEST_F(ProjectEditTest, CommitRewritesTheFormAndKeepsTheUndoSnapshot) {
  Project next = app_->project;
  next.budget_cents = 123'456;
  next.name = "Première";
  ASSERT_TRUE(app_->commit_project(next));
  EXPECT_EQ(app_->project.revision, 2);
  EXPECT_EQ(app_->budget_text, "1234.56");
  EXPECT_EQ(app_->name_text, "Première");
  ASSERT_TRUE(app_->undo_snapshot);
  EXPECT_EQ(app_->undo_snapshot->revision, 1);

  // Two saves in a row: the snapshot is the version before the second.
  next = app_->project;
  ASSERT_TRUE(set_slot_owned(next.slots, SlotRole::Case, "Mon boîtier", std::nullopt));
  next.budget_cents.reset();
  ASSERT_TRUE(app_->commit_project(next));
  ASSERT_TRUE(app_->undo_snapshot);
  EXPECT_EQ(app_->undo_snapshot->revision, 2);
  EXPECT_EQ(app_->undo_snapshot->name, "Première");
  EXPECT_EQ(app_->budget_text, "");
  EXPECT_EQ(app_->owned_label_texts[std::size_t(&slot(app_->project, SlotRole::Case) - &app_->project.slots[0])],
            "Mon boîtier");

  // Another project: no snapshot.
  Project other_tower = fixtures::tower();
  other_tower.id = "p-autre";
  ASSERT_TRUE(app_->commit_project(other_tower));
  EXPECT_EQ(app_->project.id, "p-autre");
  EXPECT_FALSE(app_->undo_snapshot);
}

TEST_F(ProjectEditTest, CommitEndsThePendingComposition) {
  Completion completion;
  completion.request.project = app_->project;
  completion.stored_base = app_->project;
  ASSERT_TRUE(write_pending_completion(app_->store, completion));
  app_->pending_completion = completion;
  app_->local_data_changed = true;
  app_->resume_notice = "Configuration en attente des pièces manquantes";
  app_->wand_preview = BasketSearchResult{};
  ASSERT_TRUE(app_->commit_project(app_->project));
  EXPECT_FALSE(app_->pending_completion);
  EXPECT_FALSE(app_->local_data_changed);
  EXPECT_EQ(app_->resume_notice, "");
  EXPECT_FALSE(app_->wand_preview);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key='pending_completion_v1'"), 0);
}

TEST_F(ProjectEditTest, RefusedSaveChangesNothing) {
  Project elsewhere = app_->project;
  elsewhere.name = "Ailleurs";
  ASSERT_TRUE(other().save_project(elsewhere, fixtures::at(5)));
  app_->pending_completion = Completion{};
  Project mine = app_->project;
  mine.name = "Ici";
  const Status result = app_->commit_project(mine);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), kConflict);
  EXPECT_EQ(app_->project.name, "Tour");
  EXPECT_EQ(app_->project.revision, 1);
  EXPECT_TRUE(app_->pending_completion);
  EXPECT_FALSE(app_->undo_snapshot);
}

// Once the save succeeded, a failing reload is no failed save: the window adopts the saved
// revision (so the next save is no conflict) and the reload's error goes to the status bar.
TEST_F(ProjectEditTest, ReloadFailureAfterASaveIsNoFailedSave) {
  app_->selected_family = "famille-inconnue";  // the reload stops on it
  Project next = app_->project;
  next.name = "Sauvée";
  const Status result = app_->commit_project(next);
  EXPECT_TRUE(result);
  EXPECT_EQ(app_->project.revision, 2);
  EXPECT_EQ(app_->project.name, "Sauvée");
  EXPECT_EQ(app_->status_notice, "Actualisation locale impossible : Famille inconnue");
  next = app_->project;
  next.name = "Encore";
  EXPECT_TRUE(app_->commit_project(next));
  EXPECT_EQ(stored_revision(), 3);

  // A part placed under the same conditions is reported placed, not failed.
  const Offer gpu = stored(fixtures::offer("rtx-3090", 1, 70'000, 1'000));
  app_->apply_part_to_project(gpu);
  EXPECT_FALSE(app_->toast.is_error);
  EXPECT_EQ(app_->toast.text, "Pièce mise dans la configuration.");
  EXPECT_EQ(stored_revision(), 4);
}

// The same when the pending composition cannot be deleted: the save stands, the composition is
// still followed, and the error is on the status bar.
TEST_F(ProjectEditTest, PendingDeletionFailureAfterASaveIsNoFailedSave) {
  Completion completion;
  completion.request.project = app_->project;
  completion.stored_base = app_->project;
  ASSERT_TRUE(write_pending_completion(app_->store, completion));
  app_->pending_completion = completion;
  ASSERT_TRUE(other().execute("CREATE TRIGGER keep_pending BEFORE DELETE ON settings "
                              "WHEN old.key='pending_completion_v1' BEGIN SELECT RAISE(ABORT,'gardée'); END"));
  Project next = app_->project;
  next.name = "Sauvée";
  EXPECT_TRUE(app_->commit_project(next));
  EXPECT_EQ(app_->project.revision, 2);
  EXPECT_TRUE(app_->pending_completion);
  EXPECT_EQ(app_->status_notice, "Base de données " + db_path_ + " : gardée");
  next = app_->project;
  EXPECT_TRUE(app_->commit_project(next));
}

TEST_F(ProjectEditTest, ResultNotice) {
  app_->set_result_notice(Status(), "Projet enregistré");
  EXPECT_EQ(app_->toast.text, "Projet enregistré");
  EXPECT_FALSE(app_->toast.is_error);
  EXPECT_EQ(app_->toast.seconds_left, 3.2f);
  app_->set_result_notice(Status(AppError::Database(1, "disque plein")), "Projet enregistré");
  EXPECT_EQ(app_->toast.text, "Base de données " + db_path_ + " : disque plein");
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_EQ(app_->toast.seconds_left, 5.0f);
}

// The child's role: the window on BW_CHILD_DB saves its tower ("Enregistrer"): the toast.
[[maybe_unused]] const bool kSaveRole = register_child_role("window-save", [] {
  auto app = build_gui_app(env_or("BW_CHILD_DB", ""));
  if (!app) return app.error().display();
  (void)(*app)->save_tower();
  return (*app)->toast.text.value_or("(no toast)");
});

// A window on a database in a folder it cannot write (a read-only folder or medium) reads the
// file as it stands; the save it cannot make is told in French in the store's frame. The
// window runs in a child, as the user "nobody" under root, whom permissions bind.
TEST_F(ProjectEditTest, AWriteRefusedInAReadOnlyFolderIsToldInFrench) {
  app_.reset();
  other_.reset();
  ASSERT_FALSE(std::filesystem::exists(db_path_ + "-wal"));
  ASSERT_EQ(::chmod(db_path_.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  const std::string toast = run_child_role("window-save", {"BW_CHILD_DB=" + db_path_, "BW_CHILD_AS_NOBODY=1"});
  ::chmod(dir_.path().c_str(), 0755);
  EXPECT_EQ(toast, "Base de données " + db_path_ + " : base en lecture seule, écriture impossible");
}

TEST_F(ProjectEditTest, ConfigurationsFollowTheirContextKey) {
  app_->configuration_error = "ancienne";
  app_->configurations.clear();
  app_->refresh_configurations_if_changed();  // the key has not changed since the reload
  EXPECT_EQ(app_->configuration_error, "ancienne");
  // Without personalisation the texts are no input of the six: only the sourcing changes them.
  app_->budget_text = "2000";
  app_->refresh_configurations_if_changed();
  EXPECT_EQ(app_->configuration_error, "ancienne");
  app_->mixed_sourcing = true;
  app_->refresh_configurations_if_changed();
  EXPECT_EQ(app_->configuration_context, app_->configuration_context_key());
  EXPECT_FALSE(app_->configuration_error);
  EXPECT_EQ(app_->configurations.size(), 6u);
  // Personalised on a form that does not read: the list is empty and the error kept, set in a
  // line that names the tower and the ways out.
  app_->personalized_configurations = true;
  app_->budget_text = "0";
  now_ += kConfigurationThrottle;  // past the typing throttle
  app_->refresh_configurations_if_changed();
  EXPECT_TRUE(app_->configurations.empty());
  EXPECT_EQ(app_->configuration_error, personalization_refusal(app_->project.name, kBudgetRefused, false));
}

}  // namespace
}  // namespace bw
