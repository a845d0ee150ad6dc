#include "store/change_counts.h"

#include "store/table_shape.h"

namespace bw::change_counts {

namespace {

std::string count_kind(ChangeKind kind) {
  return "UPDATE change_counts SET n=n+1 WHERE kind=" + std::to_string(static_cast<int>(kind)) + ";";
}

// Each trigger with its text. Every connection reads these with the schema: they are kept short.
std::vector<std::pair<std::string, std::string>> triggers() {
  std::vector<std::pair<std::string, std::string>> made;
  const auto add = [&](std::string name, std::string_view when, std::string_view table, std::string_view condition,
                       ChangeKind kind) {
    std::string text = "CREATE TRIGGER " + name + " " + std::string(when) + " ON " + std::string(table);
    if (!condition.empty()) text += " WHEN " + std::string(condition);
    text += " BEGIN " + count_kind(kind) + " END;";
    made.emplace_back(std::move(name), std::move(text));
  };
  for (const Followed& followed : kFollowed) {
    const std::string prefix = "change_counts_" + std::string(followed.table);
    if (followed.kind == ChangeKind::Observations) {
      // The program adds observations at the end, with ids SQLite picks (-1 before the
      // insertion): those move no count. A row given an id of its own that is not past the
      // end (over an existing row, as INSERT OR REPLACE does, or into a gap) does; so does a
      // negative id, which sorts before every row.
      add(prefix + "_replace", "BEFORE INSERT", followed.table,
          "NEW.id<>-1 AND NEW.id<=(SELECT max(id) FROM offers)", followed.kind);
      add(prefix + "_insert", "AFTER INSERT", followed.table, "NEW.id<0", followed.kind);
    } else {
      add(prefix + "_insert", "AFTER INSERT", followed.table, "", followed.kind);
    }
    add(prefix + "_update", "AFTER UPDATE", followed.table, "", followed.kind);
    add(prefix + "_delete", "AFTER DELETE", followed.table, "", followed.kind);
  }
  return made;
}

}  // namespace

const std::vector<std::string>& trigger_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (auto& [name, text] : triggers()) out.push_back(std::move(name));
    return out;
  }();
  return names;
}

Result<std::optional<ChangeCounts>> read(sql::Connection& db) {
  using Counts = std::optional<ChangeCounts>;
  // A connection that read the schema before the table was removed learns of it at the first
  // step.
  const auto removed = [](const AppError& error) { return (error.sqlite_code() & 0xFF) == 1 /* SQLITE_ERROR */; };
  auto prepared = db.prepare("SELECT kind,n FROM change_counts");
  if (!prepared && removed(prepared.error())) return Counts();
  BW_TRY(sql::Statement st, std::move(prepared));
  ChangeCounts counts;
  int found = 0;
  for (;;) {
    auto stepped = st.step();
    if (!stepped && removed(stepped.error())) return Counts();
    BW_TRY(const bool row, std::move(stepped));
    if (!row) break;
    // A count spoilt by hand (a real, a text) tells nothing, as a removed row.
    const Result<std::int64_t> kind = st.integer(0);
    const Result<std::int64_t> n = st.integer(1);
    if (!kind || !n || *kind < 0 || *kind >= kChangeKinds) continue;
    counts.n[static_cast<std::size_t>(*kind)] = *n;
    ++found;
  }
  // A row removed by hand: its kind can no longer be told.
  if (found != kChangeKinds) return Counts();
  return Counts(counts);
}

bool sound(const ChangeCounts& counts) {
  return std::all_of(counts.n.begin(), counts.n.end(),
                     [](std::int64_t n) { return n >= -kLargestCount && n <= kLargestCount; });
}

Status create(sql::Connection& db) {
  BW_CHECK(make_in_shape(db, kTable, kTableSql));
  std::string sql;
  // A count made again (its row or the table removed or spoilt by hand) starts from the clock
  // in milliseconds, so that it never comes back to a value a reader kept from before.
  const std::string clock = "CAST((julianday('now')-2440587.5)*86400000 AS INTEGER)";
  sql += "UPDATE change_counts SET n=" + clock + " WHERE typeof(n)<>'integer' OR n NOT BETWEEN " +
         std::to_string(-kLargestCount) + " AND " + std::to_string(kLargestCount) + ";";
  for (int kind = 0; kind < kChangeKinds; ++kind) {
    sql += "INSERT OR IGNORE INTO change_counts(kind,n) VALUES(" + std::to_string(kind) + "," + clock + ");";
  }
  for (const auto& [name, text] : triggers()) {
    sql += "DROP TRIGGER IF EXISTS " + name + ";" + text;
  }
  return db.execute(sql);
}

}  // namespace bw::change_counts
