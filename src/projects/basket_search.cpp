#include "projects/basket_search.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <unordered_map>

#include "projects/fit.h"
#include "records/catalog.h"
#include "records/hardware.h"
#include "records/listing_memo.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"

namespace bw {

namespace {

constexpr std::int64_t kNoAmount = std::numeric_limits<std::int64_t>::max();

// The budget test of admission: the price, and the price with known shipping, within it.
bool within_budget(const Offer& offer, const std::optional<std::int64_t>& budget) {
  if (!budget) return true;
  if (!offer.price_cents || *offer.price_cents < 0 || *offer.price_cents > *budget) return false;
  return !offer.shipping_cents || *offer.shipping_cents <= *budget - *offer.price_cents;
}

// Price plus known shipping (unknown shipping counted as 0): what bounds a slot and picks the
// cheapest offer of each condition. Only read for admissible offers, whose amounts are bounded.
std::int64_t amount_with_known_shipping(const Offer& offer) {
  if (!offer.price_cents) return kNoAmount;
  return *offer.price_cents + offer.shipping_cents.value_or(0);
}

// The power needed by two graphics cards: 1.25 × (P1 + P2 + 250 W), rounded up.
std::uint64_t two_gpu_watts(std::uint32_t p1, std::uint32_t p2) {
  return (125 * (std::uint64_t{p1} + p2) + 31'250 + 99) / 100;
}

constexpr std::size_t kMaxSlots = 9;  // validated projects have 8 or 9 slots

// What the search knows of one offer. The costly facts (admissibility, listing identity,
// seller) are worked out only for the offers that reach them, and then once.
struct OfferFacts {
  int product = -1;  // catalog position
  std::int8_t admissible = -1;  // -1: not yet judged
  int listing = -1;             // interned canonical URL; -1: not yet known
  int seller = -1;              // interned seller key; -1: not yet known
  std::string key;              // offer key, with the listing
  ListingRank rank;             // candidate order, without the key
  std::int64_t amount = kNoAmount;  // price plus known shipping
};

}  // namespace

// The per-offer facts of one set of offers judged at one instant, shared by every search that
// is given the same table.
struct SearchOfferFacts::Table {
  Table(std::span<const Offer> offers, timeutil::Instant now)
      : offers(offers), now(now), facts(offers.size()), by_product(catalog_entries().size()) {
    for (std::uint32_t i = 0; i < offers.size(); ++i) {
      OfferFacts& f = facts[i];
      f.product = catalog_position(offers[i].product_id);
      f.rank = listing_rank_unkeyed(offers[i]);
      f.amount = amount_with_known_shipping(offers[i]);
      if (f.product >= 0) by_product[static_cast<std::size_t>(f.product)].push_back(i);
    }
  }

  bool admitted(std::uint32_t i) {
    OfferFacts& f = facts[i];
    if (f.admissible < 0) f.admissible = listing_memo().usable(offers[i], now) ? 1 : 0;
    return f.admissible == 1;
  }
  int listing(std::uint32_t i) {
    OfferFacts& f = facts[i];
    if (f.listing < 0) {
      std::string canonical = listing_memo().canonical_url(offers[i].url);
      f.key = make_offer_key(offers[i], canonical);
      f.listing = intern(listing_ids, std::move(canonical));
    }
    return f.listing;
  }
  const std::string& key(std::uint32_t i) {
    listing(i);
    return facts[i].key;
  }
  int seller(std::uint32_t i) {
    OfferFacts& f = facts[i];
    if (f.seller < 0) f.seller = intern(seller_ids, seller_key(offers[i], key(i)));
    return f.seller;
  }
  static int intern(std::unordered_map<std::string, int>& ids, std::string text) {
    return ids.try_emplace(std::move(text), static_cast<int>(ids.size())).first->second;
  }

