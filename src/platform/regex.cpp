#include "platform/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/text.h"

namespace bw::regex {
namespace {

// UTF and UCP for Unicode classes and boundaries; MATCH_INVALID_UTF so that a subject with
// ill-formed bytes is searched (those bytes match nothing) instead of refused.
constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Compiles, then JIT-compiles when the platform allows it (matching falls back to the
// interpreter otherwise, with the same results).
pcre2_code* compile_code(std::string_view pattern, std::string& message) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 kCompileOptions, &code, &offset, nullptr);
  if (re == nullptr) {
    message = "regular expression \"" + std::string(pattern) + "\": " + error_text(code) +
              " at offset " + std::to_string(offset);
    return nullptr;
  }
  pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  return re;
}

// Runs one match from `start`; fills `spans` and returns true on a match. A matching failure
// other than "no match" (a resource limit) counts as no match: these callers have no
// better answer than "not found".
bool run(const pcre2_code* code, std::string_view subject, std::size_t start,
         std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) return false;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             start, 0, data.get(), nullptr);
  if (rc < 0) return false;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  const uint32_t pairs = pcre2_get_ovector_count(data.get());
  spans.resize(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    if (ov[2 * i] == PCRE2_UNSET)
      spans[i] = {std::string_view::npos, std::string_view::npos};
    else
      spans[i] = {ov[2 * i], ov[2 * i + 1]};
  }
  return true;
}

}  // namespace

std::optional<std::string_view> Match::group(std::size_t i) const {
  if (i >= spans_.size() || spans_[i].first == std::string_view::npos) return std::nullopt;
  return subject_.substr(spans_[i].first, spans_[i].second - spans_[i].first);
}

Result<Regex> Regex::compile(std::string_view pattern) {
  std::string message;
  pcre2_code* code = compile_code(pattern, message);
  if (code == nullptr) return AppError::Message(message);
  return Regex(code);
}

const Regex& Regex::builtin(std::string_view pattern) {
  std::string message;
  pcre2_code* code = compile_code(pattern, message);
  if (code == nullptr) {
    std::fprintf(stderr, "built-in %s\n", message.c_str());
    std::abort();
  }
  return *new Regex(code);
}

Regex::Regex(Regex&& other) noexcept : code_(other.code_) { other.code_ = nullptr; }

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    pcre2_code_free(code_);
    code_ = other.code_;
    other.code_ = nullptr;
  }
  return *this;
}

Regex::~Regex() { pcre2_code_free(code_); }

std::size_t Regex::capture_count() const {
  uint32_t n = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &n);
  return n;
}

bool Regex::is_match(std::string_view subject) const {
  MatchData data(pcre2_match_data_create_from_pattern(code_, nullptr));
  if (!data) return false;
  return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                     data.get(), nullptr) >= 0;
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  Match m;
  if (!run(code_, subject, start, m.spans_)) return std::nullopt;
  m.subject_ = subject;
  return m;
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t start = 0;
  while (start <= subject.size()) {
    std::optional<Match> m = search(subject, start);
    if (!m) break;
    start = m->end();
    if (m->end() == m->start()) {
      // An empty match: resume one character further so the search moves on.
      if (start == subject.size()) {
        out.push_back(std::move(*m));
        break;
      }
      text::next_code_point(subject, start);
    }
    out.push_back(std::move(*m));
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  out.reserve(subject.size());
  std::size_t copied = 0;
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(copied, m.start() - copied));
    out.append(replacement);
    copied = m.end();
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace bw::regex
