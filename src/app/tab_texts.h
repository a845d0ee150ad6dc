// Texts of the "Sources" and "Mes projets" tabs that depend on data or the clock, kept out of
// the drawing code so they can be checked without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/bars.h"
#include "collection/merchant_sources.h"
#include "records/project.h"
#include "store/store.h"

namespace bw {

// One line of the sources' state: the text, and whether the source is cooling down (drawn in
// orange) or free.
struct SourceStatusLine {
  std::string text;
  bool cooling_down = false;
};

// Whole minutes left until `retry_at` at `now` (Unix seconds), rounded up; 0 once passed.
// Never overflows, whatever the two values.
std::int64_t minutes_until(std::int64_t retry_at, std::int64_t now);

// While tracking is not on, no try comes by itself: a line that would promise one tells the
// state instead, "suivi automatique en pause", "suivi automatique suspendu après une erreur"
// or "mode hors ligne" ({stopped} below).

// "{name} : indisponible ({status}), prochain essai dans {minutes} min" for a cool-down while
// tracking is on, "{name} : indisponible ({status}) encore {minutes} min, {stopped}" while it
// is not; "{name} : aucun délai de blocage enregistré" without a cool-down.
SourceStatusLine source_status_line(const SourceStatus& status, std::int64_t now, TrackingState tracking);

// Why products are not collected at each step though the sources are free: "Lecteur de pages
// en échec pour {product name, or "{n} produits"} : prochain essai dans {minutes} min", the
// earliest of their next tries, or "… : nouvel essai à la prochaine recherche" once it has
// come; "… : aucun essai prévu, {stopped}" while tracking is not on. Only catalog products
// count, each once; none without a failed attempt of one.
std::optional<std::string> failed_attempts_line(const std::vector<FailedAttempt>& attempts, std::int64_t now,
                                                TrackingState tracking);

// The parts a refresh button passed over whose prices its last try did not read: those whose
// last attempt failed (standing failures, newer than their check), and those whose last check
// found no usable offer (a merchant that refused or did not answer, or none listed), with that
// check.
struct UnreadParts {
  std::vector<FailedAttempt> failed;
  std::vector<std::pair<std::string, CollectionCheck>> empty;
  // Files a part passed over by what its last try left: its standing failure, else its check.
  void note(std::string product_id, const std::optional<CollectionCheck>& check,
            std::optional<FailedAttempt> failure);
};

// What a refresh button that started nothing says of the parts it passed over, so that it never
// calls read the prices of a part its last try did not read: failed_attempts_line of the
// failures, else "Aucun prix relevé au dernier essai pour {product name, or "{n} produits"} :
// prochain essai dans {minutes} min" (when the earliest of their checks is due), "… : aucun essai
// prévu, {stopped}" while tracking is not on. None when every part passed over has prices read at
// its last check.
std::optional<std::string> unread_parts_line(const UnreadParts& parts, std::int64_t now, TrackingState tracking);

// "Révision {revision} · {updated_at}", the stored date shown unchanged.
std::string project_revision_line(const Project& project);

}  // namespace bw
