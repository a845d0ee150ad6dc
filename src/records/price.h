// Euro amounts: reading the price texts of merchant pages, users and agents into cents,
// writing cents as French display text or as an editable decimal, and reading the condition
// words of offers.
//
// Money is a signed 64-bit count of euro cents; an unknown amount is an empty optional, never
// zero. Every function here is pure and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/offer.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace bw {

// The cents of one exact, non-negative euro amount ("1 299,99 €", "12.50", "EUR 12,50", the
// page markup "1 299 €<sup>99</sup>"), or none: a range, a monthly payment, three decimals, a
// sign, or a value beyond 64 bits give none. Zero is an amount.
std::optional<std::int64_t> parse_price_cents(std::string_view text);

// "neuf"/"new", "occasion"/"used", "reconditionné"/"refurbished" (ASCII case ignored, "é" and
// "è" read as "e"), or none for any other word. Never gives Unknown.
std::optional<OfferCondition> parse_condition_word(std::string_view text);

// French display text: "1 234,56 €", "−1 234,56 €" (U+2212), "0,05 €".
std::string format_eur(std::int64_t cents);

// Plain decimal text for editable amount fields: "800.00", "12.05" ("-12.05" when negative).
std::string format_cents_decimal(std::int64_t cents);

// Text helpers of the price readers, shared with the merchant readers.
using text::replace_chars;
using text::replace_text;

// Runs the pattern once on the text: every group by number (0 is the whole match; a group
// that took no part is empty), or none when the pattern does not match.
std::optional<std::vector<std::string>> regex_captures(const regex::Regex& pattern,
                                                       std::string_view text);

}  // namespace bw
