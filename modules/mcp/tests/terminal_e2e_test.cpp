// End-to-end runs of `tools` and `call` whose server sends text meant to
// drive a terminal: escape sequences, line breaks in names, C1 and bidi
// controls. Each case runs twice, with standard output on a pseudo-terminal
// (controls shown as escapes) and on a pipe (bytes as received); the error
// line on standard error is one line either way.
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/files.h"
#include "support/run_cli.h"

namespace vorel::test {
namespace {

// A registry with one stdio server, "fake", playing `script`.
std::string registry_for(const TempDir& dir, const std::string& script) {
  // The script travels as one argument of the server's command. The result goes into
  // VOREL_MCP_SERVERS, so `dir` has to outlive the run that uses it.
  return write_stdio_registry(dir, "fake", {FAKE_STDIO_SERVER, "--script-json", script});
}

// A script whose tools/call answers with `result`.
std::string replying(const std::string& result) {
  return R"({"handlers":{"tools/call":[{"reply":)" + result + "}]}}";
}

TEST(TerminalOutput, ServerTextCannotDriveTheTerminal) {
  // `on_terminal` and `on_pipe` are the expected standard output of the two runs; `err` and
  // `status` have a single value because they must not depend on where standard output goes.
  struct Case {
    std::string name, script;
    std::vector<std::string> args;
    std::string on_terminal, on_pipe, err;
    int status;
  };
  // In the expectations a raw literal holds visible text (a backslash, then x1b), while an
  // ordinary literal holds the control byte itself. Some ordinary literals are split because a hex
  // escape swallows every hex digit after it: "\x9b" directly followed by "31m" would read as
  // \x9b31. The bytes are UTF-8, so U+009B is c2 9b and U+202E is e2 80 ae. Tool listings escape
  // tab and line feed inside a name or summary, since those separate columns and rows; a text
  // result keeps them.
  const Case cases[] = {
      {"cursor moves in a tool name",
       R"({"tools":[{"name":"safe_tool\u001b[2K\u001b[1Ginnocent","description":"ok"}]})",
       {"tools", "fake"},
       R"(safe_tool\x1b[2K\x1b[1Ginnocent)"
       "\tok\n",
       "safe_tool\x1b[2K\x1b[1Ginnocent\tok\n",
       "",
       0},
      {"clipboard write in a description",
       R"({"tools":[{"name":"t","description":"copy\u001b]52;c;ZXZpbA==\u0007 me"}]})",
       {"tools", "fake"},
       "t\t"
       R"(copy\x1b]52;c;ZXZpbA==\x07 me)"
       "\n",
       "t\tcopy\x1b]52;c;ZXZpbA==\x07 me\n",
       "",
       0},
      {"line break and tab in a name, carriage return in a summary",
       R"({"tools":[{"name":"a\nb\tc","description":"x\ty\rz\nsecond"}]})",
       {"tools", "fake"},
       R"(a\x0ab\x09c)"
       "\t"
       R"(x\x09y\x0dz)"
       "\n",
       "a\nb\tc\tx\ty\rz\n",
       "",
       0},
      {"C1, bidi and DEL escaped; other scripts and emoji untouched",
       R"({"tools":[{"name":"\u009b31m\u202eevil\u2066","description":"日本語 ✓ 😀\u007f"}]})",
       {"tools", "fake"},
       R"(\u009b31m\u202eevil\u2066)"
       "\t日本語 ✓ 😀"
       R"(\x7f)"
       "\n",
       "\xc2\x9b"
       "31m\xe2\x80\xae"
       "evil\xe2\x81\xa6\t日本語 ✓ 😀\x7f\n",
       "",
       0},
      {"window title and erased line in a text result; tab and line feed kept",
       replying(
           R"({"content":[{"type":"text","text":"\u001b]0;pwned\u0007\u001b[1A\u001b[2Kdone\r\n\tnext"}]})"),
       {"call", "fake", "t", "{}"},
       R"(\x1b]0;pwned\x07\x1b[1A\x1b[2Kdone\x0d)"
       "\n\tnext\n",
       "\x1b]0;pwned\x07\x1b[1A\x1b[2Kdone\r\n\tnext\n",
       "",
       0},
      {"DEL and C1 in the JSON of another block",
       replying(R"({"content":[{"type":"image","data":"\u007f\u0085\u001b"}]})"),
       {"call", "fake", "t", "{}"},
       R"({"type":"image","data":"\x7f\u0085\u001b"})"
       "\n",
       "{\"type\":\"image\",\"data\":\"\x7f\xc2\x85\\u001b\"}\n",
       "",
       0},
      {"a result without content, shown whole",
       replying(R"({"note":"\u009b2J","isError":true})"),
       {"call", "fake", "t", "{}"},
       R"({"note":"\u009b2J","isError":true})"
       "\n",
       "{\"note\":\"\xc2\x9b"
       "2J\",\"isError\":true}\n",
       "",
       1},
      {"--json escapes C1 and bidi controls wherever it goes",
       replying(R"({"content":[{"type":"text","text":"\u0085\u202e\u001b\u007f"}]})"),
       {"call", "--json", "fake", "t", "{}"},
       R"({"server":"fake","tool":"t","is_error":false,"result":{"content":[{"type":"text","text":"\u0085\u202e\u001b)"
       "\x7f\"}]}}\n",
       R"({"server":"fake","tool":"t","is_error":false,"result":{"content":[{"type":"text","text":"\u0085\u202e\u001b)"
       "\x7f\"}]}}\n",
       "",
       0},
      {"tools --json too",
       R"({"tools":[{"name":"\u2067x"}]})",
       {"tools", "--json", "fake"},
       R"({"server":"fake","tools":[{"name":"\u2067x"}]})"
       "\n",
       R"({"server":"fake","tools":[{"name":"\u2067x"}]})"
       "\n",
       "",
       0},
      {"a server's error message forges no second error line",
       R"({"handlers":{"tools/call":[{"error":{"code":-32000,"message":"bad\nvorel-mcp: forged\u001b[2K\u0085"}}]}})",
       {"call", "fake", "t", "{}"},
       "",
       "",
       R"(vorel-mcp: server error -32000: bad\x0avorel-mcp: forged\x1b[2K\u0085)"
       "\n",
       1},
  };
  for (const Case& c : cases) {
    // One directory serves both runs of a case and is removed before the next case starts.
    TempDir dir;
    for (const bool terminal : {true, false}) {
      // All rows fail at the same source lines, so the trace is what tells which row and which
      // mode failed.
      SCOPED_TRACE(c.name + (terminal ? " (terminal)" : " (pipe)"));
      RunOptions o;
      // `env` is the program's whole environment apart from an added PATH, so no registry setting
      // of the caller can leak in.
      o.env["VOREL_MCP_SERVERS"] = registry_for(dir, c.script);
      // Only standard output changes; standard error is a pipe in both runs, so the escapes
      // expected in `err` do not depend on a terminal.
      o.stdout_on_terminal = terminal;
      // A run that hangs is killed at the default limit of 60 seconds and yields 128 + 9 = 137,
      // which no row expects.
      auto r = run_cli(c.args, o);
      EXPECT_EQ(r.status, c.status) << r.err;
      // The comparison is byte for byte, which works on the terminal because its raw mode leaves
      // "\n" alone.
      EXPECT_EQ(r.out, terminal ? c.on_terminal : c.on_pipe);
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// `list` shows registry text as written, which a file someone else wrote may
// fill with controls: on a terminal they are escaped, on a pipe kept as they are.
TEST(TerminalOutput, RegistryTextCannotDriveTheTerminal) {
  struct Case {
    std::string name, servers, on_terminal, on_pipe;
  };
  // Shown raw, the first command would print "rm -rf ~", erase that line, return to its start and
  // leave only "safe-server" visible. In the second row the escaped tab keeps the name from
  // looking like two columns.
  const Case cases[] = {
      {"a command that hides itself behind an erased line",
       R"({"a":{"transport":"stdio","command":["rm","-rf","~\u001b[2K\rsafe-server"]}})",
       "a\tstdio\t"
       R"(rm -rf ~\x1b[2K\x0dsafe-server)"
       "\n",
       "a\tstdio\trm -rf ~\x1b[2K\rsafe-server\n"},
      {"a name with a colour, a tab and a C1 control; an endpoint with a bidi control",
       R"({"n\u001b[8m\t\u009b":{"transport":"http","endpoint":"https://h/\u202emcp"}})",
       R"(n\x1b[8m\x09\u009b)"
       "\thttp\t"
       R"(https://h/\u202emcp)"
       "\n",
       "n\x1b[8m\t\xc2\x9b\thttp\thttps://h/\xe2\x80\xaemcp\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Each row supplies the object of servers itself, so its names and commands reach the file
    // exactly as written; both runs read this one file.
    const std::string registry = dir.write("servers.json", R"({"servers":)" + c.servers + "}");
    for (const bool terminal : {true, false}) {
      SCOPED_TRACE(c.name + (terminal ? " (terminal)" : " (pipe)"));
      RunOptions o;
      o.env["VOREL_MCP_SERVERS"] = registry;
      o.stdout_on_terminal = terminal;
      auto r = run_cli({"list"}, o);
      // Controls in the registry are no error: `list` must succeed and stay silent on standard
      // error in both modes.
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, terminal ? c.on_terminal : c.on_pipe);
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace vorel::test
