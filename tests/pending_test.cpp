/*
 * Covers the JSON text of a pending completion, the rules a completion must meet, and the store
 * reads that rely on both. Text goes through completion_from_json for its shape, then through
 * validate_pending_completion for its meaning; read_pending_completion is expected to apply the
 * two in that order. A text of the wrong shape gives one fixed message there, while a broken rule
 * keeps its own. The list from unreadable_texts serves the parser test and the store test, so a
 * new refused form has to be refused at both levels. The project reads are tested next to it, with
 * rows and settings written directly so that broken content can be stored.
 */
#include "records/pending.h"

#include <gtest/gtest.h>

#include "store/store.h"
#include "support/store_fixture.h"

namespace bw {
namespace {

// A valid, never-saved tower with a fixed identity.
Project tower(const std::string& id = "p-tour-ia", std::int64_t revision = 0) {
  // Id, revision and time are overwritten after create, so two calls with the same arguments give
  // projects that compare equal and write the same text. The base comparisons below depend on
  // that.
  Project p = Project::create("Tour IA");
  p.id = id;
  p.revision = revision;
  p.updated_at = "2026-03-01T12:00:00.000Z";
  return p;
}

// The revision goes to the request's project, whose id is "p-tour-ia", while the base is passed in
// whole. The two can therefore be made to agree or to conflict.
Completion completion(std::int64_t revision, std::optional<Project> base, std::optional<std::string> target,
                      SlotPolicy mix = SlotPolicy::Any) {
  return Completion{BuildRequest{tower("p-tour-ia", revision), std::move(target), mix}, std::move(base)};
}

void expect_same(const Completion& a, const Completion& b) {
  EXPECT_TRUE(projects_equal(a.request.project, b.request.project));
  EXPECT_EQ(a.request.target, b.request.target);
  EXPECT_EQ(a.request.mix, b.request.mix);
  // ASSERT leaves this helper when just one side has a base, so the dereference of b below cannot
  // touch an empty optional. The calling test goes on.
  ASSERT_EQ(a.stored_base.has_value(), b.stored_base.has_value());
  if (a.stored_base) {
    EXPECT_TRUE(projects_equal(*a.stored_base, *b.stored_base));
  }
}

TEST(PendingTextTest, WrittenFormHoldsEveryKeyInOrder) {
  const Project project = tower("p-tour-ia", 2);
  // The project's own text is spliced into the expected strings, so this test fixes the keys
  // around it and not the project format.
  const std::string p = project_to_json_text(project);
  const Completion full{BuildRequest{project, "rtx-3090", SlotPolicy::UsedOrRefurbished}, project};
  EXPECT_EQ(completion_to_json_text(full),
            R"({"request":{"project":)" + p + R"(,"target":"rtx-3090","mix":"UsedOrRefurbished"},"stored_base":)" + p +
                "}");
  const Completion bare{BuildRequest{project, std::nullopt, SlotPolicy::Any}, std::nullopt};
  EXPECT_EQ(completion_to_json_text(bare),
            R"({"request":{"project":)" + p + R"(,"target":null,"mix":"Any"},"stored_base":null})");

  // Round trip with and without a base: what the writer produces has to be accepted by the reader
  // and give equal values back.
  for (const Completion& c : {full, bare}) {
    auto back = completion_from_json(completion_to_json_text(c));
    ASSERT_TRUE(back) << back.error().text();
    expect_same(*back, c);
  }
}

TEST(PendingTextTest, AcceptedForms) {
  const Project project = tower("p-tour-ia", 2);
  const std::string p = project_to_json_text(project);
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> target;
    SlotPolicy mix;
    bool has_base;
  };
  // Key order and surrounding white space are free, and target and stored_base may be left out,
  // which reads as absent. In array form the position replaces the key: a completion is [request,
  // base] and a request is [project, target, mix]. The two forms can be mixed between the levels.
  const Case cases[] = {
      {"keys in another order, white space around", " \r\n\t{ \"stored_base\" : " + p +
                                                          R"( , "request" : { "mix" : "NewOnly", "project" : )" + p +
                                                          R"( , "target" : "ryzen-7600" } } )" + "\n",
       "ryzen-7600", SlotPolicy::NewOnly, true},
      {"target and base left out", R"({"request":{"project":)" + p + R"(,"mix":"UsedOnly"}})", std::nullopt,
       SlotPolicy::UsedOnly, false},
      {"array forms", "[[" + p + R"(,"rtx-4090","RefurbishedOnly"],null])", "rtx-4090", SlotPolicy::RefurbishedOnly,
       false},
      {"array request with nulls, object completion",
       R"({"request":[)" + p + R"(,null,"NewOrRefurbished"],"stored_base":)" + p + "}", std::nullopt,
       SlotPolicy::NewOrRefurbished, true},
      {"array completion around an object request", R"([{"project":)" + p + R"(,"mix":"Any","target":null},)" + p +
                                                        "]",
       std::nullopt, SlotPolicy::Any, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = completion_from_json(c.text);
    ASSERT_TRUE(read) << read.error().text();
    // The cases embed the same project text, so one expected project serves them all, whichever
    // form surrounds it.
    EXPECT_TRUE(projects_equal(read->request.project, project));
    EXPECT_EQ(read->request.target, c.target);
    EXPECT_EQ(read->request.mix, c.mix);
    EXPECT_EQ(read->stored_base.has_value(), c.has_base);
  }
}

// Texts the setting's reader refuses; each is also checked through the store.
std::vector<std::pair<std::string, std::string>> unreadable_texts() {
  // Revision 0, a null target and no base would satisfy the validation rules too, so what gets
  // these texts refused is their form.
  const std::string p = project_to_json_text(tower());
  const std::string request = R"({"project":)" + p + R"(,"target":null,"mix":"Any"})";
  // Grouped by fault: no usable JSON, missing or unknown or repeated keys, a wrong kind of value,
  // an array of the wrong length, and text after the value. A repeated key is refused even when
  // both values are the same. "Used" fails because the policy is written "UsedOnly", and the
  // number 3090 is not converted to a string.
  return {
      {"empty text", ""},
      {"blank text", "  \n"},
      {"not JSON", "pending"},
      {"empty object", "{}"},
      {"no request", R"({"stored_base":null})"},
      {"unknown completion key", R"({"request":)" + request + R"(,"stored_base":null,"note":1})"},
      {"repeated request", R"({"request":)" + request + R"(,"request":)" + request + "}"},
      {"repeated base", R"({"request":)" + request + R"(,"stored_base":null,"stored_base":null})"},
      {"unknown request key", R"({"request":{"project":)" + p + R"(,"mix":"Any","extra":null}})"},
      {"repeated target", R"({"request":{"project":)" + p + R"(,"target":null,"target":"rtx-3090","mix":"Any"}})"},
      {"request without mix", R"({"request":{"project":)" + p + "}}"},
      {"request without project", R"({"request":{"mix":"Any"}})"},
      {"unknown mix", R"({"request":{"project":)" + p + R"(,"mix":"Used"}})"},
      {"target not a string", R"({"request":{"project":)" + p + R"(,"target":3090,"mix":"Any"}})"},
      {"request array of two", R"({"request":[)" + p + R"(,null]})"},
      {"request array of four", R"({"request":[)" + p + R"(,null,"Any",null]})"},
      {"completion array of one", "[" + request + "]"},
      {"completion array of three", "[" + request + ",null,null]"},
      {"request is a string", R"({"request":"pending"})"},
      {"base with an unknown key", R"({"request":)" + request + R"(,"stored_base":{"id":"p-tour-ia"}})"},
      {"base is false", R"({"request":)" + request + R"(,"stored_base":false})"},
      {"text after the value", R"({"request":)" + request + "} x"},
      {"two values", R"({"request":)" + request + "}{}"},
  };
}

TEST(PendingTextTest, UnreadableTexts) {
  for (const auto& [name, text] : unreadable_texts()) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(completion_from_json(text));
  }
  auto wrong_kind = completion_from_json("true");
  ASSERT_FALSE(wrong_kind);
  // The message names the kind and value found and the structure expected.
  EXPECT_EQ(wrong_kind.error().message, "invalid type: boolean `true`, expected struct Completion");
  auto short_request = completion_from_json(R"({"request":[]})");
  ASSERT_FALSE(short_request);
  // An array request must have exactly three elements; the empty one is refused for its length,
  // with the count found in the message.
  EXPECT_EQ(short_request.error().message, "invalid length 0, expected struct BuildRequest with 3 elements");
}

TEST(PendingCheckTest, RulesInOrder) {
  Project invalid_base = tower("p-tour-ia", 2);
  // Paired below with a request of revision 3, so this base is wrong twice: a blank name, and
  // revision 2 instead of 3. Getting the message about the name shows that the base is validated
  // before it is compared.
  invalid_base.name = " ";
  Project other_base = tower("p-autre", 2);
  Completion invalid_request = completion(0, std::nullopt, std::nullopt);
  // Leaves seven slots where a tower needs eight. Revision 0 without a base is otherwise
  // acceptable, so the slot count is the single fault.
  invalid_request.request.project.slots.pop_back();
  const std::string base_missing = "Base de reprise absente";
  const std::string inconsistent = "Reprise incoherente avec le projet";
  const std::string unknown_target = "Piece de depart inconnue pour la reprise";
  struct Case {
    const char* name;
    Completion completion;
    std::optional<std::string> message;
  };
  // A base has to be valid and share the request's id and revision, and a project with a revision
  // above 0 cannot do without one. A target must match a catalog id to the letter, and being in
  // the catalog is not enough: complete computers are refused. The last case breaks two rules,
  // base revision 1 against 2 and an unsuitable target, and reports the base.
  const Case cases[] = {
      {"never saved, no base, no target", completion(0, std::nullopt, std::nullopt), std::nullopt},
      {"saved, same base, GPU target", completion(2, tower("p-tour-ia", 2), "rtx-3090"), std::nullopt},
      {"saved project without base", completion(1, std::nullopt, std::nullopt), base_missing},
      {"base of another revision", completion(2, tower("p-tour-ia", 3), std::nullopt), inconsistent},
      {"base of another project", completion(2, other_base, std::nullopt), inconsistent},
      {"invalid base before the comparison", completion(3, invalid_base, std::nullopt),
       "Nom de projet requis (200 caractères maximum)"},
      {"invalid request project first", invalid_request,
       "Une tour doit décrire ses huit rôles matériels, même manquants"},
      {"target outside the catalog", completion(0, std::nullopt, "rtx-9999"), unknown_target},
      {"target is a complete computer", completion(0, std::nullopt, "mac-mini-m4"), unknown_target},
      {"target is a unified-memory station", completion(0, std::nullopt, "dgx-spark"), unknown_target},
      {"target with another case", completion(0, std::nullopt, "RTX-3090"), unknown_target},
      {"inconsistent base before the target", completion(2, tower("p-tour-ia", 1), "mac-mini-m4"), inconsistent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = validate_pending_completion(c.completion);
    // No expected message means that the completion must be accepted.
    if (!c.message) {
      EXPECT_TRUE(status) << status.error();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), AppError::Message(*c.message));
    }
  }
}

