// JSON: a pull reader for typed records, a parser into generic values, and writers.
//
// The reader walks a UTF-8 text once, without building a tree, and fails with the exact
// texts callers show ("invalid type: string \"x\", expected a string at line 1 column 9").
// A record reader asks it for one value at a time. Every reading error carries the line and
// column where the fault was met, except on the parsed-value route: a generic value that was
// received whole is written back to text and read again with `value_route` set, which drops
// positions and words a few refusals as reading a value does. Content held back while its
// kind was unknown (a tagged value whose content comes before its tag) is read again on a
// third route, worded as a value is, except for arrays that run on.
//
// Generic values are nlohmann::json: objects keep their keys in byte order, and integers stay
// apart from floats (a number written with a fraction or an exponent is never an integer).
// Generic values are written by this layer, never by nlohmann's dump, so that floats come out
// in their shortest round-trip form and invalid UTF-8 is replaced, never passed on.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace bw::json {

// A reading error: the message and, when known, where the fault was met.
struct Error {
  std::string message;
  std::size_t line = 0;  // 0: no position (parsed-value route)
  std::size_t column = 0;

  // The message, followed by " at line L column C" when the position is known.
  std::string text() const;
  // As AppError::Message holding text().
  operator AppError() const;  // NOLINT: errors convert freely into the program's error value
};

template <class T>
using JResult = Result<T, Error>;
using JStatus = Result<void, Error>;

// A number as the reader met it.
struct Number {
  enum class Kind { Unsigned, Signed, Float } kind;  // Signed only for negative integers
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": how the reader lists expected names.
std::string one_of(std::span<const std::string_view> names);

// How a generic value holds an integer written with more digits than 64 bits hold: as the
// nearest float, or as it was written (see number_as_written).
enum class LongIntegers { AsFloat, AsWritten };

class Reader {
 public:
  // Text: read straight, errors carry positions. Value: a generic value written back to text.
  // Held: held-back content (the text of one value already read once, by skip_value).
  enum class Route { Text, Value, Held };

  // `depth` is the nesting allowance: each array or object being read takes one level and
  // gives it back when it closes; opening one when none is left fails.
  explicit Reader(std::string_view text, unsigned depth = 128, bool value_route = false);
  Reader(std::string_view text, unsigned depth, Route route);

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // --- Low level -------------------------------------------------------------------------
  // Skips JSON white space (space, tab, line feed, carriage return) and returns the next
  // byte without taking it, or nothing at the end of the text.
  std::optional<unsigned char> peek();
  // Takes the byte that peek() returned.
  void eat() { ++pos_; }
  std::size_t offset() const { return pos_; }
  // True on the Value and Held routes: errors carry no position.
  bool value_route() const { return route_ != Route::Text; }
  Route route() const { return route_; }
  // The nesting allowance left at the current position.
  unsigned depth_left() const { return depth_; }
  // The whole text being read (to take the text of a value between two offsets).
  std::string_view text() const { return text_; }

  // An error located at the last byte taken.
  Error error(std::string message) const;
  // An error located at the next byte.
  Error peek_error(std::string message) const;
  // Gives a position to an error raised without one (a record's own refusal).
  Error locate(Error error) const;
  // A record's refusals of its keys, located at the last byte taken.
  Error missing_field(std::string_view key) const;
  Error duplicate_field(std::string_view key) const;
  Error unknown_field(std::string_view key, std::span<const std::string_view> fields) const;

  // --- Scalars, each preceded by white space ---------------------------------------------
  JResult<std::string> read_string();                 // expectation "a string"
  JResult<std::optional<std::string>> read_opt_string();  // null gives nothing
  JResult<std::int64_t> read_i64();                   // expectation "i64"
  JResult<std::optional<std::int64_t>> read_opt_i64();
  JResult<std::uint32_t> read_u32();                  // expectation "u32"
  JResult<std::uint64_t> read_u64();                  // expectation "u64"
  JResult<bool> read_bool();                          // expectation "a boolean"
  JStatus read_unit();                                // null; expectation "unit"
  // A string holding one of `names`; returns its index. Other strings fail with
  // "unknown variant `x`, expected ...". `expecting` describes the identifier for the
  // invalid-type message ("variant identifier").
  JResult<std::size_t> read_identifier(std::span<const std::string_view> names,
                                       std::string_view expecting = "variant identifier");
  // A unit variant given as a string, or as an object whose only member is the variant name
  // with the value null. Returns the index of the name in `names`.
  JResult<std::size_t> read_unit_variant(std::span<const std::string_view> names);

