// The "Ma tour" tab in headless frames: the slot rows and their controls, the "Options" menu,
// the best prices, the tower actions, the needs and the starting point, and the link to the
// six configurations through the whole frame.
#include "ui/tower_tab.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <tuple>

#include "projects/evaluation.h"
#include "support/gui_app_fixture.h"
#include "support/tower_fixtures.h"
#include "support/ui/headless.h"
#include "ui/update.h"

namespace bw::ui {
namespace {

using fixtures::offer;
using fixtures::slot;

Offer chosen_gpu() { return offer("rtx-3090", 1, 99'000, 1'000); }
Offer cheaper_gpu() { return offer("rtx-3090", 2, 90'000, 0); }

// The stored tower "p-test": its graphics card chosen, unlocked, a cheaper listing beside it,
// and an owned power supply.
class TowerTabTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(other().insert_offers(std::vector<Offer>{chosen_gpu(), cheaper_gpu()}));
    Project tower = fixtures::tower();
    slot(tower, SlotRole::Gpu).choice = Choice::chosen_offer(chosen_gpu());
    ASSERT_TRUE(set_slot_owned(tower.slots, SlotRole::Psu, "Mon alim", std::nullopt));
    ASSERT_TRUE(other().save_project(tower, fixtures::at(0)));
    app_ = start();
    ASSERT_TRUE(app_);
    app_->tab = AppTab::MyTower;
  }
  // The tab alone, in a tall borderless window.
  HeadlessUi::Draw draw() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1300, 2400));
      ImGui::Begin("##tab", nullptr, ImGuiWindowFlags_NoDecoration);
      my_tower_tab(*app_);
      ImGui::End();
    };
  }
  static std::vector<Rect> all(const HeadlessUi& ui, std::string_view text) {
    std::vector<Rect> found;
    for (const TracedItem& t : ui.items()) {
      if (t.text == text) found.push_back({t.min, t.max});
    }
    return found;
  }
  // Clicks the nth item traced under `text` in a fresh frame (a click before may move the rows).
  void click(HeadlessUi& ui, std::string_view text, std::size_t nth = 0) {
    ui.frames(1, draw());
    const auto found = all(ui, text);
    ASSERT_GT(found.size(), nth) << text;
    ui.click(found[nth].centre(), draw());
  }
  std::int64_t stored_revision() { return count("SELECT revision FROM projects WHERE id='p-test'"); }

  HeadlessUi ui_{ImVec2(1300, 2400)};
  std::unique_ptr<GuiApp> app_;
};

TEST_F(TowerTabTest, OneRowPerSlotWithItsSummary) {
  ui_.frames(2, draw());
  EXPECT_EQ(all(ui_, "Changer").size(), 8u);
  EXPECT_EQ(all(ui_, "Options").size(), 8u);
  EXPECT_EQ(all(ui_, "Garder").size(), 7u) << "none for the owned part";
  EXPECT_TRUE(ui_.item("Mon alim · conservé"));
  EXPECT_EQ(all(ui_, "À trouver").size(), 6u);
  const auto price = ui_.item("1 000,00 € livré");
  ASSERT_TRUE(price);
  EXPECT_TRUE(ui_.colours_in(*price).contains(colour::SAND));
  // The evaluation of the form project: its headline in sand, the missing parts in orange.
  const EvaluationSummary summary = summarize_evaluation(*app_->tower_evaluation().evaluation, std::nullopt);
  const auto headline = ui_.item(summary.headline);
  ASSERT_TRUE(headline && summary.missing_line);
  EXPECT_TRUE(ui_.colours_in(*headline).contains(colour::SAND));
  const auto missing = ui_.item(*summary.missing_line);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(ui_.colours_in(*missing).contains(colour::ORANGE));
  // The rows follow the slots in project order, the second card right after the first.
  ASSERT_TRUE(app_->set_dual_gpu(true));
  ui_.frames(1, draw());
  EXPECT_EQ(all(ui_, "Changer").size(), 9u);
  const auto first = ui_.item("Carte graphique");
  const auto second = ui_.item("Deuxième GPU");
  const auto cpu = ui_.item("Processeur");
  ASSERT_TRUE(first && second && cpu);
  EXPECT_LT(first->min.y, second->min.y);
  EXPECT_LT(second->min.y, cpu->min.y);
}

