// The operations behind the "Ma tour" tab's controls, on a window started over a stored tower:
// choosing a cheaper offer, removing, saving, undoing, exporting, the second graphics card,
// the wand preview, the dialogs the rows open, the cached evaluation; and the tab's texts.
#include <gtest/gtest.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "app/gui_app.h"
#include "app/tower_tab.h"
#include "platform/os.h"
#include "projects/purchase_files.h"
#include "support/golden.h"
#include "support/gui_app_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using fixtures::offer;
using fixtures::slot;

constexpr const char* kBudgetRefused = "Budget invalide : indiquez un montant positif en euros.";
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The graphics card chosen in the stored tower (990 € + 10 €) and a cheaper listing of it.
Offer chosen_gpu() { return offer("rtx-3090", 1, 99'000, 1'000); }
Offer cheaper_gpu() { return offer("rtx-3090", 2, 90'000, 0); }

// A window started on the stored tower "p-test" (revision 1): its graphics card chosen and
// unlocked, a cheaper listing of the same card stored beside it.
class TowerEditTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(other().insert_offers(std::vector<Offer>{chosen_gpu(), cheaper_gpu()}));
    Project tower = fixtures::tower();
    slot(tower, SlotRole::Gpu).choice = Choice::chosen_offer(chosen_gpu());
    ASSERT_TRUE(other().save_project(tower, fixtures::at(0)));
    app_ = start();
    ASSERT_TRUE(app_);
  }
  std::optional<Project> stored() {
    auto read = other().get_project("p-test");
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::nullopt;
  }
  const BasketOpportunity& drawn() {
    EXPECT_TRUE(app_->opportunities && app_->opportunities->opportunities.size() == 1);
    return app_->opportunities->opportunities.front();
  }
  std::string toast() const { return app_->toast.text.value_or(""); }

  std::unique_ptr<GuiApp> app_;
};

TEST_F(TowerEditTest, ChoosingTheCheaperOfferThenUndoingBothWays) {
  app_->project.slots[0].policy = SlotPolicy::NewOnly;  // kept through the choice
  const BasketOpportunity opportunity = drawn();
  ASSERT_TRUE(app_->choose_cheaper_offer(opportunity));
  EXPECT_EQ(toast(), "Offre choisie, sans achat. Les autres pièces sont conservées.");
  const ProjectSlot& gpu = app_->project.slots[0];
  EXPECT_EQ(*gpu.choice.offer(), cheaper_gpu());
  EXPECT_TRUE(gpu.locked);
  EXPECT_EQ(gpu.policy, SlotPolicy::NewOnly);
  for (std::size_t i = 1; i < app_->project.slots.size(); ++i) EXPECT_TRUE(app_->project.slots[i].choice.is_missing());
  EXPECT_EQ(stored()->revision, 2);
  ASSERT_TRUE(app_->undo_snapshot);

  // The first undo brings the earlier offer back, the second the cheaper one again.
  ASSERT_TRUE(app_->undo_last_composition());
  EXPECT_EQ(toast(), "Tour précédente restaurée.");
  EXPECT_EQ(*stored()->slots[0].choice.offer(), chosen_gpu());
  ASSERT_TRUE(app_->undo_last_composition());
  EXPECT_EQ(*stored()->slots[0].choice.offer(), cheaper_gpu());
  EXPECT_EQ(stored()->revision, 4);
}

TEST_F(TowerEditTest, ChoosingRefusedWhenTheComparisonMoved) {
  const BasketOpportunity opportunity = drawn();
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string error;
  };
  const Case cases[] = {
      {"the cheaper listing observed again at another price",
       [&] {
         Offer again = cheaper_gpu();
         again.price_cents = 91'000;
         again.observed_at = fixtures::stamp(1);
         ASSERT_TRUE(other().insert_offers(std::vector<Offer>{again}));
       },
       "Offre ou panier modifié : comparaison actualisée requise"},
      {"an invalid budget text", [&] { app_->budget_text = "douze"; }, kBudgetRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const Project before = app_->project;
    EXPECT_FALSE(app_->choose_cheaper_offer(opportunity));
    EXPECT_EQ(toast(), c.error);
    EXPECT_TRUE(projects_equal(app_->project, before));
    EXPECT_EQ(stored()->revision, 1);
  }
}

