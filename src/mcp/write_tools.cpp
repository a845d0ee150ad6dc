#include "mcp/write_tools.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "mcp/tool_frame.h"
#include "platform/json.h"
#include "projects/project_answers.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "records/price.h"
#include "records/watch.h"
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

// The argument when it is a JSON integer that fits a signed 64-bit value (no fraction, not
// written with a decimal point); anything else gives none.
std::optional<std::int64_t> int64_argument(const nlohmann::json& arguments, std::string_view key) {
  const auto found = arguments.find(key);
  if (found == arguments.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

// The ceiling in cents: max_cents when it is an integer (its range is judged with the watch),
// else the euro text of max_eur.
Result<std::int64_t> watch_ceiling(const nlohmann::json& arguments) {
  if (const auto cents = int64_argument(arguments, "max_cents")) return *cents;
  const std::optional<std::string> euros = optional_text_argument(arguments, "max_eur");
  if (!euros) return AppError::Message("max_eur ou max_cents requis");
  const auto parsed = parse_euro_argument(parse_price_cents(*euros), *euros);
  if (!parsed) return AppError::Message("max_eur montant EUR exact");
  return *parsed;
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
  // An integer past 64 bits is a number too, kept with its digits for the price reader to refuse.
  if (price == arguments.end() || (!price->is_number() && !json::written_number(*price))) {
    return AppError::Message("price_eur numérique requis");
  }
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

Result<nlohmann::json> set_watch_tool(Store& store, const nlohmann::json& arguments, const timeutil::Clock& clock) {
  BW_TRY(const std::string product_id, required_text_argument(arguments, "product_id"));
  BW_TRY(const std::int64_t ceiling, watch_ceiling(arguments));
  BW_TRY(std::optional<Watch> stored, store.get_watch(product_id));
  Watch watch;
  if (stored) {
    // The new ceiling is checked by the store's write below.
    watch = std::move(*stored);
    watch.max_cents = ceiling;
  } else {
    BW_TRY(watch, Watch::create(product_id, ceiling));
  }
  // Called without `enabled`, a disabled watch is enabled again.
  watch.enabled = optional_bool_argument(arguments, "enabled", true);
  if (const auto interval = int64_argument(arguments, "interval_secs")) {
    watch.interval_secs = std::max<std::int64_t>(*interval, 60);
  }
  // Only the collection's watch check arms a watch; disabling it disarms it.
  if (!watch.enabled) watch.armed = false;
  BW_CHECK(upsert_watch(store, watch, clock.now()));
  BW_TRY(const std::optional<Watch> saved, store.get_watch(product_id));
  nlohmann::json answer = nlohmann::json::object();
  answer["note"] = std::string(kWatchNote);
  answer["saved"] = true;
  answer["watch"] = watch_to_value(saved ? *saved : watch);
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
