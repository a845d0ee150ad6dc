/*
 * Reads JSON text in one forward pass, writes it back, and compares and measures parsed values.
 * The reader keeps a position, a nesting allowance and a route: on the text route its errors carry
 * a line and column, on the others the message alone. An object or array is read through enter,
 * then next_key or has_next_element before each member, then its end method, which gives the
 * nesting level back. After an error the reader stays where it stopped, possibly with levels still
 * taken. A value already parsed can be dumped and read again through the same reader, so both
 * kinds of input meet the same checks.
 */
#include "platform/json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/hex.h"
#include "platform/text.h"

namespace bw::json {

namespace {

// The end-of-text messages differ by what was being read when the text ran out, so the choice of
// constant at each return is part of what the caller sees.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// These four are the only blanks JSON allows; std::isspace would also let form feeds and vertical
// tabs through.
bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the well-formed UTF-8 character starting at s[i], or 0 when the byte there is
// ill-formed (the only non-ASCII byte the decoder steps over alone).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  // A step of one byte is right for ASCII, but on a high byte it means the decoder gave up there.
  // A two-byte character returns 2, a stray 0xFF returns 0.
  std::size_t next = i;
  text::next_code_point(s, next);
  return next - i == 1 && static_cast<unsigned char>(s[i]) >= 0x80 ? 0 : next - i;
}

// A string as the reader quotes it in its messages: between double quotes, with quotes,
// backslashes and invisible characters escaped.
std::string quote_for_message(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t next = i;
    const char32_t cp = text::next_code_point(s, next);  // the text was read as valid UTF-8
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s.substr(i, next - i));
        }
    }
    i = next;
  }
  out += '"';
  return out;
}

// Floats go through write_f64, so a whole one still shows that it is a float: 2.0 reads "floating
// point `2.0`", while the integer 2 reads "integer `2`".
std::string describe_number(const Number& n) {
  std::string out;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float:
      out = "floating point `";
      write_f64(out, n.f);
      out += "`";
      return out;
  }
  return out;
}

Error bare(std::string message) { return Error{std::move(message), 0, 0}; }

}  // namespace

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error::operator AppError() const { return AppError::Message(text()); }

// The wording depends on the number of names: "`a`", then "`a` or `b`", then "one of `a`, `b`,
// `c`".
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

// The flag chooses between the Text and Value routes only; the Held route has to be asked for
// through the other constructor.
Reader::Reader(std::string_view text, unsigned depth, bool value_route)
    : Reader(text, depth, value_route ? Route::Value : Route::Text) {}

Reader::Reader(std::string_view text, unsigned depth, Route route)
    : text_(text), depth_(depth), route_(route) {}

// Moves pos_ past blanks but not past the byte it returns, so repeated calls give the same answer.
// Error positions rely on this: after a peek, pos_ is the index of the byte that was seen.
std::optional<unsigned char> Reader::peek() {
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  return static_cast<unsigned char>(text_[pos_]);
}

Reader::Position Reader::position_of(std::size_t index) const {
  Position p{1, 0};
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

// For a fault in bytes already consumed: the column is that of the last one taken. Compare
// peek_error, which also counts the byte still waiting.
Error Reader::error(std::string message) const {
  if (value_route()) return bare(std::move(message));
  const Position p = position_of(pos_);
  return Error{std::move(message), p.line, p.column};
}

// For a fault in the byte that peek saw but nobody consumed, hence the + 1, capped at the end of
// the text. In "[1 x", with pos_ at 3 on the x, this reports column 4 where error would report 3.
Error Reader::peek_error(std::string message) const {
  if (value_route()) return bare(std::move(message));
  const Position p = position_of(std::min(text_.size(), pos_ + 1));
  return Error{std::move(message), p.line, p.column};
}

// Gives the current position to an error that has none, so it must be called before anything more
// is read. An error that already has a line keeps it.
Error Reader::locate(Error e) const {
  if (e.line != 0 || value_route()) return e;
  return error(std::move(e.message));
}

Error Reader::missing_field(std::string_view key) const {
  return error("missing field `" + std::string(key) + "`");
}

Error Reader::duplicate_field(std::string_view key) const {
  return error("duplicate field `" + std::string(key) + "`");
}

// The position is wherever the reader stands, so to point at the key this must be called before
// its value is read.
Error Reader::unknown_field(std::string_view key, std::span<const std::string_view> fields) const {
  return error("unknown field `" + std::string(key) + "`, expected " + one_of(fields));
}

// The caller has already eaten the first letter and passes the rest, "ull" for null. The
// mismatching byte is consumed so that the error position covers it. What follows the word is not
// looked at: in "nullx" the x is left for the next read to refuse.
JStatus Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return error(kEofValue);
    const char c = text_[pos_++];
    if (c != expected) return error(kExpectedIdent);
  }
  return {};
}