  std::span<const Offer> offers;
  timeutil::Instant now;
  std::vector<OfferFacts> facts;
  std::vector<std::vector<std::uint32_t>> by_product;  // positions of each catalog product's offers
  std::unordered_map<std::string, int> listing_ids;
  std::unordered_map<std::string, int> seller_ids;
};

SearchOfferFacts::SearchOfferFacts(std::span<const Offer> offers, timeutil::Instant now)
    : table_(std::make_unique<Table>(offers, now)) {}
SearchOfferFacts::~SearchOfferFacts() = default;
std::span<const Offer> SearchOfferFacts::offers() const { return table_->offers; }
timeutil::Instant SearchOfferFacts::now() const { return table_->now; }
bool SearchOfferFacts::admissible(std::uint32_t index) { return table_->admitted(index); }

namespace {

// One basket of the beam: the offers chosen for free slots, by slot position, and its
// measures. The kept parts are those of the working copy, shared by every basket.
struct Node {
  std::array<std::int32_t, kMaxSlots> chosen;
  std::array<std::int32_t, kMaxSlots> sellers;
  std::uint8_t seller_count = 0;
  BasketMeasures measures;
};

// A free slot to fill: its position and its candidates, in candidate order.
struct SlotStep {
  std::size_t position = 0;
  std::vector<std::uint32_t> candidates;
};

class Search {
 public:
  Search(const Project& project, SearchOfferFacts::Table& table, BasketObjective objective)
      : project_(project),
        offers_(table.offers),
        objective_(objective),
        working_(search_working_copy(project)),
        table_(table),
        facts_(table.facts) {
    assert(project.slots.size() <= kMaxSlots);  // validation allows 8 or 9
  }

  BeamOutcome run();

 private:
  bool admitted(std::uint32_t i) { return table_.admitted(i); }
  int listing(std::uint32_t i) { return table_.listing(i); }
  const std::string& key(std::uint32_t i) { return table_.key(i); }
  int seller(std::uint32_t i) { return table_.seller(i); }

  void prepare_offers();
  bool eligible(const ProjectSlot& slot, std::uint32_t i) const;
  void sort_in_candidate_order(std::vector<std::uint32_t>& list);
  SlotStep plan_slot(std::size_t position, std::optional<std::int64_t>& bound);
  std::vector<std::uint32_t> cut_candidates(const std::vector<std::uint32_t>& ordered,
                                            std::optional<std::int64_t>& bound);
  Node initial_node();
  int product_at(const Node& node, int position) const;
  bool power_refused(const Node& node);
  bool extend(const Node& basket, std::size_t position, std::uint32_t candidate,
              const std::optional<std::int64_t>& remaining, Node& out);

