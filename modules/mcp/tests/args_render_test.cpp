// Tool arguments from the command line and standard input, the rendering of
// tool results and tool summaries, and terminal-safe text: tables of inputs
// against the exact text or error shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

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
  struct Case {
    std::string name, text;
    std::optional<std::string> expected;  // none: only that it is accepted
  };
  const Case cases[] = {
      {"empty", "", "{}"},
      {"blanks only", " \n\t ", "{}"},
      {"Unicode blanks around an object", "\xC2\xA0{\"b\":1,\"a\":2}\xE3\x80\x80",
       "{\"b\":1,\"a\":2}"},
      {"127 levels", std::string(127 - 1, '[').insert(0, "{\"a\":") + std::string(126, ']') + "}",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_arguments(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    if (c.expected) {
      EXPECT_EQ(to_text(*r), *c.expected);
    }
  }
}

TEST(ToolArguments, RefusedTexts) {
  struct Case {
    std::string name, text;
    std::optional<std::string> message;  // none: only that it is the not-JSON message
  };
  const Case cases[] = {
      {"array", "[1, 2]", not_object("[1,2]")},
      {"string", "\"s\"", not_object("\"s\"")},
      {"null", "null", not_object("null")},
      {"text after the object", "{} extra",
       kNotJsonHead + "trailing characters at line 1 column 4" + kNotJsonTail},
      {"blank before the dash", " -", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_arguments(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_usage());
    if (c.message) {
      EXPECT_EQ(r.error().display(), *c.message);
    } else {
      EXPECT_TRUE(r.error().display().starts_with(kNotJsonHead));
    }
  }
  auto deep = parse_arguments("{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().display(),
            kNotJsonHead + "recursion limit exceeded at line 1 column 132" + kNotJsonTail);
}

// Standard input replaced by a pipe holding `text` for the life of the object.
// With a `delay`, a thread of its own writes the text only after it, then
// closes the pipe.
class PipedStdin {
 public:
  explicit PipedStdin(const std::string& text,
                      std::chrono::milliseconds delay = std::chrono::milliseconds::zero())
      : saved_(::dup(STDIN_FILENO)) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    auto write_text = [fd = fds[1], text, delay] {
      std::this_thread::sleep_for(delay);
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
    };
    if (delay == std::chrono::milliseconds::zero()) {
      write_text();
    } else {
      writer_ = std::thread(write_text);
    }
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  ~PipedStdin() {
    if (writer_.joinable()) writer_.join();
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  PipedStdin(const PipedStdin&) = delete;
  PipedStdin& operator=(const PipedStdin&) = delete;

 private:
  int saved_;
  std::thread writer_;
};

TEST(ToolArguments, InlineTextNeverReadsStdin) {
  struct Case {
    std::string name;
    std::optional<std::string> args;
    bool stdin_is_terminal;
  };
  const Case cases[] = {
      {"empty inline text", "", false},
      {"inline object", "{\"a\":1}", false},
      {"omitted with a terminal", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read, this input would make the arguments an error.
    const PipedStdin piped("[1]");
    auto r = obtain_arguments(c.args, c.stdin_is_terminal);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    auto left = read_all();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(*left, "[1]");
  }
  // The same input, when read, is refused.
  const PipedStdin piped("[1]");
  auto dash = obtain_arguments(std::string("-"), true);
  ASSERT_FALSE(dash.has_value());
  EXPECT_EQ(dash.error().display(), not_object("[1]"));
}

// Arguments on standard input must have ended by the deadline, except on a
// terminal, where a person types them.
TEST(ToolArguments, StdinDeadlineSparesATerminal) {
  struct Case {
    std::string name;
    bool stdin_is_terminal;
    std::optional<std::string> message;  // none: the arguments are read
  };
  const Case cases[] = {
      {"a pipe", false,
       "no tool args arrived on stdin within 1s (--timeout) \u2014 pass them inline, or close "
       "stdin"},
      {"a terminal", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PipedStdin late("{\"a\":1}", std::chrono::milliseconds(300));
    // Passed already when the read begins; the message names the seconds given.
    const StdinDeadline deadline{Clock::now(), 1};
    auto r = obtain_arguments(std::string("-"), c.stdin_is_terminal, deadline);
    if (c.message) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().is_usage());
      EXPECT_EQ(r.error().display(), *c.message);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(to_text(*r), "{\"a\":1}");
    }
  }
}

TEST(RenderContent, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      // result, text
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
      {"C0 and DEL edges", "\x1f\x20~\x7f", Shown::Block, "\\x1f ~\\x7f"},
      {"C1 edges", "\xc2\x80\xc2\x9f\xc2\xa0", Shown::Line, "\\u0080\\u009f\xc2\xa0"},
      {"bidi controls", "\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\xaf",
       Shown::Block, "\\u202a\\u202e\\u2066\\u2069\xe2\x80\xaf"},
      {"neighbours of the bidi ranges", "\xe2\x80\xa9\xe2\x81\xa5\xe2\x81\xaa", Shown::Line,
       "\xe2\x80\xa9\xe2\x81\xa5\xe2\x81\xaa"},
      // Shortest forms and the last code point pass; overlong forms, code
      // points past U+10FFFF and bytes that lead nothing are escaped.
      {"UTF-8 length edges",
       "\xc1\xbf|\xe0\x9f\xbf|\xe0\xa0\x80|\xf0\x8f\xbf\xbf|\xf0\x90\x80\x80|\xf4\x8f\xbf\xbf|"
       "\xf4\x90\x80\x80|\xf5",
       Shown::Block,
       "\\xc1\\xbf|\\xe0\\x9f\\xbf|\xe0\xa0\x80|\\xf0\\x8f\\xbf\\xbf|\xf0\x90\x80\x80|"
       "\xf4\x8f\xbf\xbf|\\xf4\\x90\\x80\\x80|\\xf5"},
      {"bytes that are not UTF-8", "a\x9b\xc2", Shown::Block, "a\\x9b\\xc2"},
      // Encoded surrogates are not UTF-8: every byte of them is escaped, while
      // the code points on either side of the range go through.
      {"surrogate edges", "\xed\x9f\xbf\xed\xa0\x80\xed\xbf\xbf\xee\x80\x80", Shown::Line,
       "\xed\x9f\xbf\\xed\\xa0\\x80\\xed\\xbf\\xbf\xee\x80\x80"},
      {"JSON leaves ASCII alone", "\"\x7f\\u001b\xc2\x85\xe2\x81\xa7\"", Shown::JsonText,
       "\"\x7f\\u001b\\u0085\\u2067\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_controls(c.text, c.shown), c.expected);
  }
}

}  // namespace
}  // namespace vorel
