// Database files the size of a year of automatic tracking, built once per benchmark run.
#pragma once

#include <string>

#include "platform/sqlite.h"
#include "records/offer.h"

namespace bw::bench {

// Rows of the large file, and the product that has a thirtieth of them (100,000 of 3,000,000).
inline constexpr int kLargeRows = 3'000'000;
inline constexpr const char* kLargeProduct = "rtx-3090";

// The path of a current-schema file of `rows` observations of 30 products, stored as a year
// of collection jobs ending when the file is built would store them (each job a run of rows
// per product), every row with its key and payload; kLargeProduct's listings are admissible
// in their content, so the latest of them are admissible offers. Made on first call (about a
// minute for kLargeRows) in a temporary folder removed at exit, or kept at the path named by
// the environment variable BW_LARGE_STORE (followed by "-{rows}" for another size); a kept
// file keeps the dates it was built with.
const std::string& large_store_path(int rows = kLargeRows);

// The statement that adds one measured row of offers with its key and payload, prepared on
// `db`; and the row of `o` stored through it. Both throw on failure.
sql::Statement prepare_offer_insert(sql::Connection& db);
void insert_offer_row(sql::Statement& insert, const Offer& o);

// The same year over the 31 catalog products instead (about 32 listings each at any time, 300
// over the year), every listing titled and addressed so that its latest observations are
// admissible offers: the file the basket analyses, the feed and the briefing read. Kept at
// BW_LARGE_STORE followed by "-catalog" (and "-{rows}" for another size) when that is set.
const std::string& catalog_store_path(int rows = kLargeRows);

}  // namespace bw::bench
