// How the window cuts a text too wide for its place, as the tests recognise it.
#pragma once

#include <string_view>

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

}  // namespace bw