// Reads exactly four hex digits, most significant first: 00E9 goes 0, 0, 14, then 14 * 16 + 9 =
// 233. Four digits fill 16 bits at most, so the cast loses nothing.
JResult<std::uint16_t> Reader::decode_hex_escape() {
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) return error(kEofString);
    const int digit = hex_digit_value(text_[pos_++]);
    if (digit < 0) return error(kInvalidEscape);
    n = static_cast<std::uint16_t>(n * 16 + digit);
  }
  return n;
}

// Expects the opening quote to be eaten already, and eats the closing one. Plain stretches are
// copied in one append; only escapes are handled one at a time.
JResult<std::string> Reader::parse_string_body() {
  std::string out;
  for (;;) {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      const std::size_t len = utf8_sequence_length(text_, pos_);
      // Steps over the bad byte before reporting, so that the column includes it.
      if (len == 0) {
        ++pos_;
        return error(kInvalidCodePoint);
      }
      pos_ += len;
    }
    out.append(text_.substr(start, pos_ - start));
    if (pos_ >= text_.size()) return error(kEofString);
    const char c = text_[pos_++];
    if (c == '"') return out;
    // The scan above stops only at a quote, a backslash or a control character, so whatever is
    // neither of the first two is a control character.
    if (c != '\\') return error(kControlChar);
    if (pos_ >= text_.size()) return error(kEofString);
    const char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        BW_TRY(const std::uint16_t n1, decode_hex_escape());
        std::uint32_t cp = n1;
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error(kLoneSurrogate);
        if (n1 >= 0xD800 && n1 <= 0xDBFF) {
          if (pos_ >= text_.size()) return error(kEofString);
          if (text_[pos_] != '\\') {
            // The unexpected byte is consumed only to move the error position onto it.
            ++pos_;
            return error(kEndOfHexEscape);
          }
          ++pos_;
          if (pos_ >= text_.size()) return error(kEofString);
          if (text_[pos_] != 'u') {
            ++pos_;
            return error(kEndOfHexEscape);
          }
          ++pos_;
          BW_TRY(const std::uint16_t n2, decode_hex_escape());
          if (n2 < 0xDC00 || n2 > 0xDFFF) return error(kLoneSurrogate);
          // Each half carries ten bits. For D83D and DE00, 0x3D shifted by ten is 0xF400, joined
          // with 0x200 gives 0xF600, and adding 0x10000 gives 0x1F600.
          cp = ((static_cast<std::uint32_t>(n1) - 0xD800) << 10 | (n2 - 0xDC00)) + 0x10000;
        }
        text::append_utf8(out, cp);
        break;
      }
      default:
        return error(kInvalidEscape);
    }
  }
}

