// The six preset towers, plain and adapted to the buyer's project.
#include "projects/presets.h"

#include <nlohmann/json.hpp>

#include "collection/sources/ebay.h"
#include "collection/sources/ldlc.h"
#include "platform/url.h"
#include "projects/basket_search.h"
#include "projects/configuration_reads.h"
#include "projects/fit.h"
#include "records/catalog.h"
#include "records/hardware.h"
#include "records/price.h"

namespace bw {

namespace {

// The families follow the slot order of a new project, because slots and families are paired by
// index; the graphics card must come first, as project_for_recipe reads the VRAM need from it. The
// order of the recipes matters too: configure_toward_recipe matches them by index with the buyer's
// adaptations. The last two values of each entry are the memory in GB and whether the recipe is
// built from used parts.
constexpr PresetRecipe kRecipes[] = {
    {"small-new", "Petite",
     {"rtx-5060ti-16", "ryzen-7600", "msi-b850-gaming", "ram-32-ddr5", "ssd-nvme-1tb", "psu-850", "case-atx",
      "cooling-am5"},
     "Premier poste IA local", 32, false},
    {"medium-new", "Moyenne",
     {"rtx-5080", "ryzen-9900x", "msi-b850-gaming", "ram-64-ddr5", "ssd-nvme-2tb", "psu-1000", "case-atx",
      "cooling-am5"},
     "Plus de calcul, toujours 16 Go de VRAM", 64, false},
    {"large-new", "Grosse",
     {"rtx-5090", "ryzen-9950x", "msi-x870e-tomahawk", "ram-128-ddr5", "ssd-nvme-4tb", "psu-1000", "case-atx",
      "cooling-am5"},
     "Capacite GPU et multitache", 128, false},
    {"small-used", "Petite",
     {"rtx-3060-12", "ryzen-7600", "msi-b850-gaming", "ram-32-ddr5", "ssd-nvme-1tb", "psu-850", "case-atx",
      "cooling-am5"},
     "Premier poste IA de seconde main", 32, true},
    {"medium-used", "Moyenne",
     {"rtx-3090", "ryzen-9900x", "msi-b850-gaming", "ram-64-ddr5", "ssd-nvme-2tb", "psu-1000", "case-atx",
      "cooling-am5"},
     "24 Go de VRAM en occasion", 64, true},
    {"large-used", "Grosse",
     {"rtx-4090", "ryzen-9950x", "msi-x870e-tomahawk", "ram-128-ddr5", "ssd-nvme-4tb", "psu-1000", "case-atx",
      "cooling-am5"},
     "Plus de calcul, toujours 24 Go de VRAM", 128, true},
};

constexpr std::string_view kPersonalisedFocus = "Capacites memoire visees, pas un benchmark";
constexpr std::string_view kStaleLockedOffer = "Une offre verrouillee doit etre actualisee avant adoption.";
constexpr std::string_view kLockedOverBudget = "Les pieces verrouillees depassent deja le budget d'achat.";
constexpr std::string_view kLocalChoiceExplanation =
    "Choix parmi les offres locales admissibles ; recherche bornee, pas tout le marche. Capacite memoire ne "
    "signifie pas vitesse IA equivalente.";
constexpr std::string_view kBudgetUnconfirmed = "Budget final non confirme : pieces, frais ou observations manquants.";

// The catalog display name of a family (the id itself outside the catalog).
std::string display_name(std::string_view product_id) {
  const CatalogEntry* entry = find_catalog_product(product_id);
  return std::string(entry != nullptr ? entry->name : product_id);
}

ConfigurationComponent offer_component(SlotRole role, const Offer& offer, std::string product_id) {
  ConfigurationComponent c;
  c.role = role;
  // The label is looked up before the id is moved into the component; the other way round it would
  // be built from a moved-from string.
  c.label = display_name(product_id);
  c.product_id = std::move(product_id);
  c.offer = offer;
  c.link_url = offer.url;
  c.link_kind = "offer";
  return c;
}

ConfigurationComponent search_component(SlotRole role, std::string product_id, SlotPolicy policy) {
  ConfigurationComponent c;
  c.role = role;
  c.label = display_name(product_id);
  // The link needs the id as well, so it is also built before the move.
  c.link_url = configuration_search_link(product_id, policy);
  c.product_id = std::move(product_id);
  c.link_kind = "search";
  return c;
}

// The fields a configuration takes from its recipe and the sourcing mode.
PresetConfiguration configuration_of(const PresetRecipe& recipe, SourcingMode mode) {
  PresetConfiguration c;
  c.recipe_id = std::string(recipe.id);
  c.recipe_version = std::string(kRecipeVersion);
  c.tier = std::string(recipe.tier);
  c.condition = recipe.used ? OfferCondition::Used : OfferCondition::New;
  // A recipe of new parts stays Strict even when Mixed is asked, in line with project_for_recipe,
  // which gives all its slots the new-only policy.
  c.sourcing = recipe.used && mode == SourcingMode::Mixed ? SourcingMode::Mixed : SourcingMode::Strict;
  c.condition_label = std::string(recipe_condition_label(recipe, mode));
  c.focus = std::string(recipe.focus);
  c.ram_gb = recipe.ram_gb;
  return c;
}

std::uint64_t count_priced(const std::vector<ConfigurationComponent>& components) {
  std::uint64_t n = 0;
  // Counts the components that carry an offer; whether that offer states a price is not looked at.
  for (const ConfigurationComponent& c : components) n += c.offer ? 1 : 0;
  return n;
}

// Searches the recipe's own project, then describes each slot by the offer found or by a search
// link. The search uses the facts prepared by load_all_offers, so callers must load the offers
// into reads first.
Result<PresetConfiguration> build_plain(ConfigurationReads& reads, const PresetRecipe& recipe, SourcingMode mode,
                                        const timeutil::Clock& clock) {
  BW_TRY(BasketSearchResult searched, basket_search(reads.store(), project_for_recipe(recipe, mode),
                                                    BasketObjective::LowestKnownCost, reads.search_facts(), clock));
  PresetConfiguration c = configuration_of(recipe, mode);
  c.project = std::move(searched.project);
  c.report = std::move(searched.report);
  // The recipes name eight families, so the cap keeps the index within them; a project with a
  // ninth slot gets no component for it.
  const std::size_t parts = std::min<std::size_t>(c.project.slots.size(), 8);
  c.components.reserve(parts);
  for (std::size_t i = 0; i < parts; ++i) {
    const ProjectSlot& slot = c.project.slots[i];
    // Each slot of a recipe project allows this one family, so it names the component whether or
    // not an offer was found.
    std::string family(recipe.families[i]);
    if (const Offer* offer = slot.choice.offer()) {
      c.components.push_back(offer_component(slot.role, *offer, std::move(family)));
    } else {
      c.components.push_back(search_component(slot.role, std::move(family), slot.policy));
    }
  }
  c.priced_components = count_priced(c.components);
  // A recipe project starts without owned parts, so the covered parts are simply those with an
  // offer.
  c.covered_components = c.priced_components;
  c.vram_gb = c.project.needs.min_vram_gb;
  // Comes last because it reads the project and the components just filled in.
  BW_CHECK(attach_collection_status(reads, c));
  return c;
}

// The six towers share one set of reads, so offers and facts are worked out once for all. An error
// in any tower drops the whole list.
Result<std::vector<PresetConfiguration>> build_six(ConfigurationReads& reads, SourcingMode mode,
                                                   const timeutil::Clock& clock) {
  std::vector<PresetConfiguration> six;
  six.reserve(std::size(kRecipes));
  for (const PresetRecipe& recipe : kRecipes) {
    BW_TRY(PresetConfiguration c, build_plain(reads, recipe, mode, clock));
    six.push_back(std::move(c));
  }
  return six;
}

// The component of one slot of a personalised tower.
ConfigurationComponent personalised_component(const Project& project, const ProjectSlot& slot,
                                              std::string_view recipe_family) {
  // The offer's own product is used here, not the recipe's family, because the adapted project may
  // allow others.
  if (const Offer* offer = slot.choice.offer()) return offer_component(slot.role, *offer, offer->product_id);
  if (const OwnedPart* part = slot.choice.owned()) {
    ConfigurationComponent c;
    c.role = slot.role;
    // An owned part without a catalog product gets an empty id. The collection status accepts
    // this, since it handles owned parts before it looks at any id.
    c.product_id = part->product_id.value_or("");
    c.label = part->label;
    c.link_kind = "owned";
    c.owned = true;
    return c;
  }
  // Takes the first allowed family that fits the project, in the slot's order, as the target of
  // the search link.
  std::string family;
  for (const std::string& id : slot.product_ids) {
    if (product_fits_project(project, id)) {
      family = id;
      break;
    }
  }
  // When none fits, the first allowed family is used anyway, or the recipe's family for a slot
  // without any, so the part still gets a link.
  if (family.empty()) family = slot.product_ids.empty() ? std::string(recipe_family) : slot.product_ids.front();
  return search_component(slot.role, std::move(family), slot.policy);
}

std::string budget_explanation(std::int64_t budget, const ProjectEvaluation& report) {
  std::string text = "Budget des achats restants : " + format_eur(budget) + ". ";
  // With a budget of 200 000 cents and a complete cost of 185 000, the margin shown is 15 000; a
  // margin of exactly 0 is shown too. An incomplete cost gives no margin, as the bound could still
  // rise.
  if (report.cost_complete && budget >= report.known_lower_bound_cents) {
    text += "Marge chiffree : " + format_eur(budget - report.known_lower_bound_cents) + ".";
  } else {
    text += kBudgetUnconfirmed;
  }
  return text;
}

// Turns a plain configuration into the tower adapted to the buyer's project.
Status personalise(ConfigurationReads& reads, const PresetRecipe& recipe, RecipeAdaptation adaptation,
                   PresetConfiguration& c, const timeutil::Clock& clock) {
  // The blockers of the adaptation come first in the list; those found below are appended after
  // them.
  c.blockers = std::move(adaptation.blockers);
  Project kept;
  // Without blockers the search completes the tower and supplies the report. With blockers no part
  // is searched for: the project is evaluated as it stands, so the buyer still sees its known
  // cost.
  if (c.blockers.empty()) {
    BW_TRY(BasketSearchResult searched, basket_search(reads.store(), adaptation.project,
                                                      BasketObjective::LowestKnownCost, reads.search_facts(), clock));
    kept = std::move(searched.project);
    c.report = std::move(searched.report);
  } else {
    kept = std::move(adaptation.project);
    BW_TRY(c.report, evaluate_project(reads.store(), kept, clock));
  }

  // One message is added however many roles failed their re-check.
  if (!c.report.stale_observation_roles.empty()) c.blockers.emplace_back(kStaleLockedOffer);
  for (const CompatCheck& check : compatibility_checks(kept)) {
    // Only a blocked check prevents adoption; checks that are merely undecided are not added as
    // blockers.
    if (check.status == CompatStatus::Blocked) c.blockers.push_back(check.detail);
  }
  if (c.report.budget_status == kBudgetExceeded) c.blockers.emplace_back(kLockedOverBudget);

  const std::size_t parts = std::min<std::size_t>(kept.slots.size(), 8);
  // Drops the components of the plain tower, which this one replaces.
  c.components.clear();
  c.components.reserve(parts);
  for (std::size_t i = 0; i < parts; ++i) {
    // Slot, component and recipe family share the index i; the explanations below rely on the same
    // pairing.
    c.components.push_back(personalised_component(kept, kept.slots[i], recipe.families[i]));
  }
  c.priced_components = count_priced(c.components);
  c.covered_components = c.priced_components;
  // personalised_component gives a part either an offer or the owned mark, so nothing is counted
  // twice: 5 offers and 2 owned parts make 5 priced and 7 covered.
  for (const ConfigurationComponent& component : c.components) c.covered_components += component.owned ? 1 : 0;
  c.personalized = true;
  c.focus = std::string(kPersonalisedFocus);
  // Both sizes come from the needs of the adapted project, replacing the values taken from the
  // recipe.
  c.vram_gb = kept.needs.min_vram_gb;
  c.ram_gb = kept.needs.min_ram_gb;

  c.explanations.clear();
  c.explanations.emplace_back(kLocalChoiceExplanation);
  for (std::size_t i = 0; i < c.components.size(); ++i) {
    const ConfigurationComponent& component = c.components[i];
    // A substitution is explained only when the offer is for a product other than the recipe's;
    // owned parts and search links get no line.
    if (!component.offer || component.offer->product_id == recipe.families[i]) continue;
    c.explanations.push_back(std::string(role_label(component.role)) + " : " + component.label + " plutot que " +
                             display_name(recipe.families[i]) +
                             " pour le cout connu et les contraintes retenues. Performances non comparees.");
  }
  if (kept.budget_cents) c.explanations.push_back(budget_explanation(*kept.budget_cents, c.report));

  // The project is handed over once the components, needs and budget have been read from it, and
  // before the status step, which reads it from the configuration.
  c.project = std::move(kept);
  return attach_collection_status(reads, c);
}

}  // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it.
std::span<const PresetRecipe> preset_recipes() { return kRecipes; }

std::string_view sourcing_mode_text(SourcingMode mode) { return mode == SourcingMode::Mixed ? "mixed" : "strict"; }

Result<SourcingMode> sourcing_from_argument(const nlohmann::json* value) {
  // An absent argument means Strict. A JSON null is not absent: like any other value that is not
  // one of the two texts, it is refused.
  if (value == nullptr) return SourcingMode::Strict;
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    if (text == "strict") return SourcingMode::Strict;
    if (text == "mixed") return SourcingMode::Mixed;
  }
  return AppError::Message("sourcing requis : strict ou mixed");
}

