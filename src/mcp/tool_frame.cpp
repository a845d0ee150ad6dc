/*
 * Runs one named tool call against the store. call_tool_guarded refuses by name and write flag,
 * opens the store and passes it to dispatch_tool, which finds the tool in a constant table, checks
 * argument names where the entry asks for it, and calls the arm. The arms share one signature, so
 * handlers that also need a clock are wrapped first. The argument readers at the end differ on a
 * wrong type: the required and bounded ones fail, the optional ones act as if the argument were
 * absent.
 */
#include "mcp/tool_frame.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "mcp/automation_tools.h"
#include "mcp/configuration_tools.h"
#include "mcp/market_tools.h"
#include "mcp/project_tools.h"
#include "mcp/receipt_tools.h"
#include "mcp/watch_tools.h"
#include "mcp/write_tools.h"
#include "platform/text.h"
#include "store/store.h"

namespace bw::mcp {

namespace {

// Keeps a withdrawn name answering with its own fixed text instead of the unknown-tool error. Its
// table entries skip the name check, so the text comes back whatever arguments are sent.
Result<nlohmann::json> retired(Store&, const nlohmann::json&) {
  return AppError::Message(std::string(RETIRED_TOOL_TEXT));
}

// The arms that judge offers or evaluate a project, on the system clock.
template <Result<nlohmann::json> (*Arm)(Store&, const nlohmann::json&, const timeutil::Clock&)>
Result<nlohmann::json> on_system_clock(Store& store, const nlohmann::json& arguments) {
  // The handler is a template argument, not a captured value, so each instantiation is an ordinary
  // two-argument function that can sit in the constant table.
  return Arm(store, arguments, timeutil::system_clock());
}

// Written by hand because this handler also takes a briefing reader, which on_system_clock has no
// way to pass. The reader and the handler both get the system clock.
Result<nlohmann::json> interpret_command_arm(Store& store, const nlohmann::json& arguments) {
  return interpret_command_tool(store, arguments, briefing_reader(timeutil::system_clock()),
                                timeutil::system_clock());
}

// A served name, the argument names a call may use, and its arm. Tools whose arguments are
// read another way (a typed record, or not at all) skip the name check.
struct ServedTool {
  std::string_view name;
  // Views one of the constant arrays below, whose static storage keeps it valid for the whole run.
  // Ignored when check_names is false.
  std::span<const std::string_view> allowed;
  bool check_names;
  ToolArm arm;
};

// With the name check on, an empty list refuses every argument: mission called with {"limit": 5}
// fails on limit.
constexpr std::span<const std::string_view> kNone{};
constexpr std::string_view kQuery[] = {"query"};
constexpr std::string_view kSearch[] = {"product_id",    "query",           "condition",
                                        "include_stale", "include_archived", "limit"};
constexpr std::string_view kCompareOffers[] = {"product_id", "reference"};
constexpr std::string_view kProductCondition[] = {"product_id", "condition"};
constexpr std::string_view kProductId[] = {"product_id"};
constexpr std::string_view kPowerCompat[] = {"gpu_id", "psu_id"};
constexpr std::string_view kEvents[] = {"since", "limit"};
constexpr std::string_view kSince[] = {"since"};
constexpr std::string_view kText[] = {"text"};
constexpr std::string_view kUnseenOnly[] = {"unseen_only"};
constexpr std::string_view kSaveOffer[] = {"product_id", "title",    "shop",      "url",
                                           "price",      "shipping", "condition", "reference"};
constexpr std::string_view kSaveUsedOffer[] = {"product_id", "title", "shop", "url", "price_eur", "shipping"};
constexpr std::string_view kArchiveOffer[] = {"offer_key", "archived"};
constexpr std::string_view kSetWatch[] = {"product_id", "max_eur", "max_cents", "enabled", "interval_secs"};
constexpr std::string_view kProjectId[] = {"project_id"};
constexpr std::string_view kProject[] = {"project"};
constexpr std::string_view kExportDossier[] = {"project_id", "project"};
constexpr std::string_view kBuildConfiguration[] = {"project", "name", "gpu_offer_key", "gpu_id", "budget_cents",
                                                    "require_known_shipping", "objective"};
constexpr std::string_view kMagicWand[] = {"project", "name", "budget_cents", "allow_used", "product_id"};
constexpr std::string_view kCompareConfigurations[] = {"sourcing", "project_id"};
constexpr std::string_view kOfferKey[] = {"offer_key"};
// With `anchor`, a signed receipt handed back unchanged passes the name check.
constexpr std::string_view kVerifyReceipt[] = {"receipt",    "leaf_sha256", "ledger_index", "ledger_size",
                                               "inclusion_proof", "merkle_root", "chain_head", "schema",
                                               "algorithm",  "offer_key",   "note",         "anchor"};

// Searched from the top for an exact name, so a second entry with the same name would never be
// reached. An entry does not say whether its tool writes: a new writing tool must also be in
// WRITE_TOOL_NAMES, or it runs with writes disabled.
constexpr ServedTool kTools[] = {
    {"inspect_hardware", kQuery, true, inspect_hardware_tool},
    {"search_hardware", kSearch, true, on_system_clock<search_hardware_tool>},
    {"compare_offers", kCompareOffers, true, on_system_clock<compare_offers_tool>},
    {"price_trend", kProductCondition, true, on_system_clock<price_trend_tool>},
    {"fair_price", kProductCondition, true, on_system_clock<fair_price_tool>},
    {"history_prices", kProductId, true, history_prices_tool},
    {"check_power_compat", kPowerCompat, true, check_power_compat_tool},
    {"events", kEvents, true, on_system_clock<events_tool>},
    {"briefing", kSince, true, on_system_clock<briefing_tool>},
    {"mission", kNone, true, on_system_clock<mission_tool>},
    {"interpret_command", kText, true, interpret_command_arm},
    {"automation_status", kNone, true, on_system_clock<automation_status_tool>},
    {"list_alerts", kUnseenOnly, true, list_alerts_tool},
    {"list_watches", kNone, true, list_watches_tool},
    // Read as a typed record, whose reader refuses unknown fields with its own text.
    {"save_offer", kSaveOffer, false, on_system_clock<save_offer_tool>},
    {"save_used_offer", kSaveUsedOffer, true, on_system_clock<save_used_offer_tool>},
    {"archive_offer", kArchiveOffer, true, archive_offer_tool},
    {"set_watch", kSetWatch, true, on_system_clock<set_watch_tool>},
    {"ack_alerts", kNone, true, ack_alerts_tool},
    {"list_projects", kNone, true, list_projects_tool},
    {"load_project", kProjectId, true, on_system_clock<load_project_tool>},
    {"save_project", kProject, true, on_system_clock<save_project_tool>},
    {"export_dossier", kExportDossier, true, on_system_clock<export_dossier_tool>},
    {"build_configuration", kBuildConfiguration, true, on_system_clock<build_configuration_tool>},
    {"magic_wand", kMagicWand, true, on_system_clock<magic_wand_tool>},
    {"compare_configurations", kCompareConfigurations, true,
     on_system_clock<compare_configurations_tool>},
    {"explain_recommendation", kNone, false, retired},
    {"evaluate_ai_fit", kNone, false, retired},
    {"compare_upgrade_options", kNone, false, retired},
    {"price_receipt", kOfferKey, true, price_receipt_tool},
    {"verify_receipt", kVerifyReceipt, true, verify_receipt_tool},
};

// N is deduced, so name lists of different lengths share this exact, case-sensitive search.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Result<nlohmann::json> call_tool_guarded(const std::string& database_path, std::string_view name,
                                         const nlohmann::json& arguments, bool allow_write) {
  // Comes before the write check, so a refused name gets this text whether or not writes are
  // allowed.
  if (listed(REFUSED_TOOL_NAMES, name)) return AppError::Message(std::string(REFUSED_TOOL_TEXT));
  // Decided before the store is opened, so a disabled write never reaches the database. A name in
  // neither list goes on and, if unknown, fails in dispatch_tool once the store is open.
  if (!allow_write && listed(WRITE_TOOL_NAMES, name)) return AppError::Message(std::string(WRITES_DISABLED_TEXT));
  if (!text::is_valid_utf8(database_path)) return AppError::Message(std::string(NON_UTF8_PATH_TEXT));
  // One connection per call, closed when the call ends, so the window and collection jobs
  // share the file between calls.
  BW_TRY(Store store, Store::open_for_one_call(database_path));
  // The answer owns its data, so it outlives the store, which is destroyed on return.
  return dispatch_tool(store, name, arguments);
}

// Refused names and the write flag are judged in call_tool_guarded alone; a caller that brings its
// own open store must have settled both beforehand.
Result<nlohmann::json> dispatch_tool(Store& store, std::string_view name, const nlohmann::json& arguments) {
  const auto tool = std::find_if(std::begin(kTools), std::end(kTools),
                                 [&](const ServedTool& t) { return t.name == name; });
  if (tool == std::end(kTools)) return AppError::Message("Outil inconnu : " + std::string(name));
  // Runs before the arm, so a misspelt optional argument is reported instead of being silently
  // replaced by its default: events called with {"limt": 5} fails here.
  if (tool->check_names) BW_CHECK(check_argument_names(arguments, tool->allowed));
  return tool->arm(store, arguments);
}

// Looks at names only; missing arguments and wrong types are left to the arms. With only query
// allowed, {"zeta": 1, "alpha": 2} is refused for alpha, and an empty object passes.
Status check_argument_names(const nlohmann::json& arguments, std::span<const std::string_view> allowed) {
  // Objects keep their keys in byte order, so the first key reported is the smallest.
  for (const auto& [key, value] : arguments.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return AppError::Message("Paramètre inconnu : " + key);
    }
  }
  return {};
}