  const Project& project_;
  std::span<const Offer> offers_;
  BasketObjective objective_;
  Project working_;
  SearchOfferFacts::Table& table_;
  std::vector<OfferFacts>& facts_;
  std::vector<int> kept_listings_;     // canonical URLs of the kept offers
  std::vector<int> working_products_;  // per slot, the product a kept part names, else -1
  std::vector<bool> fits_working_;     // per catalog position, fit against the working copy
  int gpu_slot_ = -1, gpu2_slot_ = -1, psu_slot_ = -1, board_slot_ = -1, cpu_slot_ = -1;
  int working_board_ = -1, working_cpu_ = -1;  // fit partners of the working copy
  std::vector<std::int8_t> verdicts_;          // power verdict per (GPU, supply) pair: -1 unknown
  bool limited_ = false;
};

void Search::prepare_offers() {
  const std::size_t products = catalog_entries().size();
  fits_working_.resize(products);
  working_board_ = fit_partner(working_, SlotRole::Motherboard);
  working_cpu_ = fit_partner(working_, SlotRole::Cpu);
  for (std::size_t p = 0; p < products; ++p) {
    fits_working_[p] = product_fits(working_.needs, static_cast<int>(p), working_board_, working_cpu_);
  }
  verdicts_.assign(products * products, -1);

  const auto position_of = [&](SlotRole role) {
    const ProjectSlot* slot = first_slot_of_role(working_, role);
    return slot == nullptr ? -1 : static_cast<int>(slot - working_.slots.data());
  };
  gpu_slot_ = position_of(SlotRole::Gpu);
  gpu2_slot_ = position_of(SlotRole::Gpu2);
  psu_slot_ = position_of(SlotRole::Psu);
  board_slot_ = position_of(SlotRole::Motherboard);
  cpu_slot_ = position_of(SlotRole::Cpu);
  for (const ProjectSlot& slot : working_.slots) {
    const std::string* id = choice_product_id(slot.choice);
    working_products_.push_back(id != nullptr ? catalog_position(*id) : -1);
    if (const Offer* offer = slot.choice.offer()) {
      kept_listings_.push_back(SearchOfferFacts::Table::intern(table_.listing_ids, canonical_offer_url(offer->url)));
    }
  }
}

// Every test of offer_fits_slot but admissibility, which costs most and is left for last.
bool Search::eligible(const ProjectSlot& slot, std::uint32_t i) const {
  const Offer& offer = offers_[i];
  const int product = facts_[i].product;
  if (product < 0 || !category_fills_role(catalog_entries()[static_cast<std::size_t>(product)].category, slot.role)) {
    return false;
  }
  if (!condition_policy_allows(slot.policy, offer.condition)) return false;
  if (project_.require_known_shipping && !offer.shipping_cents) return false;
  if (!slot.product_ids.empty() && !list_contains_text(slot.product_ids, offer.product_id)) return false;
  if (!fits_working_[static_cast<std::size_t>(product)]) return false;
  return within_budget(offer, project_.budget_cents);
}

// Stable sort in candidate order; the offer keys, which cost a URL parse, are worked out only
// for offers that tie on everything else.
void Search::sort_in_candidate_order(std::vector<std::uint32_t>& list) {
  const auto unkeyed_less = [&](std::uint32_t a, std::uint32_t b) { return facts_[a].rank < facts_[b].rank; };
  std::stable_sort(list.begin(), list.end(), unkeyed_less);
  for (auto run = list.begin(); run != list.end();) {
    auto end = run + 1;
    while (end != list.end() && !unkeyed_less(*run, *end)) ++end;
    if (end - run > 1) {
      for (auto it = run; it != end; ++it) key(*it);
      std::stable_sort(run, end, [&](std::uint32_t a, std::uint32_t b) { return facts_[a].key < facts_[b].key; });
    }
    run = end;
  }
}

// The candidates of one free slot (at most 24, in candidate order) and its bound: the least
// price plus known shipping of the offers admitted, none when no offer is admitted.
SlotStep Search::plan_slot(std::size_t position, std::optional<std::int64_t>& bound) {
  const ProjectSlot& slot = project_.slots[position];
  // Only the offers of products that may fill the role are looked at; taken back to the
  // store's order before sorting, so ties keep it.
  std::vector<std::uint32_t> ordered;
  const auto entries = catalog_entries();
  for (std::size_t p = 0; p < entries.size(); ++p) {
    if (!category_fills_role(entries[p].category, slot.role)) continue;
    if (!slot.product_ids.empty() && !list_contains_text(slot.product_ids, entries[p].id)) continue;
    for (std::uint32_t i : table_.by_product[p]) {
      if (eligible(slot, i)) ordered.push_back(i);
    }
  }
  std::sort(ordered.begin(), ordered.end());
  sort_in_candidate_order(ordered);

  // The first 25 admitted in candidate order tell whether the slot must be cut.
  std::vector<std::uint32_t> first_admitted;
  for (std::uint32_t i : ordered) {
    if (!admitted(i)) continue;
    first_admitted.push_back(i);
    if (first_admitted.size() > kCandidatesPerSlot) break;
  }
  bound.reset();
  for (std::uint32_t i : first_admitted) {
    if (!bound || facts_[i].amount < *bound) bound = facts_[i].amount;
  }
  SlotStep step{position, {}};
  if (first_admitted.size() <= kCandidatesPerSlot) {
    step.candidates = std::move(first_admitted);
    return step;
  }
  limited_ = true;
  step.candidates = cut_candidates(ordered, bound);
  return step;
}

// The cut to 24: the cheapest admitted offer of each condition (price plus known shipping),
// then the cheapest of unknown shipping (price), then the others in candidate order; an offer
// whose listing key is already kept is skipped. The result is put back in candidate order.
// The slot's bound is the least of the cheapest of each condition: an offer of unknown
// shipping beyond the first 25 may be cheaper than all of them.
std::vector<std::uint32_t> Search::cut_candidates(const std::vector<std::uint32_t>& ordered,
                                                  std::optional<std::int64_t>& bound) {
  std::unordered_map<std::uint32_t, std::size_t> place;  // offer -> position in candidate order
  for (std::size_t p = 0; p < ordered.size(); ++p) place.emplace(ordered[p], p);

  std::vector<std::uint32_t> kept;
  const auto keep = [&](std::uint32_t i) {
    if (kept.size() >= kCandidatesPerSlot) return;
    for (std::uint32_t k : kept) {
      const Offer& a = offers_[k];
      const Offer& b = offers_[i];
      if (a.product_id == b.product_id && a.source == b.source && key(k) == key(i)) return;
    }
    kept.push_back(i);
  };

  // Cheapest by amount, the first in candidate order among equals.
  std::vector<std::uint32_t> by_amount = ordered;
  std::stable_sort(by_amount.begin(), by_amount.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return facts_[a].amount < facts_[b].amount; });
  static constexpr OfferCondition kConditionOrder[] = {OfferCondition::New, OfferCondition::Used,
                                                       OfferCondition::Refurbished, OfferCondition::Unknown};
  std::array<std::optional<std::uint32_t>, 4> cheapest;  // by OfferCondition value
  std::size_t found = 0;
  for (std::uint32_t i : by_amount) {
    auto& slot = cheapest[static_cast<std::size_t>(offers_[i].condition)];
    if (slot || !admitted(i)) continue;
    slot = i;
    // The first admitted is the least of all; no admissible offer has an unknown condition.
    if (++found == 1) bound = facts_[i].amount;
    if (found == 3) break;
  }
  for (OfferCondition c : kConditionOrder) {
    if (const auto& i = cheapest[static_cast<std::size_t>(c)]) keep(*i);
  }

