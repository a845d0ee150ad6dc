// The frame every tools/call runs in: purchase-like names refused, the write gate, one store
// connection opened for the call, the tool looked up by its exact name, its argument names
// checked, its arm run. Nothing is kept between calls.
//
// Each tool is an arm registered by name in one dispatch table (tool_frame.cpp); an arm gets
// the call's store and the arguments object, whose names have already been checked.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace bw {
class Store;
}

namespace bw::mcp {

// Names refused before anything else, whatever the arguments and the write flag.
inline constexpr std::array<std::string_view, 8> REFUSED_TOOL_NAMES = {
    "buy", "pay", "order", "amazon", "checkout", "purchase", "install_driver", "scrape_leboncoin"};
// Tools refused unless the server runs with --allow-write (save_used_offer is served but not listed).
inline constexpr std::array<std::string_view, 6> WRITE_TOOL_NAMES = {
    "set_watch", "save_offer", "ack_alerts", "save_project", "archive_offer", "save_used_offer"};

inline constexpr std::string_view REFUSED_TOOL_TEXT = "Action interdite : aucun achat, paiement ou installation";
inline constexpr std::string_view WRITES_DISABLED_TEXT =
    "Écriture désactivée. Autorisez explicitement --allow-write au lancement MCP.";
inline constexpr std::string_view NON_UTF8_PATH_TEXT = "Chemin de base non UTF-8";
inline constexpr std::string_view RETIRED_TOOL_TEXT =
    "Ancien diagnostic IA retiré du MCP Brickwarden 0.2 : domaine de Quorvex. Utilisez search_hardware et "
    "build_configuration pour les pièces et les paniers.";

// An arm: the call's store and the arguments object, its answer or its failure.
using ToolArm = Result<nlohmann::json> (*)(Store& store, const nlohmann::json& arguments);

// The tool's answer, or its failure (the agent is shown its display text). `arguments` is an
// object. No store is opened for a refused name, a gated write or a path that is not UTF-8.
Result<nlohmann::json> call_tool_guarded(const std::string& database_path, std::string_view name,
                                         const nlohmann::json& arguments, bool allow_write);

// Looks the name up, checks the argument names against the tool's list and runs its arm.
Result<nlohmann::json> dispatch_tool(Store& store, std::string_view name, const nlohmann::json& arguments);

// "Paramètre inconnu : {key}" for the first key, in byte order, outside `allowed`.
Status check_argument_names(const nlohmann::json& arguments, std::span<const std::string_view> allowed);

// The argument's text as is (the empty text included); "Champ texte requis : {key}" when it
// is absent or not a JSON string.
Result<std::string> required_text_argument(const nlohmann::json& arguments, std::string_view key);

// The argument's text when it is a JSON string; absent or any other kind of value gives none.
std::optional<std::string> optional_text_argument(const nlohmann::json& arguments, std::string_view key);

// The argument when it is a JSON boolean; absent or any other kind of value gives `fallback`.
bool optional_bool_argument(const nlohmann::json& arguments, std::string_view key, bool fallback);

// A bounded count: `fallback` when the key is absent; otherwise a JSON integer from `low` to
// `high`, else "{key} doit être compris entre {low} et {high}". A key present with null, a
// text or a number with a fraction (12.0 included) is refused, not defaulted.
Result<std::uint64_t> bounded_count_argument(const nlohmann::json& arguments, std::string_view key,
                                             std::uint64_t fallback, std::uint64_t low, std::uint64_t high);

}  // namespace bw::mcp
