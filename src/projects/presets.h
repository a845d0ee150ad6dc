// The six preset towers: a fixed table of recipes (three tiers, each bought new or built
// around a second-hand graphics card), turned on demand into searched and priced tower
// projects whose every part carries a link (the chosen offer's page, or a merchant search
// page) and what the store knows about it. Also their adaptation to the buyer's own project
// (kept parts, locks, budget, needs), and the catalog products the collection should read for
// them.
//
// Nothing here writes to the store or keeps state between calls. One call reads the latest
// observations once and each product's collection check once, however many recipes, parts
// and families use them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "projects/evaluation.h"
#include "records/offer.h"
#include "records/project.h"
#include "records/sourcing_mode.h"
#include "store/store.h"

namespace bw {

// --- Recipes and sourcing --------------------------------------------------------------------

// The version tag of the recipe table, carried by every configuration.
inline constexpr std::string_view kRecipeVersion = "2026-09-21.2";

// One row of the recipe table.
struct PresetRecipe {
  std::string_view id;    // "small-new"
  std::string_view tier;  // "Petite", "Moyenne", "Grosse"
  std::array<std::string_view, 8> families;  // one catalog id per role, in REQUIRED_SLOT_ROLES order
  std::string_view focus;
  std::uint32_t ram_gb = 0;  // memory size aimed at
  bool used = false;         // parts bought second-hand
};

// The six rows in their fixed order: small, medium and large new, then the same used.
std::span<const PresetRecipe> preset_recipes();

// "strict" or "mixed", as agents write it.
std::string_view sourcing_mode_text(SourcingMode mode);
// The mode of an agent's argument `sourcing` (nullptr: absent): absent or "strict" gives
// Strict, "mixed" Mixed; anything else fails with "sourcing requis : strict ou mixed".
Result<SourcingMode> sourcing_from_argument(const nlohmann::json* value);
// "Mixte" for a used recipe under Mixed; otherwise "Neuf" or "Occasion".
std::string_view recipe_condition_label(const PresetRecipe& recipe, SourcingMode mode);

// --- Configurations --------------------------------------------------------------------------

// What the store knows about the families of one part: its latest observations sorted into
// six exclusive classes, the latest observation and collection times (RFC 3339, +00:00) and
// the French status text.
struct PriceDiagnostics {
  std::uint64_t observations = 0;
  std::uint64_t usable = 0;
  std::uint64_t stale = 0;
  std::uint64_t unavailable = 0;
  std::uint64_t wrong_condition = 0;
  std::uint64_t excluded = 0;
  std::uint64_t missing_shipping = 0;
  std::optional<std::string> last_observed_at;
  std::optional<std::string> last_checked_at;
  std::string message;

  friend bool operator==(const PriceDiagnostics&, const PriceDiagnostics&) = default;
};

// One role of a configuration.
struct ConfigurationComponent {
  SlotRole role = SlotRole::Gpu;
  std::string product_id;  // the family the part stands for (empty for an unidentified owned part)
  std::string label;       // the family's display name, or the owner's label
  std::optional<Offer> offer;
  std::string link_url;   // the offer's page, a merchant search page, or empty for an owned part
  std::string link_kind;  // "offer", "search" or "owned"
  bool owned = false;
  PriceDiagnostics price_diagnostics;

  friend bool operator==(const ConfigurationComponent&, const ConfigurationComponent&) = default;
};

// One preset tower, plain or adapted to the buyer's project.
struct PresetConfiguration {
  std::string recipe_id;
  std::string recipe_version;
  std::string tier;
  OfferCondition condition = OfferCondition::New;  // New or Used, from the recipe
  SourcingMode sourcing = SourcingMode::Strict;    // Mixed only for a used recipe under Mixed
  std::string condition_label;
  std::string focus;
  std::uint32_t vram_gb = 0;
  std::uint32_t ram_gb = 0;
  Project project;           // the searched project
  ProjectEvaluation report;  // its evaluation
  std::vector<ConfigurationComponent> components;  // one per slot, in slot order, at most eight
  std::uint64_t priced_components = 0;             // components with an offer
  std::uint64_t covered_components = 0;            // with an offer or owned
  bool personalized = false;
  std::vector<std::string> explanations;
  std::vector<std::string> blockers;

