// What the frame does after each dialog window, driven through the windows' flags, and the
// two operations behind the bars' buttons, on a start-up state of a temporary store.
#include "app/frame_actions.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/gui_app.h"
#include "records/pending.h"
#include "support/gui_app_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::slot;

// Each test works on a GuiApp built by start(): it puts the window state in place by hand, calls
// one act_on_ function or method with the flags a drawn window would have returned, then checks
// the fields of the app, the toast and what the database holds. No window is drawn, so the flags
// are the only user input.
class FrameActionsTest : public GuiAppFixture {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, which is why the tests use app_
  // without checking it for null.
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
  }
  // The windows name a slot by its position in project.slots, not by its role. When the role is
  // missing the failure is recorded and 0 returned, so the test goes on with the first slot but is
  // already marked failed.
  std::size_t slot_index(SlotRole role) const {
    for (std::size_t i = 0; i < app_->project.slots.size(); ++i) {
      if (app_->project.slots[i].role == role) return i;
    }
    ADD_FAILURE() << "no slot of that role";
    return 0;
  }
  // No toast gives the same result as an empty one, which lets a case table write "" for "no toast
  // expected".
  std::string toast() const { return app_->toast.text.value_or(""); }
  // Reads through other() and not through app_->store. The result is nested, a read that may fail
  // around a value that may be absent, and both of these give "(none)".
  std::string setting(const std::string& key) {
    auto v = other().read_setting(key);
    return v && *v ? **v : "(none)";
  }
  std::unique_ptr<GuiApp> app_;
};

TEST_F(FrameActionsTest, OwnedPartKeepAndItsFailures) {
  // Taken once from the SetUp state and used again for the fresh app of each case, which relies on
  // a new project listing its slots in the same order every time.
  const std::size_t psu = slot_index(SlotRole::Psu);
  struct Case {
    const char* name;
    std::size_t slot;
    std::string reference;
    bool keep_and_complete, keep_only;
    std::string toast;
    bool error, window_stays;
  };
  // With both buttons set, "keep and complete" must win over "keep only". Slot 99 lies past the
  // end of the list, and the three spaces must count as no label at all.
  const Case cases[] = {
      {"keep only", psu, "Seasonic 750 W", false, true, "Pièce conservée, exclue du budget d'achat.", false, false},
      {"both buttons", psu, "Seasonic 750 W", true, true, "Pièce conservée, exclue du budget d'achat.", false, false},
      {"vanished slot", 99, "Seasonic 750 W", false, true, "Pièce absente du projet", true, true},
      {"blank label", psu, "   ", false, true, "Référence ou description requise (300 caractères maximum)", true, true},
      {"no button", psu, "Seasonic 750 W", false, false, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of its own for each case: the count of exactly one project further down would not
    // hold if an earlier case had already saved its project in the same file.
    db_path_ = dir_ / (std::string(c.name) + ".db");
    app_ = start();
    app_->tab = AppTab::Market;
    app_->start_family = "rtx-4090";
    app_->offline = true;  // a requested composition says so instead of collecting
    // The stored window says "avant" while the flags carry another reference, so the later check
    // on the reference proves that the edited copy is written back, even when no button was
    // pressed or the action was refused.
    app_->owned_part_window = OwnedPartWindow{"avant", "", "", c.slot, {}, {}};
    OwnedPartFlags flags;
    flags.edited = OwnedPartWindow{c.reference, "", "message", c.slot, {}, {}};
    flags.keep_and_complete = c.keep_and_complete;
    flags.keep_only = c.keep_only;
    act_on_owned_part_window(*app_, flags);
    EXPECT_EQ(toast(), c.toast);
    EXPECT_EQ(app_->toast.is_error, c.error);
    EXPECT_EQ(app_->owned_part_window.has_value(), c.window_stays);
    if (c.window_stays) {
      EXPECT_EQ(app_->owned_part_window->reference, c.reference) << "what the user typed";
    }
    // Both halves are needed: the "no button" case has no error either, yet nothing is kept and
    // the tab must not move.
    const bool kept = !c.error && (c.keep_only || c.keep_and_complete);
    EXPECT_EQ(app_->tab, kept ? AppTab::MyTower : AppTab::Market);
    // Only "keep and complete" forgets the start family and asks for a composition.
    const bool composition = kept && c.keep_and_complete;
    EXPECT_EQ(app_->start_family, composition ? "" : "rtx-4090");
    EXPECT_EQ(app_->notice, composition ? std::optional<std::string>("Mode hors ligne : aucune collecte ni reprise automatique.")
                                        : std::nullopt);
    if (kept) {
      const OwnedPart* owned = slot(app_->project, SlotRole::Psu).choice.owned();
      ASSERT_TRUE(owned);
      EXPECT_EQ(owned->label, "Seasonic 750 W");
      EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1) << "saved";
    }
  }
}

