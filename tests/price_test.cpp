/*
 * Checks how price text is read into a count of cents, how cents are written back as text, and how
 * condition words and two kinds of text helper behave. The table tests share one shape: a local
 * Case pairs an input with its expected result, and a loop compares them with EXPECT_EQ, so a
 * failing row is reported with its input and the later rows still run. An empty optional as
 * expected value means the whole text must be refused, not read in part.
 */
#include "records/price.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace bw {
namespace {

// Read as cents this is 92233720368547758,07, the largest amount that can be held; one cent more
// must be refused.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Its magnitude is one more than kMax, so a formatter that simply negates it overflows.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(PriceTest, ParsesAmounts) {
  struct Case {
    std::string_view text;
    // Empty and 0 are different answers: "0,00" gives 0, while an empty text gives no value.
    std::optional<std::int64_t> cents;
  };
  // One decimal digit counts tens of cents: "12,5" gives 12 * 100 + 50 = 1250, but "12,05" gives
  // 1205. Dots group thousands only when a decimal comma follows, so "1.234,56" is read and
  // "1.234" is refused. At the limit, 92233720368547758 * 100 leaves room for just 7 cents.
  const Case cases[] = {
      // Currency forms.
      {"12,50 €", 1250},
      {"12,50€", 1250},
      {"12,50 EUR", 1250},
      {"EUR 12,50", 1250},
      {"12,50eur", 1250},
      {"12.50", 1250},
      {"12,5", 1250},
      {"12,05", 1205},
      {"  12,50 €\n", 1250},
      {"€ 12,50", std::nullopt},  // a leading euro sign is not stripped
      {"12 € 50", std::nullopt},
      {"EUR", std::nullopt},
      {"€", std::nullopt},
      {"12,50 € EUR", std::nullopt},  // one affix at most
      // Spaces of pages.
      {"1\u00A0299,99\u00A0€", 129999},
      {"1\u202F299,99\u202F€", 129999},
      {"1&nbsp;299,99&nbsp;€", 129999},
      {"1&#160;299,99 €", 129999},
      {"1&NBSP;299,99 €", std::nullopt},  // entities are case-sensitive
      // Superscript cents.
      {"1 299 €<sup>99</sup>", 129999},
      {"1 299€ <SUP>99</SUP>", 129999},
      {"1299 €<sup>05</sup>", 129905},
      {"1 299 €<sup>9</sup>", std::nullopt},
      {"1 299 <sup>99</sup>", std::nullopt},
      // Not an exact non-negative amount.
      {"-12,50", std::nullopt},
      {"+12", std::nullopt},
      {"12,50 € / mois", std::nullopt},
      {"de 10 à 12 €", std::nullopt},
      {"env. 12 €", std::nullopt},
      {"~12", std::nullopt},
      {"１２", std::nullopt},  // fullwidth digits
      // Decimal parts.
      {"12,", std::nullopt},
      {"12.", std::nullopt},
      {",50", std::nullopt},
      {"12,500", std::nullopt},
      {"12, 5", std::nullopt},
      {"12 ,50", 1250},
      {"1,2,3", std::nullopt},
      // Groups.
      {"1 234", 123400},
      {"1 234 567", 123456700},
      {"12 34", std::nullopt},
      {"1234 567", std::nullopt},
      {"1  234", std::nullopt},
      {"1.234,56", 123456},
      {"1.234.567,00", 123456700},
      {"1 234.56", 123456},
      {"1.234 567,00", std::nullopt},
      {"1,234.56", std::nullopt},
      {"1.234", std::nullopt},
      {"1.234.567", std::nullopt},
      {"1..234,00", std::nullopt},
      {"0012", 1200},
      // Zero and nothing.
      {"0", 0},
      {"0,00", 0},
      {"", std::nullopt},
      {" \u00A0 ", std::nullopt},
      // 64-bit limits.
      {"92233720368547758,07", kMax},
      {"92233720368547758,08", std::nullopt},
      {"92 233 720 368 547 758,07 €", kMax},
      {"92233720368547759", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"99999999999999999999,99", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_price_cents(c.text), c.cents) << c.text;
}

TEST(PriceTest, FormatsEuros) {
  struct Case {
    std::int64_t cents;
    std::string_view text;
  };
  // For -1 the whole euros are 0, which carries no sign, so the minus has to be written
  // separately. It is U+2212 here, not the ASCII hyphen of the editable form.
  const Case cases[] = {
      {0, "0,00 €"},
      {1, "0,01 €"},
      {-1, "\u22120,01 €"},
      {5, "0,05 €"},
      {99, "0,99 €"},
      {100, "1,00 €"},
      {123456, "1 234,56 €"},
      {100000000, "1 000 000,00 €"},
      {-123456, "\u22121 234,56 €"},
      {123456789, "1 234 567,89 €"},
      {kMax, "92 233 720 368 547 758,07 €"},
      {kMin, "\u221292 233 720 368 547 758,08 €"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_eur(c.cents), c.text) << c.cents;
}

TEST(PriceTest, FormatsEditableDecimals) {
  struct Case {
    std::int64_t cents;
    std::string_view text;
  };
  // No grouping and no currency, a dot before the cents, and two padded digits: 7 becomes "0.07".
  const Case cases[] = {
      {80000, "800.00"}, {1205, "12.05"}, {0, "0.00"},   {7, "0.07"},
      {-1205, "-12.05"}, {kMax, "92233720368547758.07"}, {kMin, "-92233720368547758.08"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_cents_decimal(c.cents), c.text) << c.cents;
  // Positive amounts go back through the price reader unchanged.
  for (std::int64_t cents : {std::int64_t{1}, std::int64_t{80000}, std::int64_t{123456789}, kMax})
    EXPECT_EQ(parse_price_cents(format_cents_decimal(cents)), cents);
}

TEST(PriceTest, ConditionWords) {
  struct Case {
    std::string_view word;
    std::optional<OfferCondition> condition;
  };
  // Surrounding blanks, no-break spaces included, and ASCII case are ignored, but the whole
  // remaining text must be one known word: "neuf occasion" gives nothing although it starts with
  // one.
  const Case cases[] = {
      {" Neuf ", OfferCondition::New},
      {"new", OfferCondition::New},
      {"\u00A0NEW\t", OfferCondition::New},
      {"OCCASION", OfferCondition::Used},
      {"Used", OfferCondition::Used},
      {"Reconditionné", OfferCondition::Refurbished},
      {"reconditionnè", OfferCondition::Refurbished},
      {"refurbished", OfferCondition::Refurbished},
      {"RECONDITIONNÉ", std::nullopt},  // capital É is not folded
      {"neuve", std::nullopt},
      {"unknown", std::nullopt},
      {"", std::nullopt},
      {"neuf occasion", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_condition_word(c.word), c.condition) << c.word;
}

TEST(PriceTest, RegexCaptures) {
  Result<regex::Regex> compiled = regex::Regex::compile(R"((\d+)(?:,(\d+))?(x)?)");
  // ASSERT rather than EXPECT: it leaves the test at once, so a failed compile is never
  // dereferenced below.
  ASSERT_TRUE(compiled.ok());
  const regex::Regex& re = *compiled;
  // The match may start anywhere in the text. Entry 0 is the whole match, then comes one entry per
  // group. The extra parentheses keep the macro from splitting its arguments at the commas inside
  // the braces.
  EXPECT_EQ(regex_captures(re, "prix 12,50"), (std::vector<std::string>{"12,50", "12", "50", ""}));
  // Groups that took no part still yield empty strings, so a group keeps its index whatever
  // matched.
  EXPECT_EQ(regex_captures(re, "12"), (std::vector<std::string>{"12", "12", "", ""}));
  EXPECT_EQ(regex_captures(re, "aucun"), std::nullopt);
  EXPECT_EQ(replace_text("a&nbsp;b", "&nbsp;", " "), "a b");
  // Both characters take several bytes in UTF-8, yet each becomes a single space.
  EXPECT_EQ(replace_chars("a\u00A0b\u202Fc", U'\u00A0', U'\u202F', " "), "a b c");
}

}  // namespace
}  // namespace bw
