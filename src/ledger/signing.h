// The installation's receipt-signing key and the anchors it makes.
//
// One Ed25519 key (RFC 8032, pure Ed25519) may live in the text file "receipt-signing.key"
// beside the database: exactly 64 lower-case hex digits of the 32-byte seed, no line end. An
// anchor is the signature of the anchor tag followed by a receipt's chain head text. The key is
// read anew for every use; nothing is cached, and seeds are wiped from memory after use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace bw {

// Hashed in front of the chain head text an anchor signs (printable ASCII, then one NUL).
inline constexpr std::string_view ANCHOR_TAG{"brickwarden:receipts:anchor:v1", 31};
inline constexpr std::string_view RECEIPT_KEY_FILE_NAME = "receipt-signing.key";
inline constexpr std::string_view KEY_UNREADABLE = "Clé de signature illisible";

// The signing key in memory. The seed is wiped when the value is released; it can be moved,
// never copied.
class ReceiptSigningKey {
 public:
  // The key of a 32-byte seed, its public key derived by RFC 8032 section 5.1.5.
  static ReceiptSigningKey from_seed(std::span<const std::uint8_t, 32> seed);

  ReceiptSigningKey(ReceiptSigningKey&& other) noexcept;
  ReceiptSigningKey& operator=(ReceiptSigningKey&& other) noexcept;
  ReceiptSigningKey(const ReceiptSigningKey&) = delete;
  ReceiptSigningKey& operator=(const ReceiptSigningKey&) = delete;
  ~ReceiptSigningKey();

  const std::array<std::uint8_t, 32>& seed() const { return seed_; }
  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  // The public key as 64 lower-case hex characters, as anchors and keygen show it.
  std::string public_key_hex() const;

 private:
  ReceiptSigningKey() = default;
  std::array<std::uint8_t, 32> seed_{};
  std::array<std::uint8_t, 32> public_key_{};
};

// The key file's path: the database path's folder ("." when it has none) joined with
// "receipt-signing.key".
std::string receipt_key_path(std::string_view database_path);

// Reads the key file: a key; nothing when the file or a folder on its path does not exist;
// AppError::Message "{path} illisible : " followed by the system's text for another read
// failure ("stream did not contain valid UTF-8" for non-UTF-8 content, "pas un fichier
// ordinaire" at once for a FIFO or a device), or "Clé de signature illisible" when the
// content, trimmed of white space, is not 32 bytes of hex in either case.
Result<std::optional<ReceiptSigningKey>> load_receipt_signing_key(const std::string& path);

// Creates the key file at `path` from a new random seed (for keygen, once loading found none):
// missing folders are made with mode 0700, the file with mode 0600 and written whole before it
// appears. When another creation won meanwhile, its key is loaded and returned instead; an
// existing key is never replaced. Fails with "OS randomness unavailable" before writing
// anything when the system has no random bytes, else with the system's text after the name
// of the folder or file that could not be made ("{path} impossible à créer : ").
Result<ReceiptSigningKey> create_receipt_signing_key(const std::string& path);

// The bytes an anchor signs: the anchor tag followed by the chain head text, unchanged.
std::string anchor_message(std::string_view chain_head);
// The anchor signature of a chain head text: 128 lower-case hex characters (deterministic).
std::string sign_chain_head(std::string_view chain_head, const ReceiptSigningKey& key);
// True when `signature` (128 hex, either case) is a valid signature of the anchor message of
// `chain_head` under `public_key` (64 hex, either case); false for anything malformed.
bool verify_anchor_signature(std::string_view chain_head, std::string_view signature,
                             std::string_view public_key);

// Initialises libsodium once for the process (any thread); stops the program when it cannot.
void sodium_ready();

// Plain Ed25519 (RFC 8032) under the anchor layer.
std::array<std::uint8_t, 32> ed25519_public_key(std::span<const std::uint8_t, 32> seed);
std::array<std::uint8_t, 64> ed25519_sign(std::span<const std::uint8_t, 32> seed,
                                          std::span<const std::uint8_t> message);
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t> message);

}  // namespace bw
