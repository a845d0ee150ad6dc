/*
 * Exercises the life of one pending completion request, kept as JSON text in the setting
 * "pending_completion_v1". The tests build a Completion around a tower fixture, put it through the
 * store that StoreFixture provides, then look at the raw setting or at the status derived from it.
 * Order matters: a tower has to be saved before it is copied into the request, so that the
 * request, its base and the stored row agree. A later save of the same project is what turns a
 * pending request into a superseded one.
 */
#include "market/pending_completion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "platform/json.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::at;
using fixtures::slot;

class PendingCompletionTest : public StoreFixture {
 protected:
  // Gives the raw text rather than a parsed Completion, so the tests can compare it character for
  // character. The dereference takes for granted that the read succeeded; an empty optional then
  // means that the setting has no row.
  std::optional<std::string> stored_text() { return *store().read_setting("pending_completion_v1"); }

  // A request on a never-saved tower.
  static Completion unsaved_request() {
    // stored_base stays empty, which the check accepts as long as the project has revision 0.
    Completion c;
    c.request.project = fixtures::tower();
    c.request.target = "rtx-3090";
    c.request.mix = SlotPolicy::NewOnly;
    return c;
  }

  // A request on the tower as just saved, its base the stored copy.
  Completion saved_request() {
    Project p = fixtures::tower();
    // The copies below must come after this save: it updates p in place, and a copy taken earlier
    // would not equal the stored row.
    EXPECT_TRUE(store().save_project(p, at(0)));
    Completion c;
    c.request.project = p;
    c.stored_base = p;
    return c;
  }

  // One minute after the fixtures' base time, so an offer observed at that time is still fresh.
  timeutil::ManualClock clock_{at(60)};
};

TEST_F(PendingCompletionTest, WriteStoresReplacesAndDeletes) {
  EXPECT_TRUE(write_pending_completion(store(), std::nullopt));  // nothing to delete
  EXPECT_FALSE(stored_text());

  const Completion first = unsaved_request();
  ASSERT_TRUE(write_pending_completion(store(), first));
  EXPECT_EQ(stored_text(), completion_to_json_text(first));
  // Checking the end of the text pins the key order and the explicit null without repeating the
  // project's own JSON.
  EXPECT_TRUE(stored_text()->ends_with(R"(,"target":"rtx-3090","mix":"NewOnly"},"stored_base":null})"));

  Completion second = unsaved_request();
  // An absent target is still written, as null; the key is not dropped.
  second.request.target.reset();
  ASSERT_TRUE(write_pending_completion(store(), second));
  EXPECT_TRUE(stored_text()->ends_with(R"(,"target":null,"mix":"NewOnly"},"stored_base":null})"));

  // A completion that fails its check is not written; the previous one stays.
  Completion inconsistent = unsaved_request();
  // Revision 1 claims that the project was saved before, but the completion carries no base to
  // compare it with.
  inconsistent.request.project.revision = 1;
  auto refused = write_pending_completion(store(), inconsistent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::Message("Base de reprise absente"));
  EXPECT_EQ(stored_text(), completion_to_json_text(second));

  ASSERT_TRUE(write_pending_completion(store(), std::nullopt));
  EXPECT_FALSE(stored_text());
}

