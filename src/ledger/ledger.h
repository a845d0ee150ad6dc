// The receipt ledger's hashing core and its price receipts.
//
// Every observation of a listing (an `Offer`) is reduced to one canonical JSON text; the
// SHA-256 of that text behind the leaf tag is its leaf. A listing's leaves, oldest first, are
// sealed in a Merkle tree (root, inclusion paths) and a hash chain (chain head). A price
// receipt carries one observation with its leaf, its inclusion path, the root and the chain
// head, optionally with a signed anchor over the chain head (signing.h).
//
// Every byte layout here (tags, concatenation order, hex, the canonical text) is part of the
// receipt format: an independent SHA-256 and Ed25519 implementation must reproduce it, and
// receipts issued with one set of tags verify only with those tags. Never change them.
//
// The hashing functions are pure: bad input (a hex text that is not 32 bytes, an empty list)
// gives an absent result or false, never an error.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "records/offer.h"
#include "records/project.h"
#include "platform/hex.h"
#include "ledger/signing.h"

namespace bw {

// Domain tags: printable ASCII followed by one NUL byte, which is part of the hashed tag. Each
// is hashed in front of what it separates. The anchor tag is ANCHOR_TAG in signing.h.
inline constexpr std::string_view LEAF_TAG{"brickwarden:receipts:leaf:v1", 29};
inline constexpr std::string_view NODE_TAG{"brickwarden:receipts:node:v1", 29};
inline constexpr std::string_view CHAIN_TAG{"brickwarden:receipts:chain:v1", 30};

// A SHA-256 digest.
using Hash = std::array<std::uint8_t, 32>;

// The bytes of a text, for sha256_parts.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// SHA-256 of the concatenation of `parts`, in order.
Hash sha256_parts(std::initializer_list<std::span<const std::uint8_t>> parts);

// The canonical text of an observation: the 15-key object (availability, condition,
// exclusion_reason, listing_details, measured, observed_at, origin, price_cents, product_id,
// reference, shipping_cents, shop, source, title, url) written compactly in that order, the
// same bytes the JSON writer gives the parsed object.
std::string canonical_observation_json(const Offer& offer);

// The leaf of a canonical text: SHA-256(leaf tag ‖ text).
Hash leaf_of_canonical(std::string_view canonical_text);
// The hex leaf of an observation.
std::string observation_leaf_hex(const Offer& offer);
// The hex leaves of offers, in the given order. The purchase files build their leaf lists
// with it (the offers chosen in a project's slots, the offers of the preset configurations).
std::vector<std::string> offer_leaf_hashes(std::span<const Offer* const> offers);
// The hex leaves of the offers chosen in the slots, in slot order; Missing and Owned slots
// give none.
std::vector<std::string> slot_offer_leaf_hashes(std::span<const ProjectSlot> slots);

// Hex leaves to 32-byte values; absent as soon as one is not exactly 32 bytes of hex.
std::optional<std::vector<Hash>> decode_leaf_hashes(const std::vector<std::string>& leaves);

// Merkle tree hash of a non-empty list (a single leaf is its own root). Precondition: not empty.
Hash merkle_tree_hash(std::span<const Hash> leaves);
// Hex Merkle root; absent when the list is empty or a leaf does not decode.
std::optional<std::string> merkle_root_hex(const std::vector<std::string>& leaves);
// Sibling hashes from the leaf at `index` up to the root; absent when index >= leaves.size().
std::optional<std::vector<Hash>> inclusion_path(std::span<const Hash> leaves, std::uint64_t index);
// True when `siblings` lead from `leaf` at `index` of a tree of `size` leaves to `root`
// (hex texts in either case), as RFC 9162 section 2.1.3.2 verifies: the path must be exactly
// as long as index and size call for, so a receipt cannot claim another ledger size.
bool verify_inclusion(std::string_view leaf, std::uint64_t index, std::uint64_t size,
                      const std::vector<std::string>& siblings, std::string_view root);
// Hex head of the hash chain over the leaves; absent when empty or a leaf does not decode.
std::optional<std::string> chain_head_hex(const std::vector<std::string>& leaves);

// --- Price receipts ----------------------------------------------------------------------

inline constexpr std::string_view RECEIPT_SCHEMA = "mervokan.brickwarden.receipt.v1";
inline constexpr std::string_view RECEIPT_ALGORITHM = "sha256";
inline constexpr std::string_view RECEIPT_NOTE =
    "Reçu local en ajout seul. Vérifiable hors ligne ; ne certifie ni le vendeur, ni la "
    "disponibilité, ni le montage.";
// Failures of issuing a receipt for an offer key.
inline constexpr std::string_view RECEIPT_UNKNOWN_LISTING = "Annonce inconnue";
inline constexpr std::string_view RECEIPT_UNAVAILABLE = "Reçu indisponible pour cette annonce";

// The signature of a receipt's chain head, written as the receipt's member "anchor".
struct ReceiptAnchor {
  std::string public_key;  // 64 lower-case hex characters
  std::string scheme = "ed25519";
  std::string signature;  // 128 lower-case hex characters, over the top-level chain_head text
  std::string signed_item = "chain_head";  // JSON key "signed"
};

struct PriceReceipt {
  std::string algorithm{RECEIPT_ALGORITHM};
  std::optional<ReceiptAnchor> anchor;
  std::optional<std::string> chain_head;  // null when no head could be computed
  std::vector<std::string> inclusion_proof;
  std::string leaf_sha256;
  std::uint64_t ledger_index = 0;
  std::uint64_t ledger_size = 0;
  std::string merkle_root;
  std::string note{RECEIPT_NOTE};
  std::string offer_key;
  std::string receipt;  // canonical text of the observation; written as a JSON object
  std::string schema{RECEIPT_SCHEMA};
};

// Builds the receipt of `target` within its listing's ledger (the listing's observations,
// oldest first) without anchor. `offer_key` is the target's offer key text. The receipted
// position is the last one whose canonical text equals the target's. None when the ledger is
// empty or does not hold the target.
std::optional<PriceReceipt> build_price_receipt(const Offer& target, const std::vector<Offer>& ledger,
                                                std::string offer_key);

// The anchor of a chain head text under a key.
ReceiptAnchor make_receipt_anchor(std::string_view chain_head, const ReceiptSigningKey& key);

// Attaches the anchor the installation gives a freshly built receipt: none without a database
// path (a store in memory), none without a key file beside the database, none when the
// receipt has no chain head; with a key, its signature of `chain_head`. A key file that exists
// but cannot be used fails the whole issue with its text, and the receipt is left unsigned.
Status attach_receipt_anchor(PriceReceipt& receipt, const std::optional<std::string>& database_path);

// The receipt as a JSON object, keys in byte order.
nlohmann::json price_receipt_to_value(const PriceReceipt& receipt);

// The offline check of a receipt document; on failure, the French text of the first check
// that failed. Reads nothing but the document.
Result<void, std::string> verify_price_receipt(const nlohmann::json& value);
// The texts of an inclusion proof's elements; "Preuve d'inclusion invalide" when one is not a text.
Result<std::vector<std::string>, std::string> read_inclusion_proof(const nlohmann::json& elements);
// The answer of a successful check: {note, valid: true}.
nlohmann::json receipt_verification_value();

}  // namespace bw
