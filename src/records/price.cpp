/*
 * Converts between price texts and whole cents, and reads condition words. Parsing normalizes
 * spaces, removes one currency mark, splits euros from decimals and combines them with overflow
 * checks; a text that leaves doubt gives no value rather than a guess. The formatters share one
 * split into euros and cents that handles negative amounts.
 */
#include "records/price.h"

#include <cstdint>

namespace bw {
namespace {

// A price whose cents are a superscript, as pages write it, once upper-cased.
const regex::Regex& euro_sup_price_re() {
  static const regex::Regex& re =
      regex::Regex::builtin(R"(^([0-9][0-9 ]*)\s*€\s*<SUP>([0-9]{2})</SUP>$)");
  return re;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// The integer part split at `separator` into groups of digits (the first of 1 to 3 digits
// and the others of exactly 3 when there are several), read as one signed 64-bit value.
std::optional<std::int64_t> read_euros(std::string_view part, char separator) {
  std::int64_t value = 0;
  // Decided once for the whole part: "1299" has no separator and no group limit, "1 299" passes,
  // and "12 99" fails because its second group has two digits.
  bool first = true, several = part.find(separator) != std::string_view::npos;
  while (true) {
    const std::size_t cut = part.find(separator);
    const std::string_view group = part.substr(0, cut);
    // Catches an empty part as well as leading, trailing or doubled separators.
    if (group.empty()) return std::nullopt;
    if (several && (first ? group.size() > 3 : group.size() != 3)) return std::nullopt;
    for (char ch : group) {
      if (!is_digit(ch)) return std::nullopt;
      if (__builtin_mul_overflow(value, 10, &value) ||
          __builtin_add_overflow(value, ch - '0', &value))
        return std::nullopt;
    }
    if (cut == std::string_view::npos) return value;
    part.remove_prefix(cut + 1);
    first = false;
  }
}

}  // namespace

// For "1 299,90 €", the mark is removed, "1 299" gives 1299 and "90" gives 90, so the result is
// 129990. Signs are refused; zero is accepted, and callers set their own minimum.
std::optional<std::int64_t> parse_price_cents(std::string_view input) {
  // Entities are replaced before upper-casing, which would turn them into "&NBSP;" and hide them
  // from this search.
  std::string spaced = replace_text(input, "&nbsp;", " ");
  spaced = replace_text(spaced, "&#160;", " ");
  spaced = replace_chars(spaced, U'\u00A0', U'\u202F', " ");

  std::string upper = text::to_upper(text::trim(spaced));
  // t is a view, so upper and sup_form are declared out here to outlive the branches that point it
  // at them.
  std::string_view t = upper;
  std::string sup_form;
  if (auto groups = regex_captures(euro_sup_price_re(), upper)) {
    // Rewritten with a comma so that "12€<sup>99</sup>" follows the same path as "12,99".
    sup_form = (*groups)[1] + "," + (*groups)[2];
    // Only one mark is removed. In "EUR 12 €" the second one remains and the character test below
    // refuses it.
    t = sup_form;
  } else if (t.size() > 3 && t.starts_with("EUR ")) {
    t = text::trim(t.substr(4));
  } else if (t.ends_with("EUR")) {
    t = text::trim(t.substr(0, t.size() - 3));
  } else if (t.ends_with("€")) {
    t = text::trim(t.substr(0, t.size() - std::string_view("€").size()));
  }

  if (t.empty()) return std::nullopt;
  // Refuses ranges such as "100-200" and monthly prices such as "20/mois".
  for (char ch : t)
    if (!is_digit(ch) && ch != ' ' && ch != ',' && ch != '.') return std::nullopt;

  std::string_view integer_part;
  std::optional<std::string_view> decimal_part;
  char separator = ' ';
  // A comma, when present, is the decimal mark and a dot can only group thousands: "1.299,90"
  // gives 129990. Without a comma the dot is the decimal mark, so "1.299" is refused for its three
  // decimals.
  if (const std::size_t comma = t.find(','); comma != std::string_view::npos) {
    if (t.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
    integer_part = text::trim(t.substr(0, comma));
    decimal_part = t.substr(comma + 1);
    if (integer_part.find('.') != std::string_view::npos) {
      // Dots and spaces may not both group the same number.
      if (integer_part.find(' ') != std::string_view::npos) return std::nullopt;
      separator = '.';
    }
  } else if (const std::size_t stop = t.find('.'); stop != std::string_view::npos) {
    if (t.find('.', stop + 1) != std::string_view::npos) return std::nullopt;
    integer_part = text::trim(t.substr(0, stop));
    decimal_part = t.substr(stop + 1);
  } else {
    integer_part = text::trim(t);
  }

  const std::optional<std::int64_t> euros = read_euros(integer_part, separator);
  if (!euros) return std::nullopt;

  std::int64_t cents = 0;
  if (decimal_part) {
    const std::string_view d = *decimal_part;
    if (d.empty() || d.size() > 2 || !is_digit(d[0]) || (d.size() == 2 && !is_digit(d[1])))
      return std::nullopt;
    // A single decimal digit counts tenths: "12,5" gives 50 cents, not 5.
    cents = (d[0] - '0') * 10 + (d.size() == 2 ? d[1] - '0' : 0);
  }

  std::int64_t total;
  if (__builtin_mul_overflow(*euros, std::int64_t{100}, &total) ||
      __builtin_add_overflow(total, cents, &total))
    return std::nullopt;
  return total;
}

// Returns no value for an unrecognized word, rather than Unknown, so that callers can tell a
// refusal apart. Accents are folded, so "Reconditionné" is matched.
std::optional<OfferCondition> parse_condition_word(std::string_view input) {
  std::string word = text::ascii_lower(text::trim(input));
  word = replace_text(word, "é", "e");
  word = replace_text(word, "è", "e");
  if (word == "new" || word == "neuf") return OfferCondition::New;
  if (word == "used" || word == "occasion") return OfferCondition::Used;
  if (word == "refurbished" || word == "reconditionne") return OfferCondition::Refurbished;
  return std::nullopt;
}

namespace {

// "euros" and "cents" of the magnitude; the magnitude of INT64_MIN fits in 64 unsigned bits.
struct Magnitude {
  std::uint64_t euros;
  unsigned cents;
};

Magnitude magnitude(std::int64_t cents) {
  // Negation is done on the unsigned value because negating INT64_MIN as signed would overflow.
  // For -1234 this gives 12 euros and 34 cents.
  const std::uint64_t m =
      cents < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  return {m / 100, static_cast<unsigned>(m % 100)};
}

// Expects 0 to 99 and always writes two digits, so 5 becomes "05".
void append_cents(std::string& out, unsigned cents) {
  out.push_back(static_cast<char>('0' + cents / 10));
  out.push_back(static_cast<char>('0' + cents % 10));
}

}  // namespace

std::string format_eur(std::int64_t cents) {
  const Magnitude m = magnitude(cents);
  const std::string digits = std::to_string(m.euros);
  std::string out;
  // The sign comes from the original amount, since the magnitude has lost it. It is the character
  // U+2212, which parse_price_cents does not accept.
  if (cents < 0) out += "\u2212";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes in wherever a multiple of three digits remains: 1234567 gets one before the
    // second and fifth digits, giving "1 234 567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  out.push_back(',');
  append_cents(out, m.cents);
  out += " €";
  return out;
}

// Plain form without grouping or currency, with an ASCII minus: -5 gives "-0.05".
std::string format_cents_decimal(std::int64_t cents) {
  const Magnitude m = magnitude(cents);
  std::string out = cents < 0 ? "-" : "";
  out += std::to_string(m.euros);
  out.push_back('.');
  append_cents(out, m.cents);
  return out;
}

// Entry 0 is the whole match. A group that took no part becomes an empty text, keeping the
// positions aligned, and the strings are copies that do not depend on the searched text.
std::optional<std::vector<std::string>> regex_captures(const regex::Regex& pattern,
                                                       std::string_view text) {
  const std::optional<regex::Match> m = pattern.search(text);
  if (!m) return std::nullopt;
  std::vector<std::string> groups;
  groups.reserve(m->group_count());
  for (std::size_t i = 0; i < m->group_count(); ++i)
    groups.emplace_back(m->group(i).value_or(std::string_view{}));
  return groups;
}

}  // namespace bw