TEST_F(FrameActionsTest, OwnedPartWindowClosedByItsButton) {
  app_->owned_part_window = OwnedPartWindow{"x", "", "", 0, {}, {}};
  OwnedPartFlags flags;
  flags.edited = *app_->owned_part_window;
  // The "no button" case of the test above never sets this flag and expects its window to stay, so
  // the flag has to be true by default.
  flags.open = false;
  act_on_owned_part_window(*app_, flags);
  EXPECT_FALSE(app_->owned_part_window);
  EXPECT_FALSE(app_->toast.text);
}

TEST_F(FrameActionsTest, ReplacementPickChecksTheOfferAndTheSlot) {
  const std::size_t gpu = slot_index(SlotRole::Gpu);
  struct Case {
    const char* name;
    OfferCondition condition;
    SlotPolicy policy;
    bool window;
    std::string toast;
  };
  const Case cases[] = {
      {"new card in an Any slot", OfferCondition::New, SlotPolicy::Any, true,
       "Pièce sélectionnée ; vérifiez les points de compatibilité."},
      {"unknown condition even in Any", OfferCondition::Unknown, SlotPolicy::Any, true,
       "Offre incompatible avec l'état demandé ou non admissible."},
      {"used card in a new-only slot", OfferCondition::Used, SlotPolicy::NewOnly, true,
       "Offre incompatible avec l'état demandé ou non admissible."},
      {"no window state", OfferCondition::New, SlotPolicy::Any, false, "Emplacement absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_path_ = dir_ / (std::string(c.name) + ".db");
    app_ = start();
    app_->project.slots[gpu].policy = c.policy;
    // Copied after the policy is set, so that the comparison for a refused pick sees only what the
    // pick itself changed.
    const ProjectSlot before = app_->project.slots[gpu];
    const Offer offer = fixtures::offer("rtx-3090", 1, 65000, 0, c.condition);
    ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(&offer, 1)));
    if (c.window) app_->replace_window = ReplaceWindow{"rtx-3090", gpu};
    ReplacementFlags flags;
    // Equal families mean the user did not change the family, which leaves the pick as the only
    // action of this call.
    flags.given_family = flags.edited_family = "rtx-3090";
    flags.picked = offer;
    act_on_replacement_window(*app_, flags);
    EXPECT_EQ(toast(), c.toast);
    // The expected toast decides the outcome of the whole case: its opening words separate the one
    // accepted pick from the refusals, and the checks below follow from that.
    const bool chosen = c.toast.starts_with("Pièce sélectionnée");
    EXPECT_EQ(app_->toast.is_error, !chosen);
    // A refusal leaves the window open for another pick. The case without a window state must not
    // create one.
    EXPECT_EQ(app_->replace_window.has_value(), c.window && !chosen);
    const ProjectSlot& s = app_->project.slots[gpu];
    if (!chosen) {
      EXPECT_EQ(s, before) << "a refused pick changes nothing";
    }
    if (chosen) {
      // An accepted pick locks the slot and narrows its products to the picked family alone.
      EXPECT_TRUE(s.locked);
      EXPECT_EQ(s.product_ids, std::vector<std::string>{"rtx-3090"});
      ASSERT_EQ(s.choice.kind(), Choice::Kind::Offer);
    }
  }
}

