// What the program needs of a database file to take it, in one list: the opening refuses a file
// that lacks any of it before it writes anything, and the README's restore line checks a copy
// against the same entries (its VALUES are these, word for word), so that the line puts back
// only what the program opens.
#pragma once

#include <string_view>

namespace bw {

// A table of ours and the columns the program's statements name, separated by single spaces.
struct NeededTable {
  std::string_view name;
  std::string_view columns;
};

// A file that holds any table must hold `offers`, and each of these tables that it holds must
// have every column listed, whatever its version up to the current one: the earliest layout held
// `offers` alone. What else the program uses (the other tables, the indexes, the key and payload
// of `offers`, the tables it can rebuild) the opening's migration makes.
inline constexpr NeededTable kNeededTables[] = {
    {"offers", "id product_id source shop title url condition price_cents observed_at measured"},
    {"listing_flags", "offer_key archived"},
    {"projects", "id name updated_at revision body"},
    {"settings", "key value"},
    {"collection_checks", "product_id checked_at usable_count"},
    {"source_cooldowns", "host retry_at status"},
    {"watches", "product_id max_cents enabled armed interval_secs last_check updated_at"},
    {"alerts", "id product_id offer_key title shop url price_cents created_at seen"},
    {"watch_observations", "product_id purchase_key delivered_cents"},
};

}  // namespace bw
