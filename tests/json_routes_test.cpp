#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/json.h"

namespace bw::json {
namespace {

// Reads an array of at most `wanted` integers and closes it, as a record reader does.
JStatus read_some(Reader& r, std::size_t wanted) {
  BW_CHECK(r.enter());
  bool first = true;
  std::size_t read = 0;
  while (read < wanted) {
    BW_TRY(const bool more, r.has_next_element(first));
    if (!more) break;
    BW_CHECK(r.read_i64());
    ++read;
  }
  return r.end_array(read);
}

TEST(JsonRoutesTest, LeftoverElementsByRoute) {
  struct Case {
    Reader::Route route;
    const char* text;
    std::size_t wanted;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {Reader::Route::Text, "[1,2,3]", 2, "trailing characters"},
      {Reader::Route::Value, "[1,2,3]", 2, "invalid length 3, expected fewer elements in array"},
      {Reader::Route::Held, "[1,2,3]", 2, "invalid length 3, expected 2 elements in sequence"},
      {Reader::Route::Held, "[1,2]", 1, "invalid length 2, expected 1 element in sequence"},
      {Reader::Route::Held, "[1,2]", 2, ""},
      {Reader::Route::Held, "[]", 2, ""},
  };
  for (const Case& c : cases) {
    Reader r(c.text, 128, c.route);
    ASSERT_EQ(r.peek(), '[');
    auto got = read_some(r, c.wanted);
    if (*c.message == '\0') {
      EXPECT_TRUE(got) << c.text;
      continue;
    }
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().line == 0, c.route != Reader::Route::Text);
  }
}

TEST(JsonRoutesTest, HeldUnitVariantCountsRepeatedKeys) {
  static constexpr std::string_view names[] = {"New", "Used"};
  Reader twice("{\"Used\":null,\"Used\":null}", 128, Reader::Route::Held);
  auto refused = twice.read_unit_variant(names);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "invalid value: map, expected map with a single key");
  Reader once("{\"Used\":null} ", 128, Reader::Route::Held);
  auto read = once.read_unit_variant(names);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, 1u);
  EXPECT_TRUE(once.end());
  EXPECT_EQ(once.depth_left(), 128u);
}

TEST(JsonRoutesTest, NestingDepthWithoutRecursion) {
  using nlohmann::json;
  EXPECT_FALSE(nested_deeper_than(json(5), 0));
  EXPECT_FALSE(nested_deeper_than(json::array(), 1));
  EXPECT_TRUE(nested_deeper_than(json::array(), 0));
  const json mixed = json::parse(R"({"a":[1,{"b":[[]]}],"c":{}})");  // five levels on the "a" path
  EXPECT_FALSE(nested_deeper_than(mixed, 5));
  EXPECT_TRUE(nested_deeper_than(mixed, 4));

  json deep = json::array();
  for (int i = 1; i < 100000; ++i) {
    json outer = json::object();
    outer["k"] = std::move(deep);
    deep = std::move(outer);
  }
  EXPECT_TRUE(nested_deeper_than(deep, 99999));
  EXPECT_FALSE(nested_deeper_than(deep, 100000));
}

}  // namespace
}  // namespace bw::json
