// How the window cuts a text too wide for its place, as the tests recognise it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/regex.h"

namespace bw {

// True when `shown` is `whole`, or pieces of it in order: cut with "…" at its end or in its
// middle, or with its first words left out.
inline bool is_whole_or_cut(std::string_view shown, std::string_view whole) {
  constexpr std::string_view ELLIPSIS = "…";
  if (shown == whole) return true;
  if (shown.empty() || shown == ELLIPSIS) return false;
  std::size_t from = 0;
  while (!shown.empty()) {
    const std::size_t cut = shown.find(ELLIPSIS);
    const std::string_view piece = shown.substr(0, cut);
    const std::size_t at = whole.find(piece, from);
    if (at == std::string_view::npos) return false;
    if (cut == std::string_view::npos) return at + piece.size() == whole.size();  // the last piece ends it
    from = at + piece.size();
    shown.remove_prefix(cut + ELLIPSIS.size());
  }
  return true;  // ended with "…"
}

// `text` without its blanks, plain or no-break (as HeadlessUi::drawn_lines gives a line).
inline std::string without_blanks(std::string_view text) {
  static const regex::Regex& blank = regex::Regex::builtin(R"([ \x{a0}])");
  return blank.replace_all(text, "");
}

// The euro amounts of a text, without their blanks (as drawn_lines gives them).
inline std::vector<std::string> amounts_in(std::string_view text) {
  static const regex::Regex& amount = regex::Regex::builtin(R"(\x{2212}?\d{1,3}(?:[ \x{a0}]\d{3})*,\d\d[ \x{a0}]€)");
  std::vector<std::string> found;
  for (const regex::Match& m : amount.find_all(text)) found.push_back(without_blanks(*m.group(0)));
  return found;
}

// How many times `piece` stands whole inside one of `lines`.
inline std::size_t count_of(const std::vector<std::string>& lines, std::string_view piece) {
  std::size_t n = 0;
  for (const std::string& line : lines) {
    for (std::size_t at = line.find(piece); at != std::string::npos; at = line.find(piece, at + piece.size())) ++n;
  }
  return n;
}

}  // namespace bw
