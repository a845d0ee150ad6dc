/*
 * Lists the merchants a collection can ask and works out which of them are cooling down after a
 * refusal. The fetcher turns a response status into a pause through cooldown_seconds and stores it
 * per host; active_cooldown later reads that row back and weighs it against the same table of
 * lengths. source_statuses combines both with the product filters to say what a job could ask now.
 * The table is constant, so the only changing state is in the caller's store.
 */
#include "collection/merchant_sources.h"

#include <algorithm>
#include <array>

#include "records/merchant_hosts.h"

namespace bw {

namespace {

constexpr std::array<std::string_view, 1> kIpczenProducts = {"rtx-3090"};

// An empty last field means the source takes any product.
constexpr std::array<MerchantSource, 3> kSources = {{
    {"LDLC", kLdlcHost, {}},
    {kEbayDisplayName, kEbayHost, {}},
    {"IPCZEN (RTX 3090)", kIpczenHost, kIpczenProducts},
}};

}  // namespace

std::span<const MerchantSource> merchant_sources() { return kSources; }

// One matching id is enough: a list of "rtx-3090" and another id still includes IPCZEN. An empty
// list means no restriction, so it matches every source.
bool source_serves(const MerchantSource& source, std::span<const std::string> product_ids) {
  if (product_ids.empty() || source.product_filter.empty()) return true;
  return std::any_of(product_ids.begin(), product_ids.end(), [&](const std::string& id) {
    return std::find(source.product_filter.begin(), source.product_filter.end(), id) != source.product_filter.end();
  });
}

// No value means the status starts no cool-down, as with 200 or 404.
std::optional<std::int64_t> cooldown_seconds(std::uint16_t status) {
  if (status == 401 || status == 403 || status == 451) return kLongestCooldown;
  if (status == 429 || (status >= 500 && status <= 599)) return 900;
  return std::nullopt;
}

Result<std::optional<Cooldown>> active_cooldown(Store& store, std::string_view host, std::int64_t now) {
  // A row spoilt by hand is passed over, the host reading as not cooling down, as it will once
  // an opening has dropped the row. Kept by the connection: every source plan asks for each
  // host. Never destroyed: a detached collection worker may read cool-downs while the process
  // ends.
  static const std::string* const kActive =
      new std::string("SELECT retry_at,status FROM source_cooldowns WHERE host=?1 AND retry_at>?2 AND NOT(" +
                      std::string(kUnsoundCooldown) + ")");
  BW_TRY(sql::Statement st, store.connection().prepare_kept(*kActive));
  BW_CHECK(st.bind(1, host));
  // The comparison is strict, so a cool-down whose retry_at equals now is already over.
  BW_CHECK(st.bind(2, now));
  BW_TRY(const bool row, st.step());
  if (!row) return std::optional<Cooldown>();
  BW_TRY(const std::int64_t retry_at, st.integer(0));
  BW_TRY(const std::int64_t status, st.integer(1));
  // The status bounds how far off a believable retry_at may be: 900 seconds for 429. A status
  // without its own length gets the longest one.
  const std::int64_t lasts = cooldown_seconds(static_cast<std::uint16_t>(status)).value_or(kLongestCooldown);
  if (!timeutil::stored_date_believed(timeutil::seconds_between(retry_at, now), lasts)) {
    return std::optional<Cooldown>();
  }
  return std::optional<Cooldown>(Cooldown{retry_at, static_cast<std::uint16_t>(status)});
}

Result<SourcePlan> source_statuses(Store& store, std::int64_t now, std::span<const std::string> product_ids) {
  SourcePlan plan;
  for (const MerchantSource& source : kSources) {
    if (!source_serves(source, product_ids)) continue;
    BW_TRY(const std::optional<Cooldown> cooldown, active_cooldown(store, source.host, now));
    SourceStatus status;
    status.name = std::string(source.name);
    status.product_filter.assign(source.product_filter.begin(), source.product_filter.end());
    if (cooldown) {
      status.retry_at = cooldown->retry_at;
      status.status = cooldown->status;
    }
    plan.statuses.push_back(std::move(status));
  }
  // The emptiness test matters because all_of is true for an empty list, and front() below needs
  // an element.
  const bool all_cooling = !plan.statuses.empty() &&
                           std::all_of(plan.statuses.begin(), plan.statuses.end(),
                                       [](const SourceStatus& s) { return s.retry_at.has_value(); });
  if (all_cooling) {
    // The wait ends when the first source frees up: with retry times 1000 and 1600, it is 1000.
    std::int64_t earliest = *plan.statuses.front().retry_at;
    for (const SourceStatus& s : plan.statuses) earliest = std::min(earliest, *s.retry_at);
    plan.waiting_until = earliest;
  }
  return plan;
}

}  // namespace bw
