// A database file the size of a year of automatic tracking, built once per benchmark run.
#pragma once

#include <string>

namespace bw::bench {

// Rows of the large file, and the product that has 100,000 of them.
inline constexpr int kLargeRows = 3'000'000;
inline constexpr const char* kLargeProduct = "rtx-3090";

// The path of a current-schema file of kLargeRows observations of 30 products, stored as a
// year of collection jobs would (each job a run of rows per product), every row with its key
// and payload; made on first call
// (about a minute) in a temporary folder removed at exit, or kept at the path named by the
// environment variable BW_LARGE_STORE.
const std::string& large_store_path();

}  // namespace bw::bench