// A family change is told by the difference between the given and the edited family, and it must
// reach both the market tab's selection and the window. A search moves the market selection
// without such a difference.
TEST_F(FrameActionsTest, ReplacementFamilyChangeAndSearchMoveTheMarketFamily) {
  app_->replace_window = ReplaceWindow{"rtx-3090", 0};
  ReplacementFlags flags;
  flags.given_family = "rtx-3090";
  flags.edited_family = "rtx-4090";
  act_on_replacement_window(*app_, flags);
  EXPECT_EQ(app_->selected_family, "rtx-4090");
  ASSERT_TRUE(app_->replace_window);
  EXPECT_EQ(app_->replace_window->family, "rtx-4090");

  app_->replace_window->family = "rtx-3060-12";
  ReplacementFlags search;
  search.given_family = search.edited_family = "rtx-3060-12";
  search.search = true;
  // Search and close arrive in the same call: the search must still take effect although the
  // window goes away.
  search.open = false;
  act_on_replacement_window(*app_, search);
  EXPECT_EQ(app_->selected_family, "rtx-3060-12");
  EXPECT_FALSE(app_->replace_window) << "closed by its button";
}

// The same form is sent twice, first with a price that is not a number, then with only that text
// corrected, so the second call also shows that the other texts survived the failure.
TEST_F(FrameActionsTest, ManualOfferIsStoredOnceAndAFailureKeepsTheForm) {
  app_->offer_window_open = true;
  app_->offer_form = OfferForm{"RTX 3090 Founders Edition", "Jean", "https://www.leboncoin.fr/annonce/1", "abc",
                               "", "", static_cast<std::uint8_t>(OfferCondition::Used), "rtx-3090"};
  act_on_offer_window(*app_, true, true);
  EXPECT_TRUE(app_->toast.is_error) << toast();
  EXPECT_TRUE(app_->offer_window_open);
  EXPECT_EQ(app_->offer_form.price, "abc") << "the form keeps its texts";
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers"), 0);

  app_->offer_form.price = "650";
  act_on_offer_window(*app_, true, true);
  EXPECT_EQ(toast(), "Offre enregistrée.");
  EXPECT_FALSE(app_->toast.is_error);
  EXPECT_FALSE(app_->offer_window_open);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers"), 1);
  // Nothing polls the app between the save and this check, so the save itself has to refresh the
  // list.
  EXPECT_EQ(app_->latest_offers.size(), 1u) << "reloaded";

  // Closing without saving stores nothing.
  app_->offer_window_open = true;
  act_on_offer_window(*app_, false, false);
  EXPECT_FALSE(app_->offer_window_open);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers"), 1);
}

TEST_F(FrameActionsTest, ConfirmationAndWandPreview) {
  const Offer offer = fixtures::offer("rtx-3090", 2, 70000, 0, OfferCondition::New);
  ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(&offer, 1)));
  app_->pending_replacement = offer;
  act_on_replacement_confirmation(*app_, false, false);
  EXPECT_TRUE(app_->pending_replacement) << "no button, no change";
  act_on_replacement_confirmation(*app_, false, true);
  EXPECT_FALSE(app_->pending_replacement);
  EXPECT_FALSE(app_->toast.text);
  // The cancel above emptied the pending offer, so it is set again before the confirming call.
  app_->pending_replacement = offer;
  act_on_replacement_confirmation(*app_, true, false);
  EXPECT_FALSE(app_->pending_replacement);
  EXPECT_FALSE(app_->toast.is_error) << toast();
  EXPECT_EQ(slot(app_->project, SlotRole::Gpu).choice.kind(), Choice::Kind::Offer) << "the offer was put in";

  BasketSearchResult proposal;
  proposal.project = app_->project;
  // The proposal is a copy of the current project with another name, so the name alone tells at
  // the end whether it was applied.
  proposal.project.name = "Proposition";
  app_->wand_preview = proposal;
  act_on_wand_preview(*app_, false, false, true);
  EXPECT_TRUE(app_->wand_preview);
  act_on_wand_preview(*app_, false, true, true);
  EXPECT_FALSE(app_->wand_preview) << "kept my basket";
  app_->wand_preview = proposal;
  act_on_wand_preview(*app_, false, false, false);
  EXPECT_FALSE(app_->wand_preview) << "closed";
  // Each way out of the preview clears it, hence the new assignment before every call that is
  // expected to close it.
  app_->wand_preview = proposal;
  act_on_wand_preview(*app_, true, false, true);
  EXPECT_EQ(toast(), "Configuration appliquée.");
  EXPECT_FALSE(app_->wand_preview);
  EXPECT_EQ(app_->project.name, "Proposition");
}

