// The project tools: the list, the revision-checked save through JSON round trips, the
// Markdown purchase file returned instead of written, and their argument refusals.
#include "mcp/project_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "mcp/tool_frame.h"
#include "projects/evaluation.h"
#include "records/offer.h"
#include "projects/purchase_files.h"
#include "records/project.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using Json = nlohmann::json;
using fixtures::slot;

// The whole answer to a save whose revision is behind the stored one. It is compared in full, so
// any change of wording in the tool has to be made here too.
const std::string kConflict =
    "Conflit de version : projet modifié dans une autre fenêtre ou par MCP. Rechargez-le avant d'enregistrer.";

// Folds both sides of a result into one Json: the value itself on success, the display text as a
// JSON string on failure. A single EXPECT_EQ can then check either, and is_object() tells a
// success from a refusal.
Json outcome(const Result<Json>& result) { return result ? *result : Json(result.error().display()); }

class McpProjectToolsTest : public StoreFixture {
 protected:
  // Goes through the dispatcher by tool name, as the refusal cases need. It takes no clock, so the
  // tests that compare an evaluation call the tool functions directly with clock_.
  Json call(const std::string& tool, const Json& arguments) { return outcome(mcp::dispatch_tool(store(), tool, arguments)); }

  // A tower whose graphics card is a stored observation.
  Project tower_with_stored_card() {
    Project p = fixtures::tower();
    // 80000 cents plus 1500 of shipping make 81500 delivered, the base of the saving checked in
    // LoadProjectWithItsStatus.
    const Offer card = fixtures::offer("rtx-3090", 1, 80000, 1500);
    // The offer has to be in the store before a project that holds it is saved, or the save is
    // refused as in Refusals. EXPECT and not ASSERT, because a fatal assertion cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(store().insert_offers({&card, 1}));
    slot(p, SlotRole::Gpu).choice = Choice::chosen_offer(card);
    return p;
  }

  // No test moves this clock, so an evaluation made by the test and one made by the tool are taken
  // at the same instant.
  timeutil::ManualClock clock_{fixtures::at(60)};
};

// An agent saves, reloads the answer and saves again; an outdated copy is refused.
TEST_F(McpProjectToolsTest, SaveProjectFollowsTheRevisions) {
  EXPECT_EQ(call("list_projects", Json::object()), Json({{"projects", Json::array()}}));
  const Json first_input = project_to_value(tower_with_stored_card());

  const Json first = call("save_project", {{"project", first_input}});
  // A refusal would be a JSON string, and indexing a string by key throws; stopping here prints
  // the refusal text instead.
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(first["saved"], true);
  EXPECT_EQ(first["project"]["revision"], 1);
  EXPECT_EQ(first["project"]["slots"], first_input["slots"]);

  // The answer is sent back as it came: it carries revision 1, which matches the stored row, so
  // the save goes through and gives 2.
  const Json second = call("save_project", {{"project", first["project"]}});
  ASSERT_TRUE(second.is_object()) << second;
  EXPECT_EQ(second["project"]["revision"], 2);

  // Revision 0 always inserts, so the id already taken is the database's refusal.
  EXPECT_EQ(call("save_project", {{"project", first_input}}).get<std::string>().rfind("database: ", 0), 0u);
  // This copy still says revision 1 while the row is at 2, so it is refused as outdated.
  EXPECT_EQ(call("save_project", {{"project", first["project"]}}), kConflict);
  // Neither refused save touched the row.
  EXPECT_EQ((*store().get_project("p-test"))->revision, 2);

  const Json listed = call("list_projects", Json::object());
  ASSERT_EQ(listed["projects"].size(), 1u);
  // The entry is compared as a whole object, so an added field fails too. The time comes from the
  // second answer because the test does not choose it for dispatched calls.
  EXPECT_EQ(listed["projects"][0], Json({{"id", "p-test"},
                                         {"name", "Tour"},
                                         {"revision", 2},
                                         {"updated_at", second["project"]["updated_at"]}}));
}

TEST_F(McpProjectToolsTest, Refusals) {
  Project invalid = fixtures::tower();
  invalid.name = "";
  Project unsaved_offer = fixtures::tower();
  // This offer is never inserted into the store, which is the only fault of this project.
  slot(unsaved_offer, SlotRole::Gpu).choice = Choice::chosen_offer(fixtures::offer("rtx-3090", 9, 80000, 0));
  Json unknown_field = project_to_value(fixtures::tower());
  unknown_field["zzz"] = 1;
  // The expected text is taken from the record reader itself: the tool has to pass the reader's
  // words on unchanged. The next check pins how they begin.
  const std::string reader_text = project_from_value(unknown_field).error().text();
  ASSERT_EQ(reader_text.rfind("unknown field `zzz`", 0), 0u);
  // A known value set beforehand, so the end of the test can see whether a refused save changed
  // it.
  ASSERT_TRUE(store().set_setting("last_project", "p-avant"));

  struct Case {
    std::string tool;
    Json arguments;
    std::string text;
  };
  const Json tower = project_to_value(fixtures::tower());
  // A project_id of the wrong type, such as 5, gets the same text as a missing one. For
  // export_dossier, giving both sources is refused and so is giving none.
  const Case cases[] = {
      {"save_project", Json::object(), "Champ texte requis : project_id"},
      // The name check runs before the project is read.
      {"save_project", {{"project", tower}, {"project_id", "p-test"}}, "Paramètre inconnu : project_id"},
      {"save_project", {{"project", unknown_field}}, reader_text},
      {"save_project", {{"project", project_to_value(invalid)}}, "Nom de projet requis (200 caractères maximum)"},
      {"save_project",
       {{"project", project_to_value(unsaved_offer)}},
       "Le projet contient une offre non enregistrée ou un prix modifié. Enregistrez d'abord l'offre."},
      {"export_dossier", {{"project", tower}, {"project_id", "p-test"}}, "Fournissez project OU project_id"},
      {"export_dossier", Json::object(), "Champ texte requis : project_id"},
      {"export_dossier", {{"project_id", 5}}, "Champ texte requis : project_id"},
      {"export_dossier", {{"project_id", "p-absent"}}, "Projet introuvable"},
      {"list_projects", {{"project_id", "p-test"}}, "Paramètre inconnu : project_id"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.tool, c.arguments), c.text) << c.tool << " " << c.arguments;
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
  EXPECT_EQ(*store().read_setting("last_project"), "p-avant");
}

