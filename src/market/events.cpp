/*
 * Builds the feed in two stages: five collectors append to one shared vector, then collect_events
 * sorts it, drops repeated keys and cuts it to the limit. Four collectors return a Status whose
 * error ends the whole call; the band collector has no error to return. The savings collector also
 * fills the basket listings that the band collector reads, so it has to run first. Name, priority,
 * label and action come from one table indexed by the event kind.
 */
#include "market/events.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_set>

#include "collection/merchant_sources.h"
#include "market/opportunities.h"
#include "market/statistics.h"
#include "records/catalog.h"
#include "records/offer_key.h"
#include "records/price.h"
#include "store/listings.h"
#include "store/store.h"

namespace bw {

namespace {

// The fixed values each kind gives its events.
struct KindValues {
  std::string_view name;
  std::uint8_t priority;
  std::string_view label;
  std::string_view action;
};

// The rows must stay in the order of EventKind, because values_of uses the enum value as the
// index, and a new kind needs its row here. BasketSaving and NewLowest share priority 2, so the
// feed mixes them by time. The texts are literals, which is why an Event can hold views of them
// without owning them.
constexpr KindValues kKinds[] = {
    {"BelowThreshold", 1, "Sous votre plafond", "Ouvrir l'annonce"},
    {"BasketSaving", 2, "Économie possible", "Examiner dans Ma tour"},
    {"NewLowest", 2, "Nouveau plus bas", "Voir la famille"},
    {"OutsideBandLow", 3, "Prix sous la bande", "Vérifier l'annonce"},
    {"SourceDown", 4, "Source différée", "Attendre la reprise"},
};

// Basket savings under this many cents are not worth a fact of the feed.
constexpr std::int64_t kMinBasketSaving = 1000;

const KindValues& values_of(EventKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

Event make_event(EventKind kind, std::string key, std::string occurred_at, std::string product_id, std::string title,
                 std::string detail, std::optional<std::int64_t> amount, std::optional<std::string> url) {
  const KindValues& v = values_of(kind);
  // Event is filled by position, so this list must follow the order of the fields in its
  // declaration.
  return Event{std::move(key),   kind,           v.label,          v.priority, std::move(occurred_at),
               std::move(product_id), std::move(title), std::move(detail), amount, std::move(url),
               v.action};
}

// True when the time reads as RFC 3339 and is not before `since`; a time that does not read
// drops its fact.
bool within(std::string_view time, timeutil::Instant since) {
  const auto at = timeutil::parse_rfc3339(time);
  return at && *at >= since;
}

// "HH:MM UTC" of a Unix time, empty outside the years a date text can hold (0000 to 9999).
std::string hour_minute_utc(std::int64_t seconds) {
  constexpr std::int64_t kFirst = -62'167'219'200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253'402'300'799;   // 9999-12-31T23:59:59Z
  if (seconds < kFirst || seconds > kLast) return "";
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again. For -60 seconds this gives -60, then 86340, which prints as 23:59.
  const std::int64_t in_day = ((seconds % 86'400) + 86'400) % 86'400;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d UTC", static_cast<int>(in_day / 3600),
                static_cast<int>(in_day % 3600 / 60));
  return text;
}

Status add_alerts(Store& store, timeutil::Instant since, std::vector<Event>& events) {
  BW_TRY(std::vector<Alert> alerts, list_alerts_query(store, false));
  for (Alert& alert : alerts) {
    if (!within(alert.created_at, since)) continue;
    std::string detail = "Prix livré " + format_eur(alert.price_cents) + " sous votre plafond";
    // The key holds only the offer key, so several alerts on one listing collapse into one event
    // in collect_events, which keeps the one with the greatest created_at text.
    events.push_back(make_event(EventKind::BelowThreshold, "alert|" + alert.offer_key, std::move(alert.created_at),
                                std::move(alert.product_id), std::move(alert.title), std::move(detail),
                                alert.price_cents, std::move(alert.url)));
  }
  return {};
}

// The latest listings of every product a slot holds (archived ones flagged), read once for the
// opportunities and the bands.
Result<std::vector<ListingObservation>> basket_listings(Store& store, const Project& project) {
  std::vector<std::string> products;
  for (const ProjectSlot& slot : project.slots) {
    if (const Offer* offer = slot.choice.offer()) products.push_back(offer->product_id);
  }
  return latest_listings_of(store, products);
}

// As compute_basket_opportunities, on the basket's listings: the project is validated before
// they are read.
Status add_basket_savings(Store& store, const Project& project, const timeutil::Clock& clock,
                          std::vector<ListingObservation>& listings, std::vector<Event>& events) {
  BW_CHECK(validate_project(project));
  const timeutil::Instant now = clock.now();
  // Assigns to the caller's vector rather than a local one, which is how add_under_band later gets
  // the same listings without another read.
  BW_TRY(listings, basket_listings(store, project));
  BW_TRY(BasketOpportunities found, basket_opportunities_from(project, listings, now));
  for (BasketOpportunity& o : found.opportunities) {
    // A saving of exactly 1000 cents passes and 999 does not. The time window plays no part here,
    // because a saving is dated by its evaluation and not by an observation.
    if (o.saving_cents < kMinBasketSaving) continue;
    // The opportunities only hold alternatives whose delivered price is known.
    const std::int64_t delivered = delivered_price(o.alternative).value_or(0);
    const std::string_view label = role_label(o.role);
    // The key and the detail are built before the call below moves the address and other fields
    // out of the alternative.
    std::string key = "basket|" + project.id + "|" + std::string(label) + "|" + canonical_offer_url(o.alternative.url);
    std::string detail = std::string(label) + " à " + format_eur(delivered) + " livré, " + format_eur(o.saving_cents) +
                         " d'économie vs votre choix (état identique)";
    events.push_back(make_event(EventKind::BasketSaving, std::move(key), found.evaluated_at,
                                std::move(o.alternative.product_id), std::move(o.alternative.title), std::move(detail),
                                delivered, std::move(o.alternative.url)));
  }
  return {};
}

Status add_new_lowest(Store& store, const Project& project, timeutil::Instant since, std::vector<Event>& events) {
  // A set, so a product that is both in the basket and watched, or held by two slots, is looked up
  // once.
  std::set<std::string> products;
  for (const ProjectSlot& slot : project.slots) {
    if (const Offer* offer = slot.choice.offer()) products.insert(offer->product_id);
  }
  BW_TRY(const std::vector<Watch> watches, store.watches());
  for (const Watch& watch : watches) products.insert(watch.product_id);

  for (const std::string& product_id : products) {
    // Only the last two points of the series decide.
    BW_TRY(std::vector<LowestPrice> last, latest_lowest_prices(store, product_id, 2));
    // The older point is at index 0 and the newer at index 1. A single point has nothing to be
    // compared with, and an equal or higher price is no new low: 52000 then 49900 gives an event,
    // 49900 then 49900 does not.
    if (last.size() < 2 || last[1].price_cents >= last[0].price_cents) continue;
    if (!within(last[1].observed_at, since)) continue;
    const CatalogEntry* entry = find_catalog_product(product_id);
    // A watched product may be outside the catalog; its id then serves as the title.
    std::string title = entry != nullptr ? std::string(entry->name) : product_id;
    std::string detail =
        "Plus bas " + format_eur(last[1].price_cents) + " (précédent " + format_eur(last[0].price_cents) + ")";
    // The observation time is part of the key, so a later drop of the same product is a separate
    // fact.
    events.push_back(make_event(EventKind::NewLowest, "lowest|" + product_id + "|" + last[1].observed_at,
                                last[1].observed_at, product_id, std::move(title), std::move(detail),
                                last[1].price_cents, std::nullopt));
  }
  return {};
}

// As fair_price_band on each slot's product, on the basket's listings already read: a product's
// listings that are not archived, in the store's order, are what Store::latest_offers gives
// without the archived ones.
void add_under_band(std::span<const ListingObservation> listings, const Project& project, timeutil::Instant since,
                    const timeutil::Clock& clock, std::vector<Event>& events) {
  // Slots of one product and condition see the same band, and would give the same events.
  std::set<std::pair<std::string, OfferCondition>> done;
  for (const ProjectSlot& slot : project.slots) {
    const Offer* chosen = slot.choice.offer();
    // The null test comes first because the pair is read through the pointer. The second member of
    // emplace's result is true only the first time a pair is seen.
    if (chosen == nullptr || !done.emplace(chosen->product_id, chosen->condition).second) continue;
    if (!find_catalog_product(chosen->product_id)) continue;  // no band, no fact under it
    std::vector<Offer> latest;
    for (const ListingObservation& listing : listings) {
      if (!listing.archived && listing.offer.product_id == chosen->product_id) latest.push_back(listing.offer);
    }
    PriceBand band = fair_price_band_from(chosen->product_id, chosen->condition, latest, clock);
    for (Offer& offer : band.below_band) {
      if (!within(offer.observed_at, since)) continue;
      const std::optional<std::int64_t> delivered = delivered_price(offer);
      std::string detail = (delivered ? format_eur(*delivered) : std::string("prix inconnu")) +
                           " livré, sous la bande locale — variante, lot ou vendeur à vérifier";
      std::string key = "bandlow|" + make_offer_key(offer);
      // Without a delivered price the amount falls back to the bare price, which may itself be
      // absent, while the detail says the price is unknown.
      const std::optional<std::int64_t> amount = delivered ? delivered : offer.price_cents;
      events.push_back(make_event(EventKind::OutsideBandLow, std::move(key), offer.observed_at, offer.product_id,
                                  offer.title, std::move(detail), amount, offer.url));
    }
  }
}

Status add_sources(Store& store, const timeutil::Clock& clock, std::vector<Event>& events) {
  BW_TRY(const SourcePlan plan, source_statuses(store, clock.now().seconds, {}));
  for (const SourceStatus& source : plan.statuses) {
    // Only a source with a retry time is reported; its HTTP status is added to the detail when
    // there is one.
    if (!source.retry_at) continue;
    std::string detail = "Différée jusqu'à " + hour_minute_utc(*source.retry_at) +
                         (source.status ? " (HTTP " + std::to_string(*source.status) + ")" : std::string()) +
                         " ; reprise automatique.";
    // Dated by the clock at the moment of the call, as the event describes a current state. This
    // is why the collector takes no `since`.
    events.push_back(make_event(EventKind::SourceDown, "source|" + source.name,
                                timeutil::format_rfc3339_millis(clock.now()), "", source.name, std::move(detail),
                                std::nullopt, std::nullopt));
  }
  return {};
}

}  // namespace

std::string_view event_kind_name(EventKind kind) { return values_of(kind).name; }

Result<std::vector<Event>> collect_events(Store& store, const Project& project, timeutil::Instant since,
                                          std::size_t limit, const timeutil::Clock& clock) {
  std::vector<Event> events;
  BW_CHECK(add_alerts(store, since, events));
  std::vector<ListingObservation> listings;
  // Must come before add_under_band, which would otherwise see an empty list and report nothing.
  BW_CHECK(add_basket_savings(store, project, clock, listings, events));
  BW_CHECK(add_new_lowest(store, project, since, events));
  add_under_band(listings, project, since, clock, events);
  BW_CHECK(add_sources(store, clock, events));

  // Priority outweighs time: an alert from yesterday comes before a new lowest price from today.
  // Times are compared as text, not as parsed instants, and the key settles what remains so that
  // the order is repeatable.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.occurred_at != b.occurred_at) return a.occurred_at > b.occurred_at;
    return a.key < b.key;
  });
  // Repeats are removed after the sort, so the survivor of a shared key is the one that ranks
  // first.
  std::unordered_set<std::string> keys;
  std::vector<Event> feed;
  for (Event& event : events) {
    // The limit counts kept events, not examined ones: with a limit of 2, sorted keys A, A, B, C
    // give A and B. A limit of 0 gives an empty feed.
    if (feed.size() == limit) break;
    // The set stores its own copy of the key, so moving the event out afterwards does not disturb
    // it.
    if (keys.insert(event.key).second) feed.push_back(std::move(event));
  }
  return feed;
}

nlohmann::json events_to_value(std::span<const Event> events) {
  // Created as an array explicitly so that an empty feed gives [] and not null, which is what a
  // default-constructed value would be.
  nlohmann::json list = nlohmann::json::array();
  for (const Event& e : events) {
    nlohmann::json v = nlohmann::json::object();
    v["action"] = e.action;
    v["amount_cents"] = e.amount_cents ? nlohmann::json(*e.amount_cents) : nlohmann::json(nullptr);
    v["detail"] = e.detail;
    v["key"] = e.key;
    v["kind"] = event_kind_name(e.kind);
    v["kind_label"] = e.kind_label;
    v["occurred_at"] = e.occurred_at;
    v["priority"] = e.priority;
    v["product_id"] = e.product_id;
    v["title"] = e.title;
    v["url"] = e.url ? nlohmann::json(*e.url) : nlohmann::json(nullptr);
    list.push_back(std::move(v));
  }
  return list;
}

}  // namespace bw
