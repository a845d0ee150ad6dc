// The project record: names and labels, creation, copies, the text writer and the value form.
#include "records/project.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <utility>

#include "platform/time.h"

namespace bw {

namespace {

// Looked up by the numeric value of SlotRole, so the entries must stay in the order of the
// enumeration. The length is deduced from the entries: a role added to the enumeration without a
// label here still compiles, but role_label would then read a wrong entry or run past the end.
constexpr std::string_view kRoleLabels[] = {
    "Carte graphique", "Deuxième GPU", "Processeur", "Carte mère",     "Mémoire",
    "Stockage",        "Alimentation", "Boîtier",    "Refroidissement"};
// Ordered by the numeric value of SlotPolicy, under the same rule as kRoleLabels.
constexpr std::string_view kPolicyLabels[] = {
    "Neuf / occasion / reconditionné", "Neuf uniquement",          "Occasion uniquement",
    "Neuf ou reconditionné",           "Occasion ou reconditionné", "Reconditionné uniquement"};

// Shared by every creation in the process, on any thread; never reset.
std::atomic<std::uint64_t> g_creation_counter{0};

// Writes "type" before "data", so read_choice_object knows the variant when it meets the content
// and needs no second reading. A Missing choice enters neither branch and gives
// {"type":"Missing"}.
void write_choice(std::string& out, const Choice& choice) {
  out += "{\"type\":";
  json::write_string(out, choice_kind_name(choice.kind()));
  if (const OwnedPart* owned = choice.owned()) {
    out += ",\"data\":{\"label\":";
    json::write_string(out, owned->label);
    out += ",\"product_id\":";
    json::write_opt_string(out, owned->product_id);
    out += '}';
  } else if (const Offer* offer = choice.offer()) {
    out += ",\"data\":";
    serialize_offer(*offer, out);
  }
  out += '}';
}

void write_slot(std::string& out, const ProjectSlot& slot) {
  out += "{\"role\":";
  json::write_string(out, role_name(slot.role));
  // No comma is written here: `out` ends with the closing quote of the role name, not with '{', so
  // serialize_policy_field adds the comma itself.
  serialize_policy_field(out, "policy", slot.policy);
  // Written as [] when the list is empty, because project_slot_deserialize requires all five slot
  // keys.
  out += ",\"product_ids\":[";
  for (std::size_t i = 0; i < slot.product_ids.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, slot.product_ids[i]);
  }
  out += "],\"locked\":";
  out += slot.locked ? "true" : "false";
  out += ",\"choice\":";
  write_choice(out, slot.choice);
  out += '}';
}

// The value twin of write_choice: a change to the shape of a choice must be made in both, or the
// text and value forms drift apart.
nlohmann::json choice_to_value(const Choice& choice) {
  nlohmann::json v = nlohmann::json::object();
  map_put_choice_type(v, choice_kind_name(choice.kind()));
  if (const OwnedPart* owned = choice.owned()) {
    nlohmann::json data = nlohmann::json::object();
    data["label"] = owned->label;
    map_put_opt_string(data, "product_id", owned->product_id);
    v["data"] = std::move(data);
  } else if (const Offer* offer = choice.offer()) {
    map_put_offer(v, "data", *offer);
  }
  return v;
}

// Must carry every slot field. projects_equal compares these values, so a field left out here
// would be ignored by equality without any error.
nlohmann::json slot_to_value(const ProjectSlot& slot) {
  nlohmann::json v = nlohmann::json::object();
  map_put_role(v, slot.role);
  v["policy"] = std::string(policy_name(slot.policy));
  map_put_strings(v, "product_ids", slot.product_ids);
  v["locked"] = slot.locked;
  v["choice"] = choice_to_value(slot.choice);
  return v;
}

}  // namespace

// The enumerator is used directly as an index, with no range check: Cpu is 2 and gives
// SLOT_ROLE_NAMES[2], "Cpu". The view points into a constant array, so it stays valid for the
// whole run. The four functions below work the same way.
std::string_view role_name(SlotRole role) { return SLOT_ROLE_NAMES[static_cast<int>(role)]; }
std::string_view role_label(SlotRole role) { return kRoleLabels[static_cast<int>(role)]; }
std::string_view policy_name(SlotPolicy policy) { return SLOT_POLICY_NAMES[static_cast<int>(policy)]; }
std::string_view policy_label(SlotPolicy policy) { return kPolicyLabels[static_cast<int>(policy)]; }
std::string_view choice_kind_name(Choice::Kind kind) { return CHOICE_KIND_NAMES[static_cast<int>(kind)]; }

