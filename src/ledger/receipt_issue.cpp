/*
 * Turns an offer key into a finished receipt document: it finds the newest observation, rebuilds
 * that listing's ledger from the product's recent ones, and has it sealed and, where a key exists,
 * signed.
 */
#include "ledger/receipt_issue.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "ledger/ledger.h"
#include "store/observations.h"
#include "records/offer_key.h"

namespace bw {

Result<nlohmann::json> issue_price_receipt(Store& store, std::string_view offer_key) {
  BW_TRY(const std::optional<Offer> target, store.latest_observation(offer_key));
  if (!target) return AppError::Message(std::string(RECEIPT_UNKNOWN_LISTING));
  BW_TRY(std::vector<Offer> recent, recent_observations(store, target->product_id));
  std::vector<Offer> ledger;
  for (Offer& o : recent) {
    if (make_offer_key(o) == offer_key) ledger.push_back(std::move(o));
  }
  // Leaves are numbered from the oldest observation, so this order decides the index, the root and
  // the chain head.
  std::reverse(ledger.begin(), ledger.end());
  auto receipt = build_price_receipt(*target, ledger, make_offer_key(*target));
  if (!receipt) return AppError::Message(std::string(RECEIPT_UNAVAILABLE));
  BW_CHECK(attach_receipt_anchor(*receipt, store.path()));
  return price_receipt_to_value(*receipt);
}

}  // namespace bw
