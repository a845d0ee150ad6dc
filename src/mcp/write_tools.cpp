#include "mcp/write_tools.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "mcp/tool_frame.h"
#include "projects/project_answers.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "records/price.h"
#include "store/store.h"

namespace bw::mcp {

namespace {

// Checks and stores an agent's offer; the answer holds the stored offer and its key under
// `label_key` ("note" or "deprecated").
Result<nlohmann::json> store_agent_offer(Store& store, ManualOfferInput input, const timeutil::Clock& clock,
                                         std::string_view label_key, std::string_view label) {
  BW_TRY(const Offer offer, validate_manual_offer(std::move(input), OfferOrigin::ManualAgent, clock.now()));
  BW_CHECK(store.insert_offers({&offer, 1}));
  nlohmann::json answer = nlohmann::json::object();
  answer[std::string(label_key)] = std::string(label);
  answer["offer"] = offer_to_value(offer);
  answer["offer_key"] = make_offer_key(offer);
  answer["saved"] = true;
  return answer;
}

}  // namespace

Result<nlohmann::json> save_offer_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock) {
  // The typed reader is the name check here: it names an unknown key before a missing one.
  auto input = manual_offer_from_value(arguments);
  if (!input) return AppError(input.error());
  return store_agent_offer(store, std::move(input).value(), clock, "note", kAgentOfferNote);
}

Result<nlohmann::json> save_used_offer_tool(Store& store, const nlohmann::json& arguments,
                                            const timeutil::Clock& clock) {
  const auto price = arguments.find("price_eur");
  if (price == arguments.end() || !price->is_number()) return AppError::Message("price_eur numérique requis");
  ManualOfferInput input;
  BW_TRY(input.product_id, required_text_argument(arguments, "product_id"));
  BW_TRY(input.title, required_text_argument(arguments, "title"));
  input.shop = optional_text_argument(arguments, "shop").value_or(std::string(kUsedOfferDefaultShop));
  BW_TRY(input.url, required_text_argument(arguments, "url"));
  input.price = value_to_json_text(*price);
  input.shipping = optional_text_argument(arguments, "shipping");
  input.condition = OfferCondition::Used;
  return store_agent_offer(store, std::move(input), clock, "deprecated", kUsedOfferDeprecation);
}

Result<nlohmann::json> archive_offer_tool(Store& store, const nlohmann::json& arguments) {
  BW_TRY(const std::string offer_key, required_text_argument(arguments, "offer_key"));
  const auto archived = arguments.find("archived");
  if (archived == arguments.end() || !archived->is_boolean()) return AppError::Message("archived booléen requis");
  const bool flag = archived->get<bool>();
  BW_CHECK(store.set_listing_archived(offer_key, flag));
  nlohmann::json answer = nlohmann::json::object();
  answer["archived"] = flag;
  answer["saved"] = true;
  return answer;
}

Result<nlohmann::json> ack_alerts_tool(Store& store, const nlohmann::json&) {
  BW_CHECK(store.execute("UPDATE alerts SET seen=1 WHERE seen=0"));
  nlohmann::json answer = nlohmann::json::object();
  answer["saved"] = true;
  return answer;
}

std::optional<std::int64_t> parse_euro_argument(std::optional<std::int64_t> first, std::string_view text) {
  if (first) return first;
  return parse_price_cents(std::string(text) + "€");
}

}  // namespace bw::mcp
