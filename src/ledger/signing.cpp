/*
 * Keeps the installation's Ed25519 key as a hex seed file and uses it to sign chain heads and
 * check their signatures through libsodium. Loading and creating both end in from_seed, which
 * derives the public key, so the file needs to hold nothing but the seed. The longer secret key
 * libsodium works with is rebuilt from the seed for each call and wiped afterwards. The Ed25519
 * functions initialise the library themselves, so callers need no setup step.
 */
#include "ledger/signing.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/hex.h"
#include "platform/os.h"
#include "platform/text.h"

namespace bw {

namespace {

// A key file holds 64 characters; anything past this size cannot be one worth reading.
constexpr std::size_t kMaxKeyFileSize = 1 << 20;

// Wipes a buffer holding secret bytes on every way out of a scope.
class WipeOnExit {
 public:
  // Borrows the buffer, so it must be declared after it: locals are destroyed in reverse order,
  // and the wipe then runs while the buffer still exists.
  WipeOnExit(void* data, std::size_t size) : data_(data), size_(size) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  // Unlike a plain memset, sodium_memzero is not dropped by the optimiser when the buffer is never
  // read again.
  ~WipeOnExit() { sodium_memzero(data_, size_); }

 private:
  void* data_;
  std::size_t size_;
};

}  // namespace

void sodium_ready() {
  // The static runs sodium_init once, even with several threads arriving together. It returns 1
  // when the library was already initialised, so only a negative value is a failure.
  static const int rc = sodium_init();
  if (rc < 0) {
    std::fputs("libsodium could not be initialised\n", stderr);
    std::abort();
  }
}

ReceiptSigningKey ReceiptSigningKey::from_seed(std::span<const std::uint8_t, 32> seed) {
  ReceiptSigningKey key;
  std::copy(seed.begin(), seed.end(), key.seed_.begin());
  key.public_key_ = ed25519_public_key(seed);
  return key;
}

// Moving an array copies its bytes, so the source's seed has to be wiped explicitly. The source
// keeps its public key but holds a zero seed, and must not sign any more.
ReceiptSigningKey::ReceiptSigningKey(ReceiptSigningKey&& other) noexcept
    : seed_(other.seed_), public_key_(other.public_key_) {
  sodium_memzero(other.seed_.data(), other.seed_.size());
}

ReceiptSigningKey& ReceiptSigningKey::operator=(ReceiptSigningKey&& other) noexcept {
  // Without this test, assigning a key to itself would wipe its own seed.
  if (this != &other) {
    seed_ = other.seed_;
    public_key_ = other.public_key_;
    sodium_memzero(other.seed_.data(), other.seed_.size());
  }
  return *this;
}

ReceiptSigningKey::~ReceiptSigningKey() { sodium_memzero(seed_.data(), seed_.size()); }

std::string ReceiptSigningKey::public_key_hex() const { return hex_encode(public_key_); }

std::string receipt_key_path(std::string_view database_path) {
  return os::join_path(os::folder_of(database_path), RECEIPT_KEY_FILE_NAME);
}

// Three outcomes: an error when the file cannot be read or used, an empty optional when there is
// none, and otherwise the key. Callers rely on the middle one to go on unsigned.
Result<std::optional<ReceiptSigningKey>> load_receipt_signing_key(const std::string& path) {
  const auto unreadable = [&](std::string_view why) {
    return AppError::Message(text::abridged(path) + " illisible : " + std::string(why));
  };
  auto content = os::read_small_file(path, kMaxKeyFileSize);
  if (!content) return unreadable(content.error().text());
  if (!*content) return std::optional<ReceiptSigningKey>();
  std::string_view text = (*content)->view();
  if (!text::is_valid_utf8(text)) return unreadable("stream did not contain valid UTF-8");
  std::array<std::uint8_t, 32> seed{};
  WipeOnExit wipe_seed(seed.data(), seed.size());
  // Trimming accepts the newline an editor may leave at the end of the file. What remains must
  // decode to exactly 32 bytes, that is 64 hex characters.
  if (!hex_decode_exact(text::trim(text), seed)) {
    return AppError::Message(std::string(KEY_UNREADABLE));
  }
  return std::optional<ReceiptSigningKey>(ReceiptSigningKey::from_seed(seed));
}

Result<ReceiptSigningKey> create_receipt_signing_key(const std::string& path) {
  std::array<std::uint8_t, 32> seed{};
  WipeOnExit wipe_seed(seed.data(), seed.size());
  BW_CHECK(os::random_bytes(seed));
  ReceiptSigningKey key = ReceiptSigningKey::from_seed(seed);

  BW_CHECK(os::create_private_folders(os::folder_of(path)));
  // 32 bytes make 64 hex characters, written without a newline or a closing NUL. A fixed array
  // keeps the secret text in one place that can be wiped.
  std::array<char, 64> text{};
  WipeOnExit wipe_text(text.data(), text.size());
  hex_encode_to(key.seed(), text);
  auto written =
      os::create_file_exclusive(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!written) return AppError::Message(text::abridged(path) + " impossible à créer : " + written.error().text());
  const bool created = *written;
  // The new key is returned only when this call created the file. Otherwise it is dropped, its
  // destructor wipes the seed, and the key already on disk is used, so that concurrent creators
  // end up with the same one.
  if (created) return key;

  // Another creation won the race: its key is the installation's key.
  BW_TRY(auto existing, load_receipt_signing_key(path));
  // The file existed a moment ago but is gone now, so this is reported as a missing file rather
  // than retried.
  if (!existing) return AppError::Message(text::abridged(path) + " illisible : " + os::error_text(ENOENT));
  return std::move(*existing);
}

// The tag's NUL is kept, since the string is built from the view's full length: 31 tag bytes and a
// 64-character head make a 95-byte message. Signing and checking both go through here, so they
// cannot disagree on the layout.
std::string anchor_message(std::string_view chain_head) {
  std::string message(ANCHOR_TAG);
  message += chain_head;
  return message;
}

std::string sign_chain_head(std::string_view chain_head, const ReceiptSigningKey& key) {
  const std::string message = anchor_message(chain_head);
  const auto signature = ed25519_sign(
      key.seed(), {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
  return hex_encode(signature);
}

bool verify_anchor_signature(std::string_view chain_head, std::string_view signature,
                             std::string_view public_key) {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 64> sig{};
  // Hex that is malformed or of the wrong length counts as a failed check, the same answer as for
  // a signature that does not match.
  if (!hex_decode_exact(public_key, key) || !hex_decode_exact(signature, sig)) return false;
  const std::string message = anchor_message(chain_head);
  return ed25519_verify(key, sig,
                        {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
}

std::array<std::uint8_t, 32> ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
  sodium_ready();
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  WipeOnExit wipe_secret(secret.data(), secret.size());
  crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
  return public_key;
}

// Ed25519 signatures are deterministic: the same seed and message give the same bytes, so signing
// an unchanged chain head again gives the same anchor.
std::array<std::uint8_t, 64> ed25519_sign(std::span<const std::uint8_t, 32> seed,
                                          std::span<const std::uint8_t> message) {
  sodium_ready();
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  WipeOnExit wipe_secret(secret.data(), secret.size());
  crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
  std::array<std::uint8_t, 64> signature{};
  static const std::uint8_t kEmpty = 0;  // libsodium wants a pointer even for an empty message
  crypto_sign_detached(signature.data(), nullptr, message.empty() ? &kEmpty : message.data(),
                       message.size(), secret.data());
  return signature;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message) {
  sodium_ready();
  static const std::uint8_t kEmpty = 0;
  return crypto_sign_verify_detached(signature.data(), message.empty() ? &kEmpty : message.data(),
                                     message.size(), public_key.data()) == 0;
}

}  // namespace bw