// After peek() saw '-' or a digit. Integers stay integers while they fit 64 bits; a negative
// one below the signed range, or any number with a fraction or exponent, is a float. "-0" has
// neither, so it is the integer 0.
JResult<Number> Reader::parse_number_after_peek() {
  // Kept so that the literal can be converted again as a whole if it turns out to be a float.
  const std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return error(kEofValue);
  const char first = text_[pos_++];
  if (first < '0' || first > '9') return error(kInvalidNumber);
  bool integer_overflow = false;
  std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
  if (first == '0') {
    // JSON forbids leading zeros, so "01" is refused here. The second digit has not been consumed,
    // hence peek_error.
    if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') return peek_error(kInvalidNumber);
  } else {
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, as the product itself could wrap. With 1844674407370955161 read
      // so far, a further 5 gives the largest 64-bit value and passes; a further 6 sets the flag.
      if (!integer_overflow &&
          significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        integer_overflow = true;
      }
      // After an overflow the digits are still consumed, but the sum is dropped; the value then
      // comes from strtod below.
      if (!integer_overflow) significand = significand * 10 + digit;
      ++pos_;
    }
  }
  bool is_float = integer_overflow;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    bool digits = false;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      ++pos_;
      digits = true;
    }
    // At least one digit must follow the point: "1." at the end of the text is reported as text
    // that stops early, "1.x" as an invalid number.
    if (!digits) return pos_ < text_.size() ? peek_error(kInvalidNumber) : peek_error(kEofValue);
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return error(kEofValue);
    // Takes the first exponent digit by itself, because the loop after it would accept none at
    // all.
    const char c = text_[pos_++];
    if (c < '0' || c > '9') return error(kInvalidNumber);
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  }
  Number n{};
  if (!is_float) {
    // Zero is stored as unsigned whatever its sign, so the Signed kind means strictly negative.
    if (!negative || significand == 0) {
      n.kind = Number::Kind::Unsigned;
      n.u = significand;
      return n;
    }
    // The bound is 2^63 inclusive, because the lowest signed value has that magnitude. The
    // subtraction is done unsigned, where wrapping is defined; -9223372036854775808 comes out
    // exactly, and one further down becomes a float.
    if (significand <= static_cast<std::uint64_t>(1) << 63) {
      n.kind = Number::Kind::Signed;
      n.i = static_cast<std::int64_t>(0 - significand);
      return n;
    }
  }
  // strtod needs a terminated string, and the view may run on into the rest of the document, so
  // the literal is copied.
  const std::string literal(text_.substr(start, pos_ - start));
  errno = 0;
  const double value = std::strtod(literal.c_str(), nullptr);
  // Only overflow is refused: 1e400 is out of range, while 1e-400 is accepted as the tiny or zero
  // value strtod returns.
  if (std::isinf(value)) return error(kOutOfRange);
  n.kind = Number::Kind::Float;
  n.f = value;
  return n;
}

JResult<Number> Reader::read_number() {
  const auto c = peek();
  if (!c) return peek_error(kEofValue);
  if (*c == '-' || (*c >= '0' && *c <= '9')) return parse_number_after_peek();
  return invalid_type("a number");
}

