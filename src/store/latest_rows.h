// The kept latest row of each listing: the table `listing_latest`, one row per offer key
// naming its newest observation in `offers`, kept by triggers on `offers` in the writer's own
// transaction, whoever the writer is (this program, an older release of it, a hand edit).
//
// The order is the one Store::latest_offers has always used: the instant kIndexedInstant
// reads, then the row id; rows without that instant are the oldest. Rows whose time text
// julianday still reads (the current time for "now") move with the clock and cannot be
// placed once for all: their key is flagged `undated` (1). A row changed or deleted by hand
// flags its key stale (2) rather than making it again, so that the triggers stay short to
// read (every connection reads them with the schema); the next opening builds the table anew.
// While the file holds a flagged key, readers compare rows at query time instead.
//
// Internal to the store: opening builds and checks it, the offer readers read it.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/sqlite.h"

namespace bw::latest_rows {

// The table, its indexes and its triggers: the names a complete file holds.
inline constexpr std::string_view kTable = "listing_latest";
// The table's text as SQLite keeps it in the schema: a table of another shape (remade by hand)
// is built again.
inline constexpr std::string_view kTableSql =
    "CREATE TABLE listing_latest(offer_key TEXT PRIMARY KEY,product_id TEXT NOT NULL,offer_id INTEGER NOT NULL,"
    "at REAL NOT NULL,undated INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID";
inline constexpr std::string_view kIndexes[] = {"idx_listing_latest_product", "idx_listing_latest_undated"};
inline constexpr std::string_view kTriggers[] = {"listing_latest_insert", "listing_latest_update",
                                                 "listing_latest_delete"};
// Whether a key of the file is flagged stale: the file needs its table built again.
inline constexpr std::string_view kStaleKeys =
    "EXISTS(SELECT 1 FROM listing_latest INDEXED BY idx_listing_latest_undated WHERE undated>0 AND undated=2)";

// Each listing's latest row (offer key and row id), found by one index seek per listing on
// idx_offers_key_at: a recursive common table `keys(k,id)` for a WITH clause.
const std::string& all_keys_walk();

// Drops whatever part of the table a file holds (all of it when stale), then builds it whole:
// the table filled from `offers` (one index seek per listing), then its triggers. Runs inside
// the migration's transaction, after the index batch.
Status rebuild(sql::Connection& db);

}  // namespace bw::latest_rows
