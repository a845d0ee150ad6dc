// The decisions behind the dialogs of "Ma tour" and "Marché", without a display: opening the
// owned-part and replacement windows, the owned part kept on slots that moved, the catalog
// matches, the composition button's text, the replacement order and the texts of the rows.
#include "app/tower_dialogs.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/frame_actions.h"
#include "projects/evaluation.h"
#include "records/offer_checks.h"
#include "support/gui_app_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::slot;

class TowerDialogsTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
  }
  std::string toast() const { return app_->toast.text.value_or(""); }
  std::unique_ptr<GuiApp> app_;
};

TEST_F(TowerDialogsTest, OpeningTheOwnedPartWindowForAProduct) {
  struct Case {
    const char* id;
    bool opens;
    std::size_t slot;
    SlotRole role;
  };
  const Case cases[] = {
      {"rtx-3090", true, 0, SlotRole::Gpu},            // a graphics card goes to Gpu, never Gpu2
      {"psu-850", true, 6, SlotRole::Psu},
      {"mac-mini-m4", false, 0, SlotRole::Gpu},        // a complete machine fills no role
      {"dgx-spark", false, 0, SlotRole::Gpu},
      {"rtx-9999", false, 0, SlotRole::Gpu},           // not in the catalog
      {"RTX-3090", false, 0, SlotRole::Gpu},           // ids are matched byte for byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    app_->project = fixtures::tower(true);
    app_->owned_part_window = OwnedPartWindow{"avant", "x", "", 3, {}, {}};
    app_->open_owned_part_editor(std::string_view(c.id));
    ASSERT_TRUE(app_->owned_part_window);
    const OwnedPartWindow& w = *app_->owned_part_window;
    if (!c.opens) {
      EXPECT_EQ(w.reference, "avant") << "nothing happens";
      continue;
    }
    const std::string name(find_catalog_product(c.id)->name);
    EXPECT_EQ(w.reference, name);
    EXPECT_EQ(w.search, name);
    EXPECT_EQ(w.product_id, c.id);
    EXPECT_EQ(w.slot_index, c.slot);
    EXPECT_EQ(w.role, c.role);
  }
}

TEST_F(TowerDialogsTest, OpeningTheOwnedPartWindowFromASlotRow) {
  app_->project = fixtures::tower();
  ASSERT_TRUE(set_slot_owned(app_->project.slots, SlotRole::Psu, "Seasonic 750 W", std::string("psu-850")));
  slot(app_->project, SlotRole::Gpu).choice = Choice::chosen_offer(fixtures::offer("rtx-3090", 1, 70000, 0));

  app_->open_owned_part_editor(std::size_t{5});  // the Psu slot of a tower without Gpu2
  ASSERT_TRUE(app_->owned_part_window);
  EXPECT_EQ(app_->owned_part_window->reference, "Seasonic 750 W");
  EXPECT_EQ(app_->owned_part_window->product_id, "psu-850");
  EXPECT_EQ(app_->owned_part_window->search, "");
  EXPECT_EQ(app_->owned_part_window->role, SlotRole::Psu);

  app_->open_owned_part_editor(std::size_t{0});  // an offer: empty texts
  EXPECT_EQ(app_->owned_part_window->reference, "");
  EXPECT_EQ(app_->owned_part_window->product_id, "");
  EXPECT_EQ(app_->owned_part_window->role, SlotRole::Gpu);

  app_->open_owned_part_editor(std::size_t{40});  // past the end: no role to remember
  EXPECT_EQ(app_->owned_part_window->slot_index, 40u);
  EXPECT_FALSE(app_->owned_part_window->role);
}

