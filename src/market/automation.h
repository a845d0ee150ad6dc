// The automatic watch as an agent can see it: the rule that says when a product is due for a
// new collection, and the local state the window's watch would act on (tracking switched on
// or not, sources cooling down, a pending composition, the next product in line).
//
// The watch itself runs only inside the window; everything here reads the caller's Store on
// the caller's thread, starts nothing, reaches no network and writes nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "store/store.h"

namespace bw {

struct Project;
struct Watch;

// A product with admissible offers at its last collection is due again after this long.
inline constexpr std::int64_t kDueIntervalWithOffers = 900;
// One whose last collection found none is asked less often.
inline constexpr std::int64_t kDueIntervalWithoutOffers = 1800;
// One whose last attempt failed is tried again after this long, doubled at each further
// failure up to kDueIntervalWithoutOffers: a page reader that fails on a merchant's page must
// not have that merchant asked for it at every step of the tracking.
inline constexpr std::int64_t kFirstRetryAfterFailure = 60;

inline constexpr std::string_view kProjectPartReason = "pièce du projet";
inline constexpr std::string_view kActiveWatchReason = "veille active";
inline constexpr std::string_view kAutomationNote =
    "Etat local lu sans reseau. La veille necessite l'application ouverte et non hors ligne ; aucun worker n'est "
    "lance par cet outil. Une source non differee n'est pas une source validee.";

// One catalog product the watch follows.
struct DueEntry {
  std::string product_id;
  std::int64_t checked_at = 0;  // Unix seconds of the last collection check; 0: never checked
  std::uint8_t rank = 0;        // 0 for a part of the project, 1 for an active price watch
  std::string reason;           // kProjectPartReason or kActiveWatchReason

  friend bool operator==(const DueEntry&, const DueEntry&) = default;
};

// The pause after `failures` failed attempts in a row (fewer than one counts as one).
std::int64_t failed_attempt_pause(std::int64_t failures);
// When the product of a failed attempt may be tried again, seen at `now`: its time plus the
// pause, held at the 64-bit limit; `now` for a failure dated further ahead of the clock than its
// pause (timeutil::interval_end), whose count stays.
std::int64_t next_attempt_at(const FailedAttempt& attempt, std::int64_t now);

// The interval a collection check stands for: `interval` raised to 60 s after a check that found
// admissible offers, to 1800 s after one that found none.
std::int64_t check_interval(const CollectionCheck& check, std::int64_t interval);
// Whether the check's date is believed at `now` (timeutil::stored_date_believed with its interval).
bool check_believed(const CollectionCheck& check, std::int64_t now, std::int64_t interval = kDueIntervalWithOffers);
// Whether the check alone makes its product due at `now`: its interval has passed, or its date,
// further ahead of the clock than its interval, is not believed.
bool check_due(const CollectionCheck& check, std::int64_t now, std::int64_t interval = kDueIntervalWithOffers);
// When the check makes its product due, seen at `now` (the instant check_due turns true): its
// time plus its interval, held at the 64-bit limit; `now` for a date not believed.
std::int64_t next_check_at(const CollectionCheck& check, std::int64_t now, std::int64_t interval = kDueIntervalWithOffers);

// True when the product was never checked, or when its check is due (check_due). When its last
// attempt failed (Store::failed_attempt), only its next try counts (next_attempt_at).
Result<bool> collection_due(Store& store, std::string_view product_id, std::int64_t now,
                            std::int64_t interval = kDueIntervalWithOffers);

// What collection_due reads of a product, with its answer: its last collection check (none when
// it was never read), and its failed attempts since, whose pause alone counts. A text that says
// why a product is not due says it from this.
struct CollectionDue {
  bool due = false;
  std::optional<CollectionCheck> check;
  std::optional<FailedAttempt> failed;
};
Result<CollectionDue> read_collection_due(Store& store, std::string_view product_id, std::int64_t now,
                                          std::int64_t interval = kDueIntervalWithOffers);

// Whether a watch is due for a reading at `now`: never checked, a last check that does not read
// as RFC 3339, or one at least `interval_secs` whole seconds old, or dated further ahead of the
// clock than that (not believed).
bool watch_due(const Watch& watch, timeutil::Instant now);
// Whether the watch's last check reads as a date further ahead of the clock than its interval,
// which is not believed: the watch is due as one never checked is.
bool watch_check_ahead(const Watch& watch, timeutil::Instant now);

// The entry of a catalog product with its last check time; none, without reading the store,
// for an id outside the catalog.
Result<std::optional<DueEntry>> due_entry_for_product(Store& store, std::string_view product_id,
                                                      std::string_view reason, std::uint8_t rank);

// The products the watch follows for a project, each id once: the slots' product lists and
// chosen offers in slot order ("pièce du projet", rank 0), then the enabled watches by product
// id ("veille active", rank 1); ids outside the catalog skipped. Sorted stably by rank, then
// last check (never-checked products first, with those whose check is not believed at `now`,
// then the longest unchecked).
Result<std::vector<DueEntry>> automation_due_entries(Store& store, const Project& project, std::int64_t now);

// The automatic watch's local state at `now` (whole seconds used) as a JSON object, keys in
// byte order: completion, enabled, execution_location, next_action, next_action_reason,
// next_family, next_source_retry_at, note, sources, state, worker_state. The first store
// error, or an unreadable pending composition, fails the whole call.
Result<nlohmann::json> automation_status_handler(Store& store, timeutil::Instant now);

}  // namespace bw
