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

SourceStatusLine source_status_line(const SourceStatus& status, std::int64_t now) {
  if (status.retry_at) {
    return {status.name + " : indisponible (" + std::to_string(status.status.value_or(0)) +
                "), prochain essai dans " + std::to_string(minutes_until(*status.retry_at, now)) + " min",
            true};
  }
  return {status.name + " : aucun délai de blocage enregistré", false};
}

std::optional<std::string> failed_attempts_line(const std::vector<FailedAttempt>& attempts, std::int64_t now) {
  // Only catalog products, each once: a row of another product (a hand edit, a product a later
  // catalog dropped) is never collected again, so it would never leave the line.
  std::set<std::string_view> products;
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  const CatalogEntry* product = nullptr;
  for (const FailedAttempt& attempt : attempts) {
    const CatalogEntry* entry = find_catalog_product(attempt.product_id);
    if (entry == nullptr) continue;
    products.insert(entry->id);
    product = entry;
    next = std::min(next, next_attempt_at(attempt, now));
  }
  if (products.empty()) return std::nullopt;
  std::string text = "Lecteur de pages en échec pour ";
  if (products.size() == 1) {
    text += product->name;
  } else {
    text += std::to_string(products.size()) + " produits";
  }
  const std::int64_t minutes = minutes_until(next, now);
  if (minutes == 0) return text + " : nouvel essai à la prochaine recherche";
  return text + " : prochain essai dans " + std::to_string(minutes) + " min";
}

std::string project_revision_line(const Project& project) {
  return "Révision " + std::to_string(project.revision) + " · " + project.updated_at;
}

}  // namespace bw