TEST_F(PendingCompletionTest, BaseCurrent) {
  struct Case {
    const char* name;
    bool save_first;                            // the tower is stored before the request
    std::function<void(Completion&)> change;    // applied to the request
    std::function<void(Store&)> after;          // what happens in the store since
    bool current;
  };
  const auto keep = [](Completion&) {};
  const auto nothing = [](Store&) {};
  const Case cases[] = {
      {"no stored project, no base", false, keep, nothing, true},
      {"no stored project but a base (deleted since)", true, keep,
       [](Store& s) { ASSERT_TRUE(s.execute("DELETE FROM projects")); }, false},
      {"stored project, no base (saved since)", false, keep,
       [](Store& s) {
         // Same id as the project in the request, which was built with no base, so this row is one
         // the request does not know about.
         Project p = fixtures::tower();
         ASSERT_TRUE(s.save_project(p, at(5)));
       },
       false},
      {"stored project equal to the base", true, keep, nothing, true},
      {"saved again since", true, keep,
       [](Store& s) {
         // Reloading the stored copy first means that what differs from the base afterwards comes
         // from the save alone.
         Project p = **s.get_project("p-test");
         ASSERT_TRUE(s.save_project(p, at(5)));
       },
       false},
      {"base with another name", true, [](Completion& c) { c.stored_base->name = "Ancien nom"; }, nothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store. A tower left by the case before would make the "no stored
    // project" rows meet one.
    ASSERT_TRUE(store().execute("DELETE FROM projects"));
    Completion completion = c.save_first ? saved_request() : unsaved_request();
    c.change(completion);
    c.after(store());
    auto current = completion_base_current(completion, store());
    // A failed read is kept apart from a base that is merely out of date, which is a successful
    // result holding false.
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ(*current, c.current);
  }
}

TEST_F(PendingCompletionTest, StatusOfTheStoredCompletion) {
  auto none = pending_completion_status(store(), clock_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Having no pending completion is a success with an empty optional, and it turns into JSON null.
  EXPECT_EQ(mission_to_value(*none), nullptr);

  // Nine slots, three filled, no priced total; the tower as stored is the base.
  Project p = fixtures::tower(true);
  p.budget_cents = 250000;
  const Offer gpu = fixtures::offer("rtx-3090", 1, 70000, 1000);
  ASSERT_TRUE(store().insert_offers(std::vector<Offer>{gpu}));
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(gpu);
  slot(p, SlotRole::Case).choice = Choice::owned_part("mon boîtier", "case-atx");
  slot(p, SlotRole::Cooling).choice = Choice::owned_part("mon ventirad");
  // Saved once every slot is set and before the two copies are taken, so that row, request and
  // base are identical.
  ASSERT_TRUE(store().save_project(p, at(0)));
  Completion completion;
  completion.request.project = p;
  completion.request.mix = SlotPolicy::Any;
  completion.stored_base = p;
  ASSERT_TRUE(write_pending_completion(store(), completion));

  auto status = pending_completion_status(store(), clock_);
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(*status);
  EXPECT_EQ((*status)->state, "pending");
  EXPECT_EQ((*status)->parts_found, 3u);
  EXPECT_EQ((*status)->parts_total, 9u);
  EXPECT_EQ((*status)->progress_label, "3/9 pièces · total inconnu");
  // Keys come out in alphabetical order, while missing_roles follows the slots. The graphics card,
  // case and cooling are filled, which leaves 9 - 3 = 6 names. With slots missing there is no
  // total, so remaining_cents is null even though a budget is set.
  EXPECT_EQ(json::dump(mission_to_value(*status)),
            R"({"budget_cents":250000,"missing_roles":["Deuxième GPU","Processeur","Carte mère","Mémoire",)"
            R"("Stockage","Alimentation"],"name":"Tour","parts_found":3,"parts_total":9,)"
            R"("progress_label":"3/9 pièces · total inconnu","project_id":"p-test","remaining_cents":null,)"
            R"("revision":1,"state":"pending","target":null,"unknown_shipping_roles":[]})");

  // Saved again elsewhere: the same request is now superseded.
  Project again = p;
  // Saves a copy and leaves the setting alone: the stored request is the same text as before, and
  // the status changes because the project row no longer equals its base.
  ASSERT_TRUE(store().save_project(again, at(30)));
  status = pending_completion_status(store(), clock_);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->state, "superseded");
}

TEST_F(PendingCompletionTest, PricedRemainderInTheLabel) {
  // Every slot filled: seven owned parts and two offers that add up to 1 234,56 €.
  Project p = fixtures::tower(true);
  // Fills all nine slots; two of them are overwritten with offers below. Owned parts count as
  // found but add nothing to the amount still to pay.
  for (ProjectSlot& s : p.slots) s.choice = Choice::owned_part("pièce");
  // The card costs 100000 + 3456 = 103456 cents with shipping; the power supply adds 20000 + 0,
  // which makes 123456.
  const Offer gpu = fixtures::offer("rtx-3090", 1, 100000, 3456);
  const Offer psu = fixtures::offer("psu-1000", 2, 20000, 0);
  ASSERT_TRUE(store().insert_offers(std::vector<Offer>{gpu, psu}));
  slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(gpu);
  slot(p, SlotRole::Psu).choice = Choice::chosen_offer(psu);
  Completion completion;
  completion.request.project = p;
  ASSERT_TRUE(write_pending_completion(store(), completion));

  auto status = pending_completion_status(store(), clock_);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->progress_label, "9/9 pièces · achats restants 1 234,56 €");
  EXPECT_EQ((*status)->remaining_cents, 123456);
  EXPECT_EQ((*status)->state, "pending");  // never saved, no base

  // The same offers judged four days later are no longer current: no priced total.
  timeutil::ManualClock later(at(4 * 86400));
  status = pending_completion_status(store(), later);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->progress_label, "9/9 pièces · total inconnu");
  EXPECT_FALSE((*status)->remaining_cents);
}

TEST_F(PendingCompletionTest, UnreadableStoredTextIsPassedOn) {
  // Set directly, because write_pending_completion takes a Completion and could not produce this
  // text.
  ASSERT_TRUE(store().set_setting("pending_completion_v1", R"({"request":{},"extra":1})"));
  auto status = pending_completion_status(store(), clock_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), AppError::Message("Demande de completion illisible"));
  EXPECT_TRUE(stored_text());  // nothing deleted
}

}  // namespace
}  // namespace bw
