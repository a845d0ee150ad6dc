#include "platform/hex.h"

#include <cassert>
#include <cstring>

namespace bw {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Decodes text into out (sizes already checked); false on a non-hex character.
bool decode_into(std::string_view text, std::uint8_t* out) {
  for (std::size_t i = 0; i < text.size() / 2; ++i) {
    const int hi = hex_digit_value(text[2 * i]);
    const int lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void hex_encode_to(std::span<const std::uint8_t> bytes, std::span<char> out) {
  assert(out.size() == bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  hex_encode_to(bytes, out);
  return out;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  if (!decode_into(text, out.data())) return std::nullopt;
  return out;
}

bool hex_decode_exact(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() == out.size() * 2 && decode_into(text, out.data())) return true;
  // Volatile stores so the wipe of a half-decoded secret is not optimised away.
  volatile std::uint8_t* p = out.data();
  for (std::size_t i = 0; i < out.size(); ++i) p[i] = 0;
  return false;
}

}  // namespace bw