  // Offers of unknown shipping follow the others in candidate order, by price: the first
  // admitted is the cheapest, the first among equals.
  for (std::uint32_t i : ordered) {
    if (!offers_[i].shipping_cents && admitted(i)) {
      keep(i);
      break;
    }
  }

  for (std::uint32_t i : ordered) {
    if (kept.size() >= kCandidatesPerSlot) break;
    if (admitted(i)) keep(i);
  }
  std::sort(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) { return place[a] < place[b]; });
  return kept;
}

Node Search::initial_node() {
  Node node;
  node.chosen.fill(-1);
  const Basket initial = basket_metrics(working_.clone());
  node.measures = initial.measures();
  for (const std::string& s : initial.seller_keys) {
    node.sellers[node.seller_count++] = SearchOfferFacts::Table::intern(table_.seller_ids, s);
  }
  return node;
}

int Search::product_at(const Node& node, int position) const {
  if (position < 0) return -1;
  const std::int32_t chosen = node.chosen[static_cast<std::size_t>(position)];
  if (chosen >= 0) return facts_[static_cast<std::size_t>(chosen)].product;
  return working_products_[static_cast<std::size_t>(position)];
}

// The two-GPU power rule, then the power verdict of the first GPU with the supply.
bool Search::power_refused(const Node& node) {
  const int gpu = product_at(node, gpu_slot_);
  const int psu = product_at(node, psu_slot_);
  const auto id = [](int product) { return catalog_entries()[static_cast<std::size_t>(product)].id; };
  if (gpu2_slot_ >= 0) {
    const int gpu2 = product_at(node, gpu2_slot_);
    if (gpu >= 0 && gpu2 >= 0 && psu >= 0) {
      const auto p1 = gpu_board_power(id(gpu));
      const auto p2 = gpu_board_power(id(gpu2));
      const auto rating = psu_rating(id(psu));
      if (p1 && p2 && rating && *rating < two_gpu_watts(*p1, *p2)) return true;
    }
  }
  if (gpu < 0 || psu < 0) return false;
  std::int8_t& verdict = verdicts_[static_cast<std::size_t>(gpu) * catalog_entries().size() +
                                   static_cast<std::size_t>(psu)];
  if (verdict < 0) verdict = legacy_power_check(id(gpu), id(psu)).verdict == FitVerdict::Compatible ? 1 : 0;
  return verdict == 0;
}

// The basket with the candidate in the slot, unless a rule refuses it.
bool Search::extend(const Node& basket, std::size_t position, std::uint32_t candidate,
                    const std::optional<std::int64_t>& remaining, Node& out) {
  // One listing never fills two slots.
  const int listing_id = listing(candidate);
  for (int kept : kept_listings_) {
    if (kept == listing_id) return false;
  }
  for (std::int32_t chosen : basket.chosen) {
    if (chosen >= 0 && listing(static_cast<std::uint32_t>(chosen)) == listing_id) return false;
  }
  // The fit follows the parts this basket has already chosen.
  const auto partner = [&](int slot, int working_partner) {
    if (slot < 0) return working_partner;
    const std::int32_t chosen = basket.chosen[static_cast<std::size_t>(slot)];
    return chosen >= 0 ? facts_[static_cast<std::size_t>(chosen)].product : working_partner;
  };
  if (!product_fits(project_.needs, facts_[candidate].product, partner(board_slot_, working_board_),
                    partner(cpu_slot_, working_cpu_))) {
    return false;
  }
  out = basket;
  out.chosen[position] = static_cast<std::int32_t>(candidate);
  if (power_refused(out)) return false;

  const Offer& offer = offers_[candidate];
  BasketMeasures& m = out.measures;
  --m.missing_slots;
  if (!offer.shipping_cents) ++m.unknown_shipping_offers;
  m.known_cost_cents += *offer.price_cents + offer.shipping_cents.value_or(0);
  const int seller_id = seller(candidate);
  if (std::find(out.sellers.begin(), out.sellers.begin() + out.seller_count, seller_id) ==
      out.sellers.begin() + out.seller_count) {
    out.sellers[out.seller_count++] = seller_id;
    m.sellers = out.seller_count;
  }
  if (const auto& budget = project_.budget_cents) {
    if (m.known_cost_cents > *budget) return false;
    if (remaining && m.known_cost_cents + *remaining > *budget) return false;
  }
  return true;
}

BeamOutcome Search::run() {
  prepare_offers();
  const std::size_t slots = working_.slots.size();
  std::vector<std::optional<std::int64_t>> bounds(slots, std::int64_t{0});
  std::vector<SlotStep> steps;
  for (std::size_t position = 0; position < slots; ++position) {
    if (slot_is_kept(project_.slots[position])) continue;
    steps.push_back(plan_slot(position, bounds[position]));
  }
  // The least the slots after each one can still cost: known only when every one is.
  std::vector<std::optional<std::int64_t>> remaining_after(slots);
  std::optional<std::int64_t> remaining = 0;
  for (std::size_t position = slots; position-- > 0;) {
    remaining_after[position] = remaining;
    if (remaining && bounds[position]) {
      *remaining += *bounds[position];
    } else {
      remaining.reset();
    }
  }

  BeamOutcome outcome;
  std::vector<Node> beam{initial_node()};
  std::vector<Node> next;
  std::vector<std::uint32_t> order;  // positions in `next`, ranked: cheaper to move than nodes
  for (const SlotStep& step : steps) {
    if (step.candidates.empty()) continue;
    next.clear();
    next.reserve(beam.size() * step.candidates.size());
    Node made;
    for (const Node& basket : beam) {
      for (std::uint32_t candidate : step.candidates) {
        ++outcome.combinations_examined;
        if (extend(basket, step.position, candidate, remaining_after[step.position], made)) next.push_back(made);
      }
    }
    if (next.empty()) continue;
    order.resize(next.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return ranks_before(next[a].measures, next[b].measures, objective_);
    });
    if (cut_to_beam(order, [&](std::uint32_t i) -> const BasketMeasures& { return next[i].measures; })) {
      limited_ = true;
    }
    beam.clear();
    for (std::uint32_t i : order) beam.push_back(next[i]);
  }

