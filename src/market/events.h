// The event feed: the dated facts the local store already holds for one project and one time
// window (alerts under a ceiling, possible savings on the basket, new lowest prices, listings
// under their robust band, merchant sources cooling down), ordered by urgency then recency.
// It reads the store and the other analyses only; it predicts and buys nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "records/project.h"

namespace bw {

class Store;

enum class EventKind { BelowThreshold, BasketSaving, NewLowest, OutsideBandLow, SourceDown };

// "BelowThreshold"...
std::string_view event_kind_name(EventKind kind);

// One dated fact. Two events with the same key are the same fact.
struct Event {
  std::string key;
  EventKind kind = EventKind::BelowThreshold;
  std::string_view kind_label;  // fixed by the kind
  std::uint8_t priority = 1;    // fixed by the kind; 1 is the most urgent
  std::string occurred_at;      // RFC 3339, as the source record writes it
  std::string product_id;       // empty for a source
  std::string title;
  std::string detail;
  std::optional<std::int64_t> amount_cents;
  std::optional<std::string> url;
  std::string_view action;      // fixed by the kind

  friend bool operator==(const Event&, const Event&) = default;
};

// The feed of `project` since `since` (a time equal to it passes): at most `limit` events by
// priority, then newest `occurred_at` text first, then key; one event per key. Fails with the
// first error of the alerts, the opportunities (an invalid project included), the watches,
// the lowest prices or the sources; a band that cannot be computed only drops its events.
Result<std::vector<Event>> collect_events(Store& store, const Project& project, timeutil::Instant since,
                                          std::size_t limit, const timeutil::Clock& clock = timeutil::system_clock());

// One object per event, in list order (keys in byte order; absent amount and url as null).
nlohmann::json events_to_value(std::span<const Event> events);

}  // namespace bw
