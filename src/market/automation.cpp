#include "market/automation.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "collection/merchant_sources.h"
#include "market/pending_completion.h"
#include "records/catalog.h"
#include "records/pending.h"
#include "records/project.h"
#include "store/store.h"

namespace bw {

namespace {

using Json = nlohmann::json;

// The shortest interval a caller may ask after a check that found admissible offers.
constexpr std::int64_t kShortestInterval = 60;

// now - then, held at the 64-bit limits instead of wrapping.
std::int64_t saturating_elapsed(std::int64_t now, std::int64_t then) {
  std::int64_t elapsed;
  if (!__builtin_sub_overflow(now, then, &elapsed)) return elapsed;
  return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

Json completion_value(const Completion& completion, bool current) {
  Json v = Json::object();
  v["project_id"] = completion.request.project.id;
  v["state"] = current ? "pending" : "superseded";
  map_put_opt_string(v, "target", completion.request.target);
  return v;
}

Json source_value(const SourceStatus& status) {
  Json v = Json::object();
  if (status.status) {
    v["last_status"] = *status.status;
  } else {
    v["last_status"] = nullptr;
  }
  v["name"] = status.name;
  map_put_strings(v, "product_ids", status.product_filter);
  map_put_opt_i64(v, "retry_at", status.retry_at);
  return v;
}

}  // namespace

Result<std::vector<DueEntry>> automation_due_entries(Store& store, const Project& project) {
  std::vector<DueEntry> entries;
  std::set<std::string, std::less<>> taken;
  auto add = [&](const std::string& id, std::string_view reason, std::uint8_t rank) -> Status {
    // A duplicate is dropped whatever its reason, so a watched part stays a project part.
    if (!taken.insert(id).second) return {};
    BW_TRY(std::optional<DueEntry> entry, due_entry_for_product(store, id, reason, rank));
    if (entry) entries.push_back(std::move(*entry));
    return {};
  };
  for (const ProjectSlot& slot : project.slots) {
    for (const std::string& id : slot.product_ids) BW_CHECK(add(id, kProjectPartReason, 0));
    // An owned part is not bought, so only a chosen offer adds its product.
    if (const Offer* offer = slot.choice.offer()) BW_CHECK(add(offer->product_id, kProjectPartReason, 0));
  }
  BW_TRY(const std::vector<Watch> watches, store.watches());
  for (const Watch& watch : watches) {
    if (watch.enabled) BW_CHECK(add(watch.product_id, kActiveWatchReason, 1));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const DueEntry& a, const DueEntry& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.checked_at < b.checked_at;
  });
  return entries;
}

namespace {

// The first entry with a source that is not cooling down, as the "next_family" object.
Result<Json> next_family_value(Store& store, const std::vector<DueEntry>& entries, std::int64_t now) {
  for (const DueEntry& entry : entries) {
    const std::string ids[] = {entry.product_id};
    BW_TRY(const SourcePlan plan, source_statuses(store, now, ids));
    if (plan.waiting_until) continue;
    BW_TRY(const bool due, collection_due(store, entry.product_id, now));
    const CatalogEntry* product = find_catalog_product(entry.product_id);
    Json v = Json::object();
    if (entry.checked_at > 0) {
      v["checked_at"] = entry.checked_at;
    } else {
      v["checked_at"] = nullptr;
    }
    v["due"] = due;
    v["name"] = product ? product->name : std::string_view();
    v["product_id"] = entry.product_id;
    v["reason"] = entry.reason;
    return v;
  }
  return Json(nullptr);
}

}  // namespace

std::int64_t failed_attempt_pause(std::int64_t failures) {
  std::int64_t pause = kFirstRetryAfterFailure;
  for (std::int64_t n = 1; n < failures && pause < kDueIntervalWithoutOffers; ++n) pause *= 2;
  return std::min(pause, kDueIntervalWithoutOffers);
}

std::int64_t next_attempt_at(const FailedAttempt& attempt, std::int64_t now) {
  std::int64_t at;
  if (__builtin_add_overflow(attempt.failed_at, failed_attempt_pause(attempt.failures), &at)) {
    at = std::numeric_limits<std::int64_t>::max();
  }
  // Without this, a failure stored while the clock ran ahead would hold the product back until
  // the clock caught up, maybe for years. Its count stays, so a new failure waits longer.
  if (saturating_elapsed(at, now) > kDueIntervalWithoutOffers) return now;
  return at;
}

Result<bool> collection_due(Store& store, std::string_view product_id, std::int64_t now, std::int64_t interval) {
  BW_TRY(const std::optional<CollectionCheck> check, store.collection_check(product_id));
  BW_TRY(const std::optional<FailedAttempt> failed, store.failed_attempt(product_id));
  if (failed) return now >= next_attempt_at(*failed, now);
  if (!check) return true;
  const std::int64_t floor = check->usable_count != 0 ? kShortestInterval : kDueIntervalWithoutOffers;
  const std::int64_t due_after = std::max(interval, floor);
  // A check further ahead than its interval was stored while the clock ran ahead, since
  // corrected: waiting for that date would stop the product's tracking until then, so the date
  // is not believed and the product is due at once, as after a failure so dated. One only a
  // little ahead keeps its date.
  if (saturating_elapsed(check->checked_at, now) > due_after) return true;
  return saturating_elapsed(now, check->checked_at) >= due_after;
}

Result<std::optional<DueEntry>> due_entry_for_product(Store& store, std::string_view product_id,
                                                      std::string_view reason, std::uint8_t rank) {
  if (find_catalog_product(product_id) == nullptr) return std::optional<DueEntry>();
  BW_TRY(const std::optional<CollectionCheck> check, store.collection_check(product_id));
  return std::optional<DueEntry>(
      DueEntry{std::string(product_id), check ? check->checked_at : 0, rank, std::string(reason)});
}

Result<Json> automation_status_handler(Store& store, timeutil::Instant now_instant) {
  const std::int64_t now = now_instant.seconds;
  BW_TRY(const bool enabled, store.read_auto_refresh());
  BW_TRY(const SourcePlan plan, source_statuses(store, now, {}));

  Json completion = nullptr;
  BW_TRY(const std::optional<Completion> pending, store.read_pending_completion());
  if (pending) {
    BW_TRY(const bool current, completion_base_current(*pending, store));
    completion = completion_value(*pending, current);
  }

  BW_TRY(std::optional<Project> last, store.load_last_project());
  // Without a last project the watch follows an empty one, which adds no entry.
  const Project project = last ? std::move(*last) : Project::create("Veille");
  BW_TRY(const std::vector<DueEntry> entries, automation_due_entries(store, project));
  BW_TRY(Json next_family, next_family_value(store, entries, now));

  std::string_view state, action, reason;
  if (!enabled) {
    state = "paused";
    action = "reprendre la veille";
    reason = "veille en pause";
  } else if (plan.waiting_until) {
    state = "waiting_for_sources";
    action = "attendre la reprise des sources";
    reason = "au moins une source est différée";
  } else {
    state = "enabled";
    action = "collecter aux échéances";
    reason = "aucune source différée ; délais habituels respectés";
  }

  Json sources = Json::array();
  for (const SourceStatus& status : plan.statuses) sources.push_back(source_value(status));

  Json v = Json::object();
  v["completion"] = std::move(completion);
  v["enabled"] = enabled;
  v["execution_location"] = "desktop_only";
  v["next_action"] = action;
  v["next_action_reason"] = reason;
  v["next_family"] = std::move(next_family);
  map_put_opt_i64(v, "next_source_retry_at", plan.waiting_until);
  v["note"] = kAutomationNote;
  v["sources"] = std::move(sources);
  v["state"] = state;
  v["worker_state"] = "not_observed";
  return v;
}

}  // namespace bw
