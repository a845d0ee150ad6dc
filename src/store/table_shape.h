// The tables that the opening makes without a schema version (the kept latest rows, the change
// counts, the failed attempts) are checked against their text in the schema, and made again
// when a hand edit remade them in another shape or put a view in their place.
//
// Internal to the store.
#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/sqlite.h"

namespace bw {

// Drops what bears the name `table` unless it is a table whose text in the schema is
// `table_sql` (a view, or a table of another shape), so that it can be made again as it should
// be. Runs inside the migration's transaction.
Status drop_if_reshaped(sql::Connection& db, std::string_view table, std::string_view table_sql);
// drop_if_reshaped, then makes the table from `table_sql` ("CREATE TABLE name(...)") when it is
// not there: afterwards it is there in its own shape, with the rows it held if it was.
Status make_in_shape(sql::Connection& db, std::string_view table, std::string_view table_sql);

}  // namespace bw
