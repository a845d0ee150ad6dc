// The one-pass substring search, held to the plain substring test on texts built to trip an
// automaton: needles inside needles, shared prefixes and suffixes, overlaps, repeats.
#include "platform/substring_set.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/text.h"

namespace bw::text {
namespace {

TEST(SubstringSetTest, AgreesWithPlainSearch) {
  const std::string_view needles[] = {"he",   "she",  "his",  "hers", "aab",  "ab",   "b",
                                      "abab", "ré",   "é",    "\xff", "rtx",  "rtx", "tx 3"};
  const SubstringSet set(needles);
  ASSERT_EQ(set.size(), std::size(needles));
  std::vector<std::string> texts = {"", "ushers", "aaab", "abaab", "résumé", "r\xc3", "\xff\xfe", "rtx 3090",
                                    "hishe", "aba"};
  // Random texts over a small alphabet meet every overlap sooner or later.
  std::mt19937 random(7);
  const std::string alphabet = "abehirs";
  for (int n = 0; n < 300; ++n) {
    std::string t;
    for (int i = 0, len = static_cast<int>(random() % 12); i < len; ++i) t += alphabet[random() % alphabet.size()];
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    const std::vector<bool> found = set.occurring(t);
    for (std::size_t i = 0; i < std::size(needles); ++i) {
      EXPECT_EQ(found[i], contains(t, needles[i])) << "text \"" << t << "\" needle \"" << needles[i] << "\"";
    }
  }
}

TEST(SubstringSetTest, EmptyNeedleAndEmptySet) {
  const std::string_view needles[] = {"", "x"};
  EXPECT_EQ(SubstringSet(needles).occurring(""), (std::vector<bool>{true, false}));
  EXPECT_TRUE(SubstringSet(std::span<const std::string_view>()).occurring("abc").empty());
}

}  // namespace
}  // namespace bw::text