// Builds the refusal by reading the value that is there. A scalar is consumed, so the position
// falls after it; an object or array is named from its opening bracket alone. If the value is
// itself malformed, that fault is returned instead. Reading "ab" where a boolean was wanted gives:
// invalid type: string "ab", expected a boolean.
Error Reader::invalid_type(std::string_view expected) {
  const auto c = peek();
  if (!c) return peek_error(kEofValue);
  std::string found;
  switch (*c) {
    case 'n': {
      eat();
      if (auto s = parse_ident("ull"); !s) return std::move(s).error();
      found = "null";
      break;
    }
    case 't':
    case 'f': {
      eat();
      // The byte in c is a copy, so it still tells true from false after the reader has moved on.
      if (auto s = parse_ident(*c == 't' ? "rue" : "alse"); !s) return std::move(s).error();
      found = *c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      eat();
      auto s = parse_string_body();
      if (!s) return std::move(s).error();
      found = "string " + quote_for_message(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) {
        auto n = parse_number_after_peek();
        if (!n) return std::move(n).error();
        found = describe_number(*n);
        break;
      }
      return peek_error(kExpectedValue);
  }
  return error("invalid type: " + found + ", expected " + std::string(expected));
}

JResult<std::string> Reader::read_string() {
  const auto c = peek();
  if (!c) return peek_error(kEofValue);
  if (*c != '"') return invalid_type("a string");
  eat();
  return parse_string_body();
}

// A leading n can only begin null, so it settles the case. Anything else goes to read_string,
// whose refusal therefore says "a string" and does not mention null.
JResult<std::optional<std::string>> Reader::read_opt_string() {
  if (peek() == 'n') {
    eat();
    BW_CHECK(parse_ident("ull"));
    return std::optional<std::string>();
  }
  BW_TRY(std::string s, read_string());
  return std::optional<std::string>(std::move(s));
}

namespace {

// An integer within [min, max]; the refusals name the type as `expected`: "invalid type" for
// anything but an integer, "invalid value" for an integer out of range.
JResult<__int128> read_integer(Reader& r, std::string_view expected, __int128 min, __int128 max) {
  // Works in 128 bits so that the lowest signed and the highest unsigned 64-bit values fit one
  // comparison, whatever type the caller wants.
  const auto c = r.peek();
  if (!c) return r.peek_error(kEofValue);
  // Sends anything that does not begin like a number to invalid_type, so the refusal names the
  // wanted integer type and not "a number".
  if (*c != '-' && (*c < '0' || *c > '9')) return r.invalid_type(expected);
  const std::size_t start = r.offset();
  BW_TRY(const Number n, r.read_number());
  if (n.kind == Number::Kind::Float) {
    // Digits alone past 64 bits are still an integer, too large for any integer type: its
    // range refusal, quoting the digits as written, not the float the reader holds it as.
    const std::string_view literal = r.text().substr(start, r.offset() - start);
    // Only unsigned digits qualify: 18446744073709551616 is quoted as an integer. A negative
    // number below the signed range has a minus sign, so -9223372036854775809 is refused as a
    // floating point instead.
    if (literal.find_first_not_of("0123456789") == std::string_view::npos) {
      return r.error("invalid value: integer `" + std::string(literal) + "`, expected " + std::string(expected));
    }
    return r.error("invalid type: " + describe_number(n) + ", expected " + std::string(expected));
  }
  const __int128 value = n.kind == Number::Kind::Unsigned ? __int128{n.u} : __int128{n.i};
  if (value < min || value > max) {
    return r.error("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
  }
  return value;
}

}  // namespace

JResult<std::int64_t> Reader::read_i64() {
  // The range check is what makes the narrowing cast exact; read_u64 and read_u32 work the same
  // way with their own limits. A -1 given to read_u64 is refused with "invalid value: integer
  // `-1`, expected u64".
  BW_TRY(const __int128 value, read_integer(*this, "i64", std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max()));
  return static_cast<std::int64_t>(value);
}

JResult<std::optional<std::int64_t>> Reader::read_opt_i64() {
  if (peek() == 'n') {
    eat();
    BW_CHECK(parse_ident("ull"));
    return std::optional<std::int64_t>();
  }
  BW_TRY(const std::int64_t v, read_i64());
  return std::optional<std::int64_t>(v);
}

JResult<std::uint64_t> Reader::read_u64() {
  BW_TRY(const __int128 value, read_integer(*this, "u64", 0, std::numeric_limits<std::uint64_t>::max()));
  return static_cast<std::uint64_t>(value);
}

JResult<std::uint32_t> Reader::read_u32() {
  BW_TRY(const __int128 value, read_integer(*this, "u32", 0, std::numeric_limits<std::uint32_t>::max()));
  return static_cast<std::uint32_t>(value);
}

JResult<bool> Reader::read_bool() {
  const auto c = peek();
  if (!c) return peek_error(kEofValue);
  if (*c == 't' || *c == 'f') {
    eat();
    BW_CHECK(parse_ident(*c == 't' ? "rue" : "alse"));
    return *c == 't';
  }
  return invalid_type("a boolean");
}

// Accepts null and nothing else; there is no result beyond success.
JStatus Reader::read_unit() {
  const auto c = peek();
  if (!c) return peek_error(kEofValue);
  if (*c == 'n') {
    eat();
    return parse_ident("ull");
  }
  return invalid_type("unit");
}

JResult<std::size_t> Reader::read_identifier(std::span<const std::string_view> names,
                                             std::string_view expecting) {
  // The result is an index into `names`, so the order of that list must match what the caller maps
  // it to. `expecting` words the refusal of a non-string only; an unknown name lists the accepted
  // ones.
  const auto c = peek();
  if (!c) return peek_error(kEofValue);
  if (*c != '"') return invalid_type(expecting);
  eat();
  BW_TRY(const std::string name, parse_string_body());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return error("unknown variant `" + name + "`, expected " + one_of(names));
}

JResult<std::size_t> Reader::read_unit_variant(std::span<const std::string_view> names) {
  // A variant without content may be written as "name" or as {"name": null}. Both give the same
  // index.
  const auto c = peek();
  if (!c) return peek_error(kEofValue);
  if (*c == '"') return read_identifier(names);
  if (value_route()) {
    // A value received whole: only a one-member object names the variant; anything else is
    // refused as reading a value does.
    if (*c != '{') return invalid_type("string or map");
    // The object is read twice: once to count its members, then again from the saved start to take
    // the name. An object with two members is thus refused for its size even when its first key is
    // unknown.
    const std::size_t start = pos_;
    // Count the members as written: held content may repeat a key.
    BW_CHECK(enter());
    bool first = true;
    std::size_t members = 0;
    for (;;) {
      BW_TRY(const auto key, next_key(first));
      if (!key) break;
      BW_CHECK(colon());
      BW_CHECK(skip_value());
      ++members;
    }
    BW_CHECK(end_object());
    if (members != 1) return bare("invalid value: map, expected map with a single key");
    // end_object has given back the level taken by the first enter, so restoring pos_ is enough
    // for a second pass under the same allowance.
    pos_ = start;
    BW_CHECK(enter());
    BW_TRY(const std::size_t index, read_identifier(names));
    BW_CHECK(colon());
    BW_CHECK(read_unit());
    BW_CHECK(end_object());
    return index;
  }
  if (*c != '{') return peek_error(kExpectedValue);
  // On the text route one pass does it, so an unknown name is reported before any surplus member
  // is seen.
  BW_CHECK(enter());
  BW_TRY(const std::size_t index, read_identifier(names));
  BW_CHECK(colon());
  BW_CHECK(read_unit());
  const auto close = peek();
  if (!close) return error(kEofObject);
  if (*close != '}') return error(kExpectedValue);
  eat();
  // This branch closes the object itself to use its own messages, so it must also return the level
  // that enter took.
  ++depth_;
  return index;
}

// Each open container takes one from the allowance, and the last unit is never given out: a reader
// made with 128 accepts 127 nested levels and refuses the next.
JStatus Reader::check_depth() {
  if (depth_ <= 1) return peek_error(kRecursionLimit);
  --depth_;
  return {};
}

// Checks the depth before eating, so a refusal points at the bracket. It does not check what the
// byte is: the caller must have seen the opening bracket with peek.
JStatus Reader::enter() {
  BW_CHECK(check_depth());
  eat();
  return {};
}

// An empty result means the closing brace was seen, not consumed; end_object does that. `first`
// must start as true and be passed unchanged to each call, as it decides whether a comma is
// required. After a key, the caller reads the colon and the value before calling again.
JResult<std::optional<std::string>> Reader::next_key(bool& first) {
  auto c = peek();
  if (!c) return peek_error(kEofObject);
  if (*c == '}') return std::optional<std::string>();
  // A comma straight after the opening brace takes the next branch and is refused below as a key
  // that is not a string.
  if (*c == ',' && !first) {
    eat();
    c = peek();
  } else if (first) {
    first = false;
  } else {
    return peek_error(kObjectCommaOrEnd);
  }
  if (!c) return peek_error(kEofValue);
  if (*c == '"') {
    eat();
    BW_TRY(std::string key, parse_string_body());
    return std::optional<std::string>(std::move(key));
  }
  // Reached only after a comma, as in {"a":1,}, since a brace without one has already returned
  // above.
  if (*c == '}') return peek_error(kTrailingComma);
  return peek_error(kKeyMustBeString);
}

JStatus Reader::colon() {
  const auto c = peek();
  if (!c) return peek_error(kEofObject);
  if (*c != ':') return peek_error(kExpectedColon);
  eat();
  return {};
}

// Follows the same scheme as next_key. On true the reader stands at the element, which the caller
// must consume. A comma straight after the opening bracket also returns true, and the element read
// then refuses it with "expected value".
JResult<bool> Reader::has_next_element(bool& first) {
  auto c = peek();
  if (!c) return peek_error(kEofList);
  if (*c == ']') return false;
  if (*c == ',' && !first) {
    eat();
    c = peek();
  } else if (first) {
    first = false;
  } else {
    return peek_error(kListCommaOrEnd);
  }
  if (!c) return peek_error(kEofValue);
  if (*c == ']') return peek_error(kTrailingComma);
  return true;
}

// Serves callers that stop on their own as well as those that ran next_key to its end: an object
// with members left over is refused here, not skipped.
JStatus Reader::end_object() {
  const auto c = peek();
  if (!c) return peek_error(kEofObject);
  if (*c == '}') {
    eat();
    ++depth_;
    return {};
  }
  if (*c == ',') return peek_error(kTrailingComma);
  return peek_error(kTrailingCharacters);
}

// `read` is the number of elements the caller has taken; it only serves the message for an array
// that is too long.
JStatus Reader::end_array(std::size_t read) {
  auto c = peek();
  if (!c) return peek_error(kEofList);
  if (*c == ']') {
    eat();
    ++depth_;
    return {};
  }
  if (value_route() && *c == ',') {
    // Count what is left so the refusal names the array's full length.
    std::size_t total = read;
    // Starts as false because the reader stands at the comma after an element already read. With 2
    // taken from [1,2,3,4] the total becomes 4, and the refusal reads "invalid length 4".
    bool first = false;
    for (;;) {
      BW_TRY(const bool more, has_next_element(first));
      if (!more) break;
      BW_CHECK(skip_value());
      ++total;
    }
    std::string expected = "fewer elements in array";
    if (route_ == Route::Held) {
      expected = std::to_string(read) + (read == 1 ? " element in sequence" : " elements in sequence");
    }
    return bare("invalid length " + std::to_string(total) + ", expected " + expected);
  }
  if (*c == ',') {
    // Looks past the comma to tell a trailing one, as in [1,2,], from real surplus elements.
    eat();
    if (peek() == ']') return peek_error(kTrailingComma);
    return peek_error(kTrailingCharacters);
  }
  return peek_error(kTrailingCharacters);
}

// Blanks after the value are allowed, as peek skips them; any other byte is refused.
JStatus Reader::end() {
  if (peek()) return peek_error(kTrailingCharacters);
  return {};
}

namespace {

// One value of any kind, built into `out` unless it is null (skipping). The recursion is
// bounded by the reader's nesting allowance.
JStatus read_any(Reader& r, nlohmann::json* out);

}  // namespace

// Skipping runs the full parser without storing, so a malformed value is refused even when nobody
// wants it, and nesting still counts.
JStatus Reader::skip_value() { return read_any(*this, nullptr); }

JResult<nlohmann::json> Reader::read_value() {
  nlohmann::json value;
  BW_CHECK(read_any(*this, &value));
  return value;
}

namespace {

// The recursion stops at the allowance because enter is called before the members are read. With
// `out` null, strings and numbers are still decoded, then dropped.
JStatus read_any(Reader& r, nlohmann::json* out) {
  const auto c = r.peek();
  if (!c) return r.peek_error(kEofValue);
  switch (*c) {
    case 'n':
    case 't':
    case 'f': {
      if (*c == 'n') {
        BW_CHECK(r.read_unit());
        if (out) *out = nullptr;
      } else {
        BW_TRY(const bool b, r.read_bool());
        if (out) *out = b;
      }
      return {};
    }
    case '"': {
      BW_TRY(std::string s, r.read_string());
      if (out) *out = std::move(s);
      return {};
    }
    case '[': {
      BW_CHECK(r.enter());
      // Set before the loop so that an empty list gives an empty array and not null; the object
      // case does the same.
      if (out) *out = nlohmann::json::array();
      bool first = true;
      std::size_t count = 0;
      for (;;) {
        BW_TRY(const bool more, r.has_next_element(first));
        if (!more) break;
        if (out) {
          nlohmann::json element;
          BW_CHECK(read_any(r, &element));
          out->push_back(std::move(element));
        } else {
          BW_CHECK(read_any(r, nullptr));
        }
        ++count;
      }
      return r.end_array(count);
    }
    case '{': {
      BW_CHECK(r.enter());
      if (out) *out = nlohmann::json::object();
      bool first = true;
      for (;;) {
        BW_TRY(auto key, r.next_key(first));
        if (!key) break;
        BW_CHECK(r.colon());
        // Members are stored by key, so when a key is repeated the last value replaces the earlier
        // ones.
        if (out) {
          nlohmann::json member;
          BW_CHECK(read_any(r, &member));
          (*out)[*key] = std::move(member);
        } else {
          BW_CHECK(read_any(r, nullptr));
        }
      }
      return r.end_object();
    }
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) {
        const std::size_t start = r.offset();
        BW_TRY(const Number n, r.read_number());
        if (out) {
          switch (n.kind) {
            case Number::Kind::Unsigned: *out = n.u; break;
            case Number::Kind::Signed: *out = n.i; break;
            case Number::Kind::Float: {
              // Held as a float only because it has too many digits: an integer all the same.
              const std::string_view literal = r.text().substr(start, r.offset() - start);
              // Without a point or exponent the literal is an integer too long for 64 bits. Under
              // AsWritten, 123456789012345678901 keeps all its digits; otherwise it becomes the
              // nearest double. 1e30 is a double in both cases.
              if (r.long_integers() == LongIntegers::AsWritten &&
                  literal.find_first_of(".eE") == std::string_view::npos) {
                *out = number_as_written(literal);
              } else {
                *out = n.f;
              }
              break;
            }
          }
        }
        return {};
      }
      return r.peek_error(kExpectedValue);
  }
}

}  // namespace

JResult<nlohmann::json> parse(std::string_view text, LongIntegers long_integers) {
  Reader reader(text);
  // Must come before read_value, which consults the setting for every long integer it stores.
  reader.set_long_integers(long_integers);
  BW_TRY(nlohmann::json value, reader.read_value());
  // Without this, text after the first value, as in "1 2", would be silently ignored.
  BW_CHECK(reader.end());
  return value;
}

namespace {

// The binary subtype that marks a number kept as written; no other binary value is ever made.
constexpr std::uint8_t kWrittenNumberSubtype = 'N';

}  // namespace

// The literal is not checked here, and dump_value writes it out unquoted, so the caller must pass
// a valid JSON number.
nlohmann::json number_as_written(std::string_view literal) {
  return nlohmann::json::binary(std::vector<std::uint8_t>(literal.begin(), literal.end()), kWrittenNumberSubtype);
}

// The view points into the bytes held by `value`, so it must not outlive or survive a change to
// it. Binary data with no subtype or another one is not taken for a number.
std::optional<std::string_view> written_number(const nlohmann::json& value) {
  if (!value.is_binary()) return std::nullopt;
  const nlohmann::json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kWrittenNumberSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ---------------------------------------------------------------------------------------------
// Writing

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // A run of printable ASCII other than the quote and the backslash goes out as it is, at
    // once (answers carry whole indented documents as strings).
    std::size_t run = i;
    while (run < text.size()) {
      const auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text, i);
      if (len == 0) {
        // Each ill-formed byte becomes one U+FFFD, so the output is valid UTF-8 whatever the
        // input; two bad bytes give two replacement characters.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char digits[2];
          hex_encode_to(std::span(&c, 1), digits);
          out += "\\u00";
          out.append(digits, 2);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void write_i64(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_opt_i64(std::string& out, const std::optional<std::int64_t>& value) {
  if (value) {
    write_i64(out, *value);
  } else {
    out += "null";
  }
}

void write_opt_string(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    write_string(out, *value);
  } else {
    out += "null";
  }
}

DecimalDigits shortest_digits(double positive) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, positive, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  DecimalDigits d;
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') d.digits += ch;
  }
  int exp10 = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  d.point = exp10 + 1;
  return d;
}

void write_f64(std::string& out, double value) {
  // JSON has no notation for infinities or NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Reads the sign bit instead of comparing with zero, so that negative zero comes out as -0.0.
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0) {
    out += "0.0";
    return;
  }
  // Plain decimal when the decimal point falls within 16 digits, else d.ddde±x.
  const DecimalDigits d = shortest_digits(value);
  const std::string& digits = d.digits;
  const int length = static_cast<int>(digits.size());
  const int kk = d.point;
  const int k = kk - length;
  // Whole numbers get padding zeros and ".0", which makes them read back as floats. 1e15 has its
  // point at 16 and is written in full; 1e16 has 17 and goes to the last branch.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12345 with the point at 4 gives 1234.5.
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small values get up to four zeros after the point: 0.00001 has its point at -4 and stays
    // plain, while 0.000001 has -5 and becomes 1e-6.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    // `point` counts the digits before the decimal point, but this form keeps only one there,
    // hence the - 1: digits 15 with the point at 21 give 1.5e20.
    out += std::to_string(kk - 1);
  }
}