  outcome.project = std::move(working_);
  for (std::size_t position = 0; position < slots; ++position) {
    const std::int32_t chosen = beam.front().chosen[position];
    if (chosen >= 0) outcome.project.slots[position].choice = Choice::chosen_offer(offers_[static_cast<std::size_t>(chosen)]);
  }
  outcome.limited_search = limited_;
  return outcome;
}

}  // namespace

bool slot_is_kept(const ProjectSlot& slot) { return slot.locked || slot.choice.owned() != nullptr; }

Project search_working_copy(const Project& project) {
  Project working = project.clone();
  for (ProjectSlot& slot : working.slots) {
    if (!slot_is_kept(slot)) slot.choice = Choice::missing();
  }
  return working;
}

bool offer_fits_slot(const Project& project, const Project& working, const ProjectSlot& slot, const Offer& offer,
                     timeutil::Instant now) {
  if (!is_usable_offer(offer, now)) return false;
  if (!condition_policy_allows(slot.policy, offer.condition)) return false;
  if (project.require_known_shipping && !offer.shipping_cents) return false;
  const CatalogEntry* entry = find_catalog_product(offer.product_id);
  if (entry == nullptr || !category_fills_role(entry->category, slot.role)) return false;
  if (!slot.product_ids.empty() && !list_contains_text(slot.product_ids, offer.product_id)) return false;
  if (!product_fits_project(working, offer.product_id)) return false;
  return within_budget(offer, project.budget_cents);
}