TEST_F(TowerEditTest, UndoKeepsItsSnapshotUntilTheSaveSucceeds) {
  EXPECT_FALSE(app_->undo_last_composition());
  EXPECT_EQ(toast(), "Aucune composition à annuler.");

  ASSERT_TRUE(app_->choose_cheaper_offer(drawn()));
  ASSERT_TRUE(app_->undo_snapshot);
  // Another window saves the tower meanwhile: the undo's revision check refuses.
  Project elsewhere = *stored();
  ASSERT_TRUE(other().save_project(elsewhere, fixtures::at(5)));
  EXPECT_FALSE(app_->undo_last_composition());
  EXPECT_EQ(toast().rfind("Conflit de version", 0), 0u) << toast();
  ASSERT_TRUE(app_->undo_snapshot) << "a failed save must not lose the previous tower";
  EXPECT_EQ(*app_->undo_snapshot->slots[0].choice.offer(), chosen_gpu());
  EXPECT_EQ(stored()->revision, 3);
}

TEST_F(TowerEditTest, RemovingSavingAndPolicies) {
  // A policy choice changes the edited tower only.
  app_->set_slot_policy(2, SlotPolicy::UsedOnly);
  EXPECT_EQ(app_->project.slots[2].policy, SlotPolicy::UsedOnly);
  EXPECT_EQ(stored()->slots[2].policy, SlotPolicy::Any);
  app_->set_slot_policy(99, SlotPolicy::UsedOnly);  // a slot gone: nothing

  // While the policy of the graphics card excludes its new offer, every save reports it.
  app_->set_slot_policy(0, SlotPolicy::UsedOnly);
  const std::string refusal = validate_project(app_->project).error().display();
  EXPECT_FALSE(app_->save_tower());
  EXPECT_EQ(toast(), refusal);
  EXPECT_FALSE(app_->remove_slot_part(2));
  EXPECT_EQ(toast(), refusal);
  app_->set_slot_policy(0, SlotPolicy::Any);

  // "Retirer" on an owned part: Missing, unlocked, open to every product, saved.
  ASSERT_TRUE(set_slot_owned(app_->project.slots, SlotRole::Psu, "Mon alim", std::nullopt));
  ASSERT_TRUE(app_->save_tower());
  EXPECT_EQ(toast(), "Tour enregistrée.");
  EXPECT_EQ(stored()->slots[2].policy, SlotPolicy::UsedOnly);
  const std::size_t psu = 5;
  ASSERT_EQ(app_->project.slots[psu].role, SlotRole::Psu);
  app_->project.slots[psu].product_ids = {"psu-1600"};
  ASSERT_TRUE(app_->remove_slot_part(psu));
  EXPECT_EQ(toast(), "Pièce retirée.");
  const ProjectSlot removed = stored()->slots[psu];
  EXPECT_TRUE(removed.choice.is_missing());
  EXPECT_FALSE(removed.locked);
  EXPECT_TRUE(removed.product_ids.empty());

  EXPECT_FALSE(app_->remove_slot_part(42));
  EXPECT_EQ(toast(), "Emplacement absent");
  app_->budget_text = "0";
  EXPECT_FALSE(app_->save_tower());
  EXPECT_EQ(toast(), kBudgetRefused);
}

