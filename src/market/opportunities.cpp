#include "market/opportunities.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

#include "platform/text.h"
#include "projects/fit.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "store/store.h"

namespace bw {

namespace {

// The newest observation of one canonical listing address.
struct MapEntry {
  const ListingObservation* listing = nullptr;
  timeutil::Instant at;
  bool set_aside = false;  // two differing records share its newest instant
  std::optional<bool> usable;  // admissibility at the call's instant, computed on first need
};

Result<timeutil::Instant> observation_instant(const Offer& offer) {
  const auto at = timeutil::parse_rfc3339(offer.observed_at);
  if (!at) return AppError::Message("Date d'observation illisible : " + offer.observed_at);
  return *at;
}

// The listing map, by canonical URL in byte order. The outcome does not depend on the order of
// the rows: each address keeps its newest observation, and an address whose newest instant is
// shared by two records that differ (or differ in their flag) is set aside until a strictly
// newer one arrives.
Result<std::map<std::string, MapEntry>> listing_map(std::span<const ListingObservation> listings,
                                                    const std::unordered_set<std::string_view>& products) {
  std::map<std::string, MapEntry> map;
  for (const ListingObservation& row : listings) {
    if (!products.contains(row.offer.product_id)) continue;
    BW_TRY(const timeutil::Instant at, observation_instant(row.offer));
    auto [it, inserted] = map.try_emplace(canonical_offer_url(row.offer.url));
    MapEntry& entry = it->second;
    if (inserted || at > entry.at) {
      entry = MapEntry{&row, at, false, std::nullopt};
    } else if (at == entry.at && !(row.offer.eq(entry.listing->offer) && row.archived == entry.listing->archived)) {
      entry.set_aside = true;
    }
  }
  return map;
}

// The reference test: the selected offer's reference trimmed, not blank, and the alternative's
// trimmed reference of the same bytes with A-Z folded.
bool same_reference(std::string_view selected, const Offer& alternative) {
  if (!alternative.reference) return false;
  return text::ascii_iequals(text::trim(*alternative.reference), selected);
}

struct Candidate {
  BasketOpportunity opportunity;
  const std::string* url = nullptr;  // the alternative's canonical address (a map key)
};

}  // namespace

std::optional<std::int64_t> delivered_price(const Offer& offer) {
  if (!offer.price_cents || !offer.shipping_cents) return std::nullopt;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(*offer.price_cents, *offer.shipping_cents, &sum)) return std::nullopt;
  return sum;
}

Result<BasketOpportunities> compute_basket_opportunities(Store& store, const Project& project,
                                                         const timeutil::Clock& clock) {
  BW_CHECK(validate_project(project));
  const timeutil::Instant now = clock.now();
  // Only the basket's products are read: the listings of other products take no part.
  std::vector<std::string> products;
  for (const ProjectSlot& slot : project.slots) {
    if (const Offer* offer = slot.choice.offer()) products.push_back(offer->product_id);
  }
  BW_TRY(const std::vector<ListingObservation> listings, latest_listings_of(store, products));
  return basket_opportunities_from(project, listings, now);
}

Result<BasketOpportunities> basket_opportunities_from(const Project& project,
                                                      std::span<const ListingObservation> listings,
                                                      timeutil::Instant now) {
  std::unordered_set<std::string_view> products;
  for (const ProjectSlot& slot : project.slots) {
    if (const Offer* offer = slot.choice.offer()) products.insert(offer->product_id);
  }
  using ListingMap = std::map<std::string, MapEntry>;
  BW_TRY(ListingMap map, listing_map(listings, products));

  // The canonical address held by each slot's offer, for the test against other roles.
  std::vector<std::optional<std::string>> held_urls;
  held_urls.reserve(project.slots.size());
  for (const ProjectSlot& slot : project.slots) {
    const Offer* offer = slot.choice.offer();
    held_urls.push_back(offer ? std::optional<std::string>(canonical_offer_url(offer->url)) : std::nullopt);
  }

  BasketOpportunities result;
  result.project_id = project.id;
  result.project_revision = project.revision;
  result.evaluated_at = timeutil::format_rfc3339_auto(now);
  result.scope = std::string(kOpportunitiesScope);

  std::vector<Candidate> candidates;
  for (std::size_t s = 0; s < project.slots.size(); ++s) {
    const ProjectSlot& slot = project.slots[s];
    const Offer* selected = slot.choice.offer();
    if (selected == nullptr) continue;
    if (slot.locked) {
      ++result.locked_parts;
      continue;
    }
    const std::optional<std::int64_t> memorised = delivered_price(*selected);
    if (!memorised) {
      ++result.unknown_delivered_prices;
      continue;
    }
    ++result.tracked_parts;
    const std::string_view selected_reference =
        selected->reference ? text::trim(*selected->reference) : std::string_view();

    for (auto& [url, entry] : map) {
      const Offer& alternative = entry.listing->offer;
      // The tests are pure, so cheap ones go first; together they are the documented nine.
      if (entry.listing->archived || entry.set_aside) continue;
      if (alternative.product_id != selected->product_id || alternative.condition != selected->condition) continue;
      const std::optional<std::int64_t> delivered = delivered_price(alternative);
      if (!delivered || *delivered >= *memorised) continue;
      bool held_elsewhere = false;
      for (std::size_t other = 0; other < project.slots.size(); ++other) {
        if (project.slots[other].role != slot.role && held_urls[other] == url) held_elsewhere = true;
      }
      if (held_elsewhere) continue;
      bool reference_agrees = false;
      if (!selected_reference.empty()) {
        if (!same_reference(selected_reference, alternative)) continue;
        reference_agrees = true;
      }
      if (!entry.usable) entry.usable = is_usable_offer(alternative, now);
      if (!*entry.usable || !product_fits_project(project, alternative.product_id)) continue;
      candidates.push_back(Candidate{
          BasketOpportunity{selected->clone(), alternative.clone(), *memorised - *delivered, reference_agrees, slot.role},
          &url});
    }
  }

  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.opportunity.saving_cents != b.opportunity.saving_cents) {
      return a.opportunity.saving_cents > b.opportunity.saving_cents;
    }
    if (*a.url != *b.url) return *a.url < *b.url;
    return role_label(a.opportunity.role) < role_label(b.opportunity.role);
  });
  std::unordered_set<SlotRole> roles;
  std::unordered_set<std::string_view> urls;
  for (Candidate& c : candidates) {
    if (roles.contains(c.opportunity.role) || urls.contains(*c.url)) continue;
    roles.insert(c.opportunity.role);
    urls.insert(*c.url);
    result.opportunities.push_back(std::move(c.opportunity));
  }
  return result;
}

}  // namespace bw
