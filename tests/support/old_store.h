// Database files as the first versions of the program left them, for migration tests and
// benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace bw {

// Writes a schema-version-1 file at `path`: an `offers` table without the key and payload
// columns, its product/time index and a settings table, holding `rows` generated observations
// of 31 products (300 listings each, from three sources, ten seconds apart from 2024-01-01;
// some addresses carry tracking parameters).
Status write_version1_file(const std::string& path, std::int64_t rows);

}  // namespace bw
