#include "platform/markup_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/html.h"
#include "support/hostile_pages.h"

namespace bw::html {
namespace {

std::string times(const std::string& unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

// Limits small enough for fixtures of a few lines.
constexpr MarkupLimits kSmall{8, 4, 10'000};

TEST(MarkupScanTest, NestingAsTheParserBuildsIt) {
  struct Case {
    const char* name;
    std::string page;
    MarkupVerdict verdict;
  };
  const Case cases[] = {
      {"eight open", times("<div>", 8), MarkupVerdict::Fits},
      {"nine open", times("<div>", 9), MarkupVerdict::TooDeep},
      {"closed as they go", times(times("<div>", 8) + times("</div>", 8), 50), MarkupVerdict::Fits},
      {"void elements", "<div>" + times("<img src=x><br><input><meta><hr>", 20), MarkupVerdict::Fits},
      // In HTML the slash of "<div/>" is ignored: the div stays open.
      {"self-closing HTML", times("<div/>", 9), MarkupVerdict::TooDeep},
      {"self-closing SVG", "<svg>" + times("<path d='M0 0'/>", 50) + "</svg>", MarkupVerdict::Fits},
      // A div inside SVG takes the parser back to HTML, where its slash means nothing.
      {"div leaving SVG", times("<svg><div/>", 9), MarkupVerdict::TooDeep},
      {"SVG integration point", "<svg><foreignObject>" + times("<p/>", 9), MarkupVerdict::Fits},
      {"list items", "<ul>" + times("<li>item", 50) + "</ul>", MarkupVerdict::Fits},
      {"paragraphs", times("<p>text", 50), MarkupVerdict::Fits},
      {"table cells", "<table>" + times("<tr><td>a<td>b", 50) + "</table>", MarkupVerdict::Fits},
      // A list item in a new list does not close the one of the outer list.
      {"nested lists", times("<ul><li>", 5), MarkupVerdict::TooDeep},
      // An end tag does not close past a special element: the parser ignores it.
      {"stray span end", "<span>" + times("<div></span>", 9), MarkupVerdict::TooDeep},
      {"form end tag", times("<form><div></form>", 9), MarkupVerdict::TooDeep},
      // Text that only looks like markup.
      {"script", "<script>" + times("<div>", 50) + "</script>", MarkupVerdict::Fits},
      {"script end with spaces", "<script>x</script >" + times("<div>", 9), MarkupVerdict::TooDeep},
      {"textarea", "<textarea>" + times("<div>", 50) + "</textarea>", MarkupVerdict::Fits},
      {"comment", "<!--" + times("<div>", 50) + "-->", MarkupVerdict::Fits},
      {"comment ended by --!>", "<!-- x --!>" + times("<div>", 9), MarkupVerdict::TooDeep},
      {"abrupt comment", "<!-->" + times("<div>", 9), MarkupVerdict::TooDeep},
      {"quoted >", "<div title='>" + times("<div>", 50) + "'>", MarkupVerdict::Fits},
      // In SVG, style holds markup, not text.
      {"style in SVG", "<svg><style>" + times("<div>", 9), MarkupVerdict::TooDeep},
      {"plaintext", "<plaintext>" + times("<div>", 50), MarkupVerdict::Fits},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(measure_markup(c.page, kSmall).verdict, c.verdict) << c.name << ": " << c.page;
  }
}

TEST(MarkupScanTest, AttributesOfOneElement) {
  struct Case {
    std::string page;
    MarkupVerdict verdict;
  };
  const Case cases[] = {
      {"<div a b c d>", MarkupVerdict::Fits},
      {"<div a b c d e>", MarkupVerdict::TooManyAttributes},
      {"<div a=1 b='2 3 4 5' c=\"6 7\" d=8>", MarkupVerdict::Fits},
      {"<div a b c d/>", MarkupVerdict::Fits},
      {times("<div a b c d></div>", 100), MarkupVerdict::Fits},
      {"</div a b c d e f>", MarkupVerdict::Fits},  // an end tag's attributes are dropped
      // Start tags of html and body add their attributes to the one element.
      {"<html a b><html c d>", MarkupVerdict::Fits},
      {"<html a b><html c d><html e>", MarkupVerdict::TooManyAttributes},
  };
  for (const Case& c : cases) EXPECT_EQ(measure_markup(c.page, kSmall).verdict, c.verdict) << c.page;
}

// The parser's searches grow with the depth at which tags come, and it re-opens formatting
// elements an end tag closed early: both are counted, so a page within the depth can still be
// refused.
TEST(MarkupScanTest, WorkOfTheParser) {
  const MarkupLimits limits{64, 64, 30'000};
  const std::string deep = times("<span>", 60);
  struct Case {
    const char* name;
    std::string page;
    MarkupVerdict verdict;
  };
  const Case cases[] = {
      {"shallow tags", times("<b>x</b>", 1000), MarkupVerdict::Fits},
      {"end tags deep down", deep + times("</x>", 1000), MarkupVerdict::TooMuchWork},
      {"re-opened formatting", "<div><b class=1><b class=2><b class=3></div>" + times("<div>x</div>", 200),
       MarkupVerdict::TooMuchWork},
      // The parser keeps three equal entries at most, so each paragraph re-opens three b, not
      // one more than the paragraph before.
      {"repeated equal formatting", times("<p><b>x</p>", 100), MarkupVerdict::Fits},
      {"crowded elements", times("<i " + times("a ", 60) + ">", 20), MarkupVerdict::TooMuchWork},
  };
  for (const Case& c : cases) EXPECT_EQ(measure_markup(c.page, limits).verdict, c.verdict) << c.name;
}

TEST(MarkupScanTest, HostilePagesOfFourMebibytes) {
  for (const testpages::HostilePage& page : testpages::hostile_pages(4'194'304)) {
    const MarkupMeasure m = measure_markup(page.body);
    EXPECT_EQ(m.verdict == MarkupVerdict::Fits, page.within_limits) << page.name << ": work " << m.work;
  }
}

// The scan's depth, on repeated random runs of tags, is never far below what the parser
// builds: where its rules are simpler, it counts more.
TEST(MarkupScanTest, DepthKeepsUpWithTheParser) {
  const char* units[] = {"<div>", "</div>", "<span>", "</span>", "<p>", "</p>", "<li>", "<ul>", "</ul>", "<b>",
                         "</b>", "<i class=x>", "</i>", "<a href=x>", "</a>", "<svg>", "<path/>", "</svg>",
                         "<div/>", "x", "<br>", "<font color=red>", "<h1>", "<nobr>", "<button>", "<dd>", "<dt>",
                         "</x>", "<em>", "</em>", "<s>", "<u>", "</li>", "</dd>", "</button>", "<form>", "</form>"};
  struct DepthWalk : Visitor {
    std::size_t depth = 0, max = 0;
    bool enter(const Element&) override {
      max = std::max(max, ++depth);
      return true;
    }
    void leave(const Element&) override { --depth; }
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::string unit;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 6); k < n; ++k) unit += units[rng() % std::size(units)];
    const std::string page = times(unit, 200);
    const MarkupMeasure m = measure_markup(page, MarkupLimits{1u << 20, 1u << 20, ~std::uint64_t{0}});
    DepthWalk walked;
    walk(Document::parse(page).root(), walked);
    // html and body are the parser's own; a little slack for what it implies.
    EXPECT_LE(walked.max, 2 * m.max_depth + 8) << unit;
  }
}

}  // namespace
}  // namespace bw::html