TEST_F(TowerTabTest, RowControlsOpenTheDialogsAndGarderSavesNothing) {
  ui_.frames(2, draw());
  click(ui_, "Garder", 0);
  EXPECT_TRUE(app_->project.slots[0].locked);
  EXPECT_EQ(stored_revision(), 1);
  auto stored = other().get_project("p-test");
  ASSERT_TRUE(stored && *stored);
  EXPECT_FALSE((*stored)->slots[0].locked);

  click(ui_, "Changer", 2);
  ASSERT_TRUE(app_->replace_window);
  EXPECT_EQ(app_->replace_window->slot_index, 2u);
  click(ui_, "Je possède", 5);
  ASSERT_TRUE(app_->owned_part_window);
  EXPECT_EQ(app_->owned_part_window->reference, "Mon alim");
  EXPECT_EQ(app_->owned_part_window->slot_index, 5u);
}

TEST_F(TowerTabTest, OptionsMenuOfEachKindOfSlot) {
  ui_.frames(2, draw());
  // A chosen offer: the five policies, the listing and "Retirer".
  click(ui_, "Options", 0);
  ui_.frames(1, draw());
  for (const char* text : {"Neuf / occasion / reconditionné", "Neuf uniquement", "Occasion uniquement",
                           "Neuf ou reconditionné", "Occasion ou reconditionné", "Voir l'annonce", "Retirer"}) {
    EXPECT_TRUE(ui_.item(text)) << text;
  }
  EXPECT_FALSE(ui_.item("Reconditionné uniquement"));
  // The listing opens in the browser from its checked address; the menu stays open. (The
  // menu's button is the last one drawn, after the best prices' own.)
  click(ui_, "Voir l'annonce", all(ui_, "Voir l'annonce").size() - 1);
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].argv, (std::vector<std::string>{"xdg-open", chosen_gpu().url}));
  // A policy is set in memory and the menu stays open.
  click(ui_, "Neuf uniquement");
  EXPECT_EQ(app_->project.slots[0].policy, SlotPolicy::NewOnly);
  EXPECT_EQ(stored_revision(), 1);
  ui_.frames(1, draw());
  ASSERT_TRUE(ui_.item("Retirer"));
  click(ui_, "Retirer");
  EXPECT_TRUE(app_->project.slots[0].choice.is_missing());
  EXPECT_EQ(app_->toast.text, "Pièce retirée.");
  EXPECT_EQ(stored_revision(), 2);
  ui_.frames(1, draw());
  EXPECT_FALSE(ui_.item("Retirer")) << "the menu closes";

  // An owned part: "Retirer" alone.
  click(ui_, "Options", 5);
  ui_.frames(1, draw());
  EXPECT_TRUE(ui_.item("Retirer"));
  EXPECT_FALSE(ui_.item("Neuf uniquement"));
  EXPECT_FALSE(ui_.item("Voir l'annonce"));
}

// The menu pops up where it was opened and acts on its own slot: once its row moves it closes
// rather than stay beside another slot's row. Escape closes it too.
TEST_F(TowerTabTest, OptionsMenuClosesWhenItsRowMovesAndOnEscape) {
  ui_.frames(2, draw());
  const Rect row = *ui_.item("Options");
  click(ui_, "Options", 0);
  ui_.frames(1, draw());
  ASSERT_TRUE(ui_.item("Retirer"));
  // "Occasion uniquement" excludes the new card chosen: the tower no longer validates, the
  // evaluation above gives way to its error and the rows move up.
  click(ui_, "Occasion uniquement");
  EXPECT_EQ(app_->project.slots[0].policy, SlotPolicy::UsedOnly);
  ui_.frames(2, draw());
  ASSERT_NE(ui_.item("Options")->min.y, row.min.y) << "the row moved";
  EXPECT_FALSE(ui_.item("Retirer")) << "the menu closed with it";
  EXPECT_EQ(app_->project.slots[0].policy, SlotPolicy::UsedOnly) << "nothing else changed";

  // In place, the menu stays until Escape.
  click(ui_, "Options", 1);
  ui_.frames(3, draw());
  ASSERT_TRUE(ui_.item("Retirer"));
  ui_.press_key(ImGuiKey_Escape, draw());
  ui_.frames(1, draw());
  EXPECT_FALSE(ui_.item("Retirer"));
  EXPECT_TRUE(app_->project.slots[1].choice.is_missing());
}