// Null, a number or an absent key all give the same error. An empty string is accepted, so a
// caller that needs content must test for it.
Result<std::string> required_text_argument(const nlohmann::json& arguments, std::string_view key) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) {
    return AppError::Message("Champ texte requis : " + std::string(key));
  }
  return found->get<std::string>();
}

// A wrong type is not an error here: 42 under the key gives none, just as a missing key does.
std::optional<std::string> optional_text_argument(const nlohmann::json& arguments, std::string_view key) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Only a JSON boolean counts; 1 or the string "true" yields the fallback.
bool optional_bool_argument(const nlohmann::json& arguments, std::string_view key, bool fallback) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_boolean()) return fallback;
  return found->get<bool>();
}

// Both bounds are inclusive. The fallback is returned unchecked and only when the key is absent; a
// present value that does not fit is an error, never clamped. With bounds 1 and 100, 100 is
// returned, while 0, 101, -1, 5.0 and null all reach the message at the end.
Result<std::uint64_t> bounded_count_argument(const nlohmann::json& arguments, std::string_view key,
                                             std::uint64_t fallback, std::uint64_t low, std::uint64_t high) {
  const auto found = arguments.find(key);
  if (found == arguments.end()) return fallback;
  // A parsed number is an integer only when written without fraction or exponent; a negative
  // one is signed and falls outside every bound here.
  if (found->is_number_unsigned()) {
    const auto count = found->get<std::uint64_t>();
    if (count >= low && count <= high) return count;
  } else if (found->is_number_integer()) {
    const auto count = found->get<std::int64_t>();
    // JSON built in code can hold a non-negative count as signed, so this branch accepts those
    // too. The sign is tested before the casts because -1 would turn into the largest 64-bit value
    // and could pass a high bound of that size.
    if (count >= 0 && static_cast<std::uint64_t>(count) >= low && static_cast<std::uint64_t>(count) <= high) {
      return static_cast<std::uint64_t>(count);
    }
  }
  return AppError::Message(std::string(key) + " doit être compris entre " + std::to_string(low) + " et " +
                           std::to_string(high));
}

}  // namespace bw::mcp