TEST_F(TowerEditTest, ExportWritesTheFileWholeUnderTheRevisionName) {
  ASSERT_TRUE(app_->save_tower());  // revision 2, saved at the fixture's clock
  const auto written = app_->export_tower();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(toast(), "Dossier exporté dans exports.");
  EXPECT_EQ(*written, fs::path(db_path_).parent_path() / "exports" / "p-test-r2.md");
  const std::string text = read_file(*written);
  // The window's file writes the budget verdict in French; the rest is the agents' dossier.
  EXPECT_EQ(text, render_project_markdown(app_->project, app_->evaluation, VerdictWording::French));
  const std::string for_agents = render_project_markdown(app_->project, app_->evaluation);
  EXPECT_NE(for_agents.find("\nBudget : non_renseigne.\n"), std::string::npos);
  EXPECT_NE(text.find("\nBudget : non renseigné.\n"), std::string::npos);
  expect_golden("tower_export.md", text);

  // Exporting again replaces the file; no temporary file is left beside it.
  app_->project.name = "Autre nom";
  ASSERT_TRUE(app_->export_tower());
  EXPECT_NE(read_file(*written), text);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(written->parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(TowerEditTest, ExportRefusals) {
  const fs::path exports = fs::path(db_path_).parent_path() / "exports";
  // An id outside the project id rule never becomes a file name.
  const std::string id = app_->project.id;
  app_->project.id = "../../evil";
  EXPECT_FALSE(app_->export_tower());
  EXPECT_EQ(toast(),
            "Identifiant de projet inutilisable comme nom de fichier (1 à 96 lettres ASCII, chiffres ou tirets) : "
            "export annulé.");
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_FALSE(fs::exists(exports));
  EXPECT_FALSE(fs::exists(fs::path(db_path_).parent_path().parent_path() / "evil-r1.md"));
  app_->project.id = id;

  // A file where the folder should be: the system's text, nothing written.
  std::ofstream(exports) << "x";
  EXPECT_FALSE(app_->export_tower());
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_EQ(toast(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_TRUE(fs::is_regular_file(exports));
}

TEST_F(TowerEditTest, AFailedExportLeavesNothingBehind) {
  // A folder under the file's name: the rename fails and the temporary file goes.
  const fs::path target = fs::path(db_path_).parent_path() / "exports" / "p-test-r1.md";
  fs::create_directories(target);
  EXPECT_FALSE(app_->export_tower());
  EXPECT_EQ(toast(), os::error_text(EISDIR));
  EXPECT_TRUE(app_->toast.is_error);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(target.parent_path())) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{target});
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(TowerEditTest, DualGpuBothWays) {
  ASSERT_EQ(app_->project.slots.size(), 8u);
  const Project eight = app_->project;
  ASSERT_TRUE(app_->set_dual_gpu(true));
  ASSERT_TRUE(app_->set_dual_gpu(true));  // an existing second card is left alone
  ASSERT_EQ(app_->project.slots.size(), 9u);
  const ProjectSlot& second = app_->project.slots[1];
  EXPECT_EQ(second.role, SlotRole::Gpu2);
  EXPECT_TRUE(second.choice.is_missing());
  EXPECT_FALSE(second.locked);
  EXPECT_EQ(second.policy, SlotPolicy::Any);
  EXPECT_EQ(app_->owned_label_texts.size(), 9u);
  EXPECT_EQ(stored()->slots.size(), 8u) << "nothing is saved";

  ASSERT_TRUE(app_->set_dual_gpu(false));
  EXPECT_TRUE(projects_equal(app_->project, eight));
  EXPECT_EQ(app_->owned_label_texts.size(), 8u);

  // A second card that holds a part is not dropped silently.
  ASSERT_TRUE(app_->set_dual_gpu(true));
  app_->project.slots[1].choice = Choice::chosen_offer(chosen_gpu());
  EXPECT_FALSE(app_->set_dual_gpu(false));
  EXPECT_EQ(toast(), "Retirez explicitement le deuxième GPU avant de désactiver ce mode.");
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_EQ(app_->project.slots.size(), 9u);
}

TEST_F(TowerEditTest, WandPreviewReadsTheStoredOffersOnly) {
  app_->budget_text = "douze";
  EXPECT_FALSE(app_->preview_magic_wand());
  EXPECT_EQ(toast(), kBudgetRefused);
  EXPECT_FALSE(app_->wand_preview);

  app_->budget_text = "";
  ASSERT_TRUE(app_->preview_magic_wand());
  ASSERT_TRUE(app_->wand_preview);
  EXPECT_EQ(app_->wand_preview->project.id, "p-test");
  EXPECT_EQ(stored()->revision, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key='pending_completion_v1'"), 0);
}

TEST_F(TowerEditTest, TheRowsOpenTheirDialogs) {
  // "Changer": the chosen offer's product, else the first product of the role's category.
  app_->project.slots[1].choice = Choice::owned_part("Mon processeur", std::string("ryzen-9950x"));
  struct Case {
    std::size_t index;
    std::string family;
  };
  const Case cases[] = {
      {0, "rtx-3090"},
      {1, std::string(catalog_entries_of_category(ProductCategory::Cpu).front()->id)},
      {2, std::string(catalog_entries_of_category(ProductCategory::Motherboard).front()->id)},
      {99, "rtx-3090"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    app_->open_replace_window(c.index);
    ASSERT_TRUE(app_->replace_window);
    EXPECT_EQ(app_->replace_window->family, c.family);
    EXPECT_EQ(app_->replace_window->slot_index, c.index);
    EXPECT_EQ(app_->selected_family, c.family);
    EXPECT_EQ(app_->family_offers->product_id, c.family) << "the new family's data is loaded";
  }

  // "Je possède": the owned part's texts, or empty ones.
  app_->open_owned_part_editor(std::size_t{1});
  ASSERT_TRUE(app_->owned_part_window);
  EXPECT_EQ(app_->owned_part_window->reference, "Mon processeur");
  EXPECT_EQ(app_->owned_part_window->product_id, "ryzen-9950x");
  EXPECT_EQ(app_->owned_part_window->slot_index, 1u);
  app_->open_owned_part_editor(std::size_t{0});
  EXPECT_EQ(app_->owned_part_window->reference, "");
  EXPECT_EQ(app_->owned_part_window->product_id, "");

  // "Je possède cette pièce": the product identified on the first slot of its role.
  app_->owned_part_window.reset();
  for (const char* nothing : {"inconnu", ""}) {
    app_->open_owned_part_editor(std::string_view(nothing));
    EXPECT_FALSE(app_->owned_part_window) << nothing;
  }
  app_->open_owned_part_editor(std::string_view("rtx-4090"));
  ASSERT_TRUE(app_->owned_part_window);
  EXPECT_EQ(app_->owned_part_window->product_id, "rtx-4090");
  EXPECT_EQ(app_->owned_part_window->reference, find_catalog_product("rtx-4090")->name);
  EXPECT_EQ(app_->owned_part_window->slot_index, 0u);
}

TEST_F(TowerEditTest, EvaluationIsComputedAgainOnlyWhenTheProjectOrTheDataMoved) {
  const TowerEvaluation* first = &app_->tower_evaluation();
  ASSERT_TRUE(first->evaluation);
  EXPECT_EQ(first->evaluation->known_lower_bound_cents, 100'000);
  // The stored listing moves, but the window has not seen the data change yet.
  Offer again = chosen_gpu();
  again.price_cents = 80'000;
  again.observed_at = fixtures::stamp(1);
  ASSERT_TRUE(other().insert_offers(std::vector<Offer>{again}));
  const ProjectEvaluation cached = *app_->tower_evaluation().evaluation;
  EXPECT_EQ(cached, *first->evaluation);
  // A new data version brings a new evaluation.
  app_->data_version += 1;
  const ProjectEvaluation moved = *app_->tower_evaluation().evaluation;
  EXPECT_NE(moved, cached);
  // So does an edit of the form project, and an invalid form shows its error.
  app_->budget_text = "500";
  EXPECT_EQ(app_->tower_evaluation().evaluation->budget_status, "depasse");
  app_->budget_text = "0";
  EXPECT_FALSE(app_->tower_evaluation().evaluation);
  EXPECT_EQ(app_->tower_evaluation().error, kBudgetRefused);
}

TEST(TowerTexts, AmountsNeverReadAsZeroWhenUnknown) {
  const auto priced = [](std::optional<std::int64_t> price, std::optional<std::int64_t> shipping) {
    return offer("rtx-3090", 1, price, shipping);
  };
  struct Case {
    Offer offer;
    std::string slot_price;
    std::string delivered;
  };
  const Case cases[] = {
      {priced(99'000, 1'000), "1 000,00 € livré", "1 000,00 € livré"},
      {priced(99'000, 0), "990,00 € livré", "990,00 € livré"},
      {priced(99'000, std::nullopt), "990,00 € + port", "— livré"},
      {priced(std::nullopt, std::nullopt), "— + port", "— livré"},
      {priced(std::nullopt, 500), "— livré", "— livré"},
      {priced(kI64Max, 1), "— livré", "— livré"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot_price);
    EXPECT_EQ(slot_price_text(c.offer), c.slot_price);
    EXPECT_EQ(alternative_delivered_text(c.offer), c.delivered);
  }
  EXPECT_EQ(amount_or_dash(0), "0,00 €");
}

TEST(TowerTexts, RowsHeaderAndStartingPoint) {
  Offer unknown_product = offer("rtx-3090", 1, 1, 1);
  EXPECT_EQ(slot_product_text(unknown_product), find_catalog_product("rtx-3090")->name);
  unknown_product.product_id = "disparu";
  EXPECT_EQ(slot_product_text(unknown_product), unknown_product.title);
  EXPECT_EQ(slot_choice_text(Choice::missing()), "À trouver");
  EXPECT_EQ(slot_choice_text(Choice::owned_part("Ma carte")), "Ma carte · conservé");

  using Labels = std::vector<std::string>;
  EXPECT_EQ(best_prices_counts(5, 0, 2), (Labels{"5 pièce(s) comparée(s)", "2 choix verrouillé(s)"}));
  EXPECT_EQ(best_prices_counts(0, 3, 0), (Labels{"0 pièce(s) comparée(s)", "3 prix livré(s) inconnu(s)"}));
  EXPECT_EQ(reference_note(true), "Même référence déclarée ; vendeur et disponibilité à vérifier.");
  EXPECT_EQ(reference_note(false), "Même famille ; variante, montage, vendeur et disponibilité à vérifier.");

  const auto entries = starting_point_entries();
  EXPECT_EQ(entries.size(), 27u);
  for (const CatalogEntry* e : entries) {
    EXPECT_NE(e->category, ProductCategory::Apple);
    EXPECT_NE(e->category, ProductCategory::UnifiedMemoryStation);
  }
  EXPECT_EQ(starting_point_text(""), "Mes pièces conservées / nouvelle tour");
  EXPECT_EQ(starting_point_text("inconnu"), "Mes pièces conservées / nouvelle tour");
  EXPECT_EQ(starting_point_text("rtx-4090"), find_catalog_product("rtx-4090")->name);
}

}  // namespace
}  // namespace bw