TEST_F(FrameActionsTest, TowerRefreshRefusalsAndRecentChecks) {
  // Loads the configurations, so that the rows below can use a recipe id that exists.
  app_->refresh_configurations_if_changed();
  ASSERT_FALSE(app_->configurations.empty()) << app_->configuration_error.value_or("");
  const std::string recipe = app_->configurations.front().recipe_id;

  struct Refusal {
    bool offline, auto_refresh, job;
    std::string recipe;
    std::string error;
  };
  // Each row has a single obstacle, so its error can come from nowhere else: offline, tracking
  // paused, a job running, then an unknown recipe.
  const Refusal refusals[] = {
      {true, true, false, recipe, "Collecte réseau désactivée"},
      {false, false, false, recipe, "Collecte réseau désactivée"},  // paused, although online
      {false, true, true, recipe, "Une collecte est déjà en cours"},
      {false, true, false, "recette-disparue", "Configuration indisponible"},
  };
  for (const Refusal& r : refusals) {
    app_->offline = r.offline;
    app_->auto_refresh = r.auto_refresh;
    // The queue stays empty and no thread feeds it: holding a receiver is enough to count as a
    // running collection.
    if (r.job) app_->job_receiver.emplace(std::make_shared<CollectorQueue>());
    const auto targets = tower_refresh_targets(*app_, r.recipe);
    ASSERT_FALSE(targets) << r.error;
    EXPECT_EQ(targets.error().display(), r.error);
    // Cleared because the first two rows expect the same text: a toast left by the first would
    // otherwise satisfy the second.
    app_->toast = Toast{};
    app_->open_tower_card = r.recipe;
    act_on_tower_card(*app_, r.recipe, TowerCardFlags{true, false, true, false});
    // Dropped before the next row, whose only obstacle must be the unknown recipe.
    app_->job_receiver.reset();
    EXPECT_EQ(toast(), r.error);
    EXPECT_TRUE(app_->toast.is_error);
    EXPECT_TRUE(app_->open_tower_card) << "a refused refresh leaves the card open";
  }

  app_->offline = false;
  app_->auto_refresh = true;
  // No check has been recorded yet, so this first answer lists every family of the tower and gives
  // the order the later lists are compared with.
  const auto refresh = tower_refresh_targets(*app_, recipe);
  ASSERT_TRUE(refresh) << refresh.error();
  const std::vector<std::string>* all = &refresh->targets;
  ASSERT_GE(all->size(), 5u);
  const std::int64_t now = clock_.now().seconds;
  // Usable offers keep a family fresh for 900 s, none for 1800 s. A check ahead of the clock by
  // at most that is recent; one further ahead is not believed, as by tracking, and is read again.
  ASSERT_GE(all->size(), 7u);
  // The last argument is the number of usable offers. With 2 of them, an age of 899 s is recent
  // and 900 s is due; with none, 1799 s is recent and 1800 s is due. Ahead of the clock, 1800 s
  // with none is still recent, while 901 s with 2 is past its 900 s and due. Families 0, 2 and 4
  // are therefore left out.
  ASSERT_TRUE(app_->store.record_collection_check((*all)[0], now - 899, 2));
  ASSERT_TRUE(app_->store.record_collection_check((*all)[1], now - 900, 2));
  ASSERT_TRUE(app_->store.record_collection_check((*all)[2], now - 1799, 0));
  ASSERT_TRUE(app_->store.record_collection_check((*all)[3], now - 1800, 0));
  ASSERT_TRUE(app_->store.record_collection_check((*all)[4], now + 1800, 0));
  ASSERT_TRUE(app_->store.record_collection_check((*all)[5], now + 901, 2));
  ASSERT_TRUE(app_->store.record_collection_check((*all)[6], now + 365 * 86400, 2));
  const auto due = tower_refresh_targets(*app_, recipe);
  ASSERT_TRUE(due) << due.error();
  EXPECT_TRUE(due->unread.failed.empty());
  // Families 2 and 4; family 0 is recent as well but had usable offers.
  EXPECT_EQ(due->unread.empty.size(), 2u) << "the two recent checks without a usable offer";
  std::vector<std::string> expected = {(*all)[1], (*all)[3], (*all)[5], (*all)[6]};
  // From the eighth family on nothing was recorded, so all of them remain due. The check for at
  // least seven families above keeps this start within the list.
  expected.insert(expected.end(), all->begin() + 7, all->end());
  EXPECT_EQ(due->targets, expected) << "in the order of the open slots";

  // The button itself: with every family read a moment ago but one whose check is dated a year
  // ahead, it reads that one rather than saying the prices are recent.
  std::vector<std::vector<std::string>> launched;
  // Records the families asked for instead of collecting, and answers true as for a job that
  // started.
  app_->launch_job = [&launched](CollectJob job) {
    launched.push_back(job.product_ids);
    return true;
  };
  // Also replaces the checks dated ahead of the clock: a later date already stored must not win
  // over the new one, or a job would start below.
  for (const std::string& family : *all) ASSERT_TRUE(app_->store.record_collection_check(family, now - 5, 2));
  act_on_tower_card(*app_, recipe, TowerCardFlags{true, false, true, false});
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(toast(),
            "Prix déjà consultés récemment, ou aucune pièce à acheter. Le suivi respecte l'intervalle des relevés.");
  ASSERT_TRUE(app_->store.record_collection_check((*all)[2], now + 365 * 86400, 2));
  act_on_tower_card(*app_, recipe, TowerCardFlags{true, false, true, false});
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], std::vector<std::string>{(*all)[2]});
}