class StoredProjectsTest : public StoreFixture {
 protected:

  // Inserts the row with plain SQL instead of save_project, so that a body which is no valid
  // project can be stored. The revision column is fixed at 1, which is why the valid projects put
  // here use revision 1 as well.
  void put_project(const std::string& id, const std::string& body) {
    auto st = store().connection().prepare(
        "INSERT INTO projects(id,name,updated_at,revision,body) VALUES(?1,'Tour','2026-03-01T12:00:00.000Z',1,?2)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, id));
    ASSERT_TRUE(st->bind(2, body));
    ASSERT_TRUE(st->run());
  }

};

TEST_F(StoredProjectsTest, ProjectsById) {
  Project saved = tower("p-saved", 1);
  // An owned part with a catalog id beside its label, so the comparison after the read covers
  // both.
  saved.slots[0].choice = Choice::owned_part("Ma vieille carte", "rtx-3090");
  put_project("p-saved", project_to_json_text(saved));
  put_project("p-broken", R"({"schema_version":1,"colour":"red"})");

  auto found = store().get_project("p-saved");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_TRUE(projects_equal(**found, saved));

  auto none = store().get_project("p-none");
  ASSERT_TRUE(none);
  // An unknown id is a successful read with an empty result, so callers have to test two levels:
  // the result, then the optional.
  EXPECT_FALSE(*none);

  auto broken = store().get_project("p-broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AppError::Kind::Message);
  // The store hands on the project reader's own text. Parsing the same body directly gives the
  // expected value, so the test does not repeat the wording.
  EXPECT_EQ(broken.error().text(), project_from_json(R"({"schema_version":1,"colour":"red"})").error().text());
  // The position in the JSON has to survive as part of the text.
  EXPECT_NE(broken.error().text().find(" at line 1 column "), std::string::npos) << broken.error().text();
}

TEST_F(StoredProjectsTest, LastProject) {
  auto nothing = store().load_last_project();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  // The setting names a project that has no row. That counts as having no last project, not as a
  // failure.
  ASSERT_TRUE(store().set_setting("last_project", "p-deleted"));
  auto deleted = store().load_last_project();
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(*deleted);

  put_project("p-saved", project_to_json_text(tower("p-saved", 1)));
  // put_project does not touch this setting, so the test moves it by hand after each insert.
  ASSERT_TRUE(store().set_setting("last_project", "p-saved"));
  auto last = store().load_last_project();
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->id, "p-saved");

  // Unlike the deleted project above, this row exists but its body cannot be read, and that is
  // reported as an error. The object is followed by extra text.
  put_project("p-broken", "{} trailing");
  ASSERT_TRUE(store().set_setting("last_project", "p-broken"));
  auto broken = store().load_last_project();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AppError::Kind::Message);
}

