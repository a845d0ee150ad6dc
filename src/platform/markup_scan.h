// A linear scan of a page's markup that estimates what the HTML parser will do with it, so a
// page that would keep the parser busy out of proportion to its size is refused before it is
// parsed.
//
// The parser searches its stack of open elements for many tags, compares each attribute of an
// element with the ones before it, and re-opens formatting elements that an end tag closed too
// early; so its time grows with the square of the nesting and of an element's attributes, and
// can multiply a page's elements. The scan follows the tokenizer exactly where it matters
// (comments, raw text, quoted attribute values, self-closing tags in SVG and MathML) and
// approximates tree building from above: it never ends a comment or a raw text later than the
// parser, and where its rules are simpler than the parser's it counts more nesting, never less.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bw::html {

struct MarkupLimits {
  // Open elements at once; real pages stay far below.
  std::size_t depth = 1024;
  // Attributes of one element (start tags of the html and body elements add theirs up).
  std::size_t attributes = 1024;
  // Steps of the parser's searches over its open elements and an element's attributes, with
  // re-opened formatting elements at a higher weight: what a real page of 4 MiB needs, with a
  // wide margin, and what the parser gets through in a fraction of a second.
  std::uint64_t work = 32'000'000;
};

enum class MarkupVerdict { Fits, TooDeep, TooManyAttributes, TooMuchWork };

// What the scan estimated, up to where it stopped.
struct MarkupMeasure {
  MarkupVerdict verdict = MarkupVerdict::Fits;
  std::size_t max_depth = 0;
  std::size_t max_attributes = 0;
  std::uint64_t work = 0;
};

// Scans the page once, stopping at the first limit it exceeds; its time is linear in the size
// of the page.
MarkupMeasure measure_markup(std::string_view page, const MarkupLimits& limits = {});

}  // namespace bw::html
