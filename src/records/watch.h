// Price watches and the alerts they raise: the records of the `watches` and `alerts` rows.
//
// A watch is the user's price ceiling on one catalog product; the store's watch check
// (Store::check_watch) records an alert for each listing of the product that is new or
// cheaper than before and can be had, delivered, at or under the ceiling.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/error.h"

namespace bw {

namespace sql {
class Statement;
}

struct Watch {
  std::string product_id;
  std::int64_t max_cents = 0;   // ceiling for the delivered price (price plus shipping)
  bool enabled = true;          // only enabled watches are checked and raise alerts
  bool armed = false;           // has seen a delivered price once; only armed watches raise alerts
  std::int64_t interval_secs = 180;      // reading interval of the automatic tracking
  std::optional<std::string> last_check;  // RFC 3339 time of the last watch check

  // A new watch of a catalog product: enabled, not armed (its first reading is the baseline),
  // checked every 180 s, never checked yet. "Famille inconnue" for an id outside the catalog
  // (whatever the ceiling), then "Plafond d'alerte invalide" for a ceiling outside 1 to
  // 1,000,000,000 cents.
  static Result<Watch> create(std::string product_id, std::int64_t max_cents);

  friend bool operator==(const Watch&, const Watch&) = default;
};

// The two checks of Watch::create on a watch built elsewhere (a stored one whose ceiling a
// caller changed), with the same messages in the same order.
Status check_watch_fields(const Watch& watch);

// One stored alert: at most one per listing (offer key), lowered when the listing gets cheaper.
struct Alert {
  std::int64_t id = 0;
  std::string product_id;
  std::string offer_key;
  std::string title;
  std::string shop;
  std::string url;
  std::int64_t price_cents = 0;  // the delivered price that raised or last lowered the alert
  std::string created_at;        // RFC 3339 time the alert was raised or last lowered
  bool seen = false;

  friend bool operator==(const Alert&, const Alert&) = default;
};

// The columns a watch is read from, in this order.
inline constexpr const char* WATCH_COLUMNS = "product_id,max_cents,enabled,armed,interval_secs,last_check";
// Reads columns 0 to 5 (WATCH_COLUMNS) of the current row; a value of another type fails.
Result<Watch> watch_from_row(const sql::Statement& row);

// The columns an alert is read from, in this order.
inline constexpr const char* ALERT_COLUMNS = "id,product_id,offer_key,title,shop,url,price_cents,created_at,seen";
// Reads columns 0 to 8 (ALERT_COLUMNS) of the current row; a value of another type fails.
Result<Alert> alert_from_row(const sql::Statement& row);

// JSON objects built key by key (keys in byte order); the interval as the record holds it.
nlohmann::json watch_to_value(const Watch& watch);
nlohmann::json watches_to_value(std::span<const Watch> watches);
// One object per alert, in list order.
nlohmann::json alert_to_value(std::span<const Alert> alerts);

}  // namespace bw
