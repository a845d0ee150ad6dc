/*
 * Checks the project record: reading its JSON, writing it back, creating, comparing, copying and
 * validating it. Small helpers paste JSON fragments into a complete project text, and `read` sends
 * a text to the reader either directly or through a generic value, so one table can test several
 * routes. Refusal tables compare error messages exactly; acceptance tables write the project that
 * was read and compare the text byte for byte. Fixture projects feed the round-trip, equality and
 * validation tests, which often pick slots by index, so the order in which a fixture adds its
 * slots matters to the cases that edit it.
 */
#include "records/project.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>
#include <thread>

namespace bw {
namespace {

// Text: read straight. Value: parsed into a generic value first. Received: parsed as an
// agent's message is, integers past 64 bits kept as written.
enum class Route { Text, Value, Received };

// Used in failure output so that a table row that breaks tells which route it took. The switch has
// no default, which lets a compiler warn when an enumerator is added without a name.
const char* route_name(Route r) {
  switch (r) {
    case Route::Text: return "text";
    case Route::Value: return "value";
    case Route::Received: return "received";
  }
  // Reached just for a value outside the enumerators; a function returning a pointer must still
  // return something on that path.
  return "";
}

// The canonical text of a small project around the given slots.
std::string project_with_slots(const std::string& slots) {
  // The fragment is pasted raw between the brackets: "" gives an empty array, and several slots
  // must bring their own commas. Key order and the explicit nulls and zeros match what the writer
  // produces, so the acceptance tests also use this text as expected output. Changing a key here
  // changes both sides of those tests.
  return R"({"schema_version":1,"id":"p-1","name":"Tour","revision":0,"updated_at":"2025-01-01T00:00:00.000Z",)"
         R"("budget_cents":null,"require_known_shipping":false,"slots":[)" +
         slots + R"(],"needs":{"min_vram_gb":0,"min_ram_gb":0}})";
}

// The choice is raw JSON, not a name, so callers can pass an object, an array, a quoted string or
// something the reader must refuse. The other keys are valid and come first, which leaves the
// choice as the one possible cause of an error.
std::string slot_with_choice(const std::string& choice) {
  return R"({"role":"Gpu","policy":"Any","product_ids":[],"locked":false,"choice":)" + choice + "}";
}

std::string project_with_choice(const std::string& choice) { return project_with_slots(slot_with_choice(choice)); }

// A project object missing the keys that follow the given ones (for missing-field cases).
const std::string kHead =
    R"("schema_version":1,"id":"p-1","name":"Tour","revision":0,"updated_at":"2025-01-01T00:00:00.000Z")";

// Reads a text on the chosen route: straight, or parsed into a generic value first.
Result<Project, json::Error> read(Route route, const std::string& text) {
  if (route == Route::Text) return project_from_json(text);
  // The two parsed routes differ just in integers that do not fit 64 bits. For
  // 18446744073709551616 (2^64), Received keeps the digits and the refusal quotes them, while
  // Value turns it into a float and the refusal quotes 1.8446744073709552e19.
  auto value = json::parse(text, route == Route::Received ? json::LongIntegers::AsWritten : json::LongIntegers::AsFloat);
  if (!value) {
    // Without this record, a typo in a table's JSON could pass for the refusal under test.
    // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void, and this
    // one has to return a result.
    ADD_FAILURE() << "value-route input is not JSON: " << text;
    return value.error();
  }
  return project_from_value(*value);
}

// Counts copies, not bytes: repeat("é", 101) holds 202 bytes in UTF-8, which the name length case
// relies on. A count of zero gives an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A well filled-in offer whose shop name has both quotes to escape and a non-ASCII letter.
// Shipping is 0, a known amount, as opposed to null. The listing number in the URL matters too:
// the duplicate listing case in the validation table reuses it.
Offer sample_offer() {
  Offer o;
  o.product_id = "rtx-3090";
  o.source = "ebay";
  o.shop = "Boutique \"Élan\"";
  o.title = "RTX 3090 Founders Edition 24 Go";
  o.url = "https://www.ebay.fr/itm/256123456789";
  o.condition = OfferCondition::Used;
  o.price_cents = 79900;
  o.observed_at = "2025-01-31T08:15:30.123Z";
  o.measured = true;
  o.shipping_cents = 0;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  o.reference = "256123456789";
  return o;
}

// Nine slots in a shuffled order, holding all three kinds of choice, with texts that need
// escaping and non-ASCII letters.
Project nine_slot_fixture() {
  // The name mixes quotes, a tab, a control byte and accented letters, and the revision is
  // negative, to put escaping and signed numbers through the round trip. A negative revision would
  // fail validation, so this fixture serves reading, writing and comparing, while `valid_project`
  // serves the rules.
  Project p;
  p.id = "p-20250131T081530123456789-4242-7";
  p.name = "Tour \"IA\"\tCarte mère \x01 é";
  p.revision = -3;
  p.updated_at = "2025-01-31T08:15:30.123Z";
  p.budget_cents = 350000;
  p.require_known_shipping = true;
  p.needs = {24, 128};
  // Cpu comes first, unlike in ALL_SLOT_ROLES, where Gpu does, so a reader or writer that sorted
  // slots by role would be caught. Tests address these slots by index: 1 and 2 hold offers, 3 and
  // 4 owned parts, the rest are missing.
  const SlotRole roles[] = {SlotRole::Cpu,     SlotRole::Gpu, SlotRole::Gpu2, SlotRole::Motherboard, SlotRole::Ram,
                            SlotRole::Storage, SlotRole::Psu, SlotRole::Case, SlotRole::Cooling};
  for (std::size_t i = 0; i < 9; ++i) {
    ProjectSlot s;
    s.role = roles[i];
    // Six policies over nine slots: slots 0 to 5 take each policy once, then slots 6, 7 and 8
    // start again with the first three. Locking alternates from slot 0, so both values occur.
    s.policy = ALL_SLOT_POLICIES[i % 6];
    s.locked = i % 2 == 0;
    p.slots.push_back(std::move(s));
  }
  // The repeated id is deliberate: the list must keep its duplicates and its order through a round
  // trip.
  p.slots[1].product_ids = {"rtx-3090", "rtx-4090", "rtx-3090"};
  p.slots[1].choice = Choice::chosen_offer(sample_offer());
  // An offer with nothing but its product id set, so the round trip also covers an offer's default
  // values, next to the filled-in one in slot 1.
  Offer bare;
  bare.product_id = "rtx-4090";
  p.slots[2].choice = Choice::chosen_offer(bare);
  p.slots[3].choice = Choice::owned_part("MSI MAG X870E TOMAHAWK WIFI", "msi-x870e-tomahawk");
  // The other form of an owned part: no product id, which is written as null, and a label holding
  // a backslash and a multi-byte sign.
  p.slots[4].choice = Choice::owned_part("Kit \\ 2×32 Go", std::nullopt);
  return p;
}

// --- Reading ---------------------------------------------------------------------------------

TEST(ProjectReaderTest, RefusalsOnBothRoutes) {
  // Each input must stop at its first error, so most texts are incomplete on purpose:
  // {"schema_version":-1} lacks the other fields, yet the bad number is reported before any
  // missing one. Unknown keys are refused the same way, as soon as they are met.
  struct Case {
    Route route;
    std::string text;
    std::string message;  // up to " at line"
  };
  // For inputs that both routes refuse in the same words. Rows that name a single route cover the
  // differences. Repeated keys are tested as text because a parsed object holds one entry per key,
  // and surplus array elements read as "trailing characters" in text but as a length error in a
  // value.
  const auto both = [](std::string text, std::string message) {
    return std::vector<Case>{{Route::Text, text, message}, {Route::Value, text, message}};
  };
  // Projects and slots refuse a key they do not know and list the expected ones in this order. A
  // choice is looser: with {"type":"Offer","note":1} the complaint is the missing data, not the
  // extra key.
  const std::string slot_fields = "expected one of `role`, `policy`, `product_ids`, `locked`, `choice`";
  const std::string role_list =
      "expected one of `Gpu`, `Gpu2`, `Cpu`, `Motherboard`, `Ram`, `Storage`, `Psu`, `Case`, `Cooling`";
  const std::string project_fields =
      "expected one of `schema_version`, `id`, `name`, `revision`, `updated_at`, `budget_cents`, "
      "`require_known_shipping`, `slots`, `needs`";
  // Variant names match exactly, so `missing` in lower case is refused. An unknown name is
  // reported whether or not data follows it.
  const std::string choice_list = "expected one of `Missing`, `Owned`, `Offer`";
  // Eight of a project's nine positional elements, with the array left open. The cases append
  // `,[0,0],1]`, which makes ten elements, one too many.
  const std::string array8 = R"([1,"p","n",0,"t",null,false,[])";
  // One element more than an offer's fifteen. The wording depends on key order: with the type
  // first, the text is read straight into an offer and the surplus shows as trailing characters.
  // With the data first, it is held until the name is known, and the length is reported as it is
  // for a value.
  const std::string offer16 = R"(["","","","","","New",null,"",false,null,"Legacy","Unknown",null,null,null,1])";

  // The integer rows mark where the wording changes. 9223372036854775808, one above the i64
  // maximum, still fits an unsigned 64-bit integer and is quoted as an integer.
  // -9223372036854775809 fits neither kind and is quoted as a float. Past 64 bits, Received quotes
  // positive digits as written, but -99999999999999999999 still comes out as the float -1e20.
  std::vector<std::vector<Case>> groups = {
      // The project itself.
      both("5", "invalid type: integer `5`, expected struct Project"),
      both(R"({"note":null,"schema_version":"x"})", "unknown field `note`, " + project_fields),
      both("{" + kHead + R"(,"Name":"x","require_known_shipping":false,"slots":[]})",
           "unknown field `Name`, " + project_fields),
      both(R"({"schema_version":1,"name":"n","revision":0,"updated_at":"t","require_known_shipping":false})",
           "missing field `id`"),
      both("{" + kHead + R"(,"slots":[]})", "missing field `require_known_shipping`"),
      {{Route::Text, "{" + kHead + R"(,"budget_cents":null,"budget_cents":5})", "duplicate field `budget_cents`"}},
      both(R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"),
      both(R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32"),
      both(R"({"schema_version":1.0})", "invalid type: floating point `1.0`, expected u32"),
      both(R"({"revision":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"),
      both(R"({"revision":-9223372036854775809})",
           "invalid type: floating point `-9.223372036854776e18`, expected i64"),
      both(R"({"budget_cents":12.5})", "invalid type: floating point `12.5`, expected i64"),
      // Digits past 64 bits, read straight or held until the choice's name is known, and in a
      // value received from an agent, which keeps them as written. (A value parsed otherwise
      // holds them as a float.)
      {{Route::Text, R"({"revision":18446744073709551616})",
        "invalid value: integer `18446744073709551616`, expected i64"},
       {Route::Received, R"({"revision":18446744073709551616})",
        "invalid value: integer `18446744073709551616`, expected i64"},
       {Route::Text, project_with_choice(R"({"data":{"price_cents":99999999999999999999},"type":"Offer"})"),
        "invalid value: integer `99999999999999999999`, expected i64"},
       {Route::Received, project_with_choice(R"({"data":{"price_cents":99999999999999999999},"type":"Offer"})"),
        "invalid value: integer `99999999999999999999`, expected i64"},
       {Route::Received, project_with_choice(R"({"type":"Offer","data":{"price_cents":99999999999999999999}})"),
        "invalid value: integer `99999999999999999999`, expected i64"},
       {Route::Received, R"({"budget_cents":-99999999999999999999})",
        "invalid type: floating point `-1e20`, expected i64"},
       {Route::Value, R"({"revision":18446744073709551616})",
        "invalid type: floating point `1.8446744073709552e19`, expected i64"}},
      both(R"({"id":5})", "invalid type: integer `5`, expected a string"),
      both(R"({"name":null})", "invalid type: null, expected a string"),
      both(R"({"updated_at":{}})", "invalid type: map, expected a string"),
      both(R"({"require_known_shipping":"yes"})", "invalid type: string \"yes\", expected a boolean"),
      both(R"({"needs":null})", "invalid type: null, expected struct AiNeeds"),
      both(R"({"needs":{"min_vram_gb":8,"gpu":1}})", "unknown field `gpu`, expected `min_vram_gb` or `min_ram_gb`"),
      {{Route::Text, R"({"needs":{"min_ram_gb":8,"min_ram_gb":8}})", "duplicate field `min_ram_gb`"}},
      {{Route::Text, R"({"needs":[1,2,3]})", "trailing characters"},
       {Route::Value, R"({"needs":[1,2,3]})", "invalid length 3, expected fewer elements in array"}},
      both(R"({"slots":{}})", "invalid type: map, expected a sequence"),
      both(R"({"slots":[3]})", "invalid type: integer `3`, expected struct ProjectSlot"),
      both(R"([1,"p","n",0,"t",null,false])", "invalid length 7, expected struct Project with 9 elements"),
      both("[]", "invalid length 0, expected struct Project with 9 elements"),
      {{Route::Text, array8 + R"(,[0,0],1])", "trailing characters"},
       {Route::Value, array8 + R"(,[0,0],1])", "invalid length 10, expected fewer elements in array"}},
      {{Route::Text, project_with_slots("") + " x", "trailing characters"},
       {Route::Text, " \n\t ", "EOF while parsing a value"},
       {Route::Text, project_with_slots("").substr(0, 40), "EOF while parsing a string"}},
      // Slots.
      both(project_with_slots(R"({"note":1})"), "unknown field `note`, " + slot_fields),
      both(project_with_slots(R"({"role":"Gpu","product_ids":[],"locked":false})"), "missing field `policy`"),
      {{Route::Text, project_with_slots(R"({"role":"Gpu","role":5})"), "duplicate field `role`"}},
      both(project_with_slots(R"({"role":"gpu"})"), "unknown variant `gpu`, " + role_list),
      both(project_with_slots(R"({"role":" Gpu"})"), "unknown variant ` Gpu`, " + role_list),
      both(project_with_slots(R"({"role":{"Cpu":1}})"), "invalid type: integer `1`, expected unit"),
      {{Route::Text, project_with_slots(R"({"role":null})"), "expected value"},
       {Route::Value, project_with_slots(R"({"role":null})"), "invalid type: null, expected string or map"},
       {Route::Value, project_with_slots(R"({"role":{}})"), "invalid value: map, expected map with a single key"},
       {Route::Value, project_with_slots(R"({"role":{"Cpu":null,"Gpu":null}})"),
        "invalid value: map, expected map with a single key"}},
      both(project_with_slots(R"({"policy":"Neuf"})"),
           "unknown variant `Neuf`, expected one of `Any`, `NewOnly`, `UsedOnly`, `NewOrRefurbished`, "
           "`UsedOrRefurbished`, `RefurbishedOnly`"),
      both(project_with_slots(R"({"locked":null})"), "invalid type: null, expected a boolean"),
      both(project_with_slots(R"({"product_ids":"rtx-3090"})"),
           "invalid type: string \"rtx-3090\", expected a sequence"),
      both(project_with_slots(R"({"product_ids":["rtx-3090",1]})"), "invalid type: integer `1`, expected a string"),
      both(project_with_slots(R"(["Gpu","Any",[],false])"), "invalid length 4, expected struct ProjectSlot with 5 elements"),
      {{Route::Text, project_with_slots(R"(["Gpu","Any",[],false,{"type":"Missing"},1])"), "trailing characters"},
       {Route::Value, project_with_slots(R"(["Gpu","Any",[],false,{"type":"Missing"},1])"),
        "invalid length 6, expected fewer elements in array"}},
      // Choices.
      both(project_with_choice(R"({"type":"Missing","data":{}})"), "invalid type: map, expected unit variant Choice::Missing"),
      both(project_with_choice(R"({"type":"Owned"})"), "missing field `data`"),
      both(project_with_choice(R"({"type":"Offer","note":1})"), "missing field `data`"),
      both(project_with_choice("{}"), "missing field `type`"),
      both(project_with_choice(R"({"data":{"label":"X"}})"), "missing field `type`"),
      both(project_with_choice(R"({"type":"Owned","data":{"product_id":"rtx-3090"}})"), "missing field `label`"),
      both(project_with_choice(R"({"type":"Owned","data":{"label":null}})"), "invalid type: null, expected a string"),
      both(project_with_choice(R"({"type":"Owned","data":["X",null]})"),
           "invalid type: sequence, expected struct variant Choice::Owned"),
      both(project_with_choice(R"({"type":"Owned","data":null})"),
           "invalid type: null, expected struct variant Choice::Owned"),
      both(project_with_choice(R"({"type":"missing"})"), "unknown variant `missing`, " + choice_list),
      both(project_with_choice(R"({"type":"missing","data":null})"), "unknown variant `missing`, " + choice_list),
      {{Route::Text, project_with_choice(R"({"type":"Owned","type":"Owned","data":{"label":"X"}})"),
        "duplicate field `type`"},
       {Route::Text, project_with_choice(R"({"type":"Owned","data":{"label":"X"},"data":{"label":"Y"}})"),
        "duplicate field `data`"},
       {Route::Text, project_with_choice(R"({"data":1,"data":2,"type":"Missing"})"), "duplicate field `data`"},
       {Route::Text, project_with_choice(R"({"data":null,"type":"Missing","type":"Missing"})"),
        "duplicate field `type`"},
       {Route::Text, project_with_choice(R"({"type":"Owned","data":{"label":"X","label":"Y"}})"),
        "duplicate field `label`"},
       {Route::Text, project_with_choice(R"({"data":{"label":"X","label":"Y"},"type":"Owned"})"),
        "duplicate field `label`"},
       {Route::Text, project_with_choice(R"({"type":7})"), "expected value"},
       {Route::Value, project_with_choice(R"({"type":7})"), "invalid type: integer `7`, expected string or map"}},
      both(project_with_choice(R"(["Missing"])"), "invalid length 1, expected adjacently tagged enum Choice"),
      both(project_with_choice("[]"), "invalid length 0, expected adjacently tagged enum Choice"),
      both(project_with_choice(R"([5,null])"), "invalid type: integer `5`, expected variant identifier"),
      both(project_with_choice(R"("Missing")"), "invalid type: string \"Missing\", expected adjacently tagged enum Choice"),
      {{Route::Text, project_with_choice(R"(["Owned",{"label":"X"},1])"), "trailing characters"},
       {Route::Value, project_with_choice(R"(["Owned",{"label":"X"},1])"),
        "invalid length 3, expected fewer elements in array"}},
      // Offer content: read straight after the name, or held until the name is known.
      {{Route::Text, project_with_choice(R"({"type":"Offer","data":{"condition":1}})"), "expected value"},
       {Route::Text, project_with_choice(R"({"data":{"condition":1},"type":"Offer"})"),
        "invalid type: integer `1`, expected string or map"},
       {Route::Value, project_with_choice(R"({"type":"Offer","data":{"condition":1}})"),
        "invalid type: integer `1`, expected string or map"},
       {Route::Value, project_with_choice(R"({"type":"Offer","data":{"condition":{}}})"),
        "invalid value: map, expected map with a single key"},
       {Route::Text, project_with_choice(R"({"data":{"condition":{"Used":null,"Used":null}},"type":"Offer"})"),
        "invalid value: map, expected map with a single key"},
       {Route::Text, project_with_choice(R"({"type":"Offer","data":)" + offer16 + "}"), "trailing characters"},
       {Route::Text, project_with_choice(R"({"data":)" + offer16 + R"(,"type":"Offer"})"),
        "invalid length 16, expected 15 elements in sequence"},
       {Route::Value, project_with_choice(R"({"type":"Offer","data":)" + offer16 + "}"),
        "invalid length 16, expected 15 elements in sequence"},
       {Route::Text, project_with_choice(R"({"data":{"price_cents":12.0},"type":"Offer"})"),
        "invalid type: floating point `12.0`, expected i64"},
       {Route::Text, project_with_choice(R"({"type":"Offer","data":{"title":"a","title":"b"}})"),
        "duplicate field `title`"}},
      both(project_with_choice(R"({"type":"Offer","data":{"measured":1}})"), "invalid type: integer `1`, expected a boolean"),
  };
  for (const auto& group : groups) {
    for (const Case& c : group) {
      auto got = read(c.route, c.text);
      // Must be the fatal form: on success there is no error to look at below. It ends the whole
      // test, so later rows are not tried after an input is wrongly accepted.
      ASSERT_FALSE(got) << route_name(c.route) << ": " << c.text;
      const json::Error& e = got.error();
      EXPECT_EQ(e.message, c.message) << route_name(c.route) << ": " << c.text;
      if (c.route == Route::Text) {
        EXPECT_NE(e.line, 0u) << c.text;
        // Searching backwards from position 0 can match at the start only, so this is a prefix
        // test. The position that follows is not pinned down.
        EXPECT_EQ(e.text().rfind(c.message + " at line ", 0), 0u) << e.text();
      } else {
        EXPECT_EQ(e.line, 0u) << c.text;
        EXPECT_EQ(e.text(), c.message);
      }
    }
  }
}

// Shows what the reader tolerates by writing back what it read. Keys may come in any order, a
// variant may be written {"Owned":null}, and records may be positional arrays. Unknown keys inside
// a choice or its data are dropped, although a project or slot refuses them.
TEST(ProjectReaderTest, AcceptedFormsReadAsTheirCanonicalText) {
  struct Case {
    std::string text;
    std::string canonical;  // what the project read from `text` writes
  };
  const std::string missing = project_with_choice(R"({"type":"Missing"})");
  const std::string owned_x = project_with_choice(R"({"type":"Owned","data":{"label":"X","product_id":null}})");
  // The expected offer text comes from the offer writer, so these rows test how a project reads an
  // offer and do not need editing when the written form of an offer changes.
  Offer used;
  used.condition = OfferCondition::Used;
  const std::string offer_used = project_with_choice(R"({"type":"Offer","data":)" + offer_to_json(used) + "}");
  // An offer read from {} or [] must equal a default one: every offer field can be left out.
  const std::string offer_default = project_with_choice(R"({"type":"Offer","data":)" + offer_to_json(Offer{}) + "}");
  // The same slot as the usual one with its five keys reversed, so it must read as `missing` does.
  const std::string reversed_slot = R"({"choice":{"type":"Missing"},"locked":false,"product_ids":[],"policy":"Any","role":"Gpu"})";
  // Leaves out both budget and needs. These are the two project keys with a fallback: the budget
  // becomes null and the needs become zero, which gives exactly `empty`.
  const std::string no_budget_no_needs = "{" + kHead + R"(,"require_known_shipping":false,"slots":[]})";
  const std::string empty = project_with_slots("");
  // Swaps the null budget for a number in a copy of the empty project. The 19 is the length of
  // `"budget_cents":null`: 14 for the quoted key, 1 for the colon and 4 for null. Changing the
  // searched text means changing that count.
  auto with_budget = [&](std::string budget) {
    std::string s = empty;
    s.replace(s.find("\"budget_cents\":null"), 19, "\"budget_cents\":" + budget);
    return s;
  };
  // The array rows show where positional reading can stop: eight elements are enough, since needs
  // falls back to zero, while the refusal test rejects seven. The last row takes schema 4294967295
  // and revision 9223372036854775807, the top of u32 and i64, plus a date that is no date and a
  // negative budget: reading checks shape and range, and validation judges the rest. Its needs,
  // [7], fill the first field and leave the second at 0.
  const Case cases[] = {
      // Choices.
      {missing, missing},
      {project_with_choice(R"({"type":"Missing","data":null})"), missing},
      {project_with_choice(R"({"data":null,"type":"Missing"})"), missing},
      {project_with_choice(R"({"type":{"Missing":null}})"), missing},
      {project_with_choice(R"({"data":{"label":"X"},"type":"Owned"})"), owned_x},
      {project_with_choice(R"({"type":"Owned","data":{"label":"X"}})"), owned_x},
      {project_with_choice(R"({"comment":[1,{"a":[]}],"type":"Owned","data":{"label":"X","product_id":null,"note":1}})"),
       owned_x},
      {project_with_choice(R"({"type":{"Owned":null},"data":{"label":"X"}})"), owned_x},
      {project_with_choice(R"(["Owned",{"label":"X"}])"), owned_x},
      {project_with_choice(R"(["Missing",null])"), missing},
      {project_with_choice(R"({"type":"Owned","data":{"label":""}})"),
       project_with_choice(R"({"type":"Owned","data":{"label":"","product_id":null}})")},
      {project_with_choice(R"({"type":"Owned","data":{"product_id":"rtx-3090","label":"Ma carte"}})"),
       project_with_choice(R"({"type":"Owned","data":{"label":"Ma carte","product_id":"rtx-3090"}})")},
      {project_with_choice(R"({"type":"Offer","data":{"condition":"Used"}})"), offer_used},
      {project_with_choice(R"({"type":"Offer","data":{"condition":{"Used":null}}})"), offer_used},
      {project_with_choice(R"({"data":{"condition":{"Used":null}},"type":"Offer"})"), offer_used},
      {project_with_choice(R"({"data":[],"type":"Offer"})"), offer_default},
      {project_with_choice(R"({"data":{},"type":"Offer"})"), offer_default},
      // Slots.
      {project_with_slots(reversed_slot), missing},
      {project_with_slots(R"(["Gpu","Any",[],false,{"type":"Missing"}])"), missing},
      {project_with_slots(R"({"role":{"Cpu":null},"policy":{"NewOnly":null},"product_ids":["a","a"],"locked":true,)"
                          R"("choice":{"type":"Missing"}})"),
       project_with_slots(R"({"role":"Cpu","policy":"NewOnly","product_ids":["a","a"],"locked":true,)"
                          R"("choice":{"type":"Missing"}})")},
      // The project.
      {no_budget_no_needs, empty},
      {with_budget("5"), with_budget("5")},
      {R"({"needs":{},"slots":[],"require_known_shipping":false,"budget_cents":null,"updated_at":"2025-01-01T00:00:00.000Z",)"
       R"("revision":0,"name":"Tour","id":"p-1","schema_version":1})",
       empty},
      {R"({"budget_cents":null,"id":"p-1","name":"Tour","needs":{"min_ram_gb":0,"min_vram_gb":0},)"
       R"("require_known_shipping":false,"revision":0,"schema_version":1,"slots":[],"updated_at":"2025-01-01T00:00:00.000Z"})",
       empty},
      {R"({"schema_version":1,"\u0069\u0064":"p-1","name":"Tour","revision":0,"updated_at":"2025-01-01T00:00:00.000Z",)"
       R"("require_known_shipping":false,"slots":[],"needs":[]})",
       empty},
      {R"([1,"p-1","Tour",0,"2025-01-01T00:00:00.000Z",null,false,[],{"min_ram_gb":0}])", empty},
      {R"([1,"p-1","Tour",0,"2025-01-01T00:00:00.000Z",null,false,[]])", empty},
      {R"([4294967295,"","",9223372036854775807,"pas une date",-5,true,[],[7]])",
       R"({"schema_version":4294967295,"id":"","name":"","revision":9223372036854775807,"updated_at":"pas une date",)"
       R"("budget_cents":-5,"require_known_shipping":true,"slots":[],"needs":{"min_vram_gb":7,"min_ram_gb":0}})"},
  };
  for (const Case& c : cases) {
    // Both routes must give the same project, so each row is checked against a single canonical
    // text.
    for (Route route : {Route::Text, Route::Value}) {
      auto got = read(route, c.text);
      ASSERT_TRUE(got) << route_name(route) << ": " << c.text << "\n" << got.error().text();
      // Comparing written text rather than projects also catches a default or a dropped key that
      // would show up in stored data.
      EXPECT_EQ(project_to_json_text(*got), c.canonical) << route_name(route) << ": " << c.text;
    }
  }
  // White space around a stored body is allowed.
  auto spaced = project_from_json(" \t" + empty + " \r\n");
  // Spaces, tabs and line ends may surround the body. Other text after it is refused, as the " x"
  // row of the refusal test shows.
  ASSERT_TRUE(spaced) << spaced.error().text();
  EXPECT_EQ(project_to_json_text(*spaced), empty);
}

// Walks a reader by hand to the value of "project", in the order the reader needs: enter the
// object, take the key, pass the colon, then hand over to `project_deserialize`.
TEST(ProjectReaderTest, ReadsInsideALargerText) {
  const std::string text = R"({"project":)" + project_with_slots("") + R"(,"rest":1})";
  json::Reader r(text);
  ASSERT_TRUE(r.enter());
  bool first = true;
  ASSERT_EQ(r.next_key(first)->value(), "project");
  ASSERT_TRUE(r.colon());
  auto p = project_deserialize(r);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->name, "Tour");
  // The comma before "rest" must still be unread. `project_deserialize` stops right after its own
  // closing brace and leaves what follows to the caller, whereas `project_from_json` refuses
  // anything but white space there.
  EXPECT_EQ(r.peek(), ',');
}

// Reading nested data by recursion could exhaust the stack, so both routes have to give up with an
// error at a fixed depth. The test puts the nesting under a key the choice ignores, which shows
// that skipping a value is limited as well as reading one.
TEST(ProjectReaderTest, DeepNestingIsRefusedOnBothRoutes) {
  const std::size_t depth = 100000;
  // A skipped key in a choice may hold anything, so only the allowance stops the descent.
  const std::string deep = repeat("[", depth) + repeat("]", depth);
  // The project around the arrays is valid, so the depth is the sole reason to refuse it.
  auto text = project_from_json(project_with_choice(R"({"type":"Missing","note":)" + deep + "}"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "recursion limit exceeded");
  EXPECT_NE(text.error().line, 0u);

  // A valid project in value form, copied for each depth below so that the nested arrays are added
  // to an intact one.
  auto base = json::parse(project_with_choice(R"({"type":"Missing"})"));
  ASSERT_TRUE(base);
  // 200 levels is only moderately too deep, and 100000 would be dangerous if the limit were
  // checked after the descent.
  for (std::size_t levels : {std::size_t{200}, depth}) {
    nlohmann::json nested = nlohmann::json::array();
    for (std::size_t i = 1; i < levels; ++i) {
      // Builds from the inside out in a loop: starting from one empty array, 199 turns give 200
      // levels. Each array is moved into the next one, because copying a nested value recurses
      // through all its levels, which is costly and could itself exhaust the stack.
      nlohmann::json outer = nlohmann::json::array();
      outer.push_back(std::move(nested));
      nested = std::move(outer);
    }
    nlohmann::json value = *base;
    value["slots"][0]["choice"]["note"] = std::move(nested);
    auto got = project_from_value(value);
    ASSERT_FALSE(got) << levels;
    // A value has no position to report, so the full text is the bare message, unlike on the text
    // route above.
    EXPECT_EQ(got.error().text(), "recursion limit exceeded") << levels;
  }
  // Nesting within the allowance reads.
  const std::string shallow = repeat("[", 100) + repeat("]", 100);
  // The 100 arrays sit inside four more levels (project, slot list, slot, choice), so 104 levels
  // still read. Lowering the limit below that breaks this line.
  EXPECT_TRUE(project_from_json(project_with_choice(R"({"type":"Missing","note":)" + shallow + "}")));
}

// --- Writing ---------------------------------------------------------------------------------

TEST(ProjectTextTest, WriteReadWriteIsByteIdentical) {
  // Compares twice, as projects and as text. Equality alone would miss a change in key order or
  // escaping, and text alone would miss a field that is never written.
  const Project p = nine_slot_fixture();
  const std::string text = project_to_json_text(p);
  auto back = project_from_json(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(projects_equal(*back, p));
  EXPECT_EQ(project_to_json_text(*back), text);

  // The value form must carry as much as the text does: going through it and then writing has to
  // give the same bytes as writing directly.
  auto from_value = project_from_value(project_to_value(p));
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_TRUE(projects_equal(*from_value, p));
  EXPECT_EQ(project_to_json_text(*from_value), text);
}

TEST(ProjectTextTest, ExactTextOfAProject) {
  Project p;
  p.id = "p-1";
  p.name = "Carte mère\x01\n/\"";
  p.updated_at = "2025-01-01T00:00:00.000Z";
  // Role, policy and lock are left alone here, so the expected text also pins a new slot's
  // defaults: Gpu, Any and unlocked. The second slot leaves its choice alone and must be written
  // as Missing, with no data key.
  ProjectSlot gpu;
  gpu.product_ids = {"rtx-3090"};
  gpu.choice = Choice::owned_part("A", "rtx-3090");
  ProjectSlot cpu;
  cpu.role = SlotRole::Cpu;
  cpu.policy = SlotPolicy::UsedOrRefurbished;
  cpu.locked = true;
  p.slots = {gpu, cpu};
  p.needs = {16, 64};
  EXPECT_EQ(project_to_json_text(p),
            "{\"schema_version\":1,\"id\":\"p-1\",\"name\":\"Carte mère\\u0001\\n/\\\"\",\"revision\":0,"
            "\"updated_at\":\"2025-01-01T00:00:00.000Z\",\"budget_cents\":null,\"require_known_shipping\":false,"
            "\"slots\":[{\"role\":\"Gpu\",\"policy\":\"Any\",\"product_ids\":[\"rtx-3090\"],\"locked\":false,"
            "\"choice\":{\"type\":\"Owned\",\"data\":{\"label\":\"A\",\"product_id\":\"rtx-3090\"}}},"
            "{\"role\":\"Cpu\",\"policy\":\"UsedOrRefurbished\",\"product_ids\":[],\"locked\":true,"
            "\"choice\":{\"type\":\"Missing\"}}],\"needs\":{\"min_vram_gb\":16,\"min_ram_gb\":64}}");

  // Appends to a text being written.
  std::string out = "{\"project\":";
  // This overload adds to the end of the caller's string and must leave what is already there
  // untouched, so a project can be embedded in a larger message.
  project_to_json_text(p, out);
  EXPECT_EQ(out, "{\"project\":" + project_to_json_text(p));
}

TEST(ProjectTextTest, PolicyFieldTakesACommaOnlyAfterAnotherKey) {
  // The function receives nothing but the output, the key and the policy, so the text written so
  // far has to tell it whether a comma is due: none right after the opening brace, one after an
  // earlier field.
  std::string out = "{";
  serialize_policy_field(out, "mix", SlotPolicy::NewOrRefurbished);
  EXPECT_EQ(out, "{\"mix\":\"NewOrRefurbished\"");
  serialize_policy_field(out, "policy", SlotPolicy::Any);
  EXPECT_EQ(out, "{\"mix\":\"NewOrRefurbished\",\"policy\":\"Any\"");
}

// Names are the identifiers stored in JSON; labels are the French wording shown to people and
// reused in validation messages. Changing a label therefore also changes the messages expected
// further down.
TEST(ProjectNamesTest, NamesLabelsAndParsing) {
  EXPECT_EQ(role_label(SlotRole::Gpu2), "Deuxième GPU");
  EXPECT_EQ(role_label(SlotRole::Motherboard), "Carte mère");
  EXPECT_EQ(role_label(SlotRole::Case), "Boîtier");
  EXPECT_EQ(policy_label(SlotPolicy::Any), "Neuf / occasion / reconditionné");
  EXPECT_EQ(policy_label(SlotPolicy::RefurbishedOnly), "Reconditionné uniquement");
  // Going from name to value and back over the whole list catches a role or policy whose two
  // spellings have drifted apart. The next line does the same for policies.
  for (SlotRole r : ALL_SLOT_ROLES) EXPECT_EQ(*parse_role_name(role_name(r)), r);
  for (SlotPolicy p : ALL_SLOT_POLICIES) EXPECT_EQ(*parse_policy_name(policy_name(p)), p);
  // Matching is by exact case, and the error has the same wording the JSON reader gives for a bad
  // policy.
  EXPECT_EQ(parse_policy_name("any").error(),
            "unknown variant `any`, expected one of `Any`, `NewOnly`, `UsedOnly`, `NewOrRefurbished`, "
            "`UsedOrRefurbished`, `RefurbishedOnly`");
  // Indexes follow the order in which the fields are written, from 0 to 8. A name that is not a
  // field gives 9, one past the last, and "Name" with a capital counts as unknown.
  EXPECT_EQ(project_field_index("schema_version"), 0);
  EXPECT_EQ(project_field_index("needs"), 8);
  EXPECT_EQ(project_field_index("Name"), 9);
}

// --- Creation, value form, equality, copies ----------------------------------------------------

TEST(ProjectCreateTest, FreshProjectShape) {
  // Creation keeps the name exactly as given, even a blank one. Refusing blank names is left to
  // `validate_project`.
  const Project p = Project::create("  ");
  // The form is "p-", 8 digits, "T", 15 digits (6 and 9 run together), the process number, then a
  // counter. The test runs in the process that creates the project, so it can ask for the same
  // process number.
  const std::regex id_form("p-[0-9]{8}T[0-9]{6}[0-9]{9}-" + std::to_string(getpid()) + "-[0-9]+");
  EXPECT_TRUE(std::regex_match(p.id, id_form)) << p.id;
  EXPECT_EQ(p.name, "  ");
  EXPECT_EQ(p.schema_version, 1u);
  EXPECT_EQ(p.revision, 0);
  EXPECT_TRUE(std::regex_match(p.updated_at, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z")))
      << p.updated_at;
  EXPECT_FALSE(p.budget_cents);
  EXPECT_FALSE(p.require_known_shipping);
  EXPECT_EQ(p.needs, AiNeeds{});
  // Fatal, because the loop below indexes eight slots. A fresh project has one slot per required
  // role, which leaves Gpu2 out: a second card is optional.
  ASSERT_EQ(p.slots.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(p.slots[i].role, REQUIRED_SLOT_ROLES[i]);
    EXPECT_EQ(p.slots[i].policy, SlotPolicy::Any);
    EXPECT_TRUE(p.slots[i].product_ids.empty());
    EXPECT_FALSE(p.slots[i].locked);
    EXPECT_TRUE(p.slots[i].choice.is_missing());
  }
}

TEST(ProjectCreateTest, IdentifiersAreUniqueAndCountUp) {
  // An id contains several hyphens, so the counter is what follows the last one.
  const auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  const Project a = Project::create("a");
  const Project b = Project::create("b");
  // Exact succession holds because nothing else creates a project between the two calls. This
  // check therefore has to run before the threads below are started.
  EXPECT_EQ(counter(b.id), counter(a.id) + 1);

  // Four lists, created before any thread starts. Each thread appends to its own list, so the
  // lists need no lock, and the outer vector is not resized while references into it are in use.
  std::vector<std::vector<std::string>> ids(4);
  std::vector<std::thread> threads;
  for (auto& list : ids) {
    // `list` is itself a reference to an element of `ids`, so capturing it by reference reaches
    // that element and stays valid after the loop moves on.
    threads.emplace_back([&list] {
      for (int i = 0; i < 200; ++i) list.push_back(Project::create("x").id);
    });
  }
  // Joining makes the threads' writes visible here. Reading the lists before that would be a data
  // race.
  for (auto& t : threads) t.join();
  std::set<std::string> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  // 4 threads times 200 ids is 800; a single repeated id would make the set smaller.
  EXPECT_EQ(unique.size(), 800u);
}

// The generic value sorts an object's keys, so its dump differs from the canonical text, where
// `schema_version` comes first. Inside needs, `min_ram_gb` (128) precedes `min_vram_gb` (24), the
// reverse of the record's own order.
TEST(ProjectValueTest, ValueFormKeysInByteOrder) {
  Project p = nine_slot_fixture();
  // An absent budget must stay in the value as null instead of being left out.
  p.budget_cents.reset();
  // Drops slots 5 to 8 to keep the dump short. Slots 1 to 4 still bring both offers and both kinds
  // of owned part.
  p.slots.resize(5);
  p.slots[0].choice = Choice::missing();
  const std::string text = json::dump(project_to_value(p));
  EXPECT_EQ(text.rfind("{\"budget_cents\":null,\"id\":", 0), 0u) << text;
  EXPECT_NE(text.find(",\"needs\":{\"min_ram_gb\":128,\"min_vram_gb\":24},\"require_known_shipping\":true,"
                      "\"revision\":-3,\"schema_version\":1,\"slots\":[{\"choice\":{\"type\":\"Missing\"},"
                      "\"locked\":true,\"policy\":\"Any\",\"product_ids\":[],\"role\":\"Cpu\"},{\"choice\":{\"data\":{"
                      "\"availability\":\"Listed\","),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("{\"choice\":{\"data\":{\"label\":\"Kit \\\\ 2×32 Go\",\"product_id\":null},\"type\":\"Owned\"}"),
            std::string::npos)
      << text;
  // `updated_at` sorts last, so the dump has to end with the close of the slot list, this key and
  // the closing brace.
  const std::string tail = "],\"updated_at\":\"2025-01-31T08:15:30.123Z\"}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Starts from a clone that must be equal, then expects each single edit to break the equality. The
// edits cover order as well as content: swapped slots or swapped product ids make a different
// project.
TEST(ProjectValueTest, EqualityCoversEveryField) {
  const Project base = nine_slot_fixture();
  EXPECT_TRUE(projects_equal(base, base.clone()));
  // Each edit relies on the fixture's layout: slot 1 holds an offer, slot 3 an owned part with a
  // product. The product swap takes positions 0 and 1, which differ; positions 0 and 2 hold the
  // same id, so swapping those would change nothing. A field newly added to the record is covered
  // here only once it gets its own row.
  const std::vector<std::pair<const char*, std::function<void(Project&)>>> edits = {
      {"updated_at", [](Project& p) { p.updated_at = "2025-01-31T08:15:30.124Z"; }},
      {"revision", [](Project& p) { p.revision += 1; }},
      {"budget", [](Project& p) { p.budget_cents.reset(); }},
      {"slot order", [](Project& p) { std::swap(p.slots[0], p.slots[1]); }},
      {"product order", [](Project& p) { std::swap(p.slots[1].product_ids[0], p.slots[1].product_ids[1]); }},
      {"offer time", [](Project& p) { p.slots[1].choice.offer()->observed_at = "2025-01-31T08:15:31.123Z"; }},
      {"owned product", [](Project& p) { p.slots[3].choice.owned()->product_id.reset(); }},
      {"needs", [](Project& p) { p.needs.min_ram_gb = 0; }},
      {"name bytes", [](Project& p) { p.name += " "; }},
  };
  for (const auto& [what, edit] : edits) {
    // Each edit works on a new clone, so differences do not add up and hide an edit that goes
    // unnoticed.
    Project changed = base.clone();
    edit(changed);
    EXPECT_FALSE(projects_equal(base, changed)) << what;
  }
}

// Signed and unsigned integers of equal value match, but an integer does not match a float, even 5
// and 5.0. This is stricter than the JSON library's own comparison, which converts numbers and
// finds those two equal.
TEST(ProjectValueTest, NumbersCompareByKind) {
  EXPECT_TRUE(json_value_eq(nlohmann::json(5), nlohmann::json(5u)));
  EXPECT_FALSE(json_value_eq(nlohmann::json(5), nlohmann::json(5.0)));
  EXPECT_FALSE(json_value_eq(nlohmann::json(-1), nlohmann::json(-1.0)));
  EXPECT_TRUE(json_value_eq(nlohmann::json::parse(R"({"a":[1,null,"x"]})"), nlohmann::json::parse(R"({"a":[1,null,"x"]})")));
  // The same elements in another order make a different array.
  EXPECT_FALSE(json_value_eq(nlohmann::json::parse(R"({"a":[1,null]})"), nlohmann::json::parse(R"({"a":[null,1]})")));
}

// The list has one entry per slot, in slot order, so callers can use a slot's index on it. Slots
// with an offer or nothing chosen give an empty string and do not shorten the list.
TEST(ProjectCopyTest, OwnedLabelsOnePerSlot) {
  Project p = Project::create("x");
  // Adds a ninth slot beyond the eight that creation makes, so the list is seen to follow the
  // project's actual slot count.
  p.slots.emplace_back().role = SlotRole::Gpu2;
  p.slots[4].choice = Choice::owned_part("Kit 64 Go");
  p.slots[1].choice = Choice::chosen_offer(sample_offer());
  const std::vector<std::string> labels = owned_part_labels(p);
  ASSERT_EQ(labels.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(labels[i], i == 4 ? "Kit 64 Go" : "") << i;

  // Copies share nothing.
  Project copy = p.clone();
  // Edits the copy's label, then replaces and edits its offer, and checks the original afterwards.
  // If a clone shared its choice with the source, these writes would show in `p`.
  copy.slots[4].choice.owned()->label = "autre";
  copy.slots[1].choice = Choice::chosen_offer(p.slots[1].choice.offer()->clone());
  copy.slots[1].choice.offer()->title = "autre";
  EXPECT_EQ(p.slots[4].choice.owned()->label, "Kit 64 Go");
  EXPECT_EQ(p.slots[1].choice.offer()->title, sample_offer().title);
  std::vector<ProjectSlot> slots = clone_slots(p.slots);
  slots[4].choice = Choice::missing();
  // Clearing the choice in the separately cloned slot list must not reach the project either.
  EXPECT_EQ(owned_part_labels(p)[4], "Kit 64 Go");
}

// --- Validation ------------------------------------------------------------------------------

Offer valid_offer(std::string product_id, std::string url, OfferCondition condition) {
  // Replaces only the id, URL and condition. The title and the listing reference stay those of the
  // sample, so two offers made here share both, and the project that holds them is still valid:
  // what sets their listings apart is the URL.
  Offer o = sample_offer();
  o.product_id = std::move(product_id);
  o.url = std::move(url);
  o.condition = condition;
  return o;
}

// Nine slots, one of each role, holding an offer, an owned part and missing parts.
Project valid_project() {
  // Every rule is satisfied here, so a case that makes one edit shows one rule. The schema version
  // and revision are left at their defaults, which validation accepts.
  Project p;
  p.id = "p-20250131T081530123456789-4242-0";
  p.name = "Ma tour";
  p.updated_at = "2025-01-31T08:15:30.123Z";
  p.budget_cents = 350000;
  // Slots follow ALL_SLOT_ROLES, and the validation cases count on those positions: 0 is Gpu, 1
  // Gpu2, 2 Cpu, 3 Motherboard and the last one Cooling.
  for (SlotRole role : ALL_SLOT_ROLES) p.slots.emplace_back().role = role;
  p.slots[0].product_ids = {"rtx-3090", "rtx-4090"};
  p.slots[0].choice = Choice::chosen_offer(valid_offer("rtx-3090", "https://www.ebay.fr/itm/256123456789", OfferCondition::Used));
  p.slots[2].choice = Choice::owned_part("Ryzen 9 9950X", "ryzen-9950x");
  // A slot that accepts new parts only, holding a new offer, so that changing the offer's
  // condition is enough to break the policy.
  p.slots[3].policy = SlotPolicy::NewOnly;
  p.slots[3].choice = Choice::chosen_offer(
      valid_offer("msi-x870e-tomahawk", "https://www.ebay.fr/itm/256000000001", OfferCondition::New));
  return p;
}

// Each row edits a valid project and names the one message expected. Rows with two faults fix the
// order of the checks: memory needs come before identity, so 257 GB together with schema 2 reports
// the memory. Limits are tested on both sides, such as 256 against 257.
TEST(ProjectValidationTest, EachRuleInOrder) {
  struct Case {
    const char* what;
    std::function<void(Project&)> edit;
    std::string message;  // empty: valid
  };
  // One message covers id, schema version and revision. An id has 1 to 96 bytes: 95 letters and a
  // hyphen pass, 97 letters do not. Underscores, spaces and accented letters are refused.
  const std::string identity = "Identifiant, version ou révision de projet invalide";
  // The message speaks of characters, but the limit counts bytes: 101 times "é" is 202 bytes and
  // is refused, while 200 plain letters pass. Surrounding spaces count too, since 1 + 199 + 1
  // makes 201. A name made only of white space is refused, including the no-break space.
  const std::string name = "Nom de projet requis (200 caractères maximum)";
  // Used when there are too few or too many slots, or when a required role is absent. Nine slots
  // minus Cooling is still eight, but Gpu2 does not replace it. With ten slots this message comes
  // before the one about a repeated role, although both would apply.
  const std::string roles = "Une tour doit décrire ses huit rôles matériels, même manquants";
  // An owned part needs a label that is not blank and takes at most 300 bytes. Its product id may
  // be absent, but if present it must fit the slot's role, and an empty id does not count as
  // absent.
  const std::string owned = "Décrivez la pièce conservée";
  // Two slots may not hold the same listing. The URLs are compared without their fragment, so
  // adding #desc to an address does not make it a different one.
  const std::string listing =
      "Une même annonce ne peut pas fournir deux pièces distinctes. Les lots ne sont pas encore gérés.";
  // Slots are checked one after the other: a blank owned label in slot 0 is reported before the
  // repeated Gpu role in slot 1. Within a slot, the offer's family must be among the listed
  // products, with the same message whether or not the slot is locked. With no list, any family of
  // that role will do, as the rtx-5090 row shows. Slot order is free, and a product id may be
  // repeated in a list.
  const Case cases[] = {
      {"valid fixture", [](Project&) {}, ""},
      {"needs at their bounds", [](Project& p) { p.needs = {256, 4096}; }, ""},
      {"vram above 256, before a bad identity",
       [](Project& p) { p.needs.min_vram_gb = 257; p.schema_version = 2; }, "Besoin mémoire hors limites du configurateur"},
      {"ram above 4096", [](Project& p) { p.needs.min_ram_gb = 4097; }, "Besoin mémoire hors limites du configurateur"},
      {"schema 2", [](Project& p) { p.schema_version = 2; }, identity},
      {"revision -1", [](Project& p) { p.revision = -1; }, identity},
      {"empty id", [](Project& p) { p.id.clear(); }, identity},
      {"id of 97 bytes", [](Project& p) { p.id = std::string(97, 'a'); }, identity},
      {"id of 96 bytes", [](Project& p) { p.id = std::string(95, 'a'); p.id += '-'; }, ""},
      {"id with _", [](Project& p) { p.id = "p_1"; }, identity},
      {"id with a space", [](Project& p) { p.id = "p-1 "; }, identity},
      {"id with é", [](Project& p) { p.id = "p-é"; }, identity},
      {"blank name", [](Project& p) { p.name = " \t\u00a0"; }, name},
      {"name of 101 é", [](Project& p) { p.name = repeat("é", 101); }, name},
      {"name of 201 bytes with spaces", [](Project& p) { p.name = " " + std::string(199, 'a') + " "; }, name},
      {"name of 200 letters", [](Project& p) { p.name = std::string(200, 'a'); }, ""},
      {"name with spaces around", [](Project& p) { p.name = "  Ma tour  "; }, ""},
      {"budget 0", [](Project& p) { p.budget_cents = 0; }, "Budget invalide"},
      {"budget -1", [](Project& p) { p.budget_cents = -1; }, "Budget invalide"},
      {"budget above the limit", [](Project& p) { p.budget_cents = 1'000'000'001; }, "Budget invalide"},
      {"budget at the limit", [](Project& p) { p.budget_cents = 1'000'000'000; }, ""},
      {"budget 1", [](Project& p) { p.budget_cents = 1; }, ""},
      {"no budget", [](Project& p) { p.budget_cents.reset(); }, ""},
      {"7 slots", [](Project& p) { p.slots.pop_back(); p.slots.erase(p.slots.begin() + 1); }, roles},
      {"10 slots", [](Project& p) { const ProjectSlot extra = p.slots[5]; p.slots.push_back(extra); }, roles},
      {"Gpu2 in place of Cooling", [](Project& p) { p.slots.pop_back(); }, roles},
      {"8 slots in another order",
       [](Project& p) { p.slots.erase(p.slots.begin() + 1); std::reverse(p.slots.begin(), p.slots.end()); }, ""},
      {"second Gpu in place of Gpu2", [](Project& p) { p.slots[1].role = SlotRole::Gpu; }, "Rôle présent deux fois"},
      {"second Gpu after an undescribed owned part",
       [](Project& p) { p.slots[1].role = SlotRole::Gpu; p.slots[0].choice = Choice::owned_part(" "); }, owned},
      {"complete machine in a Gpu slot",
       [](Project& p) { p.slots[0].product_ids.push_back("mac-mini-m4"); },
       "La référence mac-mini-m4 ne correspond pas au rôle Carte graphique"},
      {"unknown id in the Gpu2 slot", [](Project& p) { p.slots[1].product_ids = {"rtx-3090", "RTX-3090"}; },
       "La référence RTX-3090 ne correspond pas au rôle Deuxième GPU"},
      {"repeated id in the Gpu2 slot", [](Project& p) { p.slots[1].product_ids = {"rtx-3090", "rtx-3090"}; }, ""},
      {"owned label of 301 bytes", [](Project& p) { p.slots[2].choice.owned()->label = std::string(301, 'x'); }, owned},
      {"owned label of 300 bytes", [](Project& p) { p.slots[2].choice.owned()->label = std::string(300, 'x'); }, ""},
      {"owned part without product", [](Project& p) { p.slots[2].choice.owned()->product_id.reset(); }, ""},
      {"owned part of another role", [](Project& p) { p.slots[2].choice.owned()->product_id = "rtx-3090"; },
       "La référence rtx-3090 ne correspond pas au rôle Processeur"},
      {"owned part with an empty product", [](Project& p) { p.slots[2].choice.owned()->product_id = ""; },
       "La référence  ne correspond pas au rôle Processeur"},
      {"offer outside the catalog", [](Project& p) { p.slots[0].choice.offer()->product_id = "rtx-9999"; },
       "Référence catalogue inconnue"},
      {"offer with a bad date", [](Project& p) { p.slots[3].choice.offer()->observed_at = "hier"; },
       "Date RFC3339 invalide"},
      {"offer of another role", [](Project& p) { p.slots[0].choice.offer()->product_id = "ryzen-9950x"; },
       "La référence ryzen-9950x ne correspond pas au rôle Carte graphique"},
      {"offer of unknown condition", [](Project& p) { p.slots[0].choice.offer()->condition = OfferCondition::Unknown; },
       "Carte graphique : état de l'offre incompatible avec la préférence"},
      {"used offer in a new-only slot", [](Project& p) { p.slots[3].choice.offer()->condition = OfferCondition::Used; },
       "Carte mère : état de l'offre incompatible avec la préférence"},
      {"offer outside the slot's products", [](Project& p) { p.slots[0].product_ids = {"rtx-4090"}; },
       "Offre incompatible avec la famille verrouillée"},
      {"offer outside the locked slot's products",
       [](Project& p) { p.slots[0].product_ids = {"rtx-4090"}; p.slots[0].locked = true; },
       "Offre incompatible avec la famille verrouillée"},
      {"offer of any Gpu family with no product list",
       [](Project& p) { p.slots[0].product_ids.clear(); p.slots[0].choice.offer()->product_id = "rtx-5090"; }, ""},
      {"one listing in two slots",
       [](Project& p) { p.slots[3].choice.offer()->url = "https://www.ebay.fr/itm/256123456789#desc"; }, listing},
  };
  for (const Case& c : cases) {
    // Rebuilt for every row, so an edit cannot leak into the next case.
    Project p = valid_project();
    c.edit(p);
    // Taken after the edit and compared after validation: the check must report problems without
    // correcting them, for instance without trimming the name "  Ma tour  ". This holds for
    // accepted and refused projects alike.
    const std::string before = project_to_json_text(p);
    const Status got = validate_project(p);
    EXPECT_EQ(project_to_json_text(p), before) << c.what;
    if (c.message.empty()) {
      EXPECT_TRUE(got) << c.what << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), AppError::Message(c.message)) << c.what;
    }
  }
  // A newly created project must validate at once, even with every part missing, provided its name
  // is not blank.
  EXPECT_TRUE(validate_project(Project::create("Ma configuration IA")));
}

// Covers all 24 pairs of policy and condition. The last column is false throughout: an offer of
// unknown condition is refused even by the Any policy.
TEST(ProjectValidationTest, ConditionPolicyTable) {
  // Rows: policies in order; columns New, Used, Refurbished, Unknown.
  const bool table[6][4] = {{true, true, true, false},  {true, false, false, false}, {false, true, false, false},
                            {true, false, true, false}, {false, true, true, false},  {false, false, true, false}};
  // Must stay in the order of the table's columns, just as the rows depend on the order of
  // ALL_SLOT_POLICIES. Reordering either list without the table makes the test compare the wrong
  // cells.
  const OfferCondition conditions[] = {OfferCondition::New, OfferCondition::Used, OfferCondition::Refurbished,
                                       OfferCondition::Unknown};
  for (int p = 0; p < 6; ++p) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(condition_policy_allows(ALL_SLOT_POLICIES[p], conditions[c]), table[p][c]) << p << "," << c;
    }
  }
}

TEST(ProjectValidationTest, FamiliesFitTheirRoles) {
  // A graphics card family fits both the main and the second card slot; the next assertion checks
  // the second.
  EXPECT_TRUE(family_fits_role("rtx-3090", SlotRole::Gpu));
  EXPECT_TRUE(family_fits_role("rtx-3090", SlotRole::Gpu2));
  EXPECT_TRUE(family_fits_role("case-atx", SlotRole::Case));
  EXPECT_TRUE(family_fits_role("cooling-am5", SlotRole::Cooling));
  for (SlotRole role : ALL_SLOT_ROLES) {
    // These ids fit no slot role at all, so none of them can be listed as a part of a project.
    for (const char* machine : {"mac-mini-m4", "dgx-spark", "ryzen-ai-max-395"}) {
      EXPECT_FALSE(family_fits_role(machine, role)) << machine;
    }
  }
  // The message quotes the id and the French label of the role, not the role's stored name.
  EXPECT_EQ(family_fits_role("rtx-3090", SlotRole::Cpu).error(),
            AppError::Message("La référence rtx-3090 ne correspond pas au rôle Processeur"));
  // Ids are compared as they are, without trimming. The leading space makes this one unknown, and
  // it appears in the message as a double space.
  EXPECT_EQ(family_fits_role(" rtx-3090", SlotRole::Gpu).error(),
            AppError::Message("La référence  rtx-3090 ne correspond pas au rôle Carte graphique"));
}

}  // namespace
}  // namespace bw
