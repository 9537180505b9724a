// End-to-end runs of the real binary: entry, usage, --describe, list, and the
// argument errors of call, checked byte for byte on stdout, stderr and status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/run_cli.h"

namespace vorel::test {
namespace {

// Runs the command-line program as a child process and compares its two output streams and exit
// status with fixed text. Most tests write a throwaway registry file, point the program at it
// through an environment variable, and hand the arguments to run_cli. Rows that need a redirect, a
// pipeline or process substitution start a shell instead, which then execs the program. Together
// the expected statuses pin an order of checks: command-line parsing, then registry loading, then
// tool arguments, then server lookup. Usage and argument errors end with 2, while registry, lookup
// and output failures end with 1.
const std::string kDescription =
    "mcp \u2014 MCP client: list registered servers, list a server's tools, call tools (stdio + "
    "HTTP; JSON args inline, as '-', or on stdin)\n";
const std::string kUsage =
    "usage: vorel-mcp list | tools <server> | call <server> <tool> [json-args]\n"
    "(--json for machine output, --timeout <secs> per call, --describe for the summary line)\n";

// The file need not exist or parse: tests also pass a missing path and broken JSON on purpose.
RunOptions with_registry(const std::string& path) {
  RunOptions o;
  o.env["VOREL_MCP_SERVERS"] = path;
  return o;
}

// Characters of UTF-8 text: the bytes that do not continue a sequence.
std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. The dash U+2014
  // is E2 80 94: E2 gives 0xC0 and counts, 80 and 94 give 0x80 and do not, so three bytes make one
  // character.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(Entry, DescribeAndUsage) {
  TempDir dir;
  // Truncated JSON, so a run that loaded the registry would end with a load error. The rows below
  // thus also show that --describe and the usage text come before loading.
  const std::string broken = dir.write("broken.json", "{");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"describe alone", {"--describe"}, 0, kDescription, ""},
      {"describe with a command", {"--describe", "list"}, 0, kDescription, ""},
      {"describe with a call not checked",
       {"--describe", "call", "x", "y", "[1]"},
       0,
       kDescription,
       ""},
      {"no arguments", {}, 2, "", kUsage},
      {"json alone", {"--json"}, 2, "", kUsage},
      {"timeout alone", {"--timeout", "3"}, 2, "", kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_cli(c.args, with_registry(broken));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The description line: 130 characters, 132 bytes, and the line end; the
  // usage text 162 bytes.
  auto describe = run_cli({"--describe"});
  // The dash takes three bytes for one character, which is the gap of two between the byte and
  // character counts.
  EXPECT_EQ(describe.out.size(), 133U);
  EXPECT_EQ(characters(describe.out), 131U);
  // The sizes are pinned apart from the constants, so changing the program and the expected text
  // together still fails here.
  EXPECT_EQ(run_cli({}).err.size(), 162U);
}

TEST(Entry, ParserRejectionsAndHelp) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"help is no subcommand", {"help"}},
      {"no version option", {"--version"}},
      {"describe after the subcommand", {"list", "--describe"}},
      {"fractional timeout", {"--timeout", "1.5", "list"}},
      // A flag takes no value: not even one that reads like its default.
      {"json given a value", {"--json=x", "list"}},
      {"describe given false", {"--describe=false"}},
      {"describe given an empty value", {"--describe="}},
      {"describe given a word", {"--describe=x", "list"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_cli(c.args);
    // These runs have no registry setting and no HOME, which would end a loaded command with 1.
    // Status 2 shows that the parser refused the line first.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Just the pointer to --help is pinned, so the rest of the parser's wording may change.
    EXPECT_NE(r.err.find("--help"), std::string::npos);
  }
  // Help wins over the missing server name that tools otherwise requires.
  auto help = run_cli({"tools", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_NE(help.out.find("List the tools a registered server offers"), std::string::npos);
}

// Help is output like any other: when it cannot be written, the run fails
// with the same line and status as a command whose output cannot be.
TEST(Entry, HelpThatCannotBeWrittenFails) {
  struct Case {
    std::string name;
    std::string args;
    std::string redirect;
    std::string err;
  };
  const std::string closed =
      "vorel-mcp: could not write output: Bad file descriptor (os error 9)\n";
  const Case cases[] = {
      {"help", "--help", ">&-", closed},
      {"a command's help", "tools --help", ">&-", closed},
      {"help to a full device", "-h", ">/dev/full",
       "vorel-mcp: could not write output: No space left on device (os error 28)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skips this row alone; the closed-descriptor rows still run.
    if (c.redirect == ">/dev/full" && ::access("/dev/full", W_OK) != 0) continue;  // not on macOS
    RunOptions o;
    o.program = "/bin/sh";
    // The shell applies the redirect before exec, so the program starts with its output already
    // closed or full. Because exec replaces the shell, the status is the program's own.
    const RunResult r = run_cli({"-c", "exec '" VOREL_MCP_BIN "' " + c.args + " " + c.redirect}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(List, EmptyRegistryAdvice) {
  TempDir dir;
  // A registry file that does not exist counts as an empty one, not as a failure. The advice goes
  // to stderr, which keeps stdout clean for a pipe.
  const std::string missing = dir.path() + "/none.json";
  auto text = run_cli({"list"}, with_registry(missing));
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(
      text.err,
      "no MCP servers registered. Add one to " + missing +
          " \u2014 e.g. {\"servers\":{\"everything\":{\"transport\":\"stdio\",\"command\":[\"npx\","
          "\"-y\",\"@modelcontextprotocol/server-everything\"]}}}\n");
  // With --json the empty list is the whole answer, so the advice is dropped.
  auto json = run_cli({"list", "--json"}, with_registry(missing));
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "{\"servers\":[]}\n");
  EXPECT_EQ(json.err, "");
}

TEST(List, TextAndJson) {
  TempDir dir;
  // Names are deliberately out of order, and two entries carry the field that belongs to the other
  // transport. The raw string leaves \t for the JSON parser, which turns it into a real tab.
  const std::string reg = dir.write("r.json", R"({"servers":{
    "b":{"transport":"stdio","command":["npx","-y","pkg"],"endpoint":"http://ignored"},
    "a9":{"transport":"http","endpoint":"https://x/mcp","command":["ignored"]},
    "a10":{"transport":"stdio","command":["my server","--x"]},
    "Zed":{"transport":"stdio","command":["t\tab"]}}})");
  auto text = run_cli({"list"}, with_registry(reg));
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  // Sorted by byte value, not file order or number: 'Z' (0x5A) precedes 'a' (0x61), and a10
  // precedes a9 because '1' is below '9'. Command words are joined with a blank and not quoted, so
  // "my server" looks like two words.
  EXPECT_EQ(text.out,
            "Zed\tstdio\tt\tab\n"
            "a10\tstdio\tmy server --x\n"
            "a9\thttp\thttps://x/mcp\n"
            "b\tstdio\tnpx -y pkg\n");
  auto json = run_cli({"ls", "--json"}, with_registry(reg));
  EXPECT_EQ(json.status, 0);
  // Same order and targets as the text form, but the tab is escaped again: in this raw string \t
  // is a backslash and a letter.
  EXPECT_EQ(json.out, R"({"servers":[{"name":"Zed","transport":"stdio","target":"t\tab"},)"
                      R"({"name":"a10","transport":"stdio","target":"my server --x"},)"
                      R"({"name":"a9","transport":"http","target":"https://x/mcp"},)"
                      R"({"name":"b","transport":"stdio","target":"npx -y pkg"}]})"
                      "\n");
}

TEST(Registry, LoadFailuresComeFirstForEveryCommand) {
  TempDir dir;
  // An empty command array is reported like an absent one.
  const std::string bad =
      dir.write("bad.json", R"({"servers":{"a":{"transport":"stdio","command":[]}}})");
  const std::string expected =
      "vorel-mcp: registry " + bad +
      " is invalid: server 'a' is transport=stdio but has no command array\n";
  // The array given to call would by itself be an argument error with status 2; getting 1 shows
  // that the registry is loaded before arguments are judged. The first element spells out its type
  // so that the braced list can be deduced.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"tools", "a"}, {"call", "a", "t", "[1]"}}) {
    auto r = run_cli(args, with_registry(bad));
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected);
  }
  RunOptions no_env;  // neither VOREL_MCP_SERVERS nor HOME
  auto r = run_cli({"list"}, no_env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vorel-mcp: registry ~/.config/vorel/mcp-servers.json is invalid: $HOME is unset and "
            "$VOREL_MCP_SERVERS is unset\n");
}

// A registry from the shell's process substitution, written after a delay
// and in two parts, is read whole.
TEST(Registry, ReadFromALatePipe) {
  // Process substitution needs bash rather than plain sh. The first part, {"servers":, is not
  // valid JSON alone, so a reader that stopped after one read would fail. The argument after the
  // script becomes $0, the program to exec.
  RunOptions o;
  o.program = "/bin/bash";
  auto r =
      run_cli({"-c",
               "VOREL_MCP_SERVERS=<(sleep 1; printf '{\"servers\":'; sleep 0.3; "
               "printf '{\"a\":{\"transport\":\"stdio\",\"command\":[\"x\"]}}}') exec \"$0\" list",
               VOREL_MCP_BIN},
              o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\tstdio\tx\n");
  EXPECT_EQ(r.err, "");
}

// A registry others can write names programs they choose: refused before
// anything runs.
TEST(Registry, WritableByOthersIsRefused) {
  TempDir dir;
  const std::string reg =
      dir.write("r.json", R"({"servers":{"a":{"transport":"stdio","command":["x"]}}})");
  // Set explicitly, since the umask may strip write bits when a file is created.
  ASSERT_EQ(0, ::chmod(reg.c_str(), 0666));
  auto r = run_cli({"tools", "a"}, with_registry(reg));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorel-mcp: registry " + reg +
                       " is invalid: file is writable by other users (mode 0666); run `chmod o-w " +
                       reg + "`\n");
}

TEST(Registry, HomeLocatesTheFile) {
  TempDir dir;
  RunOptions o;
  // The trailing slash is kept when the path is joined, hence the double slash expected below. No
  // file exists there, so the empty-registry advice reveals which path was tried.
  o.env["HOME"] = dir.path() + "/";
  auto r = run_cli({"list"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Add one to " + dir.path() + "//.config/vorel/mcp-servers.json \u2014"),
            std::string::npos)
      << r.err;
}

TEST(Call, ArgumentErrorsBeforeLookup) {
  TempDir dir;
  const std::string reg = dir.write("r.json", R"({"servers":{}})");
  // The message shows the parsed value written out again, so "[1, 2]" and " [1,2]\n" both appear
  // as [1,2].
  const std::string not_object =
      "vorel-mcp: tool args must be a JSON object, got [1,2]. Corrected: vorel-mcp call <server> "
      "<tool> '{\"key\":\"value\"}'\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> stdin_data;
    std::string err;
  };
  // The server nobody is not registered, which would end with 1, so status 2 proves that arguments
  // are checked first. In "{} x" the object ends at column 2 and the stray x stands at column 4.
  const Case cases[] = {
      {"inline array", {"call", "nobody", "t", "[1,2]"}, std::nullopt, not_object},
      {"array through the dash", {"call", "nobody", "t", "-"}, "[1, 2]", not_object},
      {"array piped", {"call", "nobody", "t"}, " [1,2]\n", not_object},
      {"piped bytes not UTF-8",
       {"call", "nobody", "t"},
       "\xff{}",
       "vorel-mcp: could not read args from stdin: stream did not contain valid UTF-8\n"},
      {"text after the object",
       {"call", "nobody", "t", "{} x"},
       std::nullopt,
       "vorel-mcp: tool args must be a JSON object (trailing characters at line 1 column 4). Pass "
       "them inline \u2014 vorel-mcp call <server> <tool> '{\"key\":\"value\"}' \u2014 or pipe "
       "them: echo "
       "'{\"key\":\"value\"}' | vorel-mcp call <server> <tool>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so piped input from one row cannot reach the next.
    RunOptions o = with_registry(reg);
    o.stdin_data = c.stdin_data;
    auto r = run_cli(c.args, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Arguments on standard input are read up to 64 MiB; an endless stream is
// refused there instead of growing until memory runs out.
TEST(Call, PipedArgumentsAreCapped) {
  TempDir dir;
  RunOptions o = with_registry(dir.write("r.json", R"({"servers":{}})"));
  o.program = "/bin/sh";
  struct Case {
    std::string name, producer;
    int status;
    std::string err;
  };
  // 64 MiB is 67108864 bytes, so 67108865 is the smallest refused size. Where the program stops
  // reading early, the writer's broken-pipe complaint is sent to /dev/null to keep it out of the
  // compared stderr.
  const Case cases[] = {
      {"endless input", "yes 2>/dev/null", 2,
       "vorel-mcp: could not read args from stdin: more than 64 MiB of input (the limit for tool "
       "arguments)\n"},
      {"one byte past the limit", "head -c 67108865 /dev/zero | tr '\\0' ' ' 2>/dev/null", 2,
       "vorel-mcp: could not read args from stdin: more than 64 MiB of input (the limit for tool "
       "arguments)\n"},
      // Read whole: 64 MiB of blanks are {}, and the lookup comes next.
      {"exactly the limit", "head -c 67108864 /dev/zero | tr '\\0' ' '", 1,
       "vorel-mcp: server 'nobody' is not registered (no servers are registered yet). Register it "
       "in " +
           o.env["VOREL_MCP_SERVERS"] +
           " \u2014 e.g. {\"servers\":{\"nobody\":{\"transport\":\"stdio\",\"command\":[\"/path/"
           "to/server\"]}}} \u2014 then retry: vorel-mcp tools nobody. Unregistered servers are "
           "never auto-started.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pipeline's status is that of its last command, here the program itself.
    auto r = run_cli({"-c", c.producer + " | exec \"$0\" call nobody t", VOREL_MCP_BIN}, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Call, UnusableArgumentsAreNotLookedAt) {
  TempDir dir;
  const std::string reg =
      dir.write("r.json", R"({"servers":{"alpha":{"transport":"stdio","command":["x"]}}})");
  // Arguments fine: the unknown server is reported with the full message.
  auto r = run_cli({"call", "gamma", "t", "{}"}, with_registry(reg));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The known server is listed, while the sample entry and the retry command use the name that was
  // asked for.
  EXPECT_EQ(
      r.err,
      "vorel-mcp: server 'gamma' is not registered (known servers: alpha). Register it in " + reg +
          " \u2014 e.g. {\"servers\":{\"gamma\":{\"transport\":\"stdio\",\"command\":[\"/path/to/"
          "server\"]}}} \u2014 then retry: vorel-mcp tools gamma. Unregistered servers are never "
          "auto-started.\n");
}

}  // namespace
}  // namespace vorel::test
