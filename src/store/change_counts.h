// The change counts: the table `change_counts`, one count per kind of data, moved by triggers
// in the writer's own transaction whoever the writer is (this program, an older release of
// it, a hand edit in a shell), so that a reader that keeps what it read can tell cheaply and
// exactly what moved since: a count that did not move means that no row of its kind was
// written. The one thing the counts leave out is the program's own way of adding
// observations, at the end of `offers` with growing ids, which the largest row id tells.
//
// Like the kept latest rows, the table and its triggers are made by the opening without a new
// schema version; a file without them (opened read-only as an earlier release left it) has no
// counts, and its readers compare what they read instead.
//
// Internal to the store: opening makes and checks them, Store::change_counts reads them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "platform/error.h"
#include "platform/sqlite.h"
#include "store/store.h"

namespace bw::change_counts {

inline constexpr std::string_view kTable = "change_counts";
// The table's text as SQLite keeps it in the schema: a table of another shape (remade by hand)
// is made again.
inline constexpr std::string_view kTableSql = "CREATE TABLE change_counts(kind INTEGER PRIMARY KEY,n INTEGER NOT NULL)";
// A count is one that a trigger can move and a reader compare when it is an integer no
// farther from zero than this: a hand edit to the largest integer would turn into a real at
// the next write.
inline constexpr std::int64_t kLargestCount = std::int64_t{1} << 62;

// The tables followed, each with the kind whose count its writes move.
struct Followed {
  std::string_view table;
  ChangeKind kind;
};
inline constexpr Followed kFollowed[] = {
    {"offers", ChangeKind::Observations},    {"listing_flags", ChangeKind::ListingFlags},
    {"settings", ChangeKind::Settings},      {"watches", ChangeKind::Watches},
    {"alerts", ChangeKind::Alerts},          {"projects", ChangeKind::Projects},
    {"collection_checks", ChangeKind::Sources}, {"collection_attempts", ChangeKind::Sources},
    {"source_cooldowns", ChangeKind::Sources}};

// The names of the triggers a complete file holds.
const std::vector<std::string>& trigger_names();

// The counts as the table holds them; none when a kind's row is missing or its count is not an
// integer, or when the table was removed or remade by hand (until the next opening makes it
// again).
Result<std::optional<ChangeCounts>> read(sql::Connection& db);
// Whether every count is one a trigger can move and a reader compare (within kLargestCount).
bool sound(const ChangeCounts& counts);

// Makes the table, its rows and its triggers, over whatever part of them a file holds: a view
// or a table of another shape in its place is dropped, and a count that is not one (kLargestCount)
// is made again, from the clock. Runs inside the migration's transaction.
Status create(sql::Connection& db);

}  // namespace bw::change_counts
