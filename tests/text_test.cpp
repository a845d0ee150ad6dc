#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bw::text {
namespace {

using Views = std::vector<std::string_view>;

TEST(TextTest, Utf8Validation) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"é€😀", true},
      {"\xC3", false},              // truncated
      {"\xE2\x82", false},          // truncated
      {"\x80", false},              // lone continuation
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextTest, DecodingReplacesEachIllFormedByte) {
  EXPECT_EQ(decode_utf8("a\xE2\x82z€"), (std::u32string{U'a', REPLACEMENT_CHARACTER,
                                                        REPLACEMENT_CHARACTER, U'z', U'€'}));
  for (char32_t c : {U'\0', U'é', U'\u2212', U'\U0001F600', U'\U0010FFFF'})
    EXPECT_EQ(decode_utf8(encode_utf8(c)), std::u32string(1, c));
  EXPECT_EQ(encode_utf8(0xD800), "\uFFFD");
  EXPECT_EQ(encode_utf8(0x110000), "\uFFFD");
}

TEST(TextTest, TrimUsesUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"  x  ", "x"},
      {"\t\n\v\f\rx\r\n", "x"},
      {"\u00A0\u202F x \u3000\u2028\u0085", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
      {" a b ", "a b"},
      {"x\xC2", "x\xC2"},    // an ill-formed byte is kept
      {"\xA0 x", "\xA0 x"},  // a stray continuation byte is not a no-break space
      {" \u00A0 ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \u00A0\t"));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(TextTest, Splitting) {
  EXPECT_EQ(split_whitespace("  a\u00A0bc \t d\u202F"), (Views{"a", "bc", "d"}));
  EXPECT_EQ(split_whitespace(" \u3000 "), Views{});

  struct Case {
    std::string_view in;
    Views words;
  };
  const Case cases[] = {
      {"rtx-3090-ti", {"rtx", "3090", "ti"}},
      {"2×16 go", {"2", "16", "go"}},
      {"café ½ ٣٢ 新品", {"café", "½", "٣٢", "新品"}},
      {"a_b.c", {"a", "b", "c"}},
      {"x\xFFy", {"x", "y"}},
      {"--", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(alphanumeric_words(c.in), c.words) << c.in;
}

TEST(TextTest, FullCaseMapping) {
  struct Case {
    std::string_view in, lower, upper;
  };
  const Case cases[] = {
      {"RTX 3090 Ti", "rtx 3090 ti", "RTX 3090 TI"},
      {"DÉFECTUEUX Boîte", "défectueux boîte", "DÉFECTUEUX BOÎTE"},
      {"ΟΔΟΣ ΣΑ", "οδο\u03C2 \u03C3α", "ΟΔΟΣ ΣΑ"},  // final sigma only at the end of a word
      {"İ", "i\u0307", "İ"},
      {"straße", "straße", "STRASSE"},
      {"1 299 €<sup>99</sup>", "1 299 €<sup>99</sup>", "1 299 €<SUP>99</SUP>"},
      {"É\xFFé", "é\xFFé", "É\xFFÉ"},  // ill-formed bytes pass through
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
  EXPECT_EQ(ascii_lower("ÉCRAN Neuf"), "Écran neuf");
  EXPECT_TRUE(ascii_iequals("Content-Encoding", "content-ENCODING"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("É", "é"));  // only A-Z fold
  EXPECT_FALSE(ascii_iequals("xn--", "xn-"));
  EXPECT_FALSE(ascii_iequals("a[", "A{"));  // '[' and '{' differ by the case bit but are not letters
}

TEST(TextTest, Contains) {
  struct Case {
    std::string_view haystack, needle;
    bool found;
  };
  const Case cases[] = {
      {"rtx 3090", "rtx", true},       {"rtx 3090", "3090", true},
      {"rtx 3090", "rtx 3090", true},  {"rtx 3090", "rtx 3090 ", false},
      {"slot", "lot", true},           {"ppour", "pour", true},
      {"pou", "pour", false},          {"abcab", "abd", false},
      {"", "", true},                  {"x", "", true},
      {"boîte", "boîte", true},        {"boite", "boîte", false},
  };
  for (const Case& c : cases) EXPECT_EQ(contains(c.haystack, c.needle), c.found) << c.needle;
}

TEST(TextTest, Replacing) {
  EXPECT_EQ(replace_text("1&nbsp;299&nbsp;", "&nbsp;", " "), "1 299 ");
  EXPECT_EQ(replace_text("aaa", "aa", "b"), "ba");  // left to right, no overlap
  EXPECT_EQ(replace_text("abc", "", "x"), "abc");
  EXPECT_EQ(replace_chars("1\u00A0299\u202F€", U'\u00A0', U'\u202F', " "), "1 299 €");
  EXPECT_EQ(replace_chars("a-b+c", U'-', U'+', "--"), "a--b--c");
  // A lone continuation byte equal to the tail of U+00A0 is not one.
  EXPECT_EQ(replace_chars("x\xA0y", U'\u00A0', U'\u202F', " "), "x\xA0y");
}

}  // namespace
}  // namespace bw::text