bool offer_fits_slot(const Project& project, const Project& working, const ProjectSlot& slot, const Offer& offer) {
  return offer_fits_slot(project, working, slot, offer, timeutil::now());
}

BeamOutcome search_baskets(const Project& project, std::span<const Offer> offers, BasketObjective objective,
                           timeutil::Instant now) {
  SearchOfferFacts facts(offers, now);
  return search_baskets(project, facts, objective);
}

BeamOutcome search_baskets(const Project& project, SearchOfferFacts& facts, BasketObjective objective) {
  return Search(project, facts.table(), objective).run();
}

Result<BasketSearchResult> basket_search(Store& store, const Project& project, BasketObjective objective,
                                         const timeutil::Clock& clock) {
  BW_CHECK(validate_project(project));
  BW_TRY(const std::vector<Offer> offers, store.latest_offers(std::nullopt, false));
  SearchOfferFacts facts(offers, clock.now());
  return basket_search(store, project, objective, facts, clock);
}

Result<BasketSearchResult> basket_search(Store& store, const Project& project, BasketObjective objective,
                                         SearchOfferFacts& facts, const timeutil::Clock& clock) {
  BW_CHECK(validate_project(project));
  BeamOutcome outcome = search_baskets(project, facts, objective);
  BW_TRY(ProjectEvaluation report, evaluate_project(store, outcome.project, clock));
  return BasketSearchResult{std::move(outcome.project), std::move(report), outcome.combinations_examined,
                            outcome.limited_search, std::string(kSearchExplanation)};
}

Result<BasketSearchResult> basket_search(Store& store, const Project& project, BasketObjective objective) {
  return basket_search(store, project, objective, timeutil::system_clock());
}

Status place_offer_in_project(std::vector<ProjectSlot>& slots, Offer offer, timeutil::Instant now) {
  if (!is_usable_offer(offer, now)) return AppError::Message(offer_status_label(offer, now));
  const CatalogEntry* entry = find_catalog_product(offer.product_id);
  if (entry == nullptr) return AppError::Message("Famille inconnue");
  const std::optional<SlotRole> role = role_of_category(entry->category);
  if (!role) {
    return AppError::Message("Les machines complètes se consultent au marché ; le panier de cette version est une tour");
  }
  const auto slot = std::find_if(slots.begin(), slots.end(), [&](const ProjectSlot& s) { return s.role == *role; });
  if (slot == slots.end()) return AppError::Message("Rôle absent du projet");
  if (!condition_policy_allows(slot->policy, offer.condition)) {
    return AppError::Message(std::string(role_label(slot->role)) + " exige : " + std::string(policy_label(slot->policy)) +
                             ". Changez explicitement la préférence avant de remplacer la pièce.");
  }
  if (!slot->product_ids.empty() && !list_contains_text(slot->product_ids, offer.product_id)) {
    return AppError::Message("Cette famille n'est pas autorisée pour ce rôle");
  }
  slot->choice = Choice::chosen_offer(std::move(offer));
  slot->locked = true;
  return {};
}

Status place_offer_in_project(std::vector<ProjectSlot>& slots, Offer offer) {
  return place_offer_in_project(slots, std::move(offer), timeutil::now());
}

void map_put_project(nlohmann::json& object, const Project& project) { object["project"] = project_to_value(project); }

void map_put_evaluation(nlohmann::json& object, const ProjectEvaluation& evaluation) {
  object["report"] = evaluation_to_value(evaluation);
}

nlohmann::json search_result_to_value(const BasketSearchResult& result) {
  nlohmann::json v = nlohmann::json::object();
  v["combinations_examined"] = result.combinations_examined;
  v["explanation"] = result.explanation;
  v["limited_search"] = result.limited_search;
  map_put_project(v, result.project);
  map_put_evaluation(v, result.report);
  return v;
}

Result<BasketObjective, json::Error> objective_deserialize(json::Reader& reader) {
  BW_TRY(const std::size_t index, reader.read_unit_variant(BASKET_OBJECTIVE_NAMES));
  return static_cast<BasketObjective>(index);
}

Result<BasketObjective> objective_from_value(const nlohmann::json& value) {
  BasketObjective objective = BasketObjective::LowestKnownCost;
  const json::JStatus read = json::read_received_value(value, [&](json::Reader& r) -> json::JStatus {
    BW_TRY(objective, objective_deserialize(r));
    return {};
  });
  if (!read) return AppError(read.error());
  return objective;
}

}  // namespace bw
