/*
 * Decodes, checks, trims, splits, case-maps and searches UTF-8 text held as bytes. One strict
 * decoder underlies the character-level functions: next_code_point turns its failure into a
 * one-byte step, so their loops advance on ill-formed input too. Case mapping takes a byte loop
 * for ASCII and ICU for the rest, while search and replacement compare encoded bytes without
 * decoding. Functions that return views point into the caller's text, which must outlive them.
 */
#include "platform/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <climits>
#include <cstring>
#include <cstdint>

namespace bw::text {
namespace {

// Above U+10FFFF, so it cannot be mistaken for a decoded character, not even for a U+FFFD that is
// really written in the text.
constexpr char32_t kIllFormed = 0xFFFFFFFF;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// What a non-ASCII first byte announces: the length of its sequence (0: it starts none) and
// the range its second byte must fall in, which rules out overlong forms, surrogates and
// values above U+10FFFF.
struct Lead {
  std::size_t len;
  unsigned char lo, hi;
};

// E0 followed by 80 to 9F would encode a value below U+0800, and ED followed by A0 or more a
// surrogate. ED must be tested before the range E1 to EF that contains it. Continuation bytes, C0,
// C1 and F5 upwards fall through to length 0.
Lead lead_of(unsigned char b0) {
  if (b0 >= 0xC2 && b0 <= 0xDF) return {2, 0x80, 0xBF};
  if (b0 == 0xE0) return {3, 0xA0, 0xBF};
  if (b0 == 0xED) return {3, 0x80, 0x9F};
  if (b0 >= 0xE1 && b0 <= 0xEF) return {3, 0x80, 0xBF};
  if (b0 == 0xF0) return {4, 0x90, 0xBF};
  if (b0 == 0xF4) return {4, 0x80, 0x8F};
  if (b0 >= 0xF1 && b0 <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// Decodes one well-formed sequence at `pos`, or gives kIllFormed and leaves `pos` alone.
char32_t decode_strict(std::string_view s, std::size_t& pos) {
  // Reads without a bounds check: `pos` must be inside the text, and the length test below comes
  // before any read past the first byte.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  const Lead lead = lead_of(b0);
  const std::size_t len = lead.len;
  if (len == 0 || s.size() - pos < len) return kIllFormed;
  if (at(1) < lead.lo || at(1) > lead.hi) return kIllFormed;
  // The mask is 1F, 0F or 07 for lengths 2, 3 and 4. For E2 82 AC the value goes from 2 to 0x82,
  // then to 0x20AC, the euro sign.
  char32_t c = b0 & (0x7F >> len);  // the payload bits of the first byte
  c = (c << 6) | (at(1) & 0x3F);
  for (std::size_t k = 2; k < len; ++k) {
    if (!is_continuation(at(k))) return kIllFormed;
    c = (c << 6) | (at(k) & 0x3F);
  }
  pos += len;
  return c;
}

bool all_ascii(std::string_view s) {
  for (unsigned char b : s)
    if (b >= 0x80) return false;
  return true;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// ICU takes 32-bit lengths; longer texts are mapped in pieces cut between characters.
void map_case_icu(std::string_view s, bool upper, std::string& out) {
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (!s.empty()) {
    std::size_t n = s.size();
    // s[n] would be the first byte of the next piece, so the cut moves back while that byte is a
    // continuation byte.
    if (n > kPiece) {
      n = kPiece;
      while (n > 0 && is_continuation(static_cast<unsigned char>(s[n]))) --n;
      // Nothing but continuation bytes before the cut: take the full piece, since an empty one
      // would keep the loop from ending.
      if (n == 0) n = kPiece;
    }
    // The sink appends to `out`, so successive pieces join up in order.
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(s.data(), static_cast<int32_t>(n));
    if (upper)
      icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
    else
      icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
    // ICU fails only on allocation; keep the piece as ASCII mapping rather than lose it.
    if (U_FAILURE(status)) out += upper ? ascii_upper(s.substr(0, n)) : ascii_lower(s.substr(0, n));
    s.remove_prefix(n);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (decode_strict(text, pos) == kIllFormed) return false;
  }
  return true;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  // On failure `pos` has not moved, so the single step below starts from the ill-formed byte
  // itself.
  const char32_t c = decode_strict(text, pos);
  if (c != kIllFormed) return c;
  ++pos;
  return REPLACEMENT_CHARACTER;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // A replaced byte can grow to the three bytes of U+FFFD; the extra room covers a few of these
  // without reallocating.
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (decode_strict(text, pos) != kIllFormed) {
      out.append(text.substr(start, pos - start));
      continue;
    }
    // Skip the lead byte and every continuation byte that could still have completed it.
    const Lead lead = lead_of(static_cast<unsigned char>(text[pos]));
    // The narrowed range holds for the second byte alone; later ones may be anything from 80 to
    // BF. E2 82 41 gives one U+FFFD and then "A", whereas ED A0 80 gives three, because A0 cannot
    // follow ED. With length 0 the loop does not run and one byte is replaced.
    unsigned char lo = lead.lo, hi = lead.hi;
    ++pos;
    for (std::size_t k = 1; k < lead.len && pos < text.size(); ++k) {
      const auto b = static_cast<unsigned char>(text[pos]);
      if (b < lo || b > hi) break;
      lo = 0x80;
      hi = 0xBF;
      ++pos;
    }
    append_utf8(out, REPLACEMENT_CHARACTER);
  }
  return out;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) next_code_point(text, pos);
  return text.substr(0, pos);
}

std::string abridged(std::string_view text) {
  const std::string_view head = first_characters(text, 200);
  // The head is a prefix of the text, so a smaller byte size means that something was cut off.
  return head.size() < text.size() ? std::string(head) + "…" : std::string(text);
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Each character takes at least one byte, so the byte count is enough room for all of them.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Replacing these values first keeps the output well-formed, whatever the caller passes.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = REPLACEMENT_CHARACTER;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // The limits above pick the shortest form, the one decode_strict accepts. U+1F600 lands here
    // and gives F0 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  // The range is checked before the cast because UChar32 is signed, and a large value would turn
  // negative.
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) { return c <= 0x10FFFF && u_isUAlphabetic(static_cast<UChar32>(c)); }

bool is_numeric(char32_t c) {
  return c <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return is_alphabetic(c) || is_numeric(c);
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // Decoding moves `next`, not `pos`, so the first character to keep stays in the result.
    if (!is_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last character, then check it decodes up to `end`.
    std::size_t start = end - 1;
    // A character has at most four bytes, so at most three continuation bytes are stepped over.
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
      --start;
    std::size_t pos = start;
    const char32_t c = decode_strict(text, pos);
    // The decoded character must end exactly at `end`. In a space followed by a stray 80, the step
    // back reaches the space, but decoding stops one byte short, so both bytes stay.
    if (c == kIllFormed || pos != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

namespace {

// The maximal runs of characters for which `keep` holds.
template <class Keep>
std::vector<std::string_view> runs(std::string_view text, Keep keep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = 0;
  bool in_run = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    // An ill-formed byte reaches `keep` as U+FFFD: it stays inside a whitespace-separated run but
    // ends an alphanumeric word. The views still show the original bytes.
    const bool k = keep(next_code_point(text, pos));
    if (k && !in_run) start = at;
    // `at` is where the rejected character starts, hence the end of the run. For alphanumeric
    // words, "ab, c" gives bytes 0 to 2, then 4 to 5.
    if (!k && in_run) out.push_back(text.substr(start, at - start));
    in_run = k;
  }
  // A run that reaches the end of the text has no rejected character to close it.
  if (in_run) out.push_back(text.substr(start));
  return out;
}

}  // namespace

std::vector<std::string_view> split_whitespace(std::string_view text) {
  return runs(text, [](char32_t c) { return !is_white_space(c); });
}

std::vector<std::string_view> alphanumeric_words(std::string_view text) {
  return runs(text, is_alphanumeric);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Mapping A-Z keeps the byte count, so different sizes can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string to_lower(std::string_view text) {
  if (all_ascii(text)) return ascii_lower(text);
  std::string out;
  // Only a first guess: mapping can lengthen a text, as "İ" goes from two bytes to three in lower
  // case.
  out.reserve(text.size());
  map_case_icu(text, false, out);
  return out;
}

std::string to_upper(std::string_view text) {
  if (all_ascii(text)) return ascii_upper(text);
  std::string out;
  out.reserve(text.size());
  map_case_icu(text, true, out);
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  // memchr to the next candidate, then an inline compare: the needles are short words, and a
  // library compare call at every candidate costs more than the search itself.
  const char* at = haystack.data();
  // The last offset where the needle still fits, 7 for a needle of 3 bytes in 10. The size check
  // above keeps the subtraction from wrapping, and stopping here keeps at[k] inside the haystack.
  const char* const last = haystack.data() + (haystack.size() - needle.size());
  const char first = needle[0];
  while (at <= last) {
    at = static_cast<const char*>(std::memchr(at, first, static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return false;
    std::size_t k = 1;
    while (k < needle.size() && at[k] == needle[k]) ++k;
    if (k == needle.size()) return true;
    // Moves on by one byte, not by the length matched, so overlapping candidates are tried: "aab"
    // in "aaab" fails at 0 and matches at 1.
    ++at;
  }
  return false;
}

std::string replace_text(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  // An empty `from` would be found at `pos` again and again without advancing, so the text is
  // returned as it is.
  if (from.empty()) {
    out.append(text);
    return out;
  }
  std::size_t pos = 0;
  // The search resumes after the match in the source and does not look at inserted text: "aa" to
  // "a" turns "aaaa" into "aa".
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

std::string replace_chars(std::string_view text, char32_t a, char32_t b, std::string_view to) {
  const std::string ea = encode_utf8(a), eb = encode_utf8(b);
  std::string out;
  out.reserve(text.size());
  // `copied` is the end of the last replacement; the bytes from there to the next match are
  // appended in one go.
  std::size_t pos = 0, copied = 0;
  while (pos < text.size()) {
    // Only a lead byte of either character can start an occurrence.
    const char ch = text[pos];
    if (ch != ea[0] && ch != eb[0]) {
      ++pos;
      continue;
    }
    const std::string_view rest = text.substr(pos);
    const std::size_t len = rest.starts_with(ea) ? ea.size() : rest.starts_with(eb) ? eb.size() : 0;
    // The lead byte matched but the character is another one, as with "é" (C3 A9) and "è" (C3 A8).
    // Moving one byte is enough, since a continuation byte cannot equal either lead byte.
    if (len == 0) {
      ++pos;
      continue;
    }
    out.append(text.substr(copied, pos - copied));
    out.append(to);
    pos += len;
    copied = pos;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace bw::text