namespace {

// An indent of 0 means compact output; `level` is the depth of the current container and sets the
// width of its closing line. The recursion is as deep as the value and has no limit here, so a
// caller with a value of unknown depth must check it first.
void dump_value(std::string& out, const nlohmann::json& v, int indent, int level) {
  using T = nlohmann::json::value_t;
  const auto newline = [&](int lvl) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * lvl), ' ');
  };
  switch (v.type()) {
    case T::binary:
      // Writes the stored digits back exactly, without quotes, so a long integer survives a parse
      // and a dump.
      if (const std::optional<std::string_view> literal = written_number(v)) {
        out += *literal;
        return;
      }
      out += "null";
      return;
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      write_i64(out, v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case T::number_float:
      write_f64(out, v.get<double>());
      return;
    case T::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case T::array: {
      // An empty container stays on one line even when indenting; the object case agrees.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        if (indent > 0) newline(level + 1);
        dump_value(out, element, indent, level + 1);
      }
      if (indent > 0) newline(level);
      out += ']';
      return;
    }
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent > 0) newline(level + 1);
        write_string(out, it.key());
        out += indent > 0 ? ": " : ":";
        dump_value(out, it.value(), indent, level + 1);
      }
      if (indent > 0) newline(level);
      out += '}';
      return;
    }
  }
}

}  // namespace