Result<SlotRole, std::string> parse_role_name(std::string_view name) {
  // The position of the name in the table is the value of the enumerator, which makes the cast
  // below valid: "Motherboard" is at 3 and SlotRole::Motherboard is 3. An unknown name leaves here
  // with the error of variant_index.
  BW_TRY(const std::size_t index, variant_index(name, SLOT_ROLE_NAMES));
  return static_cast<SlotRole>(index);
}

Result<SlotPolicy, std::string> parse_policy_name(std::string_view name) {
  BW_TRY(const std::size_t index, variant_index(name, SLOT_POLICY_NAMES));
  return static_cast<SlotPolicy>(index);
}

Choice Choice::owned_part(std::string label, std::optional<std::string> product_id) {
  Choice c;
  // Replaces the Missing alternative that a default Choice holds. OwnedPart is the second
  // alternative and Kind::Owned is 1; kind() relies on that match, so the variant and Kind must
  // keep the same order.
  c.value = OwnedPart{std::move(label), std::move(product_id)};
  return c;
}

Choice Choice::chosen_offer(bw::Offer offer) {
  Choice c;
  c.value = std::move(offer);
  return c;
}

Project Project::create(std::string name) {
  // Two clock readings on purpose: the identifier's and updated_at's may differ slightly.
  std::string id = "p-";
  // The time alone could repeat. The process id separates two processes creating at the same
  // instant, and the counter separates two creations within one process.
  id += timeutil::format_compact_nanos(timeutil::now());
  id += '-';
  id += std::to_string(static_cast<std::uint32_t>(::getpid()));
  id += '-';
  // fetch_add returns the value before the addition, so the first creation ends in "-0". Relaxed
  // order is enough: the numbers only have to differ, and no other data is published through the
  // counter.
  id += std::to_string(g_creation_counter.fetch_add(1, std::memory_order_relaxed));

  Project p;
  p.schema_version = 1;
  p.id = std::move(id);
  p.name = std::move(name);
  p.revision = 0;
  p.updated_at = timeutil::now_rfc3339();
  p.slots.reserve(std::size(REQUIRED_SLOT_ROLES));
  // Gives eight slots and none for Gpu2, so first_slot_of_role(project, SlotRole::Gpu2) is nullptr
  // on a new project. Policy, lock and choice come from the member defaults of ProjectSlot.
  for (SlotRole role : REQUIRED_SLOT_ROLES) {
    ProjectSlot slot;
    slot.role = role;
    p.slots.push_back(std::move(slot));
  }
  return p;
}

// Nothing in the record forbids two slots of one role; the earlier one in the list wins. The
// pointer goes into project.slots, so adding or removing slots may invalidate it.
const ProjectSlot* first_slot_of_role(const Project& project, SlotRole role) {
  for (const ProjectSlot& slot : project.slots) {
    if (slot.role == role) return &slot;
  }
  return nullptr;
}

ProjectSlot* first_slot_of_role(Project& project, SlotRole role) {
  // as_const selects the const overload; without it this function would call itself forever.
  // Casting the const away is valid because the caller passed a non-const project.
  return const_cast<ProjectSlot*>(first_slot_of_role(std::as_const(project), role));
}

const std::string* choice_product_id(const Choice& choice) {
  if (const Offer* offer = choice.offer()) return &offer->product_id;
  // `&*` takes the address of the string inside the optional, not of a copy. The test on
  // product_id must come first, as an unidentified part has no string to point to.
  if (const OwnedPart* owned = choice.owned(); owned != nullptr && owned->product_id) return &*owned->product_id;
  return nullptr;
}

const std::string* first_slot_product(const Project& project, SlotRole role) {
  const ProjectSlot* slot = first_slot_of_role(project, role);
  // nullptr covers three cases that the caller can't tell apart: no such slot, a Missing choice,
  // or an owned part without a product.
  return slot != nullptr ? choice_product_id(slot->choice) : nullptr;
}

std::vector<ProjectSlot> clone_slots(const std::vector<ProjectSlot>& slots) { return slots; }

std::vector<std::string> owned_part_labels(const Project& project) {
  std::vector<std::string> labels;
  labels.reserve(project.slots.size());
  for (const ProjectSlot& slot : project.slots) {
    const OwnedPart* owned = slot.choice.owned();
    // Slots without an owned part still add an empty text, which keeps labels[i] matched to
    // project.slots[i].
    labels.push_back(owned ? owned->label : std::string());
  }
  return labels;
}

