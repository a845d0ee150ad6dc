#include "collection/sources/source_reading.h"

#include "platform/text.h"

namespace bw {

std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Walking the characters from the start, rather than backing up over continuation bytes,
  // keeps a stray continuation byte a character of its own, as everywhere else in the program.
  std::size_t pos = 0;
  std::size_t kept = 0;
  while (pos < text.size()) {
    text::next_code_point(text, pos);
    if (pos > limit) break;
    kept = pos;
  }
  return text.substr(0, kept);
}

std::string element_text(const html::Element& element, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const std::string& piece : html::text_pieces(element)) {
    if (!first) out += separator;
    out += piece;
    first = false;
  }
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (std::string_view word : text::split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string clip_text(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.size() <= limit) return std::string(trimmed);
  return std::string(text::trim_end(cut_at_char_boundary(trimmed, limit)));
}

}  // namespace bw
