/*
 * Builds an automaton from a list of byte strings, then reports which of them occur in a text. The
 * constructor makes a trie, then turns it breadth first into a complete table; the search follows
 * that table one byte at a time and marks the strings listed at each state it reaches.
 */
#include "platform/substring_set.h"

#include <deque>

namespace bw::text {

SubstringSet::SubstringSet(std::span<const std::string_view> needles) {
  constexpr std::uint32_t kNone = UINT32_MAX;
  needles_.assign(needles.begin(), needles.end());
  // The trie of the strings, missing edges left unset for now.
  next_.emplace_back();
  next_[0].fill(kNone);
  ends_.emplace_back();
  for (std::uint32_t i = 0; i < needles_.size(); ++i) {
    std::uint32_t state = 0;
    for (const char c : needles_[i]) {
      const auto byte = static_cast<unsigned char>(c);
      if (next_[state][byte] == kNone) {
        next_[state][byte] = static_cast<std::uint32_t>(next_.size());
        next_.emplace_back();
        next_.back().fill(kNone);
        ends_.emplace_back();
      }
      state = next_[state][byte];
    }
    // Strings are recorded by index, so duplicates share a state and each still gets its own flag.
    ends_[state].push_back(i);
  }
  // Breadth first, each state's missing edges take its failure state's edges, and its ends
  // gain the failure state's ends (already complete, being shallower).
  std::vector<std::uint32_t> fail(next_.size(), 0);
  std::deque<std::uint32_t> queue;
  for (auto& target : next_[0]) {
    if (target == kNone) {
      target = 0;
    } else {
      queue.push_back(target);
    }
  }
  while (!queue.empty()) {
    const std::uint32_t state = queue.front();
    queue.pop_front();
    const std::vector<std::uint32_t>& inherited = ends_[fail[state]];
    // With "he" and "she", the state for "she" fails to the one for "he", so reaching it reports
    // both.
    ends_[state].insert(ends_[state].end(), inherited.begin(), inherited.end());
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t child = next_[state][byte];
      if (child == kNone) {
        // The failure state is shallower and left the queue earlier, so its row no longer holds
        // kNone.
        next_[state][byte] = next_[fail[state]][byte];
      } else {
        fail[child] = next_[fail[state]][byte];
        queue.push_back(child);
      }
    }
  }
}

std::vector<bool> SubstringSet::occurring(std::string_view text) const {
  std::vector<bool> found(needles_.size(), false);
  for (const std::uint32_t i : ends_[0]) found[i] = true;  // empty strings
  std::uint32_t state = 0;
  for (const char c : text) {
    state = next_[state][static_cast<unsigned char>(c)];
    for (const std::uint32_t i : ends_[state]) found[i] = true;
  }
  return found;
}

}  // namespace bw::text