TEST_F(TowerTabTest, BestPricesBlockAndChoosingTheCheaperOffer) {
  ui_.frames(2, draw());
  EXPECT_TRUE(ui_.item("Meilleurs prix pour ma tour"));
  EXPECT_TRUE(ui_.item("1 pièce(s) comparée(s)"));
  EXPECT_TRUE(ui_.item("900,00 € livré"));
  EXPECT_TRUE(ui_.item("100,00 € de moins que le panier"));
  EXPECT_TRUE(ui_.item("Même famille ; variante, montage, vendeur et disponibilité à vérifier."));
  EXPECT_TRUE(ui_.item("Prix extrait d'une page"));

  // A listing whose address fails the merchant check is never handed to the browser.
  app_->opportunities->opportunities[0].alternative.url = "javascript:alert(1)";
  click(ui_, "Voir l'annonce");
  EXPECT_TRUE(launched_.empty());
  EXPECT_TRUE(app_->toast.is_error);
  app_->opportunities.reset();
  ASSERT_TRUE(app_->refresh_basket_opportunities());
  click(ui_, "Voir l'annonce");
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].argv.back(), cheaper_gpu().url);

  click(ui_, "Choisir cette offre");
  EXPECT_EQ(*app_->project.slots[0].choice.offer(), cheaper_gpu());
  EXPECT_EQ(app_->toast.text, "Offre choisie, sans achat. Les autres pièces sont conservées.");
  // The chosen offer is now locked: counted, nothing cheaper.
  ui_.frames(1, draw());
  EXPECT_TRUE(ui_.item("0 pièce(s) comparée(s)"));
  EXPECT_TRUE(ui_.item("1 choix verrouillé(s)"));
  EXPECT_TRUE(ui_.item("Aucun prix livré inférieur dans les annonces admissibles enregistrées."));
  EXPECT_FALSE(ui_.item("Choisir cette offre"));

  // A failed refresh drops the block at once, with the error in its place and in place of the
  // evaluation; the actions and rows stay.
  app_->budget_text = "douze";
  ui_.frames(1, draw());
  const char* refused = "Budget invalide : indiquez un montant positif en euros.";
  const auto error = ui_.item(std::string("Comparaison du panier indisponible : ") + refused);
  ASSERT_TRUE(error);
  EXPECT_TRUE(ui_.colours_in(*error).contains(colour::ORANGE));
  EXPECT_TRUE(ui_.item(refused));
  EXPECT_FALSE(app_->opportunities);
  EXPECT_FALSE(ui_.item("Meilleurs prix pour ma tour"));
  EXPECT_TRUE(ui_.item("Enregistrer"));
  EXPECT_EQ(all(ui_, "Changer").size(), 8u);

  // Counts all zero: no block at all, not even its separators.
  app_->budget_text = "";
  ASSERT_TRUE(app_->remove_slot_part(0));
  ui_.frames(1, draw());
  ASSERT_TRUE(app_->opportunities);
  EXPECT_FALSE(ui_.item("Meilleurs prix pour ma tour"));
  EXPECT_FALSE(ui_.item("Aucun prix livré inférieur dans les annonces admissibles enregistrées."));
}

TEST_F(TowerTabTest, LongListingTextsWrapWithinANarrowTab) {
  // A cheaper listing whose title and shop run longer than the tab is wide.
  Offer cheaper = offer("rtx-3090", 3, 80'000, 0, OfferCondition::New,
                        "Boutique officielle partenaire Île-de-France Occitanie Nouvelle-Aquitaine Bretagne");
  cheaper.title = "GeForce RTX 3090 Founders Edition 24 Go GDDR6X — édition 2026 garantie constructeur trois ans, "
                  "expédiée depuis un entrepôt en France sous 48 heures ouvrées, facture et emballage d'origine";
  ASSERT_TRUE(other().insert_offers(std::vector<Offer>{cheaper}));
  ASSERT_TRUE(app_->reload_local_data());
  app_->opportunities.reset();
  constexpr float width = 560;
  const HeadlessUi::Draw narrow = [this] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 2400));
    ImGui::Begin("##narrow", nullptr, ImGuiWindowFlags_NoDecoration);
    my_tower_tab(*app_);
    ImGui::End();
  };
  ui_.frames(2, narrow);
  for (const std::string& text : {cheaper.title, cheaper.shop}) {
    const auto at = ui_.item(text);
    ASSERT_TRUE(at) << text;
    EXPECT_LE(at->max.x, width - ImGui::GetStyle().WindowPadding.x + 0.5f) << text;
  }
  EXPECT_GT(ui_.item(cheaper.title)->height(), ImGui::GetTextLineHeightWithSpacing()) << "wrapped";
}