TEST_F(StoredProjectsTest, PendingCompletion) {
  auto nothing = store().read_pending_completion();
  ASSERT_TRUE(nothing);
  // With no setting stored, the read succeeds and gives an empty optional.
  EXPECT_FALSE(*nothing);

  // Request and base share id and revision 2, and the target is a graphics card from the catalog,
  // so both the form and the rules are met.
  const Completion stored = completion(2, tower("p-tour-ia", 2), "rtx-4090", SlotPolicy::NewOnly);
  ASSERT_TRUE(store().set_setting("pending_completion_v1", completion_to_json_text(stored)));
  auto read = store().read_pending_completion();
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  expect_same(**read, stored);

  for (const auto& [name, text] : unreadable_texts()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(store().set_setting("pending_completion_v1", text));
    auto refused = store().read_pending_completion();
    ASSERT_FALSE(refused);
    // The parser's detailed message is replaced by this one, whatever the fault in the form was.
    EXPECT_EQ(refused.error(), AppError::Message("Demande de completion illisible"));
  }

  struct Refusal {
    Completion completion;
    const char* message;
  };
  // These are well formed and fail on a rule, one row for each message that
  // validate_pending_completion adds about the base or the target.
  const Refusal refusals[] = {
      {completion(3, std::nullopt, std::nullopt), "Base de reprise absente"},
      {completion(2, tower("p-tour-ia", 1), std::nullopt), "Reprise incoherente avec le projet"},
      {completion(0, std::nullopt, "mac-mini-m4-pro"), "Piece de depart inconnue pour la reprise"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    // The writer does not validate, which is what lets an inconsistent completion be turned into
    // text here. set_setting then stores it without the check that write_pending_completion makes.
    const std::string text = completion_to_json_text(r.completion);
    ASSERT_TRUE(store().set_setting("pending_completion_v1", text));
    auto refused = store().read_pending_completion();
    ASSERT_FALSE(refused);
    // Here the specific message is kept, in contrast to the single one for unreadable texts.
    EXPECT_EQ(refused.error(), AppError::Message(r.message));
    // The reader leaves the row in place.
    EXPECT_EQ(*store().read_setting("pending_completion_v1"), text);
  }
}

}  // namespace
}  // namespace bw
