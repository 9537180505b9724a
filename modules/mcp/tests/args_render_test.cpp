#include <gtest/gtest.h>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/render.h"
#include "cli/safe_text.h"

namespace vorel {
namespace {

const std::string kNotJsonHead = "tool args must be a JSON object (";
const std::string kNotJsonTail =
    "). Pass them inline \u2014 vorel-mcp call <server> <tool> '{\"key\":\"value\"}' \u2014 or "
    "pipe them: echo '{\"key\":\"value\"}' | vorel-mcp call <server> <tool>";

std::string not_object(const std::string& shown) {
  return "tool args must be a JSON object, got " + shown +
         ". Corrected: vorel-mcp call <server> <tool> '{\"key\":\"value\"}'";
}

TEST(ToolArguments, AcceptedTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "{}"},
      {" \n\t ", "{}"},
      {"\xC2\xA0{\"b\":1,\"a\":2}\xE3\x80\x80", "{\"b\":1,\"a\":2}"},
      {std::string(127 - 1, '[').insert(0, "{\"a\":") + std::string(126, ']') + "}", ""},
  };
  for (const auto& [text, expected] : cases) {
    auto r = parse_arguments(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().display();
    if (!expected.empty()) {
      EXPECT_EQ(to_text(*r), expected);
    }
  }
}

TEST(ToolArguments, RefusedTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"[1, 2]", not_object("[1,2]")},
      {"\"s\"", not_object("\"s\"")},
      {"null", not_object("null")},
      {"{} extra", kNotJsonHead + "trailing characters at line 1 column 4" + kNotJsonTail},
      {" -", ""},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse_arguments(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(r.error().is_usage());
    if (!message.empty()) {
      EXPECT_EQ(r.error().display(), message) << text;
    } else {
      EXPECT_TRUE(r.error().display().starts_with(kNotJsonHead)) << r.error().display();
    }
  }
  auto deep = parse_arguments("{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().display(),
            kNotJsonHead + "recursion limit exceeded at line 1 column 132" + kNotJsonTail);
}

TEST(ToolArguments, InlineTextNeverReadsStdin) {
  // stdin of the test binary may be anything; inline and empty texts must not touch it.
  EXPECT_TRUE(obtain_arguments(std::string(""), false).has_value());
  EXPECT_TRUE(obtain_arguments(std::nullopt, true).has_value());
}

TEST(RenderContent, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", "a\nb"},
      {R"({"content":[{"type":"text"},{"type":"text","text":5}]})", "\n"},
      {R"({"content":[{"type":"image","data":"QUJD","mimeType":"image/png"}]})",
       R"({"type":"image","data":"QUJD","mimeType":"image/png"})"},
      {R"({"content":[{"type":"Text","text":"x"}]})", R"({"type":"Text","text":"x"})"},
      {R"({"content":[],"isError":true})", ""},
      {R"({"content":[{"type":"text","text":"line\n"}]})", "line\n"},
      {R"({"content":[1,"s",null]})", "1\n\"s\"\nnull"},
      {R"({"result":1})", R"({"result":1})"},
      {R"({"content":{"type":"text"}})", R"({"content":{"type":"text"}})"},
      {R"({"content":"x"})", R"({"content":"x"})"},
      {R"([1])", R"([1])"},
  };
  for (const auto& [result, text] : cases) {
    EXPECT_EQ(render_content(Json::parse(result)), text) << result;
  }
}

TEST(ToolSummary, FirstLineOfDescription) {
  const std::pair<std::string, std::string> cases[] = {
      {"one\ntwo", "one"},  {"one\r\ntwo", "one"}, {"\nx", ""},         {"\r\nx", ""},
      {"ends\r", "ends\r"}, {"plain", "plain"},    {"a\r\r\nb", "a\r"},
  };
  for (const auto& [description, summary] : cases) {
    EXPECT_EQ(summary_line(description), summary) << description;
  }
}

TEST(SafeText, EscapesOnlyControls) {
  struct Case {
    std::string name, text;
    Shown shown;
    std::string expected;
  };
  const Case cases[] = {
      {"plain text in any script", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \\x1b",
       Shown::Line, "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \\x1b"},
      {"block keeps tab and line feed", "a\tb\nc\r\x1b\x7f\x01", Shown::Block,
       "a\tb\nc\\x0d\\x1b\\x7f\\x01"},
      {"line escapes tab and line feed", "a\tb\nc", Shown::Line, "a\\x09b\\x0ac"},
      {"C1 edges", "\xc2\x80\xc2\x9f\xc2\xa0", Shown::Line, "\\u0080\\u009f\xc2\xa0"},
      {"bidi controls", "\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\xaf",
       Shown::Block, "\\u202a\\u202e\\u2066\\u2069\xe2\x80\xaf"},
      {"bytes that are not UTF-8", "a\x9b\xc2", Shown::Block, "a\\x9b\\xc2"},
      {"JSON leaves ASCII alone", "\"\x7f\\u001b\xc2\x85\xe2\x81\xa7\"", Shown::JsonText,
       "\"\x7f\\u001b\\u0085\\u2067\""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.text, c.shown), c.expected) << c.name;
}

}  // namespace
}  // namespace vorel