// Appends to `out`, keeping what is already there.
void dump_to(std::string& out, const nlohmann::json& value) { dump_value(out, value, 0, 0); }

std::string dump(const nlohmann::json& value) {
  std::string out;
  dump_value(out, value, 0, 0);
  return out;
}

std::string dump_pretty(const nlohmann::json& value) {
  std::string out;
  dump_value(out, value, 2, 0);
  return out;
}

JStatus read_received_value(const nlohmann::json& value, const std::function<JStatus(Reader&)>& read) {
  // Far beyond the reader's own allowance, so the reader still words the first fault itself.
  constexpr std::size_t kDepthGuard = 1024;
  // Must come before dump, which recurses once per level and would exhaust the call stack on a
  // very deep value.
  if (nested_deeper_than(value, kDepthGuard)) return bare(kRecursionLimit);
  const std::string text = dump(value);
  // The Value route makes errors leave out the position, which would refer to the dumped text that
  // the sender never saw. The allowance of 128 admits 127 levels, so depths between that and the
  // guard are refused by the reader.
  Reader reader(text, 128, Reader::Route::Value);
  BW_CHECK(read(reader));
  // Catches a `read` that returned before consuming the whole value.
  return reader.end();
}

bool nested_deeper_than(const nlohmann::json& value, std::size_t levels) {
  // Depth-first with an explicit stack: each entry is a container and its own level.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack;
  // The outermost container is level 1, so [[1]] is deeper than 1 but not deeper than 2. A scalar
  // has no level and gives false for any limit.
  if (value.is_array() || value.is_object()) stack.emplace_back(&value, 1);
  while (!stack.empty()) {
    // Copies the entry, as pop_back would leave a reference dangling.
    const auto [node, level] = stack.back();
    stack.pop_back();
    if (level > levels) return true;
    for (const auto& child : *node) {
      if (child.is_array() || child.is_object()) stack.emplace_back(&child, level + 1);
    }
  }
  return false;
}

bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
  using T = nlohmann::json::value_t;
  const bool a_int = a.type() == T::number_integer || a.type() == T::number_unsigned;
  const bool b_int = b.type() == T::number_integer || b.type() == T::number_unsigned;
  // An integer never equals a float here, so 1 and 1.0 differ, although the library's own
  // comparison treats them as equal.
  if (a_int || b_int) {
    if (!(a_int && b_int)) return false;
    // Signed and unsigned storage of the same integer are the same JSON number.
    if (a.type() == T::number_unsigned && b.type() == T::number_unsigned) {
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    // In 64 bits, -1 and 18446744073709551615 share one bit pattern and could pass for equal; 128
    // bits keep them apart.
    const auto as_i128 = [](const nlohmann::json& v) -> __int128 {
      return v.type() == T::number_unsigned ? static_cast<__int128>(v.get<std::uint64_t>())
                                            : static_cast<__int128>(v.get<std::int64_t>());
    };
    return as_i128(a) == as_i128(b);
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::array: {
      if (a.size() != b.size()) return false;
      // Recurses through same_value, not the library's operator, so the strict number rule also
      // holds inside containers.
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
      }
      return true;
    }
    case T::object: {
      if (a.size() != b.size()) return false;
      // Walks both objects in step, which works because nlohmann::json keeps its keys sorted; the
      // order in which members were inserted plays no part.
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !same_value(ia.value(), ib.value())) return false;
      }
      return true;
    }
    case T::number_float:
      return a.get<double>() == b.get<double>();
    default:
      // Strings, booleans and null need no special rule. Numbers kept as written are binary
      // values, so they are equal only when their digits match one for one.
      return a == b;
  }
}

}  // namespace bw::json
