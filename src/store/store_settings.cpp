// Settings readers.
#include "store/store.h"

namespace bw {

Result<std::optional<std::string>> Store::read_one_text(std::string_view sql, std::optional<std::string_view> key) {
  BW_TRY(sql::Statement st, db_.prepare(sql));
  if (key) BW_CHECK(st.bind(1, *key));
  BW_TRY(const bool row, st.step());
  if (!row) return std::optional<std::string>();
  BW_TRY(std::string value, st.text(0));
  return std::optional<std::string>(std::move(value));
}

Result<std::optional<std::string>> Store::read_setting(std::string_view key) {
  return read_one_text("SELECT value FROM settings WHERE key=?1", key);
}

Result<bool> Store::read_auto_refresh() {
  BW_TRY(const auto value, read_one_text("SELECT value FROM settings WHERE key='auto_refresh'", std::nullopt));
  return value != "paused";
}

Result<bool> Store::briefing_voice_enabled() {
  BW_TRY(const auto value, read_setting("briefing_voice"));
  return value == "enabled";
}

Result<SourcingMode> Store::configuration_sourcing() {
  BW_TRY(const auto value,
         read_one_text("SELECT value FROM settings WHERE key='configuration_sourcing'", std::nullopt));
  return value == "mixed" ? SourcingMode::Mixed : SourcingMode::Strict;
}

Result<bool> Store::personalized_configurations() {
  BW_TRY(const auto value,
         read_one_text("SELECT value FROM settings WHERE key='personalized_configurations'", std::nullopt));
  return value == "enabled";
}

Result<std::int64_t> Store::data_version() {
  BW_TRY(sql::Statement st, db_.prepare("PRAGMA data_version"));
  BW_TRY(const bool row, st.step());
  if (!row) return std::int64_t{0};
  return st.integer(0);
}

Result<std::pair<std::int64_t, std::int64_t>> Store::change_stamp() {
  BW_TRY(const std::int64_t version, data_version());
  return std::pair{version, db_.total_changes()};
}

Result<std::optional<ChangeCounts>> Store::change_counts() {
  using Counts = std::optional<ChangeCounts>;
  if (!change_counts_) return Counts();
  // The table removed or remade by hand, until the next opening makes it again: no counts. A
  // connection that read the schema before learns of it at the first step.
  const auto removed = [](const AppError& error) { return (error.sqlite_code() & 0xFF) == 1 /* SQLITE_ERROR */; };
  auto prepared = db_.prepare("SELECT kind,n FROM change_counts");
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

}  // namespace bw
