#include "platform/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace bw {
namespace {

TEST(HexExactTest, EveryRefusalLeavesTheOutputWiped) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"00112233", "too short"},
      {"00112233445566778899", "too long"},
      {"", "empty"},
      {"001122334455667g", "not hex"},
      {"0011223344556677", nullptr},  // accepted
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 8> out;
    out.fill(0xAA);  // what a caller's buffer held before
    const bool ok = hex_decode_exact(c.text, out);
    EXPECT_EQ(ok, c.why == nullptr) << c.text;
    if (ok) {
      EXPECT_EQ(out, (std::array<std::uint8_t, 8>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
    } else {
      EXPECT_EQ(out, (std::array<std::uint8_t, 8>{})) << c.why;
    }
  }
}

TEST(HexDigitTest, OnlyTheTwentyTwoDigits) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  for (char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\xFF', '\xC3'}) EXPECT_EQ(hex_digit_value(c), -1) << c;
}

}  // namespace
}  // namespace bw
