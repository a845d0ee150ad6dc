/*
 * Reduces each observation to one canonical text, hashes it behind the leaf tag, and folds the
 * resulting leaves into a Merkle root, an inclusion path and a chain head. Building a receipt runs
 * forwards: texts, leaves, root, path, then the optional anchor and the JSON document. Checking
 * one runs the other way: the leaf is recomputed from the parsed observation, then climbed to the
 * root with nothing but index, size and siblings. Both sides meet in leaf_of_canonical and
 * node_hash, so a change to either breaks receipts already issued. The functions share no state,
 * and the order of the leaves decides the results.
 */
#include "ledger/ledger.h"

#include <sodium.h>

#include <bit>
#include <cassert>
#include <nlohmann/json.hpp>

#include "platform/json.h"

namespace bw {

namespace {

// The tags are built with an explicit length so that the closing NUL counts:
// "brickwarden:receipts:leaf:v1" has 28 characters, 29 with it. A length one too short would
// silently drop the NUL and change the hashes, so it stops the build here instead.
static_assert(LEAF_TAG.size() == 29 && LEAF_TAG.back() == '\0');
static_assert(NODE_TAG.size() == 29 && NODE_TAG.back() == '\0');
static_assert(CHAIN_TAG.size() == 30 && CHAIN_TAG.back() == '\0');
static_assert(ANCHOR_TAG.size() == 31 && ANCHOR_TAG.back() == '\0');

// The order of the two children is part of the hash: swapping them gives another node. The tag
// differs from the leaf tag, so a pair of digests never hashes as if it were an observation's
// text.
Hash node_hash(const Hash& left, const Hash& right) {
  return sha256_parts({bytes_of(NODE_TAG), left, right});
}

// Largest power of two strictly below n (n >= 2).
std::size_t split_point(std::size_t n) { return std::bit_floor(n - 1); }

// Recurses to the leaf first and pushes on the way back, which puts the siblings in leaf-to-root
// order, the order verify_inclusion consumes. With 5 leaves and index 2, the splits are 4, 2 and
// 1, and the path becomes leaf 3, the hash of leaves 0 and 1, then leaf 4.
void append_path(std::span<const Hash> leaves, std::size_t index, std::vector<Hash>& path) {
  if (leaves.size() == 1) return;
  // The left part is a full power of two and the right part takes the rest: 5, 6 and 8 leaves all
  // split at 4. merkle_tree_hash must split the same way, or the paths would not lead to its root.
  const std::size_t k = split_point(leaves.size());
  if (index < k) {
    append_path(leaves.first(k), index, path);
    path.push_back(merkle_tree_hash(leaves.subspan(k)));
  } else {
    // The right part counts its leaves from 0 again, hence index - k.
    append_path(leaves.subspan(k), index - k, path);
    path.push_back(merkle_tree_hash(leaves.first(k)));
  }
}

// A member of an object, or null when the value is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Points into `object`, so the result must not outlive the document. Null stands for both an
// absent member and one of another type, which is why verify_price_receipt reports a non-string
// field as missing.
const std::string* text_member(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A JSON integer from 0 to 2^64 - 1 (never a number written with a fraction or exponent).
std::optional<std::uint64_t> u64_member(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // The JSON library keeps an integer assigned from a signed C++ type as signed even when it is
  // not negative, so a value built in code arrives here while a parsed one takes the branch above.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

// No lengths or separators are hashed between the parts, so {"ab", "c"} and {"a", "bc"} give the
// same digest. The layouts stay unambiguous because the tags and digests have fixed sizes and at
// most one part, the last, varies in length.
Hash sha256_parts(std::initializer_list<std::span<const std::uint8_t>> parts) {
  sodium_ready();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (const auto& part : parts) crypto_hash_sha256_update(&state, part.data(), part.size());
  Hash out{};
  crypto_hash_sha256_final(&state, out.data());
  return out;
}

// The keys are written by hand in byte order, to match what json::dump gives for the parsed
// object: verify_price_receipt hashes that dump, not this text. Adding, renaming or moving a key
// changes the leaf of each observation, and with it the roots and chain heads.
std::string canonical_observation_json(const Offer& o) {
  std::string out;
  out.reserve(256 + o.title.size() + o.url.size());
  out += "{\"availability\":";
  json::write_string(out, availability_name(o.availability));
  out += ",\"condition\":";
  json::write_string(out, condition_column_text(o.condition));
  out += ",\"exclusion_reason\":";
  // The key is written whether or not the optional holds a value, so the object has the same 15
  // keys for each offer.
  json::write_opt_string(out, o.exclusion_reason);
  out += ",\"listing_details\":";
  json::write_opt_string(out, o.listing_details);
  out += ",\"measured\":";
  out += o.measured ? "true" : "false";
  out += ",\"observed_at\":";
  json::write_string(out, o.observed_at);
  out += ",\"origin\":";
  json::write_string(out, origin_name(o.origin));
  out += ",\"price_cents\":";
  json::write_opt_i64(out, o.price_cents);
  out += ",\"product_id\":";
  json::write_string(out, o.product_id);
  out += ",\"reference\":";
  json::write_opt_string(out, o.reference);
  out += ",\"shipping_cents\":";
  json::write_opt_i64(out, o.shipping_cents);
  out += ",\"shop\":";
  json::write_string(out, o.shop);
  out += ",\"source\":";
  json::write_string(out, o.source);
  out += ",\"title\":";
  json::write_string(out, o.title);
  out += ",\"url\":";
  json::write_string(out, o.url);
  out += '}';
  return out;
}

Hash leaf_of_canonical(std::string_view canonical_text) {
  return sha256_parts({bytes_of(LEAF_TAG), bytes_of(canonical_text)});
}

std::string observation_leaf_hex(const Offer& offer) {
  return hex_encode(leaf_of_canonical(canonical_observation_json(offer)));
}

// The pointers are dereferenced unchecked, so none may be null. Duplicates are kept, each with its
// own leaf.
std::vector<std::string> offer_leaf_hashes(std::span<const Offer* const> offers) {
  std::vector<std::string> leaves;
  leaves.reserve(offers.size());
  for (const Offer* offer : offers) leaves.push_back(observation_leaf_hex(*offer));
  return leaves;
}

std::vector<std::string> slot_offer_leaf_hashes(std::span<const ProjectSlot> slots) {
  std::vector<const Offer*> offers;
  for (const ProjectSlot& slot : slots) {
    // Slots without an offer are skipped rather than given a placeholder, so a leaf's position is
    // not its slot's number. The collected pointers refer into `slots`, which outlives the call
    // below.
    if (const Offer* offer = slot.choice.offer()) offers.push_back(offer);
  }
  return offer_leaf_hashes(offers);
}

std::optional<std::vector<Hash>> decode_leaf_hashes(const std::vector<std::string>& leaves) {
  std::vector<Hash> out(leaves.size());
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    // One bad leaf rejects the whole list. Skipping it would shift the leaves after it and yield a
    // root for a different ledger.
    if (!hex_decode_exact(leaves[i], out[i])) return std::nullopt;
  }
  return out;
}

// A last node without a partner rises unchanged instead of being paired with a copy of itself: 3
// leaves split at 2 and give node(node(L0, L1), L2).
Hash merkle_tree_hash(std::span<const Hash> leaves) {
  // Callers keep this true: merkle_root_hex returns early on an empty list, and each split of two
  // or more leaves puts at least one on either side. With size 0, the subtraction in split_point
  // would wrap.
  assert(!leaves.empty());
  if (leaves.size() == 1) return leaves[0];
  const std::size_t k = split_point(leaves.size());
  return node_hash(merkle_tree_hash(leaves.first(k)), merkle_tree_hash(leaves.subspan(k)));
}

std::optional<std::string> merkle_root_hex(const std::vector<std::string>& leaves) {
  if (leaves.empty()) return std::nullopt;
  const auto decoded = decode_leaf_hashes(leaves);
  if (!decoded) return std::nullopt;
  return hex_encode(merkle_tree_hash(*decoded));
}

std::optional<std::vector<Hash>> inclusion_path(std::span<const Hash> leaves, std::uint64_t index) {
  // Compared at 64 bits before the cast below narrows the index, so the cast loses nothing. It
  // also covers an empty list. A single leaf at index 0 gives an empty path, which is not the same
  // as an absent one.
  if (index >= leaves.size()) return std::nullopt;
  std::vector<Hash> path;
  append_path(leaves, static_cast<std::size_t>(index), path);
  return path;
}

bool verify_inclusion(std::string_view leaf, std::uint64_t index, std::uint64_t size,
                      const std::vector<std::string>& siblings, std::string_view root) {
  // Also turns away size 0, so that size - 1 below cannot wrap.
  if (index >= size) return false;
  Hash r{};
  Hash expected{};
  if (!hex_decode_exact(leaf, r) || !hex_decode_exact(root, expected)) return false;
  // fn and sn walk up the tree with the node; sn reaches 0 at the root, so a sibling met after
  // that, or a root reached with sn above 0, is a path of the wrong length.
  std::uint64_t fn = index;
  // The index of the last leaf; shifted along with fn, it remains the index of the last node at
  // each level.
  std::uint64_t sn = size - 1;
  for (const std::string& text : siblings) {
    if (sn == 0) return false;
    Hash sibling{};
    if (!hex_decode_exact(text, sibling)) return false;
    // The sibling lies on the left when the node is a right child (odd fn) or the last of its
    // level (fn == sn). For index 4 of 5 leaves, fn and sn start at 4 and the one sibling, the
    // hash of leaves 0 to 3, goes on the left; the inner loop then takes both to 1 and the final
    // shift to 0. For index 2 of 5, (fn, sn) runs (2, 4), (1, 2), (0, 1), (0, 0), with the
    // siblings on the right, left and right.
    if ((fn & 1) == 1 || fn == sn) {
      r = node_hash(sibling, r);
      // An even fn here is a last node that had no sibling at its own level: it rose
      // unchanged until it was a right child, the level this sibling joined it at.
      while ((fn & 1) == 0 && fn != 0) {
        fn >>= 1;
        sn >>= 1;
      }
    } else {
      r = node_hash(r, sibling);
    }
    fn >>= 1;
    sn >>= 1;
  }
  // A ledger of one leaf needs no siblings: sn is 0 from the start and the leaf itself must equal
  // the root.
  return sn == 0 && r == expected;
}

std::optional<std::string> chain_head_hex(const std::vector<std::string>& leaves) {
  if (leaves.empty()) return std::nullopt;
  const auto decoded = decode_leaf_hashes(leaves);
  if (!decoded) return std::nullopt;
  // The first link has no previous head, so it hashes the tag and one leaf; later links put the
  // previous head before the leaf. Three leaves give H(tag, H(tag, H(tag, L0), L1), L2), so any
  // change of order changes the head.
  Hash head = sha256_parts({bytes_of(CHAIN_TAG), (*decoded)[0]});
  for (std::size_t i = 1; i < decoded->size(); ++i) {
    head = sha256_parts({bytes_of(CHAIN_TAG), head, (*decoded)[i]});
  }
  return hex_encode(head);
}

// --- Price receipts ----------------------------------------------------------------------

std::optional<PriceReceipt> build_price_receipt(const Offer& target, const std::vector<Offer>& ledger,
                                                std::string offer_key) {
  if (ledger.empty()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(ledger.size());
  // Serialised once, then used both for finding the target and for hashing the leaves, so the
  // position found and the leaf at that position come from the same text.
  for (const Offer& offer : ledger) texts.push_back(canonical_observation_json(offer));
  std::string target_text = canonical_observation_json(target);

  std::optional<std::size_t> index;
  // Testing before the decrement lets the unsigned index reach 0 without wrapping. Going backwards
  // picks the newest of identical observations: for texts A, B, A and target A, the index is 2.
  for (std::size_t i = texts.size(); i-- > 0;) {
    if (texts[i] == target_text) {
      index = i;
      break;
    }
  }
  if (!index) return std::nullopt;

  std::vector<std::string> leaves;
  leaves.reserve(texts.size());
  for (const std::string& text : texts) leaves.push_back(hex_encode(leaf_of_canonical(text)));

  auto root = merkle_root_hex(leaves);
  const auto decoded = decode_leaf_hashes(leaves);
  if (!root || !decoded) return std::nullopt;
  const auto path = inclusion_path(*decoded, *index);
  if (!path) return std::nullopt;

  PriceReceipt receipt;
  receipt.offer_key = std::move(offer_key);
  receipt.ledger_index = *index;
  receipt.ledger_size = ledger.size();
  receipt.leaf_sha256 = hex_encode(leaf_of_canonical(target_text));
  receipt.merkle_root = std::move(*root);
  receipt.inclusion_proof.reserve(path->size());
  for (const Hash& hash : *path) receipt.inclusion_proof.push_back(hex_encode(hash));
  receipt.chain_head = chain_head_hex(leaves);
  // Moved last, because leaf_sha256 above is still computed from this text.
  receipt.receipt = std::move(target_text);
  return receipt;
}

// The scheme and signed-item names keep their defaults, the exact values verify_price_receipt
// insists on. Changing a default means changing that check too.
ReceiptAnchor make_receipt_anchor(std::string_view chain_head, const ReceiptSigningKey& key) {
  ReceiptAnchor anchor;
  anchor.public_key = key.public_key_hex();
  anchor.signature = sign_chain_head(chain_head, key);
  return anchor;
}

Status attach_receipt_anchor(PriceReceipt& receipt, const std::optional<std::string>& database_path) {
  if (!database_path) return {};
  // The key is loaded before the chain head is looked at, so an unusable key file fails the issue
  // even for a receipt that has no head to sign.
  BW_TRY(auto key, load_receipt_signing_key(receipt_key_path(*database_path)));
  if (!key || !receipt.chain_head) return {};
  receipt.anchor = make_receipt_anchor(*receipt.chain_head, *key);
  return {};
}

nlohmann::json price_receipt_to_value(const PriceReceipt& r) {
  nlohmann::json value = nlohmann::json::object();
  value["algorithm"] = r.algorithm;
  // Without an anchor the member is left out, not written as null: verify_price_receipt takes any
  // member of that name as an anchor to check, and a null one would fail on its scheme.
  if (r.anchor) {
    value["anchor"] = {{"public_key", r.anchor->public_key},
                       {"scheme", r.anchor->scheme},
                       {"signature", r.anchor->signature},
                       {"signed", r.anchor->signed_item}};
  }
  value["chain_head"] = r.chain_head ? nlohmann::json(*r.chain_head) : nlohmann::json(nullptr);
  value["inclusion_proof"] = r.inclusion_proof;
  value["leaf_sha256"] = r.leaf_sha256;
  value["ledger_index"] = r.ledger_index;
  value["ledger_size"] = r.ledger_size;
  value["merkle_root"] = r.merkle_root;
  value["note"] = r.note;
  value["offer_key"] = r.offer_key;
  // The receipt holds the observation as text, but the document carries it as a nested object,
  // which the verifier can write out again to get the hashed bytes back.
  auto observation = json::parse(r.receipt);
  // Canonical texts come from our own writer, so they always read back.
  assert(observation.ok());
  value["receipt"] = observation ? std::move(*observation) : nlohmann::json(nullptr);
  value["schema"] = r.schema;
  return value;
}

// Expects an array, which verify_price_receipt checks first. The texts are not decoded here; a
// text that is not 32 bytes of hex fails later, in verify_inclusion, and is reported with the same
// message.
Result<std::vector<std::string>, std::string> read_inclusion_proof(const nlohmann::json& elements) {
  std::vector<std::string> proof;
  proof.reserve(elements.size());
  for (const auto& element : elements) {
    if (!element.is_string()) return std::string("Preuve d'inclusion invalide");
    proof.push_back(element.get<std::string>());
  }
  return proof;
}

Result<void, std::string> verify_price_receipt(const nlohmann::json& value) {
  const nlohmann::json* observation = member(value, "receipt");
  if (!observation) return std::string("Champ receipt manquant");

  // Only the parsed values count: the member is written again by the canonical writer.
  const std::string computed_leaf = hex_encode(leaf_of_canonical(json::dump(*observation)));
  const std::string* leaf = text_member(value, "leaf_sha256");
  if (!leaf) return std::string("Champ leaf_sha256 manquant");
  // This compares texts, not digests, so leaf_sha256 must be spelled exactly as hex_encode writes
  // it, while the root and the siblings are decoded and may use either letter case.
  if (*leaf != computed_leaf) return std::string("Empreinte du reçu incohérente avec son contenu");

  const auto index = u64_member(value, "ledger_index");
  if (!index) return std::string("Champ ledger_index manquant");
  const auto size = u64_member(value, "ledger_size");
  if (!size) return std::string("Champ ledger_size manquant");
  const std::string* root = text_member(value, "merkle_root");
  if (!root) return std::string("Champ merkle_root manquant");
  const nlohmann::json* proof_value = member(value, "inclusion_proof");
  if (!proof_value || !proof_value->is_array()) return std::string("Champ inclusion_proof manquant");
  auto proof = read_inclusion_proof(*proof_value);
  if (!proof) return std::move(proof).error();
  if (!verify_inclusion(computed_leaf, *index, *size, *proof, *root)) {
    return std::string("Preuve d'inclusion invalide");
  }

  const nlohmann::json* anchor = member(value, "anchor");
  // The anchor is optional: a receipt without one passes on its leaf and inclusion proof alone,
  // and its chain_head is not read.
  if (!anchor) return {};
  const std::string* scheme = text_member(*anchor, "scheme");
  if (!scheme || *scheme != "ed25519") return std::string("Schéma d'ancrage inconnu");
  const std::string* signed_item = text_member(*anchor, "signed");
  if (!signed_item || *signed_item != "chain_head") {
    return std::string("Élément signé non pris en charge");
  }
  const std::string* chain_head = text_member(value, "chain_head");
  if (!chain_head) return std::string("Tête de chaîne absente pour l'ancrage");
  const std::string* signature = text_member(*anchor, "signature");
  if (!signature) return std::string("Signature d'ancrage manquante");
  const std::string* public_key = text_member(*anchor, "public_key");
  if (!public_key) return std::string("Clé publique d'ancrage manquante");
  // The signature covers the characters of chain_head as they stand in the document, not the
  // decoded digest, so even a change of letter case makes it fail.
  if (!verify_anchor_signature(*chain_head, *signature, *public_key)) {
    return std::string("Signature d'ancrage invalide");
  }
  return {};
}

nlohmann::json receipt_verification_value() {
  // A braced list made up of name and value pairs becomes a JSON object, not an array.
  return {{"note",
           "Empreinte et preuve d'inclusion cohérentes. Le vendeur, la disponibilité et le montage "
           "restent non certifiés."},
          {"valid", true}};
}

}  // namespace bw
