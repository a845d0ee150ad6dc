// Reading projects, slots, needs and choices from JSON, on the pull reader.
//
// One set of readers serves both routes: text read straight, and a generic value written
// back to text and read with the reader's value route (no positions, the value route's
// wording, keys met in byte order). The first fault in document order ends the reading.
#include <nlohmann/json.hpp>

#include "records/json_record.h"
#include "records/project.h"

namespace bw {

namespace {

// The position of a key is its field number. It must agree with the cases of read_project_field
// and with the flags of kRequired in project_deserialize: "slots" is 7 in all three.
constexpr std::string_view kProjectFields[] = {
    "schema_version", "id", "name", "revision", "updated_at",
    "budget_cents", "require_known_shipping", "slots", "needs"};
// Also the answer of project_field_index for an unknown key, so it must equal the length of
// kProjectFields.
constexpr int kProjectFieldCount = 9;
// Same order as the cases of read_slot_field.
constexpr std::string_view kSlotFields[] = {"role", "policy", "product_ids", "locked", "choice"};
constexpr std::string_view kNeedsFields[] = {"min_vram_gb", "min_ram_gb"};
constexpr const char* kEofValue = "EOF while parsing a value";


// --- Needs -----------------------------------------------------------------------------------

json::JStatus read_needs_field(json::Reader& r, AiNeeds& needs, std::size_t index) {
  // Reads before choosing the target, so a bad number leaves both needs untouched. Index 0 is
  // min_vram_gb and the other position is min_ram_gb, as in kNeedsFields.
  BW_TRY(const std::uint32_t v, r.read_u32());
  (index == 0 ? needs.min_vram_gb : needs.min_ram_gb) = v;
  return {};
}

// --- Choice ----------------------------------------------------------------------------------

// The content of an Owned choice: an object with `label` (required) and `product_id`, other
// keys skipped.
Result<OwnedPart, json::Error> read_owned_content(json::Reader& r) {
  const auto c = r.peek();
  if (!c) return r.peek_error(kEofValue);
  if (*c != '{') return r.invalid_type("struct variant Choice::Owned");
  BW_CHECK(r.enter());
  OwnedPart part;
  // Flags rather than tests on the values: a label may be the empty text and product_id may be
  // null, so the values can't tell whether their key has already been met.
  bool seen_label = false;
  bool seen_product = false;
  bool first = true;
  for (;;) {
    BW_TRY(const auto key, r.next_key(first));
    if (!key) break;
    if (*key == "label") {
      // Tested before the colon and the value are read, so a repeated key is reported as such even
      // when its second value is malformed.
      if (seen_label) return r.duplicate_field(*key);
      BW_CHECK(r.colon());
      BW_TRY(part.label, r.read_string());
      seen_label = true;
    } else if (*key == "product_id") {
      if (seen_product) return r.duplicate_field(*key);
      BW_CHECK(r.colon());
      BW_TRY(part.product_id, r.read_opt_string());
      seen_product = true;
    } else {
      BW_CHECK(r.colon());
      // The value of an unknown key must still be consumed, or the next next_key would start in
      // the middle of it.
      BW_CHECK(r.skip_value());
    }
  }
  // Only the label is required. Without a "product_id" key the member keeps its empty default, the
  // same result as null.
  if (!seen_label) return r.missing_field("label");
  BW_CHECK(r.end_object());
  return part;
}

// The content of a choice whose variant is known, at the reader's position.
Result<Choice, json::Error> read_choice_content(json::Reader& r, Choice::Kind kind) {
  // Shared by the object form, the array form and held content, so the rules for a variant's
  // content are the same whichever way it arrives.
  switch (kind) {
    case Choice::Kind::Missing: {
      const auto c = r.peek();
      if (!c) return r.peek_error(kEofValue);
      // A Missing choice may carry content only if it is null: {"type":"Missing","data":null} is
      // accepted, while "data":{} is a type error.
      if (*c != 'n') return r.invalid_type("unit variant Choice::Missing");
      BW_CHECK(r.read_unit());
      return Choice::missing();
    }
    case Choice::Kind::Owned: {
      BW_TRY(OwnedPart part, read_owned_content(r));
      Choice choice;
      choice.value = std::move(part);
      return choice;
    }
    case Choice::Kind::Offer: {
      BW_TRY(Offer offer, offer_deserialize(r));
      return Choice::chosen_offer(std::move(offer));
    }
  }
  // Not reached for the three kinds above; it gives the function a result on every path.
  return Choice::missing();
}

// Content that came before the variant name, read again now that the variant is known. Its
// faults are worded as for a held value and placed where they come to light.
Result<Choice, json::Error> read_held_content(json::Reader& r, std::string_view held, unsigned depth,
                                              Choice::Kind kind) {
  // The inner reader starts with the depth that was left where the value stood, not with a fresh
  // allowance, so putting "data" before "type" doesn't permit deeper nesting.
  json::Reader inner(held, depth, json::Reader::Route::Held);
  auto choice = read_choice_content(inner, kind);
  if (!choice) return r.locate(std::move(choice).error());
  if (auto end = inner.end(); !end) return r.locate(std::move(end).error());
  return choice;
}

Result<Choice::Kind, json::Error> read_choice_name(json::Reader& r) {
  BW_TRY(const std::size_t index, r.read_unit_variant(CHOICE_KIND_NAMES));
  return static_cast<Choice::Kind>(index);
}

// Accepts "type" and "data" in either order. With {"data":null,"type":"Missing"}, "data" comes
// first and `held` becomes the text null; "type" then sets `kind`, and the held text is read as
// Missing content. With "type" first, the content is read in place and `held` stays empty.
Result<Choice, json::Error> read_choice_object(json::Reader& r) {
  BW_CHECK(r.enter());
  std::optional<Choice::Kind> kind;
  std::optional<Choice> choice;          // set once the content is read
  std::optional<std::string_view> held;  // content met before the name
  unsigned held_depth = 0;
  bool first = true;
  for (;;) {
    BW_TRY(const auto next, r.next_key(first));
    if (!next) break;
    const std::string_view key = *next;
    if (key == "type") {
      if (kind) return r.duplicate_field("type");
      BW_CHECK(r.colon());
      BW_TRY(kind, read_choice_name(r));
      // `held` is not cleared afterwards; it goes on marking that "data" has been met.
      if (held) {
        BW_TRY(choice, read_held_content(r, *held, held_depth, *kind));
      }
    } else if (key == "data") {
      // Both are tested because earlier content may have been read already or may still be waiting
      // for its variant name.
      if (choice || held) return r.duplicate_field("data");
      BW_CHECK(r.colon());
      if (kind) {
        BW_TRY(choice, read_choice_content(r, *kind));
      } else {
        // The variant is not known yet: keep the value's text and read it once it is.
        r.peek();
        const std::size_t start = r.offset();
        // Offset and depth must be taken before skip_value moves the reader on. The text between
        // the two offsets is then exactly the skipped value, kept as a view into the reader's text
        // and not copied.
        held_depth = r.depth_left();
        BW_CHECK(r.skip_value());
        held = r.text().substr(start, r.offset() - start);
      }
    } else {
      BW_CHECK(r.colon());
      BW_CHECK(r.skip_value());
    }
  }
  // Comes before the test for content: an object with neither key is reported as lacking "type",
  // since whether "data" is needed depends on the variant.
  if (!kind) return r.missing_field("type");
  if (!choice) {
    // {"type":"Missing"} is complete without "data"; Owned and Offer are not.
    if (*kind != Choice::Kind::Missing) return r.missing_field("data");
    choice = Choice::missing();
  }
  BW_CHECK(r.end_object());
  return std::move(*choice);
}

// The array form is the name followed by the content, in that order, so nothing has to be held.
// Both elements are required even for Missing: ["Missing",null] is accepted and ["Missing"] fails
// with length 1.
Result<Choice, json::Error> read_choice_array(json::Reader& r) {
  BW_CHECK(r.enter());
  bool first = true;
  BW_TRY(bool more, r.has_next_element(first));
  if (!more) return r.error("invalid length 0, expected adjacently tagged enum Choice");
  BW_TRY(const std::size_t index, r.read_identifier(CHOICE_KIND_NAMES));
  BW_TRY(more, r.has_next_element(first));
  if (!more) return r.error("invalid length 1, expected adjacently tagged enum Choice");
  BW_TRY(Choice choice, read_choice_content(r, static_cast<Choice::Kind>(index)));
  BW_CHECK(r.end_array(2));
  return choice;
}

// --- Slot ------------------------------------------------------------------------------------

json::JStatus read_slot_field(json::Reader& r, ProjectSlot& slot, std::size_t index) {
  // Each field is stored straight into the slot. The default case stands for index 4, "choice", so
  // a sixth slot field needs a case of its own before it.
  switch (index) {
    case 0: { BW_TRY(slot.role, role_deserialize(r)); break; }
    case 1: { BW_TRY(slot.policy, policy_deserialize(r)); break; }
    case 2: { BW_TRY(slot.product_ids, product_ids_deserialize(r)); break; }
    case 3: { BW_TRY(slot.locked, r.read_bool()); break; }
    default: { BW_TRY(slot.choice, choice_deserialize(r)); break; }
  }
  return {};
}

// Takes any number of slots, including none, and doesn't look at repeated or absent roles; those
// are matters of content, not of form.
json::JResult<std::vector<ProjectSlot>> read_slots(json::Reader& r) {
  const auto c = r.peek();
  if (!c) return r.peek_error(kEofValue);
  if (*c != '[') return r.invalid_type("a sequence");
  BW_CHECK(r.enter());
  std::vector<ProjectSlot> slots;
  bool first = true;
  for (;;) {
    BW_TRY(const bool more, r.has_next_element(first));
    if (!more) break;
    BW_TRY(ProjectSlot slot, project_slot_deserialize(r));
    slots.push_back(std::move(slot));
  }
  BW_CHECK(r.end_array(slots.size()));
  return slots;
}

// --- Project ---------------------------------------------------------------------------------

json::JStatus read_project_field(json::Reader& r, Project& p, std::size_t index) {
  // `index` is a position in kProjectFields. The default case is 8, "needs", and would also catch
  // a new field added to the table without its own case.
  switch (index) {
    case 0: { BW_TRY(p.schema_version, r.read_u32()); break; }
    case 1: { BW_TRY(p.id, r.read_string()); break; }
    case 2: { BW_TRY(p.name, r.read_string()); break; }
    case 3: { BW_TRY(p.revision, r.read_i64()); break; }
    case 4: { BW_TRY(p.updated_at, r.read_string()); break; }
    // null gives an empty optional, the same state as leaving the key out of the object. A budget
    // of 0 stays a real value.
    case 5: { BW_TRY(p.budget_cents, r.read_opt_i64()); break; }
    case 6: { BW_TRY(p.require_known_shipping, r.read_bool()); break; }
    case 7: { BW_TRY(p.slots, read_slots(r)); break; }
    default: { BW_TRY(p.needs, ai_needs_deserialize(r)); break; }
  }
  return {};
}

}  // namespace

int project_field_index(std::string_view key) {
  for (int i = 0; i < kProjectFieldCount; ++i) {
    if (kProjectFields[i] == key) return i;
  }
  return kProjectFieldCount;
}

Result<AiNeeds, json::Error> ai_needs_deserialize(json::Reader& r) {
  // Each need may be left out (0); an array may hold none, one or both.
  static constexpr RecordForm kForm{"struct AiNeeds", kNeedsFields, {}, 0, false};
  return read_record<AiNeeds>(r, kForm, read_needs_field);
}

Result<SlotRole, json::Error> role_deserialize(json::Reader& r) {
  BW_TRY(const std::size_t index, r.read_unit_variant(SLOT_ROLE_NAMES));
  return static_cast<SlotRole>(index);
}

Result<SlotPolicy, json::Error> policy_deserialize(json::Reader& r) {
  BW_TRY(const std::size_t index, r.read_unit_variant(SLOT_POLICY_NAMES));
  return static_cast<SlotPolicy>(index);
}

// Keeps the order and any repeated ids, and doesn't look them up in the catalog. An empty array is
// valid and means that the slot has no product limit.
Result<std::vector<std::string>, json::Error> product_ids_deserialize(json::Reader& r) {
  const auto c = r.peek();
  if (!c) return r.peek_error(kEofValue);
  if (*c != '[') return r.invalid_type("a sequence");
  BW_CHECK(r.enter());
  std::vector<std::string> ids;
  bool first = true;
  for (;;) {
    BW_TRY(const bool more, r.has_next_element(first));
    if (!more) break;
    BW_TRY(std::string id, r.read_string());
    ids.push_back(std::move(id));
  }
  BW_CHECK(r.end_array(ids.size()));
  return ids;
}

Result<Choice, json::Error> choice_deserialize(json::Reader& r) {
  const auto c = r.peek();
  if (!c) return r.peek_error(kEofValue);
  // The first byte selects the form. A bare name such as "Missing" is neither an object nor an
  // array, so it ends in the type error below.
  if (*c == '{') return read_choice_object(r);
  if (*c == '[') return read_choice_array(r);
  return r.invalid_type("adjacently tagged enum Choice");
}

Result<ProjectSlot, json::Error> project_slot_deserialize(json::Reader& r) {
  static constexpr bool kRequired[] = {true, true, true, true, true};
  // All five fields are required, even those with a default in ProjectSlot: a slot without
  // "locked" is refused, not read as unlocked.
  static constexpr RecordForm kForm{"struct ProjectSlot", kSlotFields, kRequired, 5, false};
  return read_record<ProjectSlot>(r, kForm, read_slot_field);
}

Result<Project, json::Error> project_deserialize(json::Reader& r) {
  // budget_cents and needs may be left out; an array may stop before needs.
  static constexpr bool kRequired[] = {true, true, true, true, true, false, true, true, false};
  // The shortest array has 8 elements, positions 0 to 7. A budget can therefore be left out of an
  // object but not of an array, where null must hold position 5 so that the later fields keep
  // their places.
  static constexpr RecordForm kForm{"struct Project", kProjectFields, kRequired, 8, false};
  return read_record<Project>(r, kForm, read_project_field);
}

Result<Project, json::Error> project_from_json(std::string_view text) {
  return read_whole_text<Project>(text, project_deserialize);
}

Result<Project, json::Error> project_from_value(const nlohmann::json& value) {
  // Keys arrive in byte order, so "data" comes before "type" and a choice with content takes the
  // held route of read_choice_object. That route is therefore the ordinary one here, not a rare
  // case.
  return read_received<Project>(value, project_deserialize);
}

}  // namespace bw
