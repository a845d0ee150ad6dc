// The tower project: the user's plan of one tower PC, with one slot per hardware role, what
// fills each slot, a budget and the memory needs of the AI work the tower is meant for.
//
// One record serves everywhere (the window's current project, saved projects, agents'
// projects, pending compositions, preset towers, basket candidates). It has three JSON forms:
//  - the compact text form, keys in field order (stored bodies, pending compositions);
//  - the generic value form, keys in byte order (agents' answers, equality);
//  - what the readers take: either key order, the array form of each record, one-key objects
//    for variant names. Reading checks form only; `validate_project` checks content.
// A project owns all its parts: copying it copies everything, nothing is shared.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/catalog.h"
#include "platform/error.h"
#include "records/offer.h"
#include "platform/json.h"

namespace bw {

// --- Roles and policies ----------------------------------------------------------------------

// The hardware role of a slot. The variant name is its JSON name.
enum class SlotRole { Gpu, Gpu2, Cpu, Motherboard, Ram, Storage, Psu, Case, Cooling };

// Which offer conditions may fill a slot. The variant name is its JSON name; the same
// enumeration is the sourcing mode of a composition.
enum class SlotPolicy { Any, NewOnly, UsedOnly, NewOrRefurbished, UsedOrRefurbished, RefurbishedOnly };

inline constexpr SlotRole ALL_SLOT_ROLES[] = {
    SlotRole::Gpu, SlotRole::Gpu2, SlotRole::Cpu,  SlotRole::Motherboard, SlotRole::Ram,
    SlotRole::Storage, SlotRole::Psu, SlotRole::Case, SlotRole::Cooling};
// Every role a tower must describe, in the order of a new project's slots (all but Gpu2).
inline constexpr SlotRole REQUIRED_SLOT_ROLES[] = {
    SlotRole::Gpu, SlotRole::Cpu,  SlotRole::Motherboard, SlotRole::Ram,
    SlotRole::Storage, SlotRole::Psu, SlotRole::Case, SlotRole::Cooling};
inline constexpr SlotPolicy ALL_SLOT_POLICIES[] = {
    SlotPolicy::Any, SlotPolicy::NewOnly, SlotPolicy::UsedOnly,
    SlotPolicy::NewOrRefurbished, SlotPolicy::UsedOrRefurbished, SlotPolicy::RefurbishedOnly};

// JSON names of the variants, in declaration order (the readers match them byte for byte).
inline constexpr std::string_view SLOT_ROLE_NAMES[] = {"Gpu", "Gpu2", "Cpu", "Motherboard", "Ram",
                                                       "Storage", "Psu", "Case", "Cooling"};
inline constexpr std::string_view SLOT_POLICY_NAMES[] = {"Any",          "NewOnly",           "UsedOnly",
                                                         "NewOrRefurbished", "UsedOrRefurbished", "RefurbishedOnly"};
inline constexpr std::string_view CHOICE_KIND_NAMES[] = {"Missing", "Owned", "Offer"};

std::string_view role_name(SlotRole role);        // "Gpu2"
std::string_view role_label(SlotRole role);       // "Deuxième GPU"
std::string_view policy_name(SlotPolicy policy);  // "NewOnly"
std::string_view policy_label(SlotPolicy policy); // "Neuf uniquement"

// Variant names to variants, compared whole and byte for byte, or the reader's
// unknown-variant message (without position).
Result<SlotRole, std::string> parse_role_name(std::string_view name);
Result<SlotPolicy, std::string> parse_policy_name(std::string_view name);

// --- The record ------------------------------------------------------------------------------

// A part the user already has: not bought, not priced, not subject to the slot's policy.
struct OwnedPart {
  std::string label;                      // the user's own description
  std::optional<std::string> product_id;  // the catalog product, when identified

  friend bool operator==(const OwnedPart&, const OwnedPart&) = default;
};

// What fills a slot: nothing yet, an owned part, or a chosen offer (a full copy of the offer
// as it stood when chosen, not a reference into the store).
struct Choice {
  enum class Kind { Missing, Owned, Offer };
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };

  std::variant<Missing, OwnedPart, bw::Offer> value;

  static Choice missing() { return Choice{}; }
  static Choice owned_part(std::string label, std::optional<std::string> product_id = std::nullopt);
  static Choice chosen_offer(bw::Offer offer);

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool is_missing() const { return kind() == Kind::Missing; }
  // The content of the variant, or nullptr for the other variants.
  const OwnedPart* owned() const { return std::get_if<OwnedPart>(&value); }
  OwnedPart* owned() { return std::get_if<OwnedPart>(&value); }
  const bw::Offer* offer() const { return std::get_if<bw::Offer>(&value); }
  bw::Offer* offer() { return std::get_if<bw::Offer>(&value); }

  friend bool operator==(const Choice&, const Choice&) = default;
};

// "Missing", "Owned", "Offer".
std::string_view choice_kind_name(Choice::Kind kind);

struct ProjectSlot {
  SlotRole role = SlotRole::Gpu;
  SlotPolicy policy = SlotPolicy::Any;
  std::vector<std::string> product_ids;  // limits the slot to these products; empty: no limit
  bool locked = false;                   // composition keeps the choice as it is
  Choice choice;

  friend bool operator==(const ProjectSlot&, const ProjectSlot&) = default;
};

// Memory needs of the AI work, in GB; 0 means no need.
struct AiNeeds {
  std::uint32_t min_vram_gb = 0;
  std::uint32_t min_ram_gb = 0;

