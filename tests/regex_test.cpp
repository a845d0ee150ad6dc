#include "platform/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace bw::regex {
namespace {

Regex make(std::string_view pattern) {
  Result<Regex> re = Regex::compile(pattern);
  EXPECT_TRUE(re.ok()) << pattern;
  return std::move(re).value();
}

std::vector<std::string> matched(const Regex& re, std::string_view subject) {
  std::vector<std::string> out;
  for (const Match& m : re.find_all(subject)) out.emplace_back(*m.group(0));
  return out;
}

TEST(RegexTest, CompileErrorNamesPatternAndCause) {
  Result<Regex> re = Regex::compile("a(b");
  ASSERT_FALSE(re.ok());
  EXPECT_EQ(re.error().kind(), AppError::Kind::Message);
  EXPECT_NE(re.error().text().find("\"a(b\""), std::string::npos) << re.error().text();
  EXPECT_NE(re.error().text().find("missing closing parenthesis"), std::string::npos)
      << re.error().text();
}

TEST(RegexTest, BrokenBuiltInPatternStopsTheProcess) {
  EXPECT_DEATH(Regex::builtin("[x"), "built-in regular expression \"\\[x\"");
}

TEST(RegexTest, UnicodeClassesAndBoundaries) {
  struct Case {
    std::string_view pattern, subject;
    bool found;
  };
  const Case cases[] = {
      {R"(^\d+$)", "٣٢", true},          // any decimal digit
      {R"(^\d$)", "½", false},           // a number that is not a decimal digit
      {R"(a\sb)", "a\u00A0b", true},     // no-break space is white space
      {R"(a\sb)", "a\u202Fb", true},
      {R"(\bcaf\b)", "café", false},     // é is a word character
      {R"(\bgo\b)", "16 go.", true},
      {R"(^2[x×]16$)", "2×16", true},    // a multi-byte character in a class
      {R"(^.$)", "€", true},             // one character, three bytes
      {R"(\bpc\b)", "pc5-48000", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(make(c.pattern).is_match(c.subject), c.found) << c.pattern << " on " << c.subject;
}

TEST(RegexTest, GroupsAndOffsets) {
  const Regex re = make(R"((\d+)\s*(?:x(\d+))?\s*go)");
  EXPECT_EQ(re.capture_count(), 2u);
  std::optional<Match> m = re.search("kit 2x16 go ddr5");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 4u);
  EXPECT_EQ(m->end(), 11u);
  EXPECT_EQ(m->group(1), "2");
  EXPECT_EQ(m->group(2), "16");
  EXPECT_EQ(m->group(3), std::nullopt);

  m = re.search("32 go");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(2), std::nullopt);  // did not take part
  EXPECT_FALSE(re.search("ddr5"));

  // A search that starts later still sees the text before it for \b.
  const Regex word = make(R"(\b16)");
  EXPECT_FALSE(word.search("x16", 1));
  EXPECT_TRUE(word.search("x 16", 1));
  EXPECT_FALSE(word.search("16", 3));
}

TEST(RegexTest, FindAllAndReplaceAll) {
  const Regex kit = make(R"(\b(\d+)\s*[x×]\s*(\d+)\s*g(?:o|b)\b)");
  EXPECT_EQ(matched(kit, "2x16 go + 2 × 16gb, 4x8go"),
            (std::vector<std::string>{"2x16 go", "2 × 16gb", "4x8go"}));
  EXPECT_EQ(kit.replace_all("kit 32 go (2 x 16 go) ddr5", " "), "kit 32 go ( ) ddr5");
  EXPECT_EQ(kit.replace_all("rien", " "), "rien");
  EXPECT_EQ(make("a").replace_all("banana", "$1\\"), "b$1\\n$1\\n$1\\");  // literal

  // Empty matches move on by whole characters and end at the end of the subject.
  const Regex empty = make("a*");
  std::vector<std::pair<size_t, size_t>> spans;
  for (const Match& m : empty.find_all("éaa")) spans.emplace_back(m.start(), m.end());
  EXPECT_EQ(spans, (std::vector<std::pair<size_t, size_t>>{{0, 0}, {2, 4}, {4, 4}}));
}

TEST(RegexTest, IllFormedSubjectIsSearchedAroundBadBytes) {
  const Regex re = make(R"(\b(\d+)\s*go\b)");
  EXPECT_EQ(matched(re, "\xFF" "32 go \xC3 64 go\xE2"), (std::vector<std::string>{"32 go", "64 go"}));
  EXPECT_FALSE(make(R"(^.$)").is_match("\xFF"));
}

TEST(RegexTest, SharedPatternAcrossThreads) {
  static const Regex& re = Regex::builtin(R"(\b(\d+)\s*go\b)");
  std::vector<std::thread> threads;
  std::vector<int> found(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string subject = std::to_string(t) + " go";
      for (int i = 0; i < 2000; ++i) {
        std::optional<Match> m = re.search(subject);
        if (m && m->group(1) == std::to_string(t)) ++found[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int n : found) EXPECT_EQ(n, 2000);
}

}  // namespace
}  // namespace bw::regex
