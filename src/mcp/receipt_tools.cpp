/*
 * Issues a receipt for one offer key through the store, and checks a receipt handed back as the
 * arguments object without touching the store.
 */
#include "mcp/receipt_tools.h"

#include <nlohmann/json.hpp>

#include "ledger/ledger.h"
#include "ledger/receipt_issue.h"
#include "mcp/tool_frame.h"

namespace bw::mcp {

Result<nlohmann::json> price_receipt_tool(Store& store, const nlohmann::json& arguments) {
  BW_TRY(const std::string offer_key, required_text_argument(arguments, "offer_key"));
  return issue_price_receipt(store, offer_key);
}

Result<nlohmann::json> verify_receipt_tool(Store&, const nlohmann::json& arguments) {
  auto checked = verify_price_receipt(arguments);
  // A receipt that does not verify becomes a tool error, not an answer with valid set to false.
  if (!checked) return AppError::Message(checked.error());
  return receipt_verification_value();
}

}  // namespace bw::mcp
