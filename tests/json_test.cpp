#include "platform/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace bw::json {
namespace {

using nlohmann::json;

TEST(JsonParseTest, SyntaxFaultsWithTheirPositions) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"+1", "expected value at line 1 column 1"},
      {"\f{}", "expected value at line 1 column 1"},
      {"{}\f", "trailing characters at line 1 column 3"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"[1]\r\n x", "trailing characters at line 2 column 2"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.expected) << c.text;
  }
}

TEST(JsonParseTest, NestingLimit) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 128");
  // Far deeper than any stack would take: refused at the limit, never recursed into.
  auto huge = parse(std::string(1'000'000, '{'));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "key must be a string");
  auto huge_arrays = parse(std::string(1'000'000, '['));
  ASSERT_FALSE(huge_arrays);
  EXPECT_EQ(huge_arrays.error().message, "recursion limit exceeded");
}

TEST(JsonParseTest, NumbersKeepTheirKind) {
  using T = json::value_t;
  struct Case {
    const char* text;
    T type;
  };
  const Case cases[] = {
      {"5", T::number_unsigned},
      {"18446744073709551615", T::number_unsigned},
      {"18446744073709551616", T::number_float},
      {"-5", T::number_integer},
      {"-9223372036854775808", T::number_integer},
      {"-9223372036854775809", T::number_float},
      {"-0", T::number_unsigned},  // neither fraction nor exponent: the integer 0
      {"-0.0", T::number_float},
      {"-0e0", T::number_float},
      {"5.0", T::number_float},
      {"5e0", T::number_float},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->type(), c.type) << c.text;
  }
  EXPECT_EQ(parse("-9223372036854775808")->get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(dump(*parse("-0")), "0");
  EXPECT_TRUE(std::signbit(parse("-0.0")->get<double>()));
}

// Asked to, a parse keeps an integer past 64 bits as written: it is written back with its own
// digits, is neither an integer nor a float to the code that asks, and a record reader given
// the value refuses it as out of range, as it does reading the text. Everything else reads as
// in any parse.
TEST(JsonParseTest, LongIntegersKeptAsWritten) {
  const std::string text =
      R"({"a":99999999999999999999,"b":-99999999999999999999,"c":18446744073709551615,)"
      R"("d":-9223372036854775808,"e":1e20,"f":2.50,"g":[18446744073709551616]})";
  auto kept = parse(text, LongIntegers::AsWritten);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(dump(*kept),
            R"({"a":99999999999999999999,"b":-99999999999999999999,"c":18446744073709551615,)"
            R"("d":-9223372036854775808,"e":1e20,"f":2.5,"g":[18446744073709551616]})");
  EXPECT_EQ(written_number((*kept)["a"]), "99999999999999999999");
  EXPECT_EQ(written_number((*kept)["c"]), std::nullopt);
  EXPECT_EQ(written_number((*kept)["e"]), std::nullopt);
  for (const char* key : {"a", "b"}) {
    EXPECT_FALSE((*kept)[key].is_number()) << key;
    EXPECT_FALSE((*kept)[key].is_null()) << key;
  }
  EXPECT_TRUE(same_value(*kept, *parse(text, LongIntegers::AsWritten)));
  EXPECT_FALSE(same_value((*kept)["g"], *parse("[18446744073709551617]", LongIntegers::AsWritten)));
  EXPECT_EQ(dump_pretty(*parse("[1.5e300,99999999999999999999]", LongIntegers::AsWritten)),
            "[\n  1.5e300,\n  99999999999999999999\n]");

  // The default parse holds them as floats.
  EXPECT_EQ(dump(*parse(text)), R"({"a":1e20,"b":-1e20,"c":18446744073709551615,)"
                                R"("d":-9223372036854775808,"e":1e20,"f":2.5,"g":[1.8446744073709552e19]})");

  const auto read_i64 = [](const nlohmann::json& value) -> std::string {
    const JStatus read = read_received_value(value, [](Reader& r) -> JStatus {
      BW_TRY(const std::int64_t v, r.read_i64());
      (void)v;
      return {};
    });
    return read ? "" : read.error().text();
  };
  EXPECT_EQ(read_i64((*kept)["a"]), "invalid value: integer `99999999999999999999`, expected i64");
  EXPECT_EQ(read_i64((*kept)["b"]), "invalid type: floating point `-1e20`, expected i64");
  EXPECT_EQ(read_i64(*parse("99999999999999999999")), "invalid type: floating point `1e20`, expected i64");
}

