// The orders of the lists the window hands to background work: what a collection job reads
// first is what it reads before its time runs out.
#include <algorithm>

#include "app/gui_app.h"
#include "market/automation.h"
#include "records/catalog.h"

namespace bw {

void sort_product_ids(std::vector<std::string>& ids) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned.
  std::sort(ids.begin(), ids.end());
}

RolePositions role_positions_of(const std::vector<std::string>& sorted_ids) {
  RolePositions positions;
  // One counter per role; ids outside the tower roles (never candidates) share one more.
  std::map<std::optional<SlotRole>, std::uint64_t> counters;
  for (const std::string& id : sorted_ids) {
    std::optional<SlotRole> role;
    if (const CatalogEntry* entry = find_catalog_product(id)) role = role_for_category(entry->category);
    std::uint64_t& counter = counters[role];
    positions.emplace(id, counter);
    ++counter;
  }
  return positions;
}

CollectionTargetKey collection_target_key(const BuildRequest& request, const RolePositions& positions,
                                          std::string_view id) {
  CollectionTargetKey key;
  key.not_start_family = !(request.target && *request.target == id);
  const auto found = positions.find(id);
  key.role_position = found == positions.end() ? 0 : found->second;
  key.id = id;
  return key;
}

bool compare_collection_targets(const BuildRequest& request, const RolePositions& positions, std::string_view a,
                                std::string_view b) {
  return collection_target_key(request, positions, a) < collection_target_key(request, positions, b);
}

void sort_collection_targets(std::vector<std::string>& ids, const BuildRequest& request,
                             const RolePositions& positions) {
  std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
    return compare_collection_targets(request, positions, a, b);
  });
}

void order_collection_targets(std::vector<std::string>& ids, const BuildRequest& request) {
  sort_product_ids(ids);
  const RolePositions positions = role_positions_of(ids);
  sort_collection_targets(ids, request, positions);
}

bool compare_watch_last_check(const Watch& a, const Watch& b) {
  // std::optional orders an absent value before any present one.
  return a.last_check < b.last_check;
}

void sort_watches_by_last_check(std::vector<Watch>& watches, timeutil::Instant now) {
  // The keys read the clock: taken once, before the sort. A last check not believed sorts as
  // none, since the watch is due as one never checked is.
  std::vector<std::pair<std::optional<std::string>, Watch>> keyed;
  keyed.reserve(watches.size());
  for (Watch& watch : watches) {
    std::optional<std::string> key = watch_check_ahead(watch, now) ? std::nullopt : watch.last_check;
    keyed.emplace_back(std::move(key), std::move(watch));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  watches.clear();
  for (auto& item : keyed) watches.push_back(std::move(item.second));
}

}  // namespace bw