TEST_F(FrameActionsTest, TowerCardClosesOnItsButtonChoiceOrEscape) {
  struct Case {
    TowerCardFlags flags;
    bool stays;
  };
  // The first flag, the refresh, stays off here. The third is the window's open state, so the
  // first row is a card left alone and the second its close button; the second flag is the choice
  // of the tower and the fourth the Escape key.
  const Case cases[] = {
      {{false, false, true, false}, true},
      {{false, false, false, false}, false},
      {{false, true, true, false}, false},
      {{false, false, true, true}, false},
  };
  for (const Case& c : cases) {
    // Opened again for each row, since the rows before may have closed it.
    app_->open_tower_card = "petite-neuf";
    act_on_tower_card(*app_, "petite-neuf", c.flags);
    EXPECT_EQ(app_->open_tower_card.has_value(), c.stays);
  }
}

TEST_F(FrameActionsTest, CancelCompletionEndsThePendingCompositionAndPausesTracking) {
  // The content does not matter, as the test only looks at whether the row is gone afterwards.
  ASSERT_TRUE(app_->store.set_setting(kPendingCompletionKey, "{}"));
  app_->queued_composition = BuildRequest{};
  app_->pending_completion = Completion{};
  app_->resume_notice = "Composition puis suivi des pièces manquantes";
  app_->local_data_changed = true;
  app_->cancel_flag = std::make_shared<std::atomic<bool>>(false);
  app_->automatic_job = false;  // a plain collection the user started is stopped too
  app_->cancel_completion();
  EXPECT_FALSE(app_->queued_composition);
  EXPECT_FALSE(app_->pending_completion);
  EXPECT_FALSE(app_->local_data_changed);
  EXPECT_EQ(app_->resume_notice, "");
  EXPECT_EQ(setting(std::string(kPendingCompletionKey)), "(none)");
  EXPECT_FALSE(app_->auto_refresh);
  // Tracking is paused in the store as well as in the field, so a restart, which reads this
  // setting, does not take it up again.
  EXPECT_EQ(setting("auto_refresh"), "paused");
  EXPECT_TRUE(app_->cancel_flag->load());
  EXPECT_FALSE(app_->toast.text);
}

// Unlike cancelling a completion, pausing leaves a collection the user started running: its cancel
// flag must stay down.
TEST_F(FrameActionsTest, PausingTrackingStopsOnlyAnAutomaticJob) {
  for (const bool automatic : {false, true}) {
    app_->auto_refresh = true;
    app_->automatic_job = automatic;
    // A new flag for each round, so that the value read at the end was set by this round's call.
    app_->cancel_flag = std::make_shared<std::atomic<bool>>(false);
    app_->set_auto_refresh(false);
    EXPECT_FALSE(app_->auto_refresh);
    EXPECT_EQ(setting("auto_refresh"), "paused");
    EXPECT_EQ(app_->cancel_flag->load(), automatic);
  }
  app_->set_auto_refresh(true);
  EXPECT_TRUE(app_->auto_refresh);
  EXPECT_EQ(setting("auto_refresh"), "enabled");
}

}  // namespace
}  // namespace bw
