// Unicode text: UTF-8 decoding and validation, character properties, trimming and splitting
// on Unicode White_Space, full case mapping, and small search-and-replace helpers.
//
// Texts are UTF-8 in std::string / std::string_view. Every function here accepts ill-formed
// input without failing: an ill-formed byte is one character of its own that is neither white
// space nor alphanumeric, and case mapping copies it unchanged. Callers that must refuse such
// input check `is_valid_utf8` where the text enters the program.
//
// All functions are pure and may run on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bw::text {

// What `next_code_point` gives for an ill-formed byte.
inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF, no truncated sequence).
bool is_valid_utf8(std::string_view text);

// Decodes the character that starts at byte `pos` (< text.size()) and moves `pos` past it.
// An ill-formed byte gives REPLACEMENT_CHARACTER and moves `pos` by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The first `count` characters of the text (an ill-formed byte counts as one), as a view
// into it.
std::string_view first_characters(std::string_view text, std::size_t count);

// A text from outside (an argument, a path) as a message quotes it: its first 200 characters,
// then "…" when it is longer.
std::string abridged(std::string_view text);

// Every character of the text, ill-formed bytes as REPLACEMENT_CHARACTER.
std::u32string decode_utf8(std::string_view text);

// The text with each maximal ill-formed subsequence replaced by one U+FFFD, as a browser's
// UTF-8 decoder reads it ("\xE2\x82" gives one U+FFFD, "\xFF\xFF" two).
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(char32_t c);

// Unicode properties.
bool is_white_space(char32_t c);  // White_Space
bool is_alphabetic(char32_t c);   // Alphabetic
bool is_numeric(char32_t c);      // general category Nd, Nl or No
// An ASCII letter or digit, or a non-ASCII character that is alphabetic or numeric.
bool is_alphanumeric(char32_t c);

// The text without the White_Space characters at its ends (a view into `text`).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// True when the text is empty or only White_Space.
bool is_blank(std::string_view text);

// The maximal runs of non-White_Space characters, in order.
std::vector<std::string_view> split_whitespace(std::string_view text);
// The maximal runs of alphanumeric characters (`is_alphanumeric`), in order; every other
// character separates words.
std::vector<std::string_view> alphanumeric_words(std::string_view text);

// Full Unicode case mapping with the root locale (context-sensitive: final sigma, "ß" to
// "SS", "İ" to "i̇"). ASCII text takes a fast path with the same result.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Only A-Z mapped; every other byte is kept.
std::string ascii_lower(std::string_view text);
// True when the texts are equal once A-Z are mapped to a-z (names in protocols and markup).
bool ascii_iequals(std::string_view a, std::string_view b);

// Plain substring search, byte for byte.
bool contains(std::string_view haystack, std::string_view needle);

// Every occurrence of `from` (not empty) replaced by `to`, scanning left to right without
// overlaps, in one pass.
std::string replace_text(std::string_view text, std::string_view from, std::string_view to);
// Every occurrence of the character `a` or the character `b` replaced by `to`, in one pass.
std::string replace_chars(std::string_view text, char32_t a, char32_t b, std::string_view to);

}  // namespace bw::text