  // A deep copy (nothing is shared, so an ordinary copy).
  PresetConfiguration clone() const { return *this; }
};

// The unsearched project of a recipe: id "recipe-{id}", name "{tier} tour - {label}", the
// recipe's memory needs, each slot bound to the recipe's family and the conditions the
// recipe and the mode allow.
Project project_for_recipe(const PresetRecipe& recipe, SourcingMode mode);

// One recipe searched, priced, linked and given the collection status of its parts.
Result<PresetConfiguration> build_preset_configuration(Store& store, const PresetRecipe& recipe, SourcingMode mode,
                                                       const timeutil::Clock& clock);
Result<PresetConfiguration> build_preset_configuration(Store& store, const PresetRecipe& recipe, SourcingMode mode);

// The six in table order, or the first error and none of them. `latest`, when given, holds
// the latest non-archived observation of every listing in the store's order
// (Store::latest_offers), which the caller has just read: they are not read again.
Result<std::vector<PresetConfiguration>> build_six_configurations(Store& store, SourcingMode mode,
                                                                  const timeutil::Clock& clock,
                                                                  std::optional<std::vector<Offer>> latest = std::nullopt);
Result<std::vector<PresetConfiguration>> build_six_configurations(Store& store, SourcingMode mode);

// The merchant search page of a family for a slot of that policy: LDLC for NewOnly, else
// eBay with the item-condition pair ("3000" for UsedOnly, "2000|3000" otherwise).
std::string configuration_search_link(std::string_view product_id, SlotPolicy policy);

// --- Collection status of the parts ----------------------------------------------------------

// Fills the diagnostics of every component from the store, judged at one reading of the
// clock. On a store error the components already handled keep their new values; the caller
// drops the configuration.
Status recipe_status_text(Store& store, PresetConfiguration& configuration, const timeutil::Clock& clock);
Status recipe_status_text(Store& store, PresetConfiguration& configuration);

// --- Adaptation to the buyer's project -------------------------------------------------------

// One recipe adapted to the buyer's project, and why it cannot be followed as it is (in the
// order found; empty: it can be searched).
struct RecipeAdaptation {
  Project project;
  std::vector<std::string> blockers;
};

// The policy accepting exactly the conditions both accept, or none when they share none.
std::optional<SlotPolicy> policy_meeting(SlotPolicy a, SlotPolicy b);
// The families a free role of an adapted recipe opens when the buyer names none.
std::vector<std::string> family_ladder(SlotRole role, std::string_view recipe_family);

// The six recipes adapted to a valid single-GPU project, in table order. Pure: no store.
Result<std::vector<RecipeAdaptation>> recipe_roles_for_project(SourcingMode mode, const Project& project);
// The catalog ids the adapted recipes may use, without duplicates, ranked across roles.
Result<std::vector<std::string>> recipe_families_for_project(SourcingMode mode, const Project& project);
// The 21 distinct catalog ids of the recipe table, column by column.
std::vector<std::string> recipe_product_ids();
// The catalog ids one project's free slots may use (and its locked offers'), ranked across
// slots, without duplicates.
std::vector<std::string> families_for_open_slots(const Project& project);

// The six towers adapted to the buyer's project: each searched when nothing blocks it, else
// evaluated unsearched, with its components rebuilt, its explanations and its blockers.
// `latest` as for build_six_configurations.
Result<std::vector<PresetConfiguration>> configure_toward_recipe(Store& store, SourcingMode mode,
                                                                 const Project& project,
                                                                 const timeutil::Clock& clock,
                                                                 std::optional<std::vector<Offer>> latest = std::nullopt);
Result<std::vector<PresetConfiguration>> configure_toward_recipe(Store& store, SourcingMode mode,
                                                                 const Project& project);

}  // namespace bw
