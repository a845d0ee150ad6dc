// Hexadecimal text of byte strings: written in lower case, read strictly in either case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

// Two lower-case digits per byte, high nibble first, no separator.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Writes the hex of `bytes` into `out`, which must hold exactly twice as many characters; for
// secrets, whose text must not land in a growing string.
void hex_encode_to(std::span<const std::uint8_t> bytes, std::span<char> out);

// The value of one hex digit (0-9, a-f, A-F), or -1 for any other character.
int hex_digit_value(char c);

// The bytes of a hex text (either letter case); absent for an odd length or any character
// other than 0-9, a-f, A-F. The empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);
// Decodes a text of exactly 2 * out.size() hex digits into `out`; false (with `out` wiped)
// for any other length or a non-hex character. Allocates nothing.
bool hex_decode_exact(std::string_view text, std::span<std::uint8_t> out);

}  // namespace bw