  friend bool operator==(const AiNeeds&, const AiNeeds&) = default;
};

struct Project {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string name;
  std::int64_t revision = 0;     // last successful save; 0: never saved
  std::string updated_at;        // RFC 3339 text, kept as text
  std::optional<std::int64_t> budget_cents;
  bool require_known_shipping = false;
  std::vector<ProjectSlot> slots;
  AiNeeds needs;

  // A fresh, never-saved project: a new identifier "p-{UTC time with nanoseconds}-{process
  // id}-{process-wide counter}", the name unchanged, `updated_at` from a second clock
  // reading, and one empty unlocked slot (policy Any, Missing) per required role.
  static Project create(std::string name);

  // A deep copy (the record holds no shared parts, so this is an ordinary copy).
  Project clone() const { return *this; }
};

std::vector<ProjectSlot> clone_slots(const std::vector<ProjectSlot>& slots);

// The first slot of the role, or nullptr.
const ProjectSlot* first_slot_of_role(const Project& project, SlotRole role);
ProjectSlot* first_slot_of_role(Project& project, SlotRole role);
// The catalog product a choice names: a chosen offer's, or an owned part's when identified;
// nullptr otherwise. The pointer lives as long as the choice is unchanged.
const std::string* choice_product_id(const Choice& choice);
// choice_product_id of the first slot of the role (nullptr when there is no such slot).
const std::string* first_slot_product(const Project& project, SlotRole role);

// One text per slot, in slot order: the label of an Owned choice, else empty.
std::vector<std::string> owned_part_labels(const Project& project);

// --- Text form -------------------------------------------------------------------------------

// Appends the compact JSON text of the project (keys in field order, null for absent values,
// a Missing choice without "data") to `out`, which may be a larger text being written.
void project_to_json_text(const Project& project, std::string& out);
std::string project_to_json_text(const Project& project);
// Appends `"key":"{policy name}"` to an object being written, preceded by a comma unless the
// object was just opened (the last byte of `out` is '{').
void serialize_policy_field(std::string& out, std::string_view key, SlotPolicy policy);

// Field position of a project key: 0 for schema_version ... 8 for needs; 9 for any other key.
int project_field_index(std::string_view key);

// Readers at the reader's current position; each leaves the reader just past the value.
Result<Project, json::Error> project_deserialize(json::Reader& reader);
Result<AiNeeds, json::Error> ai_needs_deserialize(json::Reader& reader);
Result<ProjectSlot, json::Error> project_slot_deserialize(json::Reader& reader);
Result<SlotRole, json::Error> role_deserialize(json::Reader& reader);
Result<SlotPolicy, json::Error> policy_deserialize(json::Reader& reader);
Result<std::vector<std::string>, json::Error> product_ids_deserialize(json::Reader& reader);
Result<Choice, json::Error> choice_deserialize(json::Reader& reader);

// A whole text holding one project (nesting allowance 128), with nothing but JSON white
// space around it. Errors carry " at line L column C".
Result<Project, json::Error> project_from_json(std::string_view text);
// A project received as a generic value (an agent's argument): the same rules, keys visited
// in byte order, messages without position. Values nested absurdly deep are refused with
// "recursion limit exceeded" before they are walked.
Result<Project, json::Error> project_from_value(const nlohmann::json& value);

// --- Value form and equality -----------------------------------------------------------------

// The project as a generic JSON object (every object's keys in byte order, so a choice with
// content lists "data" before "type").
nlohmann::json project_to_value(const Project& project);
// True when every field is the same: equal value forms by json_value_eq.
bool projects_equal(const Project& a, const Project& b);
// Deep equality of generic values; numbers are equal only when of the same kind
// (non-negative integer, negative integer, float) and value.
bool json_value_eq(const nlohmann::json& a, const nlohmann::json& b);

// Insertion into a generic object under construction; a key already present is replaced.
void map_put_u32(nlohmann::json& object, std::string_view key, std::uint32_t value);
void map_put_i64(nlohmann::json& object, std::string_view key, std::int64_t value);
void map_put_role(nlohmann::json& object, SlotRole role);  // key "role"
void map_put_strings(nlohmann::json& object, std::string_view key, std::span<const std::string> values);
void map_put_choice_type(nlohmann::json& object, std::string_view type);  // key "type"
void map_put_opt_string(nlohmann::json& object, std::string_view key, const std::optional<std::string>& value);
void map_put_opt_i64(nlohmann::json& object, std::string_view key, const std::optional<std::int64_t>& value);
void map_put_offer(nlohmann::json& object, std::string_view key, const Offer& offer);

// --- Validation ------------------------------------------------------------------------------

// True when the slot policy accepts an offer of that condition (Unknown: never).
bool condition_policy_allows(SlotPolicy policy, OfferCondition condition);
// True when products of the category may fill the role: each tower part its own role, graphics
// cards Gpu and Gpu2, complete machines none.
bool category_fills_role(ProductCategory category, SlotRole role);
// Success when the catalog product exists and its category fits the role (Gpu2 takes the Gpu
// family); else "La référence {id} ne correspond pas au rôle {role label}".
Status family_fits_role(std::string_view product_id, SlotRole role);
// True when an element equals the text byte for byte.
bool list_contains_text(std::span<const std::string> list, std::string_view text);
// The project id rule: 1 to 96 bytes of ASCII letters, digits and "-". Ids that pass it are
// safe as file names.
bool valid_project_id(std::string_view id);
// The first broken rule of a valid tower project, as its French message; never changes it.
Status validate_project(const Project& project);

}  // namespace bw