std::string_view recipe_condition_label(const PresetRecipe& recipe, SourcingMode mode) {
  if (!recipe.used) return "Neuf";
  return mode == SourcingMode::Mixed ? "Mixte" : "Occasion";
}

std::string configuration_search_link(std::string_view product_id, SlotPolicy policy) {
  const CatalogEntry* entry = find_catalog_product(product_id);
  // An id outside the catalog is searched for as it is written.
  const std::string_view query = entry != nullptr ? entry->query : product_id;
  if (policy == SlotPolicy::NewOnly) return ldlc_search_url(query);
  // The eBay address already holds a query, so the condition pair is joined with "&".
  const std::string condition = policy == SlotPolicy::UsedOnly ? "3000" : "2000|3000";
  return ebay_search_url(query) + "&" + url::serialize_form_urlencoded({{"LH_ItemCondition", condition}});
}

Project project_for_recipe(const PresetRecipe& recipe, SourcingMode mode) {
  Project p =
      Project::create(std::string(recipe.tier) + " tour - " + std::string(recipe_condition_label(recipe, mode)));
  // The id depends on the recipe alone, so the strict and mixed towers of one recipe share it.
  p.id = "recipe-" + std::string(recipe.id);
  // A card whose VRAM is not on its sheet gives 0, which the fit reads as no minimum.
  p.needs.min_vram_gb = hardware_fact_sheet(recipe.families[0]).vram_gb.value_or(0);
  p.needs.min_ram_gb = recipe.ram_gb;
  const bool mixed = recipe.used && mode == SourcingMode::Mixed;
  // Stops at the shorter of the two lists; slots beyond the recipe's families stay as
  // Project::create made them.
  for (std::size_t i = 0; i < p.slots.size() && i < recipe.families.size(); ++i) {
    ProjectSlot& slot = p.slots[i];
    slot.product_ids = {std::string(recipe.families[i])};
    if (!recipe.used) {
      slot.policy = SlotPolicy::NewOnly;
    } else if (!mixed) {
      slot.policy = SlotPolicy::UsedOnly;
    } else {
      // In a mixed tower only the graphics card may be used or refurbished; the other parts are
      // bought new.
      slot.policy = slot.role == SlotRole::Gpu ? SlotPolicy::UsedOrRefurbished : SlotPolicy::NewOnly;
    }
  }
  return p;
}

