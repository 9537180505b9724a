#include "json/json.h"

#include <gtest/gtest.h>

#include <string>

#include "../fuzz/fuzz_check.h"
#include "json/text.h"

namespace vorel {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, RoundTripsThroughTheWriterForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{\"b\":1,\"a\":2}", "{\"b\":1,\"a\":2}"},  // insertion order kept
      {" { \"a\" : [ 1 , 2 ] } \n", "{\"a\":[1,2]}"},
      {"1.50", "1.5"},
      {"1e2", "100.0"},
      {"-0.0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},  // beyond u64: a double
      {"\"\\u00e9\\/\\u0001\"", "\"\xC3\xA9/\\u0001\""},   // only required escapes
      {"\"tab\\tnl\\n\"", "\"tab\\tnl\\n\""},
      {"{\"a\":1,\"a\":2}", "{\"a\":2}"},  // a duplicate keeps the later value
      {"null", "null"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().to_string();
    auto w = write_json(*v);
    ASSERT_TRUE(w.has_value()) << c.in;
    EXPECT_EQ(*w, c.out) << c.in;
  }
}

TEST(JsonReader, KeepsIntegerKinds) {
  EXPECT_TRUE(parse_json("18446744073709551615")->is_number_unsigned());
  EXPECT_TRUE(parse_json("-1")->is_number_integer());
  EXPECT_TRUE(parse_json("1.0")->is_number_float());
  EXPECT_TRUE(parse_json("1e0")->is_number_float());
}

TEST(JsonReader, ReportsFaultsWithPosition) {
  struct Case {
    const char* in;
    const char* description_part;
    std::size_t line, column;
  };
  const Case cases[] = {
      {"", "unexpected end of input", 1, 1},
      {"   ", "unexpected end of input", 1, 4},
      {"{\"a\":1} x", "trailing characters", 1, 9},
      {"{\"a\":1}{}", "trailing characters", 1, 8},
      {"{\n  \"a\": tru\n}", "invalid literal", 2, 11},
      {"1e400", "number overflow", 1, 5},
      {"[1,]", "unexpected ']'", 1, 4},
      {"\"\xff\"", "invalid string", 1, 2},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_NE(v.error().description.find(c.description_part), std::string::npos)
        << c.in << " -> " << v.error().description;
    EXPECT_EQ(v.error().line, c.line) << c.in;
    EXPECT_EQ(v.error().column, c.column) << c.in;
    EXPECT_EQ(v.error().description.find("json.exception"), std::string::npos) << c.in;
  }
}

TEST(JsonReader, NulBytesAndSplitCharactersInFaults) {
  // The library stops at a NUL outside a string; what follows must not be lost.
  auto nul = parse_json(std::string("{\"id\":1}\0 trailing junk", 23));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().to_string(), "trailing characters at line 1 column 9");
  EXPECT_FALSE(parse_json(std::string("\"a\0\"", 4)).has_value());
  // A fault quoting the bytes last read never splits a UTF-8 character.
  for (const char* text : {"\xC3\xA9", "[\xE2\x82\xAC]", "tru\xC3\xA9"}) {
    auto bad = parse_json(text);
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_TRUE(is_valid_utf8(bad.error().description)) << bad.error().description;
  }
}

TEST(JsonReader, RefusesNestingAt128Levels) {
  EXPECT_TRUE(parse_json(nested(127)).has_value());
  auto deep = parse_json(nested(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 128");
  // Objects and arrays count together; a hostile depth fails the same way.
  EXPECT_FALSE(parse_json("{\"a\":" + nested(127) + "}").has_value());
  EXPECT_FALSE(parse_json(std::string(1000000, '[')).has_value());
}

// parse_json reads well-formed text with its own fast path and hands
// everything else to the library: both must give the same answer, value for
// value, fault for fault.
TEST(JsonReader, FastPathAgreesWithTheLibrary) {
  const std::string cases[] = {
      // accepted
      "0",
      "-0",
      "-0.0",
      "1.5e-3",
      "2E+2",
      "1e-400",
      "0.1",
      "123456789012345678",
      "18446744073709551615",
      "-9223372036854775808",
      "18446744073709551616",
      "-9223372036854775809",
      "99999999999999999999999",
      "true",
      "false",
      "null",
      "\"\"",
      " \t\r\n[ ] ",
      "{}",
      "[{},[],{\"a\":[1,{\"b\":null}]}]",
      "{\"a\":1,\"b\":2,\"a\":3}",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
      "\"\\u0000\\u001f\\u00e9\\u20AC\"",
      "\"\\ud83d\\ude00\"",
      "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"",
      "\"plain text that is longer than eight bytes, twice over and more\"",
      "\"\x7F\"",
      "\xEF\xBB\xBF{}",
      // refused
      "",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "+1",
      "1e400",
      "-1e400",
      "tru",
      "nul",
      "truex",
      "[1,]",
      "{\"a\"}",
      "{\"a\":}",
      "{1:2}",
      "[1 2]",
      "{} {}",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\u12\"",
      "\"\\x\"",
      "\"a\nb\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"",
      "\"abc",
      "[",
      "{\"a\":1",
      std::string("[1]\0", 4),
      std::string("\"a\0b\"", 5),
      nested(127),
      nested(128),
      nested(600),
  };
  for (const std::string& text : cases) {
    const auto fast = parse_json(text);
    const auto library = parse_json_with_library(text);
    ASSERT_EQ(fast.has_value(), library.has_value()) << text;
    if (fast) {
      EXPECT_TRUE(fuzz::identical(*fast, *library)) << text << ": " << to_text(*fast);
    } else {
      EXPECT_EQ(fast.error().to_string(), library.error().to_string()) << text;
    }
  }
}

TEST(JsonWriter, RefusesInvalidUtf8ButQuotingReplacesIt) {
  const Json bad = std::string("a\xff");
  EXPECT_FALSE(write_json(bad).has_value());
  EXPECT_EQ(to_text(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(Text, Utf8Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},     {"\xC3\xA9", true},      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"\xE2\x82", false}, {"\x80", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t\r\n\v\f{}\n", "{}"},
      {"\xC2\x85\xC2\xA0{}\xE3\x80\x80", "{}"},  // U+0085, U+00A0, U+3000
      {"\xE2\x80\xA8 x \xE2\x80\xA9", "x"},      // U+2028, U+2029
      {"\xE2\x80\x8B{}", "\xE2\x80\x8B{}"},      // U+200B is not white space
      {"   ", ""},
      {"\xff ", "\xff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_space(in), out) << in;
}

TEST(Text, LossyDecodingReplacesEachBadSequence) {
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("ok\xC3\xA9"), "ok\xC3\xA9");
}

}  // namespace
}  // namespace vorel
