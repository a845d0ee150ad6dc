// Settings readers.
#include "store/store.h"

#include "store/change_counts.h"

namespace bw {

// Reads the first column of the first row only; nullopt means the query gave no row. A `key` is
// bound as ?1, so SQL without a parameter goes with nullopt.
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

// On by default: a missing row gives nullopt, which differs from "paused" and so yields true.
Result<bool> Store::read_auto_refresh() {
  BW_TRY(const auto value, read_one_text("SELECT value FROM settings WHERE key='auto_refresh'", std::nullopt));
  return value != "paused";
}

// Off by default, the reverse of read_auto_refresh: a missing row or any text but "enabled" yields
// false.
Result<bool> Store::briefing_voice_enabled() {
  BW_TRY(const auto value, read_setting("briefing_voice"));
  return value == "enabled";
}

// A missing or unknown value falls back to Strict.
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

// SQLite changes this number when another connection commits, not for commits made on this one.
Result<std::int64_t> Store::data_version() {
  BW_TRY(sql::Statement st, db_.prepare("PRAGMA data_version"));
  BW_TRY(const bool row, st.step());
  if (!row) return std::int64_t{0};
  return st.integer(0);
}

// total_changes() covers the writes of this connection, which data_version() does not show, so
// compare both halves.
Result<std::pair<std::int64_t, std::int64_t>> Store::change_stamp() {
  BW_TRY(const std::int64_t version, data_version());
  return std::pair{version, db_.total_changes()};
}

Result<std::optional<ChangeCounts>> Store::change_counts() {
  if (!change_counts_) return std::optional<ChangeCounts>();
  return change_counts::read(db_);
}

}  // namespace bw