TEST(JsonParseTest, ValuesAndDuplicateKeys) {
  auto r = parse(" {\"b\":[true,false,null],\"a\":\"\\u00e9\\ud83d\\ude00\\/\",\"a\":2} \r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(dump(*r), "{\"a\":2,\"b\":[true,false,null]}");
  auto s = parse("\"\\u00e9\\ud83d\\ude00\\/\"");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80/");
}

TEST(JsonWriteTest, ShortestRoundTripFloats) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e300, "1e300"},
      {1.5e-7, "1.5e-7"},
      {0.001, "0.001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456.789, "123456.789"},
      {-9223372036854775808.0, "-9.223372036854776e18"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_f64(out, c.value);
    EXPECT_EQ(out, c.text);
    if (std::isfinite(c.value)) {
      auto back = parse(out);
      ASSERT_TRUE(back) << out;
      EXPECT_EQ(back->get<double>(), c.value) << out;
    }
  }
}

TEST(JsonWriteTest, StringEscapes) {
  std::string out;
  write_string(out, "q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f \xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(out, "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \xc3\xa9\xe2\x82\xac\"");
  out.clear();
  write_string(out, "a\xff" "b\xc3");
  EXPECT_EQ(out, "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\"");
}

// Escaping is per character, so a text written whole equals its characters written one by
// one, wherever the runs of plain characters start and stop.
TEST(JsonWriteTest, StringsWrittenWholeOrByPieces) {
  const std::string pieces[] = {"a", "xyz 0123456789", "\"", "\\", "\n", "\x01", "\x7f", "\xc3\xa9", "\xff", "\xe2\x82\xac"};
  unsigned seed = 29;
  for (int n = 0; n < 500; ++n) {
    std::string text, expected = "\"";
    for (int k = 0; k < n % 23; ++k) {
      seed = seed * 1103515245u + 12345u;
      const std::string& piece = pieces[(seed >> 16) % std::size(pieces)];
      text += piece;
      std::string one;
      write_string(one, piece);
      expected += one.substr(1, one.size() - 2);
    }
    expected += '"';
    std::string out;
    write_string(out, text);
    EXPECT_EQ(out, expected);
  }
}

TEST(JsonWriteTest, CompactAndPrettyForms) {
  const json v = {{"z", json::array()}, {"a", {{"k", 1}, {"e", json::object()}}}, {"m", {1.5, "x", nullptr}}};
  EXPECT_EQ(dump(v), "{\"a\":{\"e\":{},\"k\":1},\"m\":[1.5,\"x\",null],\"z\":[]}");
  EXPECT_EQ(dump_pretty(v),
            "{\n  \"a\": {\n    \"e\": {},\n    \"k\": 1\n  },\n  \"m\": [\n    1.5,\n    \"x\",\n"
            "    null\n  ],\n  \"z\": []\n}");
}