  // Takes the value at the current position and returns "invalid type: {found}, expected
  // {expected}" (or the syntax error met while taking it).
  Error invalid_type(std::string_view expected);
  // Reads and discards one well-formed value of any kind.
  JStatus skip_value();
  // Reads one value into a generic value.
  JResult<nlohmann::json> read_value();
  // How read_value holds integers past 64 bits; as floats unless told otherwise.
  void set_long_integers(LongIntegers how) { long_integers_ = how; }
  LongIntegers long_integers() const { return long_integers_; }
  // Reads a number (after white space); fails on anything else.
  JResult<Number> read_number();

  // --- Arrays and objects -----------------------------------------------------------------
  // Takes the opening '[' or '{' at the current position (already peeked) and one level of
  // the allowance.
  JStatus enter();
  // Object members: the next key (unescaped), or nothing when the object closes here (the
  // '}' is left for end_object). `first` is true before the first member.
  JResult<std::optional<std::string>> next_key(bool& first);
  // The ':' after a key.
  JStatus colon();
  // Array elements: true when another element follows (the ',' is taken).
  JResult<bool> has_next_element(bool& first);
  // Takes the closing '}' and gives the level back.
  JStatus end_object();
  // Takes the closing ']' and gives the level back. When elements are left over:
  // "trailing characters", on the Value route "invalid length {n}, expected fewer elements
  // in array", on the Held route "invalid length {n}, expected {read} elements in sequence",
  // with n the array's full length (`read` elements were read).
  JStatus end_array(std::size_t read);
  // Only JSON white space may follow: else "trailing characters".
  JStatus end();

 private:
  struct Position {
    std::size_t line, column;
  };
  Position position_of(std::size_t index) const;
  JResult<std::string> parse_string_body();  // after the opening quote
  JResult<Number> parse_number_after_peek();
  JStatus parse_ident(std::string_view rest);
  JResult<std::uint16_t> decode_hex_escape();
  JStatus check_depth();

  std::string_view text_;
  std::size_t pos_ = 0;
  unsigned depth_;
  Route route_;
  LongIntegers long_integers_ = LongIntegers::AsFloat;
};

// Parses a whole text (bytes) as one generic value: at most 127 nested arrays or objects,
// strings valid UTF-8, a key given twice keeps its last value, only JSON white space after.
// An integer past 64 bits is a float, or, when asked, kept as written: a value received from
// an agent then reaches the record readers with its digits, which refuse it as out of range
// exactly as when they read it from text, and goes back out unchanged.
JResult<nlohmann::json> parse(std::string_view text, LongIntegers long_integers = LongIntegers::AsFloat);

// A number kept as written: a generic value that this layer writes as `literal` (the text of a
// JSON number, taken from the message it came in). To nlohmann it is neither an integer nor a
// float, so code that asks for either refuses it as it refuses any other value.
nlohmann::json number_as_written(std::string_view literal);
// The text of a number kept as written; none for any other value.
std::optional<std::string_view> written_number(const nlohmann::json& value);

// Appends a JSON string literal: '"' and '\' escaped, \b \t \n \f \r, other controls as
// \u00xx (lower case), everything else (solidus, non-ASCII) as its UTF-8 bytes. Invalid UTF-8
// is replaced by U+FFFD.
void write_string(std::string& out, std::string_view text);
void write_i64(std::string& out, std::int64_t value);
// A value, or null when absent.
void write_opt_i64(std::string& out, const std::optional<std::int64_t>& value);
void write_opt_string(std::string& out, const std::optional<std::string>& value);
// The shortest decimal digits that read back to a finite, positive double, and where the
// decimal point falls: value = 0.DIGITS × 10^point (so 12.5 gives "125" and 2).
struct DecimalDigits {
  std::string digits;
  int point = 0;
};
DecimalDigits shortest_digits(double positive);

// Shortest round-trip decimal form of a finite double ("1.0", "12.5", "1e300", "1.5e-7");
// non-finite values are written "null".
void write_f64(std::string& out, double value);
// Compact text of a generic value.
std::string dump(const nlohmann::json& value);
void dump_to(std::string& out, const nlohmann::json& value);
// Indented text: one member or element per line, two spaces per level, ": " after keys,
// empty arrays and objects as [] and {}.
std::string dump_pretty(const nlohmann::json& value);

// True when the value holds arrays or objects nested more than `levels` deep (a lone array or
// object is one level). Walks the value without recursion, so any depth is safe to ask about.
bool nested_deeper_than(const nlohmann::json& value, std::size_t levels);

// Runs a record reader over a value received whole (an agent's arguments), on the
// parsed-value route. A value nested deeper than any reader allows is refused with
// "recursion limit exceeded" before it is written out, so no depth can exhaust the stack.
JStatus read_received_value(const nlohmann::json& value, const std::function<JStatus(Reader&)>& read);

// True when the two values are the same JSON: an integer never equals a float (signed and
// unsigned storage of one integer are equal), same members, same elements in the same order.
bool same_value(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace bw::json