// The dossier is the window's purchase file, for an inline project and for a stored one,
// and nothing is written: no project row, no file.
TEST_F(McpProjectToolsTest, ExportDossierReturnsTheProjectMarkdown) {
  const Project project = tower_with_stored_card();
  // The same clock is passed to the tool below, so the two documents cannot differ by the time of
  // evaluation.
  const auto evaluation = evaluate_project(store(), project, clock_);
  ASSERT_TRUE(evaluation);
  const std::string expected = render_project_markdown(project, *evaluation);
  // Makes sure the expected text really shows the card's 80000 cents, so the comparison below is
  // not between two documents without a price.
  ASSERT_NE(expected.find("800,00 €"), std::string::npos) << expected;

  const Json inline_answer = outcome(mcp::export_dossier_tool(store(), {{"project", project_to_value(project)}}, clock_));
  EXPECT_EQ(inline_answer, Json({{"markdown", expected}}));
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
  EXPECT_FALSE(std::filesystem::exists(exports_folder(db_path_)));

  // save_project updates the object it is given, its revision included, so a copy is saved and
  // then evaluated afresh for the expected text.
  Project saved = project;
  ASSERT_TRUE(store().save_project(saved, clock_.now()));
  const auto saved_evaluation = evaluate_project(store(), saved, clock_);
  ASSERT_TRUE(saved_evaluation);
  EXPECT_EQ(outcome(mcp::export_dossier_tool(store(), {{"project_id", "p-test"}}, clock_)),
            Json({{"markdown", render_project_markdown(saved, *saved_evaluation)}}));
}

// The stored project as it is, its evaluation and the cheaper listing of its card.
TEST_F(McpProjectToolsTest, LoadProjectWithItsStatus) {
  Project project = tower_with_stored_card();
  project.budget_cents = 200000;
  ASSERT_TRUE(store().save_project(project, clock_.now()));
  // Delivered at 70000 + 0 against 80000 + 1500 for the card in the project: the saving expected
  // below is 81500 - 70000 = 11500. It is inserted after the save, so the project still holds the
  // dearer card.
  const Offer cheaper = fixtures::offer("rtx-3090", 2, 70000, 0);
  ASSERT_TRUE(store().insert_offers({&cheaper, 1}));

  const Json answer = outcome(mcp::load_project_tool(store(), {{"project_id", "p-test"}}, clock_));
  ASSERT_TRUE(answer.is_object()) << answer;
  // The save has already put the new revision into project, so it can be compared directly with
  // what was loaded.
  EXPECT_EQ(answer["project"], project_to_value(project));
  EXPECT_EQ(answer["report"], evaluation_to_value(*evaluate_project(store(), project, clock_)));
  const Json& monitor = answer["monitor"];
  EXPECT_EQ(monitor["project_id"], "p-test");
  EXPECT_EQ(monitor["project_revision"], 1);
  EXPECT_EQ(monitor["scope"],
            "Prix livres compares au prix memorise dans le panier, a etat identique. Meme famille, pas necessairement "
            "meme variante. Les references sont declarees ; stock, vendeur et compatibilite restent a verifier. Aucun "
            "remplacement, achat ou mail automatique.");
  ASSERT_EQ(monitor["opportunities"].size(), 1u);
  EXPECT_EQ(monitor["opportunities"][0]["saving_cents"], 11500);
  EXPECT_EQ(monitor["opportunities"][0]["alternative"], offer_to_value(cheaper));

  struct Case {
    Json arguments;
    std::string text;
  };
  // load_project takes only a stored project's id: an inline project is refused as an unknown
  // argument, unlike in export_dossier.
  const Case cases[] = {
      {{{"project_id", 5}}, "Champ texte requis : project_id"},
      {Json::object(), "Champ texte requis : project_id"},
      {{{"project_id", "p-absent"}}, "Projet introuvable"},
      {{{"project", project_to_value(project)}}, "Paramètre inconnu : project"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("load_project", c.arguments), c.text) << c.arguments;
}

}  // namespace
}  // namespace bw