// --- Text form -------------------------------------------------------------------------------

void serialize_policy_field(std::string& out, std::string_view key, SlotPolicy policy) {
  // Decides from the last byte alone: after `{` it appends `"policy":"Any"`, after `{"role":"Cpu"`
  // it appends `,"policy":"Any"`. An empty `out` gets no comma either.
  if (!out.empty() && out.back() != '{') out += ',';
  json::write_string(out, key);
  out += ':';
  json::write_string(out, policy_name(policy));
}

// Appends without clearing `out`. The keys follow the order of kProjectFields in the reader.
void project_to_json_text(const Project& p, std::string& out) {
  out += "{\"schema_version\":";
  out += std::to_string(p.schema_version);
  out += ",\"id\":";
  json::write_string(out, p.id);
  out += ",\"name\":";
  json::write_string(out, p.name);
  out += ",\"revision\":";
  json::write_i64(out, p.revision);
  out += ",\"updated_at\":";
  json::write_string(out, p.updated_at);
  out += ",\"budget_cents\":";
  json::write_opt_i64(out, p.budget_cents);
  out += ",\"require_known_shipping\":";
  out += p.require_known_shipping ? "true" : "false";
  out += ",\"slots\":[";
  for (std::size_t i = 0; i < p.slots.size(); ++i) {
    if (i > 0) out += ',';
    write_slot(out, p.slots[i]);
  }
  out += "],\"needs\":{\"min_vram_gb\":";
  out += std::to_string(p.needs.min_vram_gb);
  out += ",\"min_ram_gb\":";
  out += std::to_string(p.needs.min_ram_gb);
  out += "}}";
}

std::string project_to_json_text(const Project& project) {
  std::string out;
  project_to_json_text(project, out);
  return out;
}

// --- Value form and equality -----------------------------------------------------------------

void map_put_u32(nlohmann::json& object, std::string_view key, std::uint32_t value) {
  object[std::string(key)] = value;
}

void map_put_i64(nlohmann::json& object, std::string_view key, std::int64_t value) {
  object[std::string(key)] = value;
}

void map_put_role(nlohmann::json& object, SlotRole role) { object["role"] = std::string(role_name(role)); }

void map_put_strings(nlohmann::json& object, std::string_view key, std::span<const std::string> values) {
  // Starts from an explicit array because a default json is null: an empty list must give [],
  // which the reader accepts, and not null.
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& v : values) array.push_back(v);
  object[std::string(key)] = std::move(array);
}

void map_put_choice_type(nlohmann::json& object, std::string_view type) { object["type"] = std::string(type); }

void map_put_opt_string(nlohmann::json& object, std::string_view key, const std::optional<std::string>& value) {
  // Both branches are wrapped in json so that the conditional has one type. An absent value keeps
  // its key, with null.
  object[std::string(key)] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void map_put_opt_i64(nlohmann::json& object, std::string_view key, const std::optional<std::int64_t>& value) {
  object[std::string(key)] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void map_put_offer(nlohmann::json& object, std::string_view key, const Offer& offer) {
  object[std::string(key)] = offer_to_value(offer);
}

nlohmann::json project_to_value(const Project& p) {
  nlohmann::json v = nlohmann::json::object();
  map_put_u32(v, "schema_version", p.schema_version);
  v["id"] = p.id;
  v["name"] = p.name;
  map_put_i64(v, "revision", p.revision);
  v["updated_at"] = p.updated_at;
  map_put_opt_i64(v, "budget_cents", p.budget_cents);
  v["require_known_shipping"] = p.require_known_shipping;
  nlohmann::json slots = nlohmann::json::array();
  for (const ProjectSlot& slot : p.slots) slots.push_back(slot_to_value(slot));
  v["slots"] = std::move(slots);
  nlohmann::json needs = nlohmann::json::object();
  map_put_u32(needs, "min_vram_gb", p.needs.min_vram_gb);
  map_put_u32(needs, "min_ram_gb", p.needs.min_ram_gb);
  v["needs"] = std::move(needs);
  return v;
}

// Not the library's own ==, which finds 1 and 1.0 equal.
bool json_value_eq(const nlohmann::json& a, const nlohmann::json& b) { return json::same_value(a, b); }

bool projects_equal(const Project& a, const Project& b) {
  // Builds both value forms in full, so the cost grows with the number of slots. revision and
  // updated_at take part: two projects with the same parts but different revisions are not equal.
  return json_value_eq(project_to_value(a), project_to_value(b));
}

}  // namespace bw
