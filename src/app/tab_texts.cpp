#include "app/tab_texts.h"

#include <algorithm>
#include <limits>
#include <set>

#include "market/automation.h"
#include "records/catalog.h"

namespace bw {

std::int64_t minutes_until(std::int64_t retry_at, std::int64_t now) {
  std::int64_t seconds = 0;
  if (__builtin_sub_overflow(retry_at, now, &seconds)) {
    // Only a retry far in the past (seconds below the minimum) or far ahead can overflow.
    seconds = retry_at > now ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  if (seconds <= 0) return 0;
  // (seconds + 59) / 60 without the addition overflowing near the maximum.
  return seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
}

namespace {

// Why no try comes by itself while tracking is not on.
std::string stopped_text(TrackingState tracking) {
  switch (tracking) {
    case TrackingState::Paused: return "suivi automatique en pause";
    case TrackingState::Suspended: return "suivi automatique suspendu après une erreur";
    case TrackingState::Offline: return "mode hors ligne";
    case TrackingState::On: break;
  }
  return {};
}

}  // namespace

SourceStatusLine source_status_line(const SourceStatus& status, std::int64_t now, TrackingState tracking) {
  if (!status.retry_at) return {status.name + " : aucun délai de blocage enregistré", false};
  const std::string held = status.name + " : indisponible (" + std::to_string(status.status.value_or(0)) + ")";
  const std::string minutes = std::to_string(minutes_until(*status.retry_at, now)) + " min";
  // The cool-down keeps every request away for as long, but only tracking would ask the source
  // again once it ends.
  if (tracking != TrackingState::On) return {held + " encore " + minutes + ", " + stopped_text(tracking), true};
  return {held + ", prochain essai dans " + minutes, true};
}

namespace {

// "{prefix} pour {product name, or "{n} produits"} : …" of the parts at their next tries, as
// failed_attempts_line says it; none when no part is a catalog product.
std::optional<std::string> parts_line(std::string_view prefix,
                                      const std::vector<std::pair<std::string_view, std::int64_t>>& next_tries,
                                      std::int64_t now, TrackingState tracking) {
  // Only catalog products, each once: a row of another product (a hand edit, a product a later
  // catalog dropped) is never collected again, so it would never leave the line.
  std::set<std::string_view> products;
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  const CatalogEntry* product = nullptr;
  for (const auto& [product_id, next_try] : next_tries) {
    const CatalogEntry* entry = find_catalog_product(product_id);
    if (entry == nullptr) continue;
    products.insert(entry->id);
    product = entry;
    next = std::min(next, next_try);
  }
  if (products.empty()) return std::nullopt;
  std::string text(prefix);
  text += " pour ";
  if (products.size() == 1) {
    text += product->name;
  } else {
    text += std::to_string(products.size()) + " produits";
  }
  // Only tracking tries the product again by itself.
  if (tracking != TrackingState::On) return text + " : aucun essai prévu, " + stopped_text(tracking);
  const std::int64_t minutes = minutes_until(next, now);
  if (minutes == 0) return text + " : nouvel essai à la prochaine recherche";
  return text + " : prochain essai dans " + std::to_string(minutes) + " min";
}

}  // namespace

std::optional<std::string> failed_attempts_line(const std::vector<FailedAttempt>& attempts, std::int64_t now,
                                                TrackingState tracking) {
  std::vector<std::pair<std::string_view, std::int64_t>> next_tries;
  for (const FailedAttempt& attempt : attempts) next_tries.emplace_back(attempt.product_id, next_attempt_at(attempt, now));
  return parts_line("Lecteur de pages en échec", next_tries, now, tracking);
}

void UnreadParts::note(std::string product_id, const std::optional<CollectionCheck>& check,
                       std::optional<FailedAttempt> failure) {
  if (failure) {
    failed.push_back(std::move(*failure));
  } else if (check && check->usable_count == 0) {
    empty.emplace_back(std::move(product_id), *check);
  }
}

std::optional<std::string> unread_parts_line(const UnreadParts& parts, std::int64_t now, TrackingState tracking) {
  if (auto failed = failed_attempts_line(parts.failed, now, tracking)) return failed;
  std::vector<std::pair<std::string_view, std::int64_t>> next_tries;
  for (const auto& [product_id, check] : parts.empty) next_tries.emplace_back(product_id, next_check_at(check, now));
  return parts_line("Aucun prix relevé au dernier essai", next_tries, now, tracking);
}

std::string project_revision_line(const Project& project) {
  return "Révision " + std::to_string(project.revision) + " · " + project.updated_at;
}

}  // namespace bw