// The window remembers its slot's role: when the slots move under it, the keep is refused
// instead of writing the part into whatever role now sits at its index.
TEST_F(TowerDialogsTest, KeepingAnOwnedPartAfterTheSlotsMoved) {
  struct Case {
    const char* what;
    std::size_t index;       // opened on this slot of a tower with two GPUs
    std::string_view toast;  // after "Deux GPU" was unticked
  };
  const Case cases[] = {
      {"the Cpu slot now holds the motherboard", 2, kOwnedPartSlotMoved},
      {"the last slot is past the end", 8, kOwnedPartSlotGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->project = fixtures::tower(true);
    app_->open_owned_part_editor(c.index);
    app_->owned_part_window->reference = "Ma pièce";
    app_->project = fixtures::tower(false);  // the slots after Gpu move up by one
    OwnedPartFlags flags;
    flags.edited = *app_->owned_part_window;
    flags.keep_only = true;
    act_on_owned_part_window(*app_, flags);
    EXPECT_EQ(toast(), c.toast);
    EXPECT_TRUE(app_->toast.is_error);
    ASSERT_TRUE(app_->owned_part_window) << "the window stays with its texts";
    EXPECT_EQ(app_->owned_part_window->reference, "Ma pièce");
    for (const ProjectSlot& s : app_->project.slots) EXPECT_FALSE(s.choice.owned()) << role_label(s.role);
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id = 'p-test'"), 0) << "nothing saved";
  }

  // The same keep on slots that did not move goes into the right role.
  app_->project = fixtures::tower(false);
  app_->open_owned_part_editor(std::size_t{1});
  OwnedPartFlags flags;
  flags.edited = *app_->owned_part_window;
  flags.edited.reference = "Ryzen 7 de récup";
  flags.keep_only = true;
  act_on_owned_part_window(*app_, flags);
  EXPECT_EQ(toast(), kOwnedPartKept);
  ASSERT_TRUE(slot(app_->project, SlotRole::Cpu).choice.owned());
  EXPECT_FALSE(app_->owned_part_window);
}

TEST_F(TowerDialogsTest, AWindowOpenedWithoutItsRoleLearnsItOnItsFirstFrame) {
  app_->project = fixtures::tower(true);
  app_->owned_part_window = OwnedPartWindow{"", "", "", 2, {}, {}};
  OwnedPartFlags flags;
  flags.edited = *app_->owned_part_window;
  act_on_owned_part_window(*app_, flags);  // a frame without a click
  EXPECT_EQ(app_->owned_part_window->role, SlotRole::Cpu);
}

TEST(OwnedPartMatches, AtMostTwelveInCatalogOrder) {
  struct Case {
    const char* search;
    std::optional<SlotRole> role;
    std::vector<std::string> first;  // the first ids, in order
    std::size_t count;
  };
  const Case cases[] = {
      {"", SlotRole::Gpu, {"rtx-5060ti-16", "rtx-3060-12", "rtx-5090"}, 6},  // graphics cards only
      {"", SlotRole::Gpu2, {"rtx-5060ti-16"}, 6},
      {"RTX 3090", SlotRole::Gpu, {"rtx-3090"}, 1},
      {"3090", SlotRole::Cpu, {}, 0},
      {"zzz", std::nullopt, {}, 0},
      {"", std::nullopt, {"rtx-5060ti-16", "rtx-3060-12", "ryzen-7600"}, kOwnedPartMatchLimit},  // 31 cut at 12
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    const auto found = owned_part_matches(c.search, c.role);
    ASSERT_EQ(found.size(), c.count);
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(found[i].product_id, c.first[i]);
  }
}

TEST_F(TowerDialogsTest, CompositionButtonText) {
  struct Case {
    AppTab tab;
    const char* selected;
    const char* start;
    bool queued;
    bool awaiting;
    const char* text;
  };
  const Case cases[] = {
      {AppTab::Market, "rtx-3090", "", false, false, "Composer autour de RTX 3090"},
      {AppTab::Market, "ryzen-9950x", "rtx-3090", false, false, "Composer autour de AMD Ryzen 9 9950X"},
      {AppTab::MyTower, "rtx-3090", "", false, false, "Chercher et compléter ma tour"},
      {AppTab::MyTower, "rtx-3090", "rtx-5060ti-16", false, false, "Composer autour de RTX 5060 Ti 16 Go"},
      {AppTab::MyTower, "rtx-3090", "plus-au-catalogue", false, false, "Chercher et compléter ma tour"},
      {AppTab::Configurations, "rtx-3090", "psu-850", false, false, "Composer autour de Alimentation 850 W"},
      {AppTab::Market, "rtx-3090", "", true, false, "Recherche en cours"},
      {AppTab::MyTower, "", "", false, true, "Recherche en cours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app_->tab = c.tab;
    app_->selected_family = c.selected;
    app_->start_family = c.start;
    app_->queued_composition.reset();
    app_->composition_awaiting_job.reset();
    if (c.queued) app_->queued_composition.emplace();
    if (c.awaiting) app_->composition_awaiting_job.emplace();
    EXPECT_EQ(composition_button_text(*app_), c.text);
  }
}

TEST(ShortProductName, EveryGeForceIsRemoved) {
  EXPECT_EQ(short_product_name("GeForce RTX 3090"), "RTX 3090");
  EXPECT_EQ(short_product_name("GeForce GeForce RTX"), "RTX");
  EXPECT_EQ(short_product_name("Carte GeForce x GeForce y"), "Carte x y");
  EXPECT_EQ(short_product_name("GeForceRTX"), "GeForceRTX") << "only the word with its space";
  EXPECT_EQ(short_product_name("Boîtier ATX"), "Boîtier ATX");
}

TEST(FactsLine, PresentFactsInTheirOrder) {
  HardwareFacts all;
  all.socket = "AM5";
  all.vram_gb = 24;
  all.ram_gb = 64;
  all.unified_memory_gb = 128;
  all.max_unified_memory_gb = 512;
  all.architecture = "Ampere";
  all.limits = {"ignored here"};
  EXPECT_EQ(facts_line(all),
            "AM5 · 24 Go VRAM · 64 Go RAM · 128 Go unifiés · Jusqu'à 512 Go unifiés, selon machine · Ampere");
  HardwareFacts some;
  some.vram_gb = 0;  // a zero is a fact, not an absence
  some.architecture = "Blackwell";
  EXPECT_EQ(facts_line(some), "0 Go VRAM · Blackwell");
  HardwareFacts none;
  none.limits = {"Vérifier"};
  none.memory_type = "GDDR6X";  // not one of the facts of the line
  EXPECT_EQ(facts_line(none), std::nullopt) << "no empty facts line";
  EXPECT_EQ(product_title("rtx-3090"), "GeForce RTX 3090");
  EXPECT_EQ(product_title("inconnu-1"), "inconnu-1");
}

TEST_F(TowerDialogsTest, OpeningTheReplacementWindowPicksTheFamily) {
  app_->project = fixtures::tower(true);
  slot(app_->project, SlotRole::Gpu).choice = Choice::chosen_offer(fixtures::offer("rtx-4090", 1, 150000, 0));
  ASSERT_TRUE(set_slot_owned(app_->project.slots, SlotRole::Psu, "Seasonic", std::string("psu-850")));
  struct Case {
    std::size_t index;
    const char* family;
  };
  const Case cases[] = {
      {0, "rtx-4090"},       // the offer's product
      {1, "rtx-5060ti-16"},  // Gpu2, missing: the first graphics card
      {2, "ryzen-7600"},     // the first processor
      {6, "psu-1600"},       // owned: the first power supply, whatever the part names
      {99, "rtx-3090"},      // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    app_->selected_family = "case-atx";
    app_->open_replace_window(c.index);
    ASSERT_TRUE(app_->replace_window);
    EXPECT_EQ(app_->replace_window->family, c.family);
    EXPECT_EQ(app_->replace_window->slot_index, c.index);
    EXPECT_EQ(app_->selected_family, c.family);
  }
  // The family buttons: the role's category; a slot past the end gets the graphics cards.
  EXPECT_EQ(replacement_families(app_->project, 2).front()->id, "ryzen-7600");
  EXPECT_EQ(replacement_families(app_->project, 99).size(), 6u);
  EXPECT_EQ(replacement_families(app_->project, 1).size(), 6u);
}

TEST(ReplacementOrder, AdmissibleFirstThenDeliveredCostStable) {
  const timeutil::Instant now = fixtures::base_instant();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  Offer stale = fixtures::offer("rtx-3090", 1, 100, 0);  // 1 € but observed four days ago
  stale.observed_at = fixtures::stamp(-4 * 24 * 3600);
  Offer no_price = fixtures::offer("rtx-3090", 2, std::nullopt, 0);
  Offer unknown_shipping = fixtures::offer("rtx-3090", 3, 10000, std::nullopt);
  Offer delivered = fixtures::offer("rtx-3090", 4, 9000, 1500);
  Offer tie_a = fixtures::offer("rtx-3090", 5, 20000, 0);
  Offer tie_b = fixtures::offer("rtx-3090", 6, 19000, 1000);
  Offer overflow = fixtures::offer("rtx-3090", 7, kMax - 5, 10);
  EXPECT_EQ(delivered_cost_for_order(overflow), kMax);
  EXPECT_EQ(delivered_cost_for_order(no_price), kMax);
  EXPECT_EQ(delivered_cost_for_order(unknown_shipping), 10000);
  EXPECT_EQ(delivered_cost_for_order(delivered), 10500);

  std::vector<Offer> offers = {stale, no_price, tie_a, unknown_shipping, overflow, tie_b, delivered};
  const std::vector<bool> admissible = sort_offers_admissible_then_cost(offers, now);
  EXPECT_EQ(admissible, (std::vector<bool>{true, true, true, true, false, false, false}));
  std::vector<std::string> urls;
  for (const Offer& o : offers) urls.push_back(o.url);
  // Admissible ones first: 100 € with unknown shipping before 90 € + 15 €; equal costs keep
  // their order. Then the others (stale, unpriced, out of range), the largest value last and
  // stable among equals.
  EXPECT_EQ(urls, (std::vector<std::string>{unknown_shipping.url, delivered.url, tie_a.url, tie_b.url, stale.url,
                                            no_price.url, overflow.url}));
}

TEST(ReplacementRows, PriceAndDetailTexts) {
  const timeutil::Instant now = fixtures::base_instant();
  Offer used = fixtures::offer("rtx-3090", 1, 65000, 1000, OfferCondition::Used, "eBay");
  EXPECT_EQ(offer_price_text(used), "650,00 €");
  EXPECT_EQ(replacement_offer_details(used, now), "Occasion · eBay · " + offer_status_label(used, now));
  const ReplacementDetails parts = replacement_offer_detail_parts(used, now);
  EXPECT_EQ(parts.lead, "Occasion · eBay");
  EXPECT_EQ(parts.status, offer_status_label(used, now));
  Offer unpriced = fixtures::offer("rtx-3090", 2, std::nullopt, std::nullopt, OfferCondition::Unknown);
  EXPECT_EQ(offer_price_text(unpriced), "—") << "never 0";
  EXPECT_TRUE(replacement_offer_details(unpriced, now).starts_with("État non renseigné · LDLC · "));

  // Archived listings are listed like the others; only the family's offers, in their order.
  const std::vector<Offer> latest = {fixtures::offer("rtx-4090", 1, 1, 0), used, unpriced};
  const auto listed = replacement_offers(latest, "rtx-3090");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].url, used.url);
  EXPECT_TRUE(replacement_offers(latest, "rtx-5090").empty());
}