TEST_F(TowerTabTest, TowerActions) {
  ui_.frames(2, draw());
  // No snapshot: the undo button does nothing.
  click(ui_, "Annuler la dernière composition");
  EXPECT_FALSE(app_->toast.text);
  EXPECT_EQ(stored_revision(), 1);
  app_->name_text = "Tour du salon";
  click(ui_, "Enregistrer");
  EXPECT_EQ(app_->toast.text, "Tour enregistrée.");
  EXPECT_EQ(app_->project.name, "Tour du salon");
  click(ui_, "Annuler la dernière composition");
  EXPECT_EQ(app_->toast.text, "Tour précédente restaurée.");
  EXPECT_EQ(app_->project.name, "Tour");
  click(ui_, "Exporter");
  EXPECT_EQ(app_->toast.text, "Dossier exporté dans exports.");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(db_path_).parent_path() / "exports" / "p-test-r3.md"));
}

TEST_F(TowerTabTest, RowsShowWhatTheActionsChangedInTheSameFrame) {
  ASSERT_TRUE(app_->choose_cheaper_offer(app_->opportunities->opportunities.at(0)));
  ui_.frames(1, draw());
  EXPECT_FALSE(ui_.item("1 000,00 € livré"));
  click(ui_, "Annuler la dernière composition");
  // The frame of the click: the first row already holds the restored card.
  const auto restored = ui_.item("1 000,00 € livré");
  const auto actions = ui_.item("Enregistrer");
  ASSERT_TRUE(restored && actions);
  EXPECT_GT(restored->min.y, actions->max.y);
}

TEST_F(TowerTabTest, NeedsSection) {
  ui_.frames(2, draw());
  EXPECT_FALSE(ui_.item("Deux GPU")) << "closed until opened";
  click(ui_, "Ajuster mes besoins");
  ui_.frames(1, draw());
  click(ui_, "Deux GPU");
  ASSERT_EQ(app_->project.slots.size(), 9u);
  EXPECT_EQ(app_->project.slots[1].role, SlotRole::Gpu2);
  click(ui_, "Deux GPU");
  EXPECT_EQ(app_->project.slots.size(), 8u);
  // The memory needs stop at the limits the validation accepts.
  for (const auto& [id, limit, field] : {std::tuple{"##vram", 256u, &app_->project.needs.min_vram_gb},
                                         std::tuple{"##ram", 4096u, &app_->project.needs.min_ram_gb}}) {
    SCOPED_TRACE(id);
    ui_.frames(1, draw());
    const auto drag = ui_.item(id);
    ASSERT_TRUE(drag);
    ui_.mouse_to(drag->centre());
    ui_.frames(1, draw());
    ui_.mouse_down(true);
    ui_.frames(1, draw());
    for (int step = 1; step <= 40; ++step) {
      ui_.mouse_to(ImVec2(drag->centre().x + step * 1000.0f, drag->centre().y));
      ui_.frames(1, draw());
    }
    ui_.mouse_down(false);
    ui_.frames(1, draw());
    EXPECT_EQ(*field, limit);
  }
  click(ui_, "Port connu uniquement");
  EXPECT_TRUE(app_->project.require_known_shipping);
  EXPECT_EQ(stored_revision(), 1) << "the needs are saved with the tower, not here";
  click(ui_, "Aperçu avec les prix déjà enregistrés");
  EXPECT_TRUE(app_->wand_preview);
  // The section keeps its open state.
  ui_.frames(2, draw());
  EXPECT_TRUE(ui_.item("Deux GPU"));
}

TEST_F(TowerTabTest, StartingPoint) {
  ui_.frames(2, draw());
  click(ui_, "Je possède cette pièce");
  EXPECT_FALSE(app_->owned_part_window) << "disabled without a starting point";

  app_->start_family = "rtx-4090";
  ui_.frames(1, draw());
  click(ui_, "Je possède cette pièce");
  ASSERT_TRUE(app_->owned_part_window);
  EXPECT_EQ(app_->owned_part_window->product_id, "rtx-4090");

  click(ui_, "##start_family");
  ui_.frames(1, draw());
  click(ui_, "Mes pièces conservées / nouvelle tour");
  EXPECT_EQ(app_->start_family, "");
}

TEST_F(TowerTabTest, LinkToTheConfigurationsEndsTheFrameOnThisTab) {
  HeadlessUi ui;
  const HeadlessUi::Draw frame = [this] { update(*app_); };
  ui.frames(2, frame);
  const auto link = ui.item("Comparer les 6 configurations automatiques");
  ASSERT_TRUE(link);
  ui.click(link->centre(), frame);
  EXPECT_EQ(app_->tab, AppTab::Configurations);
  EXPECT_FALSE(all(ui, "Changer").empty()) << "the frame of the click still draws Ma tour";
  ui.frames(1, frame);
  EXPECT_TRUE(all(ui, "Changer").empty());
}

}  // namespace
}  // namespace bw::ui
