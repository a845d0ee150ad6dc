// The three merchant sources and their cool-downs.
//
// A cool-down is a row of `source_cooldowns` written by the page fetcher when a merchant host
// refused a request or did not answer; the host is cooling down while the row's `retry_at` is
// strictly after the current second. The source plan tells, for a set of catalog products,
// which sources serve them, which of those are cooling down, and, when all are, the earliest
// second at which one may be asked again. Nothing here writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/store.h"

namespace bw {

// One row of the fixed source table.
struct MerchantSource {
  std::string_view name;  // display name
  std::string_view host;  // the "www." host the readers ask, and the cool-down row's key
  std::span<const std::string_view> product_filter;  // catalog ids served; empty: every product
};

// LDLC, eBay, IPCZEN, in that order.
std::span<const MerchantSource> merchant_sources();

// True when the source serves at least one of the ids (an empty list asks for every source).
bool source_serves(const MerchantSource& source, std::span<const std::string> product_ids);

struct Cooldown {
  std::int64_t retry_at = 0;  // UTC Unix seconds
  std::uint16_t status = 0;   // the status that blocked the host (503: no answer)
  friend bool operator==(const Cooldown&, const Cooldown&) = default;
};

// No refusal keeps a host away longer than this.
inline constexpr std::int64_t kLongestCooldown = 3600;

// How long a status keeps its host away, in seconds; none for a status that blocks nothing.
std::optional<std::int64_t> cooldown_seconds(std::uint16_t status);

// The host's cool-down when its `retry_at` is after `now`; a row spoilt by hand (wrong type,
// status outside 0 to 65535: kUnsoundCooldown) is passed over, as an opening drops it. An end
// further ahead than its status keeps a host away (kLongestCooldown for a status that blocks
// nothing) was written while the clock ran ahead, since put right, and is not believed
// (timeutil::stored_date_believed): the host is not cooling down.
Result<std::optional<Cooldown>> active_cooldown(Store& store, std::string_view host, std::int64_t now);

// One source that serves the asked products, with its active cool-down if any.
struct SourceStatus {
  std::string name;
  std::vector<std::string> product_filter;
  std::optional<std::int64_t> retry_at;
  std::optional<std::uint16_t> status;  // present exactly when retry_at is
  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

struct SourcePlan {
  // Present only when every listed source is cooling down: the smallest of their retry_at.
  std::optional<std::int64_t> waiting_until;
  std::vector<SourceStatus> statuses;  // in table order; sources that do not serve are left out
};

// The plan for the given catalog ids at `now` (an empty list asks for all three sources).
// The first failed cool-down read ends the call with its error.
Result<SourcePlan> source_statuses(Store& store, std::int64_t now, std::span<const std::string> product_ids);

}  // namespace bw
