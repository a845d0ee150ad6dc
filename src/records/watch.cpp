/*
 * Checks the fields of a price watch and turns watches and alerts into JSON. A new watch is filled
 * first and then passes through the same check that callers can run on a watch they changed, so
 * both obey one set of rules. The JSON functions only read their input and check nothing.
 */
#include "records/watch.h"

#include <nlohmann/json.hpp>

#include "records/catalog.h"
#include "records/offer_checks.h"

namespace bw {

Status check_watch_fields(const Watch& watch) {
  if (find_catalog_product(watch.product_id) == nullptr) return AppError::Message("Famille inconnue");
  // Both bounds are accepted values: 1 cent passes, 0 does not.
  if (watch.max_cents < 1 || watch.max_cents > kMaxAmountCents) {
    return AppError::Message("Plafond d'alerte invalide");
  }
  return {};
}

Result<Watch> Watch::create(std::string product_id, std::int64_t max_cents) {
  Watch watch;
  watch.product_id = std::move(product_id);
  watch.max_cents = max_cents;
  // The check must read the filled record, since product_id has already been moved out of the
  // parameter.
  BW_CHECK(check_watch_fields(watch));
  return watch;
}

nlohmann::json watch_to_value(const Watch& watch) {
  nlohmann::json v = nlohmann::json::object();
  v["armed"] = watch.armed;
  v["enabled"] = watch.enabled;
  v["interval_secs"] = watch.interval_secs;
  // A watch never checked gives an explicit null, so the key is present either way.
  v["last_check"] = watch.last_check ? nlohmann::json(*watch.last_check) : nlohmann::json(nullptr);
  v["max_cents"] = watch.max_cents;
  v["product_id"] = watch.product_id;
  return v;
}

nlohmann::json watches_to_value(std::span<const Watch> watches) {
  // Starting from an array makes an empty list come out as [] rather than null.
  nlohmann::json list = nlohmann::json::array();
  for (const Watch& watch : watches) list.push_back(watch_to_value(watch));
  return list;
}

nlohmann::json alert_to_value(std::span<const Alert> alerts) {
  nlohmann::json list = nlohmann::json::array();
  for (const Alert& alert : alerts) {
    nlohmann::json v = nlohmann::json::object();
    v["created_at"] = alert.created_at;
    v["id"] = alert.id;
    v["offer_key"] = alert.offer_key;
    v["price_cents"] = alert.price_cents;
    v["product_id"] = alert.product_id;
    v["seen"] = alert.seen;
    v["shop"] = alert.shop;
    v["title"] = alert.title;
    v["url"] = alert.url;
    list.push_back(std::move(v));
  }
  return list;
}

}  // namespace bw
