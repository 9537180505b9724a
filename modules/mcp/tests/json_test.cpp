// The JSON reader (fast path and library path agreeing, faults with their
// positions, nesting limit, NUL bytes, unpaired surrogates), the writer, and
// the UTF-8 text helpers.
#include "json/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "json/fast_reader.h"
#include "json/text.h"
#include "support/fuzz_check.h"

namespace vorel {
namespace {

// Takes every event the fast reader sends.
struct AcceptAll {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(std::int64_t) { return true; }
  bool number_unsigned(std::uint64_t) { return true; }
  bool number_float(double, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool key(std::string&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_object() { return true; }
  bool end_array() { return true; }
};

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
    SCOPED_TRACE(c.in);
    auto v = parse_json(c.in);
    ASSERT_TRUE(v.has_value()) << v.error().to_string();
    auto w = write_json(*v);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(*w, c.out);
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
    SCOPED_TRACE(c.in);
    auto v = parse_json(c.in);
    ASSERT_FALSE(v.has_value());
    EXPECT_NE(v.error().description.find(c.description_part), std::string::npos)
        << v.error().description;
    EXPECT_EQ(v.error().line, c.line);
    EXPECT_EQ(v.error().column, c.column);
    EXPECT_EQ(v.error().description.find("json.exception"), std::string::npos);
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
  EXPECT_TRUE(parse_json("{\"a\":" + nested(126) + "}").has_value());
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
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\ud800\\ud800\\udc00\"",
      "\"\\\\ud800\"",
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
      "\"\\ud800\\x\"",
      "[\"\\udc00\", tru]",
      "\"\\ud800",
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

// An escaped surrogate that is not half of a pair (JavaScript writes one for
// a string cut inside an emoji) reads as U+FFFD, so the text stays UTF-8; a
// pair still reads as its one character. The fast path does this itself and
// the library is handed the text with such escapes rewritten; a byte-order
// mark makes parse_json take the library's path.
TEST(JsonReader, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, \ud83d\ude00
  struct Case {
    std::string name, in, out;  // out in the writer form
  };
  const Case cases[] = {
      {"lone high", R"("\ud83d")", "\"" + fffd + "\""},
      {"lone low", R"("\udc00")", "\"" + fffd + "\""},
      {"high at the end of a string", R"("cut \ud83d")", "\"cut " + fffd + "\""},
      {"high then plain text", R"("\ud83dx")", "\"" + fffd + "x\""},
      {"high then a non-surrogate escape", R"("\ud83d\u0041")", "\"" + fffd + "A\""},
      {"high then a simple escape", R"("\ud83d\n")", "\"" + fffd + "\\n\""},
      {"high then high then low", R"("\ud83d\ud83d\ude00")", "\"" + fffd + grin + "\""},
      {"low then high", R"("\ude00\ud83d")", "\"" + fffd + fffd + "\""},
      {"pair is one character", R"("\ud83d\ude00")", "\"" + grin + "\""},
      {"upper-case digits", R"("\uD83D\uDE00\uDBFF")", "\"" + grin + fffd + "\""},
      {"in an object key", R"({"\udfff":"\ud800"})", "{\"" + fffd + "\":\"" + fffd + "\"}"},
      {"deep inside containers", R"([{"a":["\udbff"]}])", "[{\"a\":[\"" + fffd + "\"]}]"},
      {"escaped backslash is no escape", R"("\\ud83d")", R"("\\ud83d")"},
      {"high then an escaped backslash", R"("\ud83d\\ude00")", "\"" + fffd + R"(\\ude00")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<const char*, std::expected<Json, JsonFault>> paths[] = {
        {"parse_json", parse_json(c.in)},
        {"library", parse_json_with_library(c.in)},
        {"after a byte-order mark", parse_json("\xEF\xBB\xBF" + c.in)},
    };
    for (const auto& [path, parsed] : paths) {
      ASSERT_TRUE(parsed.has_value()) << path << ": " << parsed.error().to_string();
      EXPECT_EQ(write_json(*parsed).value_or("(not written)"), c.out) << path;
    }
    // The fast path reads them itself rather than leaving them to the library.
    AcceptAll fast;
    EXPECT_TRUE(fast_sax_parse(c.in, fast));
  }
}

// Other faults keep their wording and place, and a fault inside a string
// whose escapes were rewritten quotes the bytes as they were sent.
TEST(JsonReader, FaultsNearUnpairedSurrogatesShowTheTextAsSent) {
  struct Case {
    std::string name, in, fault;
  };
  const Case cases[] = {
      {"bad escape after a lone high", R"("\ud83d\x")",
       R"(syntax error while parsing value - invalid string: forbidden character after backslash; last read: '"\ud83d\x' at line 1 column 9)"},
      {"bad hex after a lone high", R"("\uD83D\u12G4")",
       R"(syntax error while parsing value - invalid string: '\u' must be followed by 4 hex digits; last read: '"\uD83D\u12G' at line 1 column 12)"},
      {"raw line break after a lone low", "[\"\\udc00\n\"]",
       R"(syntax error while parsing value - invalid string: control character U+000A (LF) must be escaped to \u000A or \n; last read: '"\udc00<U+000A>' at line 1 column 9)"},
      {"lone high in an unclosed string", R"("\ud83d)",
       R"(syntax error while parsing value - invalid string: missing closing quote; last read: '"\ud83d' at line 1 column 8)"},
      {"fault in a later token", R"(["\ud83d", tru])",
       R"(syntax error while parsing value - invalid literal; last read: '"\ud83d", tru]' at line 1 column 15)"},
      {"fault in a later string", R"(["\ud83d", "\x"])",
       R"(syntax error while parsing value - invalid string: forbidden character after backslash; last read: '"\x' at line 1 column 14)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_json(c.in);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().to_string(), c.fault);
  }
}

TEST(JsonWriter, RefusesInvalidUtf8ButQuotingReplacesIt) {
  const Json bad = std::string("a\xff");
  EXPECT_FALSE(write_json(bad).has_value());
  EXPECT_EQ(to_text(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(Text, Utf8Validation) {
  // Both sides of every edge of the decoder too: lead bytes, the shortest form
  // of each length, the surrogates, U+10FFFF and continuation bytes.
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE2\x82", false},
      {"\x80", false},
      {"\xC1\xBF", false},
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xE0\x9F\xBF", false},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},
      {"\xED\xBF\xBF", false},
      {"\xEE\x80\x80", true},
      {"\xEF\xBF\xBF", true},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF5\x80\x80\x80", false},
      {"\xC3\x7F", false},
      {"\xC3\xC0", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t\r\n\v\f{}\n", "{}"},
      {"\xC2\x85\xC2\xA0{}\xE3\x80\x80", "{}"},          // U+0085, U+00A0, U+3000
      {"\xE2\x80\xA8 x \xE2\x80\xA9", "x"},              // U+2028, U+2029
      {"\xE2\x80\x8B{}", "\xE2\x80\x8B{}"},              // U+200B is not white space
      {"\xE2\x80\x80{}\xE2\x80\x8A", "{}"},              // U+2000 and U+200A
      {"\xE1\x9A\x80\xE2\x80\xAF{}\xE2\x81\x9F", "{}"},  // U+1680, U+202F, U+205F
      {"\x08{}\x0E", "\x08{}\x0E"},                      // just outside tab to carriage return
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
