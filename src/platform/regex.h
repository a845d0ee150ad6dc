// Regular expressions on UTF-8 text: Unicode-aware (\d any decimal digit, \s any white space,
// \b a Unicode word boundary, multi-byte characters in classes).
//
// A compiled Regex is immutable and may be used by many threads at once; every match call
// works on its own match data. Ill-formed UTF-8 in a subject never matches a pattern
// character but does not stop the search around it.
//
// Patterns written into the program are compiled once, on first use, into values that are
// never destroyed (a detached worker may still use them while the process exits):
//
//   static const regex::Regex& re = regex::Regex::builtin(R"(\b(\d+)\s*go\b)");
//
// A built-in pattern that does not compile is a programming error: the process stops.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

struct pcre2_real_code_8;

namespace bw::regex {

// One match: the whole match (group 0) and the capture groups, as views into the subject.
class Match {
 public:
  // Groups counted with group 0.
  std::size_t group_count() const { return spans_.size(); }
  // The text of group `i`, or none when the group did not take part in the match.
  std::optional<std::string_view> group(std::size_t i) const;
  // Byte offsets of the whole match in the subject.
  std::size_t start() const { return spans_[0].first; }
  std::size_t end() const { return spans_[0].second; }

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // unset groups hold npos
};

class Regex {
 public:
  // Compiles a pattern; a refusal carries the pattern, PCRE2's message and the offset.
  static Result<Regex> compile(std::string_view pattern);
  // Compiles a pattern written into the program and never frees it; stops the process
  // when it does not compile. Call it once per pattern (keep the reference in a static).
  static const Regex& builtin(std::string_view pattern);

  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  // The number of capture groups, without group 0.
  std::size_t capture_count() const;

  // True when the pattern matches somewhere in the subject.
  bool is_match(std::string_view subject) const;
  // The first match that starts at byte `start` or later (context before `start` still
  // counts for \b and lookbehind), or none.
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  // Every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view subject) const;
  // The subject with every match replaced by `replacement`, taken literally.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  explicit Regex(pcre2_real_code_8* code) : code_(code) {}

  pcre2_real_code_8* code_;
};

}  // namespace bw::regex
