#include "support/tower_fixtures.h"

#include <cassert>

#include "records/catalog.h"

namespace bw::fixtures {

timeutil::Instant base_instant() { return *timeutil::parse_rfc3339("2025-01-31T12:00:00Z"); }

timeutil::Instant at(std::int64_t seconds_from_base) {
  timeutil::Instant t = base_instant();
  t.seconds += seconds_from_base;
  return t;
}

std::string stamp(std::int64_t seconds_from_base) { return timeutil::format_rfc3339_millis(at(seconds_from_base)); }

Offer offer(std::string_view product_id, int listing, std::optional<std::int64_t> price,
            std::optional<std::int64_t> shipping, OfferCondition condition, std::string_view shop) {
  const CatalogEntry* entry = find_catalog_product(product_id);
  assert(entry != nullptr);
  Offer o;
  o.product_id = std::string(product_id);
  o.shop = std::string(shop);
  o.title = std::string(entry->name);
  if (shop == "eBay") {
    o.source = "ebay";
    o.url = "https://www.ebay.fr/itm/" + std::to_string(100000 + listing);
  } else if (shop == "LDLC") {
    o.source = "ldlc";
    o.url = "https://www.ldlc.com/fiche/PB" + std::string(product_id) + "-" + std::to_string(listing) + ".html";
  } else {
    o.source = "saisie";
    std::string host;
    for (char c : shop) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) host += c;
      if (c >= 'A' && c <= 'Z') host += static_cast<char>(c - 'A' + 'a');
    }
    o.url = "https://boutique-" + host + ".fr/" + std::string(product_id) + "/" + std::to_string(listing);
  }
  o.condition = condition;
  o.price_cents = price;
  o.shipping_cents = shipping;
  o.observed_at = stamp();
  o.measured = true;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  return o;
}

Project tower(bool with_gpu2) {
  Project p;
  p.id = "p-test";
  p.name = "Tour";
  p.updated_at = "2025-01-01T00:00:00.000Z";
  for (SlotRole role : REQUIRED_SLOT_ROLES) {
    ProjectSlot s;
    s.role = role;
    p.slots.push_back(s);
    if (role == SlotRole::Gpu && with_gpu2) {
      s.role = SlotRole::Gpu2;
      p.slots.push_back(s);
    }
  }
  return p;
}

ProjectSlot& slot(Project& project, SlotRole role) {
  ProjectSlot* found = first_slot_of_role(project, role);
  assert(found != nullptr);
  return *found;
}

}  // namespace bw::fixtures
