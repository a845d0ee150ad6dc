// Pages shaped to keep an HTML parser or a page reader busy: deep nesting, crowds of attributes,
// end tags that make the parser search its whole stack, formatting elements it keeps
// re-opening, nested result cards. Each fills about `bytes` bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bw::testpages {

struct HostilePage {
  std::string name;
  std::string body;
  bool within_limits = false;  // no real page goes further, yet this one must be read
};

// `open_tag` repeated `count` times, never closed.
std::string nested_elements(const std::string& open_tag, std::size_t count);
// `count` eBay result cards of the product, each opened inside the previous one.
std::string nested_ebay_cards(std::size_t count);
// One element carrying `count` attributes.
std::string many_attributes(std::size_t count);

// The hostile shapes, each about `bytes` long.
std::vector<HostilePage> hostile_pages(std::size_t bytes);

// A page that trips an assertion inside the HTML parser library.
inline constexpr const char* kParserAssertionPage = "<table><<svg>><select><title>s<select><tr>";

}  // namespace bw::testpages