TEST(WandPreviewTexts, SearchLineSlotLinesAndBadge) {
  EXPECT_EQ(wand_search_line(0, false), "0 combinaison(s) · bornage : non");
  EXPECT_EQ(wand_search_line(18446744073709551615ull, true), "18446744073709551615 combinaison(s) · bornage : oui");

  Project p = fixtures::tower(true);
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(fixtures::offer("rtx-3090", 1, 70000, 0, OfferCondition::Used));
  slot(p, SlotRole::Cpu).choice = Choice::chosen_offer(fixtures::offer("ryzen-7600", 2, std::nullopt, 0));
  ASSERT_TRUE(set_slot_owned(p.slots, SlotRole::Psu, "Seasonic 750 W", std::nullopt));
  struct Case {
    SlotRole role;
    const char* text;
    bool missing;
  };
  const Case cases[] = {
      {SlotRole::Gpu, "Carte graphique · Occasion · GeForce RTX 3090 · 700,00 €", false},
      {SlotRole::Gpu2, "Deuxième GPU · manquant", true},
      {SlotRole::Cpu, "Processeur · Neuf · AMD Ryzen 5 7600 · —", false},
      {SlotRole::Psu, "Alimentation · Seasonic 750 W (conservé)", false},
  };
  for (const Case& c : cases) {
    const WandSlotLine line = wand_slot_line(slot(p, c.role));
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.missing, c.missing);
  }

  EXPECT_EQ(budget_badge_of(kBudgetWithinPriced)->text, "Dans le budget chiffré");
  EXPECT_TRUE(budget_badge_of(kBudgetWithinPriced)->positive);
  EXPECT_EQ(budget_badge_of(kBudgetExceeded)->text, "Budget dépassé");
  EXPECT_FALSE(budget_badge_of(kBudgetExceeded)->positive);
  EXPECT_FALSE(budget_badge_of(kBudgetUnset));
  EXPECT_FALSE(budget_badge_of(kBudgetUndetermined));
}

}  // namespace
}  // namespace bw