TEST(JsonReaderTest, TypedReadRefusals) {
  struct Case {
    const char* text;
    const char* what;  // which typed read
    const char* message;
  };
  const Case cases[] = {
      {"5", "string", "invalid type: integer `5`, expected a string"},
      {"null", "string", "invalid type: null, expected a string"},
      {"{\"a\":1}", "string", "invalid type: map, expected a string"},
      {"[1]", "string", "invalid type: sequence, expected a string"},
      {"true", "string", "invalid type: boolean `true`, expected a string"},
      {"-7", "string", "invalid type: integer `-7`, expected a string"},
      {"12.5", "i64", "invalid type: floating point `12.5`, expected i64"},
      {"\"12\"", "i64", "invalid type: string \"12\", expected i64"},
      {"\"a\\\"b\\n\"", "i64", "invalid type: string \"a\\\"b\\n\", expected i64"},
      {"9223372036854775808", "i64", "invalid value: integer `9223372036854775808`, expected i64"},
      {"-9223372036854775809", "i64", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {"1e2", "i64", "invalid type: floating point `100.0`, expected i64"},
      {"4294967296", "u32", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "u32", "invalid value: integer `-1`, expected u32"},
      {"1.0", "u32", "invalid type: floating point `1.0`, expected u32"},
      {"-1", "u64", "invalid value: integer `-1`, expected u64"},
      // Integers past 64 bits are out of range, not floats; negative ones below the i64 range
      // stay floats (above), and a fraction or an exponent always makes a float.
      {"18446744073709551616", "u64", "invalid value: integer `18446744073709551616`, expected u64"},
      {"123456789012345678901234567890", "i64", "invalid value: integer `123456789012345678901234567890`, expected i64"},
      {"18446744073709551616", "u32", "invalid value: integer `18446744073709551616`, expected u32"},
      {"18446744073709551616.0", "u64", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"-18446744073709551616", "i64", "invalid type: floating point `-1.8446744073709552e19`, expected i64"},
      {"\"7\"", "u64", "invalid type: string \"7\", expected u64"},
      {"1", "bool", "invalid type: integer `1`, expected a boolean"},
      {"\"true\"", "bool", "invalid type: string \"true\", expected a boolean"},
      {"", "bool", "EOF while parsing a value"},
      {"x", "bool", "expected value"},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    Error e;
    const std::string what = c.what;
    if (what == "string") {
      e = r.read_string().error();
    } else if (what == "i64") {
      e = r.read_i64().error();
    } else if (what == "u32") {
      e = r.read_u32().error();
    } else if (what == "u64") {
      e = r.read_u64().error();
    } else {
      e = r.read_bool().error();
    }
    EXPECT_EQ(e.message, c.message) << c.text;
    EXPECT_NE(e.line, 0u) << c.text;
  }
}

TEST(JsonReaderTest, AcceptedEdgesOfTheRanges) {
  Reader a("9223372036854775807");
  EXPECT_EQ(*a.read_i64(), std::numeric_limits<std::int64_t>::max());
  Reader b("-9223372036854775808");
  EXPECT_EQ(*b.read_i64(), std::numeric_limits<std::int64_t>::min());
  Reader c("4294967295");
  EXPECT_EQ(*c.read_u32(), 4294967295u);
  Reader u("18446744073709551615");
  EXPECT_EQ(*u.read_u64(), std::numeric_limits<std::uint64_t>::max());
  // "-0" is an integer wherever one is expected.
  Reader z1("-0"), z2("-0"), z3("-0"), z4("-0");
  const auto i64 = z1.read_i64();
  const auto u32 = z2.read_u32();
  const auto u64 = z3.read_u64();
  const auto opt = z4.read_opt_i64();
  ASSERT_TRUE(i64 && u32 && u64 && opt) << (i64 ? "" : i64.error().text());
  EXPECT_EQ(*i64, 0);
  EXPECT_EQ(*u32, 0u);
  EXPECT_EQ(*u64, 0u);
  EXPECT_EQ(*opt, std::optional<std::int64_t>(0));
  Reader d(" null");
  EXPECT_FALSE(d.read_opt_i64()->has_value());
  Reader e("null");
  EXPECT_FALSE(e.read_opt_string()->has_value());
}

TEST(JsonReaderTest, UnitVariantsOnBothRoutes) {
  static constexpr std::string_view names[] = {"New", "Used", "Refurbished", "Unknown"};
  struct Case {
    const char* text;
    bool value_route;
    int index;             // -1: refused
    const char* message;   // when refused
  };
  const Case cases[] = {
      {"\"Used\"", false, 1, ""},
      {"{\"Used\":null}", false, 1, ""},
      {"{ \"Used\" : null }", false, 1, ""},
      {"\"new\"", false, -1, "unknown variant `new`, expected one of `New`, `Used`, `Refurbished`, `Unknown`"},
      {"5", false, -1, "expected value"},
      {"null", false, -1, "expected value"},
      {"{}", false, -1, "expected value"},
      {"{\"Used\":5}", false, -1, "invalid type: integer `5`, expected unit"},
      {"{\"Used\":null,\"New\":null}", false, -1, "expected value"},
      {"\"Used\"", true, 1, ""},
      {"{\"New\":null}", true, 0, ""},
      {"5", true, -1, "invalid type: integer `5`, expected string or map"},
      {"{}", true, -1, "invalid value: map, expected map with a single key"},
      {"{\"New\":null,\"Used\":null}", true, -1, "invalid value: map, expected map with a single key"},
      {"{\"Old\":null}", true, -1, "unknown variant `Old`, expected one of `New`, `Used`, `Refurbished`, `Unknown`"},
  };
  for (const auto& c : cases) {
    Reader r(c.text, 128, c.value_route);
    auto got = r.read_unit_variant(names);
    if (c.index >= 0) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, static_cast<std::size_t>(c.index));
      EXPECT_TRUE(r.end());
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message, c.message) << c.text;
      EXPECT_EQ(got.error().line == 0, c.value_route) << c.text;
    }
  }
}

TEST(JsonReaderTest, NamesListedAsTheReaderWordsThem) {
  constexpr std::string_view one[] = {"a"};
  constexpr std::string_view two[] = {"a", "b"};
  constexpr std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(one_of(one), "`a`");
  EXPECT_EQ(one_of(two), "`a` or `b`");
  EXPECT_EQ(one_of(three), "one of `a`, `b`, `c`");
}

TEST(JsonValueTest, SameValueKeepsIntegersApartFromFloats) {
  EXPECT_TRUE(same_value(json(5), json(std::uint64_t{5})));
  EXPECT_FALSE(same_value(json(5), json(5.0)));
  EXPECT_FALSE(same_value(json(-1), json(std::uint64_t{18446744073709551615u})));
  EXPECT_TRUE(same_value(*parse("{\"a\":[1,2.5,\"x\"]}"), *parse("{\"a\":[1,2.5,\"x\"]}")));
  EXPECT_FALSE(same_value(*parse("{\"a\":[1,2.5]}"), *parse("{\"a\":[1.0,2.5]}")));
  EXPECT_FALSE(same_value(*parse("[1,2]"), *parse("[2,1]")));
}

}  // namespace
}  // namespace bw::json
