// A fixed set of byte strings searched for in one pass over a text: which of them occur
// anywhere in it, as plain substrings. The pass costs one table step per byte of the text,
// whatever the number of strings or how often their first bytes repeat, so a text of
// megabytes is searched for dozens of words in about the time of one copy of it.
//
// A SubstringSet is immutable once built and may be used by many threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bw::text {

class SubstringSet {
 public:
  // The strings, in the order `occurring` reports them; an empty one occurs in every text.
  explicit SubstringSet(std::span<const std::string_view> needles);

  std::size_t size() const { return needles_.size(); }
  const std::string& needle(std::size_t i) const { return needles_[i]; }

  // One flag per string, in the order given: true when it occurs in the text.
  std::vector<bool> occurring(std::string_view text) const;

 private:
  std::vector<std::string> needles_;
  // The automaton: from each state, the next state for each byte (failures folded in).
  std::vector<std::array<std::uint32_t, 256>> next_;
  // The strings that end at each state, those of its shorter suffixes included.
  std::vector<std::vector<std::uint32_t>> ends_;
};

}  // namespace bw::text
