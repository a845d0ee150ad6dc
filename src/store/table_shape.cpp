/*
 * Compares the text SQLite keeps in sqlite_master with the expected text, drops what differs, and
 * recreates it empty.
 */
#include "store/table_shape.h"

#include <optional>
#include <string>

namespace bw {

Status drop_if_reshaped(sql::Connection& db, std::string_view table, std::string_view table_sql) {
  BW_TRY(sql::Statement found, db.prepare("SELECT type,sql FROM sqlite_master WHERE name=?1"));
  BW_CHECK(found.bind(1, table));
  BW_TRY(const bool row, found.step());
  if (!row) return {};
  BW_TRY(const std::string type, found.text(0));
  BW_TRY(const std::optional<std::string> text, found.opt_text(1));
  // Ends the read of sqlite_master, since SQLite refuses to drop a table while a statement is
  // still reading.
  found.reset();
  // The name comes from our own constants, never from the file.
  if (type == "view") return db.execute("DROP VIEW " + std::string(table));
  if (type == "table" && text != table_sql) return db.execute("DROP TABLE " + std::string(table));
  return {};
}

Status make_in_shape(sql::Connection& db, std::string_view table, std::string_view table_sql) {
  BW_CHECK(drop_if_reshaped(db, table, table_sql));
  constexpr std::string_view kCreate = "CREATE TABLE ";
  // SQLite omits IF NOT EXISTS from the text it stores, so the next comparison still matches.
  return db.execute("CREATE TABLE IF NOT EXISTS " + std::string(table_sql.substr(kCreate.size())));
}

}  // namespace bw
