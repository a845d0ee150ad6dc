/*
 * Checks how projects are saved to and listed from a real database, then how they are read from
 * call arguments and how a basket status is written as JSON. A save takes the revision held by the
 * object, compares it with the stored one, and on success writes the row, the last_project setting
 * and the object's new revision and time. A refused save must leave the object and the database as
 * they were, so many tests keep a copy from before and compare. Chosen offers are checked against
 * stored observations, which is why the fixture inserts its offer before any save.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <thread>

#include "platform/json.h"
#include "platform/sqlite.h"
#include "platform/time.h"
#include "projects/project_answers.h"
#include "records/project.h"
#include "store/store.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::at;
using fixtures::slot;

constexpr const char* kConflict =
    "Conflit de version : projet modifié dans une autre fenêtre ou par MCP. Rechargez-le avant d'enregistrer.";
constexpr const char* kUnstored =
    "Le projet contient une offre non enregistrée ou un prix modifié. Enregistrez d'abord l'offre.";

// tower_with_offer() keeps in gpu_ the exact offer it inserted, so that a test can derive a near
// copy from it. It saves no project: the tower it returns is still at revision 0.
class SaveProjectTest : public StoreFixture {
 protected:
  // A tower holding one stored GPU offer.
  Project tower_with_offer() {
    Project p = fixtures::tower();
    gpu_ = fixtures::offer("rtx-3090", 1, 70000, 1000);
    EXPECT_TRUE(store().insert_offers(std::vector<Offer>{gpu_}));
    slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(gpu_);
    return p;
  }

  // Reads the body column directly rather than through the store's own loading, so that tests
  // compare the exact text written. No row gives nullopt.
  std::optional<std::string> stored_body(const std::string& id) {
    auto st = store().connection().prepare("SELECT body FROM projects WHERE id=?1");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind(1, id));
    if (!*st->step()) return std::nullopt;
    return *st->text(0);
  }

  // The star unwraps the read's result; the optional left is empty when the setting was never
  // written.
  std::optional<std::string> last_project() { return *store().read_setting("last_project"); }

  Offer gpu_;
};

TEST_F(SaveProjectTest, NewProjectThenSameObjectAgain) {
  Project p = tower_with_offer();
  // A new project starts at revision 0 and becomes 1. at(10) is ten seconds after the fixtures'
  // base time of 12:00:00, hence the updated_at below.
  ASSERT_TRUE(store().save_project(p, at(10)));
  EXPECT_EQ(p.revision, 1);
  EXPECT_EQ(p.updated_at, "2025-01-31T12:00:10.000Z");
  EXPECT_EQ(last_project(), "p-test");
  // The body is compared with the object after the save, so the stored text must already hold the
  // new revision and time.
  EXPECT_EQ(stored_body("p-test"), project_to_json_text(p));
  EXPECT_EQ(count("SELECT revision FROM projects WHERE id='p-test'"), 1);

  // The object saved holds the new revision, so saving it again is no conflict.
  p.name = "Tour renommée";
  ASSERT_TRUE(store().save_project(p, at(20)));
  EXPECT_EQ(p.revision, 2);
  auto loaded = store().load_last_project();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_TRUE(projects_equal(**loaded, p));
  // Name and revision are also columns of their own, and a second save must update them along with
  // the body.
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE name='Tour renommée' AND revision=2"), 1);
}

TEST_F(SaveProjectTest, StaleCopyIsRefusedAndChangesNothing) {
  Project window = tower_with_offer();
  ASSERT_TRUE(store().save_project(window, at(10)));
  Project agent = window;  // both loaded revision 1
  window.name = "Par la fenêtre";
  // This save moves the row to revision 2, while the agent's copy still says 1 and so no longer
  // matches.
  ASSERT_TRUE(store().save_project(window, at(20)));
  const std::string body = *stored_body("p-test");

  agent.name = "Par l'agent";
  const Project before = agent;
  auto refused = store().save_project(agent, at(30));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::Message(kConflict));
  EXPECT_TRUE(projects_equal(agent, before));
  EXPECT_EQ(stored_body("p-test"), body);
}

TEST_F(SaveProjectTest, NewProjectWithAStoredIdIsRefusedByTheDatabase) {
  Project first = tower_with_offer();
  ASSERT_TRUE(store().save_project(first, at(10)));
  // A marker other than "p-test": if the failed save left its setting behind, the last check would
  // read "p-test" instead.
  ASSERT_TRUE(store().set_setting("last_project", "autre"));
  const std::string body = *stored_body("p-test");

  Project second = fixtures::tower();  // same id, revision 0
  second.name = "Autre tour";
  const Project before = second;
  auto refused = store().save_project(second, at(20));
  ASSERT_FALSE(refused);
  // Revision 0 means a new project, so the save inserts, and the primary key refuses it. The error
  // is therefore the database's, not the conflict message.
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Database);
  EXPECT_EQ(refused.error().text(), "UNIQUE constraint failed: projects.id");
  EXPECT_TRUE(projects_equal(second, before));
  EXPECT_EQ(stored_body("p-test"), body);
  EXPECT_EQ(last_project(), "autre");  // the whole transaction was rolled back
}

TEST_F(SaveProjectTest, OfferMustBeAStoredObservation) {
  struct Case {
    const char* name;
    std::function<void(Offer&)> change;
  };
  // Each case changes one field of the chosen offer, for example 69000 cents against the 70000
  // stored. The last one changes a field with no column of its own, so comparing columns alone
  // would let it through.
  const Case cases[] = {
      {"price edited by hand", [](Offer& o) { o.price_cents = 69000; }},
      {"another title", [](Offer& o) { o.title += " OC"; }},
      {"never observed at that time", [](Offer& o) { o.observed_at = fixtures::stamp(-60); }},
      {"another listing", [](Offer& o) { o.url = "https://www.ldlc.com/fiche/PB-autre.html"; }},
      {"a field only the payload holds", [](Offer& o) { o.listing_details = "Vendu par LDLC"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p = tower_with_offer();
    // The change comes after the insert, so the store still holds the original observation. The
    // same offer is inserted again on each round, which the store accepts.
    c.change(*slot(p, SlotRole::Gpu).choice.offer());
    const Project before = p;
    auto refused = store().save_project(p, at(10));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::Message(kUnstored));
    EXPECT_TRUE(projects_equal(p, before));
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
    EXPECT_FALSE(last_project());
  }
}

TEST_F(SaveProjectTest, AnyOfTwoRowsOfTheSameObservationWillDo) {
  Project p = tower_with_offer();
  Offer twin = gpu_;
  // Two rows now share the listing and the time, at 70000 and 71000 cents. A check that looked at
  // just one of them would refuse one of the two saves.
  twin.price_cents = 71000;  // same listing and time, another price
  ASSERT_TRUE(store().insert_offers(std::vector<Offer>{twin}));
  Project with_twin = p;
  // Both towers are at revision 0, so they need different ids to be inserted side by side.
  with_twin.id = "p-twin";
  slot(with_twin, SlotRole::Gpu).choice = Choice::chosen_offer(twin);
  EXPECT_TRUE(store().save_project(p, at(10)));
  EXPECT_TRUE(store().save_project(with_twin, at(10)));
}

// No offer is inserted here, so the save succeeds only if the stored-offer check leaves out slots
// without a chosen offer.
TEST_F(SaveProjectTest, MissingAndOwnedPartsNeedNoStoredOffer) {
  Project p = fixtures::tower();
  slot(p, SlotRole::Case).choice = Choice::owned_part("mon boîtier");
  EXPECT_TRUE(store().save_project(p, at(10)));
}

TEST_F(SaveProjectTest, InvalidProjectAndLastRevision) {
  Project invalid = fixtures::tower();
  // Removing one slot leaves seven of the eight roles that a tower must describe.
  invalid.slots.pop_back();
  auto refused = store().save_project(invalid, at(10));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Une tour doit décrire ses huit rôles matériels, même manquants");

  Project last = fixtures::tower();
  // The next revision would overflow a signed 64-bit integer, so the save must refuse before
  // adding one.
  last.revision = std::numeric_limits<std::int64_t>::max();
  refused = store().save_project(last, at(10));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::Message("Révision invalide"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
}

TEST_F(SaveProjectTest, TwoConnectionsSavingTheSameRevisionAtOnce) {
  Project base = tower_with_offer();
  ASSERT_TRUE(store().save_project(base, at(10)));
  // The two threads interleave differently from run to run, so the race is repeated to give a bad
  // interleaving more chances to show.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Each thread has its own connection, so the two saves meet at the database's locks as two
    // processes would.
    auto a = Store::open(db_path_);
    auto b = Store::open(db_path_);
    ASSERT_TRUE(a && b);
    Project pa = base;
    Project pb = base;
    pa.name = std::string{"A"};
    pb.name = std::string{"B"};
    Status ra, rb;
    // Each thread writes only its own status and project, and both are read after the joins, so
    // the test adds no data race of its own.
    std::thread ta([&] { ra = a->save_project(pa, at(20)); });
    std::thread tb([&] { rb = b->save_project(pb, at(20)); });
    ta.join();
    tb.join();
    // Exactly one save may succeed. Two successes would mean a lost update, and two failures that
    // neither change was stored.
    ASSERT_NE(ra.ok(), rb.ok());
    const Status& lost = ra ? rb : ra;
    EXPECT_EQ(lost.error(), AppError::Message(kConflict));
    const Project& winner = ra ? pa : pb;
    EXPECT_EQ(winner.revision, base.revision + 1);
    EXPECT_EQ(stored_body("p-test"), project_to_json_text(winner));
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
    // The next round starts from the winner's revision, otherwise both saves would be stale. The
    // revision goes from 1 before the first round to 21 after the last.
    base = winner;
  }
}

TEST_F(SaveProjectTest, ListNewestFirstAtMostFiveHundred) {
  EXPECT_TRUE(store().list_projects()->empty());
  // The 500 oldest are stored as a save stores them, in one transaction: a commit each would
  // hold the test to the disk's syncs. The three newest go through the save itself.
  {
    sql::Connection& db = store().connection();
    auto rows = sql::Transaction::begin(db, sql::Transaction::Kind::Immediate);
    ASSERT_TRUE(rows);
    auto insert = db.prepare("INSERT INTO projects(id,name,updated_at,revision,body) VALUES(?1,?2,?3,?4,?5)");
    ASSERT_TRUE(insert);
    for (int i = 0; i < 500; ++i) {
      Project p = fixtures::tower();
      p.id = "p-" + std::to_string(i);
      p.revision = 1;
      p.updated_at = timeutil::format_rfc3339_millis(at(i));
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      insert->reset();
      ASSERT_TRUE(insert->bind(1, p.id));
      ASSERT_TRUE(insert->bind(2, p.name));
      ASSERT_TRUE(insert->bind(3, p.updated_at));
      ASSERT_TRUE(insert->bind(4, p.revision));
      ASSERT_TRUE(insert->bind(5, project_to_json_text(p)));
      ASSERT_TRUE(insert->run());
    }
    // The commit must come before the saves below: they open transactions on this same connection,
    // and SQLite does not nest them.
    ASSERT_TRUE(rows->commit());
  }
  for (int i = 500; i < 503; ++i) {
    Project p = fixtures::tower();
    p.id = "p-" + std::to_string(i);
    ASSERT_TRUE(store().save_project(p, at(i)));
  }
  auto list = store().list_projects();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 500u);
  EXPECT_EQ(list->front().id, "p-502");
  // Of the 503 projects stored, p-0 to p-502, the newest 500 are kept, so the list ends at p-3 and
  // leaves out p-0, p-1 and p-2.
  EXPECT_EQ(list->back().id, "p-3");
  // The list gives a summary of each project, without slots or budget. at(502) is 8 minutes 22
  // seconds after 12:00:00.
  EXPECT_EQ(json::dump(project_list_to_value(std::span<const Project>(list->data(), 2))),
            R"([{"id":"p-502","name":"Tour","revision":1,"updated_at":"2025-01-31T12:08:22.000Z"},)"
            R"({"id":"p-501","name":"Tour","revision":1,"updated_at":"2025-01-31T12:08:21.000Z"}])");

  // A body beyond the 500 newest is never read; one among them fails the whole list.
  ASSERT_TRUE(store().execute("UPDATE projects SET body='{\"schema_version\":1,' WHERE id='p-0'"));
  EXPECT_TRUE(store().list_projects());
  // p-400 is inside the limit, so its cut body is parsed. The text stops after 20 characters,
  // hence column 20 in the error, which is a message and not a database error because the row
  // itself was read.
  ASSERT_TRUE(store().execute("UPDATE projects SET body='{\"schema_version\":1,' WHERE id='p-400'"));
  list = store().list_projects();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind(), AppError::Kind::Message);
  EXPECT_EQ(list.error().text(), "EOF while parsing a value at line 1 column 20");
}

// --- Arguments and answers --------------------------------------------------------------------

class ProjectArgumentsTest : public StoreFixture {};

TEST_F(ProjectArgumentsTest, RefusalsAndBothRoutes) {
  Project stored = fixtures::tower();
  ASSERT_TRUE(store().save_project(stored, at(0)));
  // A stored project is returned as stored, even one that no longer validates.
  ASSERT_TRUE(store().execute("UPDATE projects SET body=replace(body,'\"name\":\"Tour\"','\"name\":\" \"')"));

  const nlohmann::json inline_project = project_to_value(fixtures::tower());
  nlohmann::json invalid_project = inline_project;
  invalid_project["name"] = " ";
  nlohmann::json extra_key = inline_project;
  extra_key["extra"] = 1;

  struct Case {
    const char* name;
    nlohmann::json arguments;
    std::optional<std::string> error;  // none: success
  };
  // The presence of the keys counts before their values: with both given, even a null project is
  // refused as ambiguous. Without a project key, a missing or non-text id, or arguments that are
  // no object, all give the message about project_id.
  const Case cases[] = {
      {"array", nlohmann::json::array({"p-test"}), "Champ texte requis : project_id"},
      {"string", "p-test", "Champ texte requis : project_id"},
      {"both keys, one null", {{"project", nullptr}, {"project_id", "p-test"}}, "Fournissez project OU project_id"},
      {"id not a string", {{"project_id", 42}}, "Champ texte requis : project_id"},
      {"no key", nlohmann::json::object(), "Champ texte requis : project_id"},
      {"unknown id", {{"project_id", "p-absent"}}, "Projet introuvable"},
      {"stored id", {{"project_id", "p-test"}}, std::nullopt},
      {"inline", {{"project", inline_project}}, std::nullopt},
      {"inline invalid", {{"project", invalid_project}}, "Nom de projet requis (200 caractères maximum)"},
      {"inline unknown key", {{"project", extra_key}}, 
       "unknown field `extra`, expected one of `schema_version`, `id`, `name`, `revision`, `updated_at`, "
       "`budget_cents`, `require_known_shipping`, `slots`, `needs`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = project_from_arguments(store(), c.arguments);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), AppError::Message(*c.error));
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->id, "p-test");
    }
  }
  // The blank name comes back as it is, so the project was read from the store and not repaired on
  // the way.
  auto by_id = project_from_arguments(store(), {{"project_id", "p-test"}});
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->name, " ");
}

// The fields are filled in another order than the one expected, so the order in the text comes
// from the writer. The text is checked at its start, middle and end, and the two nested offers are
// compared separately as values.
TEST(ProjectStatusValueTest, WritesEveryKeyInByteOrder) {
  BasketOpportunities status;
  status.project_id = "p-test";
  status.project_revision = 3;
  status.evaluated_at = "2025-01-31T12:00:00+00:00";
  status.tracked_parts = 2;
  status.unknown_delivered_prices = 1;
  status.locked_parts = 4;
  status.scope = "portée";
  BasketOpportunity o;
  o.selected = fixtures::offer("rtx-3090", 1, 70000, 1000);
  o.alternative = fixtures::offer("rtx-3090", 2, 60000, 0, OfferCondition::New, "eBay");
  // 70000 + 1000 against 60000 + 0 gives 11000. It is set by hand, as no search runs here.
  o.saving_cents = 11000;
  o.same_declared_reference = true;
  o.role = SlotRole::Gpu2;
  status.opportunities.push_back(o);

  const nlohmann::json v = project_status_to_value(status);
  const std::string text = value_to_json_text(v);
  EXPECT_TRUE(text.starts_with(R"({"evaluated_at":"2025-01-31T12:00:00+00:00","locked_parts":4,"opportunities":[)"
                               R"({"alternative":{)"))
      << text;
  EXPECT_NE(text.find(R"("role":"Gpu2","same_declared_reference":true,"saving_cents":11000,"selected":{)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(R"(],"project_id":"p-test","project_revision":3,"scope":"portée",)"
                             R"("tracked_parts":2,"unknown_delivered_prices":1})"))
      << text;
  EXPECT_EQ(v["opportunities"][0]["alternative"], offer_to_value(o.alternative));
  EXPECT_EQ(v["opportunities"][0]["selected"], offer_to_value(o.selected));
}

}  // namespace
}  // namespace bw