Result<PresetConfiguration> build_preset_configuration(Store& store, const PresetRecipe& recipe, SourcingMode mode,
                                                       const timeutil::Clock& clock) {
  // The reads keep this one instant for the whole computation, so all parts are judged fresh or
  // stale against the same moment.
  ConfigurationReads reads(store, clock.now());
  BW_CHECK(reads.load_all_offers());
  return build_plain(reads, recipe, mode, clock);
}

Result<PresetConfiguration> build_preset_configuration(Store& store, const PresetRecipe& recipe, SourcingMode mode) {
  return build_preset_configuration(store, recipe, mode, timeutil::system_clock());
}

Result<std::vector<PresetConfiguration>> build_six_configurations(Store& store, SourcingMode mode,
                                                                  const timeutil::Clock& clock,
                                                                  std::optional<std::vector<Offer>> latest) {
  ConfigurationReads reads(store, clock.now());
  // A list passed by the caller replaces the store read of all offers; without one, the store is
  // read here.
  BW_CHECK(reads.load_all_offers(std::move(latest)));
  return build_six(reads, mode, clock);
}

Result<std::vector<PresetConfiguration>> build_six_configurations(Store& store, SourcingMode mode) {
  return build_six_configurations(store, mode, timeutil::system_clock());
}

Result<std::vector<PresetConfiguration>> configure_toward_recipe(Store& store, SourcingMode mode,
                                                                 const Project& project,
                                                                 const timeutil::Clock& clock,
                                                                 std::optional<std::vector<Offer>> latest) {
  // Takes no store, so a project that cannot be adapted fails before any offer is read.
  BW_TRY(std::vector<RecipeAdaptation> adaptations, recipe_roles_for_project(mode, project));
  ConfigurationReads reads(store, clock.now());
  BW_CHECK(reads.load_all_offers(std::move(latest)));
  BW_TRY(std::vector<PresetConfiguration> six, build_six(reads, mode, clock));
  // Relies on one adaptation per recipe, in the order of kRecipes. Each plain tower is turned into
  // the buyer's tower in place, with the same reads, and the first error ends the whole call.
  for (std::size_t i = 0; i < six.size(); ++i) {
    BW_CHECK(personalise(reads, kRecipes[i], std::move(adaptations[i]), six[i], clock));
  }
  return six;
}

Result<std::vector<PresetConfiguration>> configure_toward_recipe(Store& store, SourcingMode mode,
                                                                 const Project& project) {
  return configure_toward_recipe(store, mode, project, timeutil::system_clock());
}

}  // namespace bw
