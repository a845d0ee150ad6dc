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

namespace {

// An entry with the check it was read from.
struct CheckedEntry {
  DueEntry entry;
  std::optional<CollectionCheck> check;
};

// The entry of a catalog product and its check; none, without reading the store, outside the
// catalog.
Result<std::optional<CheckedEntry>> checked_entry(Store& store, std::string_view product_id, std::string_view reason,
                                                  std::uint8_t rank) {
  if (find_catalog_product(product_id) == nullptr) return std::optional<CheckedEntry>();
  BW_TRY(std::optional<CollectionCheck> check, store.collection_check(product_id));
  DueEntry entry{std::string(product_id), check ? check->checked_at : 0, rank, std::string(reason)};
  return std::optional<CheckedEntry>(CheckedEntry{std::move(entry), check});
}

}  // namespace

Result<std::vector<DueEntry>> automation_due_entries(Store& store, const Project& project, std::int64_t now) {
  // Each entry with its sort key: its check's date, or 0 (as never checked) for a check not
  // believed, which is due at once as a product never checked is. The key reads the clock, so
  // it is taken once, with the check.
  std::vector<std::pair<DueEntry, std::int64_t>> keyed;
  std::set<std::string, std::less<>> taken;
  auto add = [&](const std::string& id, std::string_view reason, std::uint8_t rank) -> Status {
    // A duplicate is dropped whatever its reason, so a watched part stays a project part.
    if (!taken.insert(id).second) return {};
    BW_TRY(std::optional<CheckedEntry> read, checked_entry(store, id, reason, rank));
    if (!read) return {};
    const std::int64_t key = read->check && check_believed(*read->check, now) ? read->check->checked_at : 0;
    keyed.emplace_back(std::move(read->entry), key);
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
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first.rank != b.first.rank ? a.first.rank < b.first.rank : a.second < b.second;
  });
  std::vector<DueEntry> entries;
  entries.reserve(keyed.size());
  for (auto& item : keyed) entries.push_back(std::move(item.first));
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
  // A failure not believed (stored while the clock ran ahead) may be tried at once; its count
  // stays, so a new failure waits longer.
  return timeutil::interval_end(attempt.failed_at, failed_attempt_pause(attempt.failures), now);
}

std::int64_t check_interval(const CollectionCheck& check, std::int64_t interval) {
  return std::max(interval, check.usable_count != 0 ? kShortestInterval : kDueIntervalWithoutOffers);
}

bool check_believed(const CollectionCheck& check, std::int64_t now, std::int64_t interval) {
  return timeutil::stored_date_believed(timeutil::seconds_between(check.checked_at, now),
                                        check_interval(check, interval));
}

bool check_due(const CollectionCheck& check, std::int64_t now, std::int64_t interval) {
  return timeutil::interval_passed(timeutil::seconds_between(check.checked_at, now), check_interval(check, interval));
}

std::int64_t next_check_at(const CollectionCheck& check, std::int64_t now, std::int64_t interval) {
  return timeutil::interval_end(check.checked_at, check_interval(check, interval), now);
}

Result<bool> collection_due(Store& store, std::string_view product_id, std::int64_t now, std::int64_t interval) {
  BW_TRY(const CollectionDue found, read_collection_due(store, product_id, now, interval));
  return found.due;
}

Result<CollectionDue> read_collection_due(Store& store, std::string_view product_id, std::int64_t now,
                                          std::int64_t interval) {
  CollectionDue found;
  BW_TRY(found.check, store.collection_check(product_id));
  BW_TRY(found.failed, store.failed_attempt(product_id));
  found.due = found.failed ? now >= next_attempt_at(*found.failed, now)
                           : !found.check || check_due(*found.check, now, interval);
  return found;
}

namespace {

// Whole seconds from the watch's last check to `now`, at full precision (179.9 s is not 180);
// none when it has none or it does not read.
std::optional<std::int64_t> since_watch_check(const Watch& watch, timeutil::Instant now) {
  const std::optional<timeutil::Instant> last =
      watch.last_check ? timeutil::parse_rfc3339(*watch.last_check) : std::nullopt;
  if (!last) return std::nullopt;
  return timeutil::whole_seconds_between(*last, now);
}

}  // namespace

bool watch_due(const Watch& watch, timeutil::Instant now) {
  const std::optional<std::int64_t> elapsed = since_watch_check(watch, now);
  return !elapsed || timeutil::interval_passed(*elapsed, watch.interval_secs);
}

bool watch_check_ahead(const Watch& watch, timeutil::Instant now) {
  const std::optional<std::int64_t> elapsed = since_watch_check(watch, now);
  return elapsed && !timeutil::stored_date_believed(*elapsed, watch.interval_secs);
}

Result<std::optional<DueEntry>> due_entry_for_product(Store& store, std::string_view product_id,
                                                      std::string_view reason, std::uint8_t rank) {
  BW_TRY(std::optional<CheckedEntry> read, checked_entry(store, product_id, reason, rank));
  if (!read) return std::optional<DueEntry>();
  return std::optional<DueEntry>(std::move(read->entry));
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
  BW_TRY(const std::vector<DueEntry> entries, automation_due_entries(store, project, now));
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
