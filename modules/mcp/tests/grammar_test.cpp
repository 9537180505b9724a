// The command line: accepted forms and what they parse to, rejections with
// their exact wording, help output and the strict --timeout numbers.
#include "cli/grammar.h"

#include <gtest/gtest.h>

namespace vorel {
namespace {

// Takes only the words after the program name and puts a program path in front, as
// parse_command_line expects a whole argv. The path has a directory on purpose of the checks
// below: they look for "Usage: vorel-mcp", which would not match if the usage line showed
// "/usr/bin/vorel-mcp".
std::vector<std::string> argv_of(std::initializer_list<const char*> args) {
  std::vector<std::string> v{"/usr/bin/vorel-mcp"};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

// Rows fill this by position, so the order of the fields matters: describe and json are both bool,
// and swapping them would still compile. Rows that give no --timeout expect 30.
struct Parsed {
  bool describe, json;
  std::uint64_t timeout;
  std::string command;  // "", "list", "tools:<server>", "call:<server>:<tool>:<args or NONE>"
};

// Flattens the optional variant into one string, so that a single comparison covers the kind of
// command and its fields. Missing args become "NONE" while empty args leave nothing after the last
// colon: "call:a:b:NONE" against "call:srv:echo:". A row whose args are the word NONE could not be
// told from one without args.
std::string describe_cmd(const std::optional<Cmd>& c) {
  if (!c) return "";
  if (std::holds_alternative<cmd::List>(*c)) return "list";
  if (auto* t = std::get_if<cmd::Tools>(&*c)) return "tools:" + t->server;
  // Call is taken to be the one kind left here. std::get throws for any other, so a new kind of
  // command needs its own branch above.
  const auto& call = std::get<cmd::Call>(*c);
  return "call:" + call.server + ":" + call.tool + ":" + call.args.value_or("NONE");
}

TEST(CommandLine, Accepted) {
  struct Case {
    std::string name;
    // The list only points at its words. Brace-initializing the plain array below keeps those
    // words alive as long as the array itself; in a std::vector<Case> the copied lists would point
    // at words already gone.
    std::initializer_list<const char*> args;
    Parsed expected;
  };
  // A global option may stand once before the subcommand and once after it. For --timeout the
  // later place decides, so 5 before and 7 after give 7. The largest timeout is 2^64 - 1, the top
  // of std::uint64_t.
  const Case cases[] = {
      {"nothing", {}, {false, false, 30, ""}},
      {"json alone", {"--json"}, {false, true, 30, ""}},
      {"globals after list", {"list", "--json", "--timeout", "5"}, {false, true, 5, "list"}},
      {"globals before list", {"--json", "--timeout", "5", "list"}, {false, true, 5, "list"}},
      {"describe before a command", {"--describe", "list"}, {true, false, 30, "list"}},
      {"alias ls", {"ls"}, {false, false, 30, "list"}},
      {"alias servers", {"servers"}, {false, false, 30, "list"}},
      {"alias tool", {"tool", "a"}, {false, false, 30, "tools:a"}},
      {"tools", {"tools", "a"}, {false, false, 30, "tools:a"}},
      {"alias run", {"run", "a", "b"}, {false, false, 30, "call:a:b:NONE"}},
      {"alias invoke", {"invoke", "a", "b"}, {false, false, 30, "call:a:b:NONE"}},
      {"dash args", {"call", "srv", "echo", "-"}, {false, false, 30, "call:srv:echo:-"}},
      {"empty args", {"call", "srv", "echo", ""}, {false, false, 30, "call:srv:echo:"}},
      {"json among positionals",
       {"call", "srv", "--json", "echo", "{}"},
       {false, true, 30, "call:srv:echo:{}"}},
      {"timeout 0 kept", {"--timeout", "0", "list"}, {false, false, 0, "list"}},
      {"timeout with = and +", {"--timeout=+7", "list"}, {false, false, 7, "list"}},
      {"largest timeout",
       {"--timeout", "18446744073709551615", "list"},
       {false, false, 18446744073709551615ULL, "list"}},
      {"timeout after the subcommand wins",
       {"--timeout", "5", "list", "--timeout", "7"},
       {false, false, 7, "list"}},
      {"json once at each level", {"--json", "list", "--json"}, {false, true, 30, "list"}},
      // After "--" every word is a positional, one that looks like a flag
      // with a value too.
      {"a tool named like a flag after --",
       {"call", "srv", "--", "--json=x", "{}"},
       {false, false, 30, "call:srv:--json=x:{}"}},
      {"a tool named --describe=y after --",
       {"call", "srv", "--", "--describe=y"},
       {false, false, 30, "call:srv:--describe=y:NONE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_command_line(argv_of(c.args));
    auto* cli = std::get_if<Cli>(&r);
    // ASSERT rather than EXPECT, since the next lines dereference cli. The message is evaluated
    // only on failure, when the result holds a ParserExit; evaluated on success, its std::get
    // would throw.
    ASSERT_NE(cli, nullptr) << std::get<ParserExit>(r).err;
    EXPECT_EQ(cli->describe, c.expected.describe);
    EXPECT_EQ(cli->json, c.expected.json);
    EXPECT_EQ(cli->timeout, c.expected.timeout);
    EXPECT_EQ(describe_cmd(cli->command), c.expected.command);
  }
}

// Checks what these rejections have in common: status 2, nothing on stdout, and an error text with
// a usage line and a pointer to --help.
TEST(CommandLine, Rejected) {
  struct Case {
    std::string name;
    std::initializer_list<const char*> args;
  };
  // Several rows sit right beside an accepted one. 18446744073709551616 is one more than the
  // largest timeout, and --json twice on the same side of the subcommand fails where once on each
  // side passes. The byte 0xff can never occur in UTF-8.
  const Case cases[] = {
      {"describe after the subcommand", {"list", "--describe"}},
      {"json twice before", {"--json", "--json", "list"}},
      {"json twice after", {"list", "--json", "--json"}},
      {"timeout twice", {"--timeout", "1", "--timeout", "2", "list"}},
      {"describe twice", {"--describe", "--describe"}},
      {"json given its default", {"--json=true", "list"}},
      {"json given a word", {"list", "--json=x"}},
      {"describe given false", {"--describe=false"}},
      {"describe given an empty value", {"--describe="}},
      {"describe given a word", {"--describe=x", "list"}},
      {"timeout past 64 bits", {"--timeout", "18446744073709551616", "list"}},
      {"timeout with a fraction", {"--timeout", "1.5", "list"}},
      {"timeout with a unit", {"--timeout", "30s", "list"}},
      {"empty timeout", {"--timeout", "", "list"}},
      {"negative timeout", {"--timeout", "-5", "list"}},
      {"hex timeout", {"--timeout", "0x10", "list"}},
      {"timeout with a blank", {"--timeout", " 5", "list"}},
      {"timeout with two signs", {"--timeout", "++5", "list"}},
      {"timeout without a value", {"--timeout"}},
      {"help is no subcommand", {"help"}},
      {"no version option", {"--version"}},
      {"unknown subcommand", {"frobnicate"}},
      {"tools without a server", {"tools"}},
      {"call without a tool", {"call", "srv"}},
      {"surplus positional", {"call", "a", "b", "c", "d"}},
      {"list takes no positional", {"list", "extra"}},
      {"server not UTF-8", {"tools", "\xff"}},
      {"no one-letter options", {"-j"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_command_line(argv_of(c.args));
    auto* exit = std::get_if<ParserExit>(&r);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, 2);
    EXPECT_TRUE(exit->out.empty());
    EXPECT_NE(exit->err.find("--help"), std::string::npos) << exit->err;
    EXPECT_NE(exit->err.find("Usage: vorel-mcp"), std::string::npos) << exit->err;
  }
}

// The problem line and the usage line of rejections whose wording is ours or
// differs between CLI11 releases (a repeated option: "At Most 1" in 2.1, "At
// most 1" later; the name of the refusing command before an unexpected
// argument from 2.5 on): the same text whichever CLI11 the program is built with.
TEST(CommandLine, RejectionTextsAreTheSameWithEveryCli11) {
  struct Case {
    std::initializer_list<const char*> args;
    std::string problem;
    std::string usage;
  };
  // The usage line follows the subcommand that was named, even when the fault stands before it:
  // "--json --json list" shows the usage of list. With no known subcommand, as for "frobnicate",
  // it is the top-level one.
  const Case cases[] = {
      {{"--json", "--json", "list"},
       "the argument '--json' cannot be used multiple times",
       "Usage: vorel-mcp list [OPTIONS]"},
      {{"--timeout", "1", "--timeout", "2", "list"},
       "the argument '--timeout' cannot be used multiple times",
       "Usage: vorel-mcp list [OPTIONS]"},
      {{"--describe", "--describe"},
       "the argument '--describe' cannot be used multiple times",
       "Usage: vorel-mcp [OPTIONS] [SUBCOMMAND]"},
      {{"list", "--describe"},
       "The following argument was not expected: --describe",
       "Usage: vorel-mcp list [OPTIONS]"},
      {{"frobnicate"},
       "The following argument was not expected: frobnicate",
       "Usage: vorel-mcp [OPTIONS] [SUBCOMMAND]"},
      {{"call", "a", "b", "c", "d"},
       "The following argument was not expected: d",
       "Usage: vorel-mcp call [OPTIONS] SERVER TOOL [ARGS]"},
  };
  for (const Case& c : cases) {
    // Held by value because std::get refers into the temporary result, which is gone after this
    // statement. If the line were accepted, std::get would throw and the test would fail.
    const auto exit = std::get<ParserExit>(parse_command_line(argv_of(c.args)));
    // Compares the whole text, so an extra line or a missing final newline fails too.
    EXPECT_EQ(exit.err, "error: " + c.problem + "\n\n" + c.usage +
                            "\n\nFor more information, try '--help'.\n")
        << c.problem;
  }
}

TEST(CommandLine, TimeoutRejectionNamesTheOption) {
  auto r = parse_command_line(argv_of({"--timeout", "30s", "list"}));
  EXPECT_NE(std::get<ParserExit>(r).err.find("--timeout <TIMEOUT>"), std::string::npos);
}

TEST(CommandLine, HelpGoesToStdoutAndHidesAliases) {
  // The first element spells out its type because auto can deduce nothing from a bare {"-h"}.
  for (auto args : {std::initializer_list<const char*>{"--help"}, {"-h"}}) {
    auto r = parse_command_line(argv_of(args));
    const auto& exit = std::get<ParserExit>(r);
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(exit.err.empty());
    for (const char* want : {"MCP client: registered servers, tools, tool calls (stdio + HTTP)",
                             "--describe", "--json", "--timeout", "30", "list", "tools", "call",
                             "List registered servers", "Machine output (stable, grow-only schema)",
                             "Per-call deadline in seconds (every MCP call is bounded)",
                             "\nUsage: vorel-mcp [OPTIONS] [SUBCOMMAND]\n"}) {
      EXPECT_NE(exit.out.find(want), std::string::npos) << want;
    }
    // Aliases are searched with the line start and indent of a command list, since "ls" alone is
    // also found in "tools". The blank after "tool" keeps the tools entry from matching, and the
    // forms with a comma catch aliases listed beside a name. "tools," needs the line start because
    // the program description contains it.
    for (const char* alias : {"\n  ls", "\n  servers", "\n  invoke", "\n  run", "\n  tool ",
                              "list,", "\n  tools,", "call,"}) {
      EXPECT_EQ(exit.out.find(alias), std::string::npos) << alias << "\n" << exit.out;
    }
  }
  // Help is answered although SERVER and TOOL are missing, which without --help is an error.
  auto sub = std::get<ParserExit>(parse_command_line(argv_of({"call", "--help"})));
  EXPECT_EQ(sub.status, 0);
  for (const char* want :
       {"Call a tool: args inline as JSON, as '-', or piped on stdin", "SERVER", "TOOL", "ARGS",
        "JSON object of tool arguments ('-' or omitted = read stdin)", "--json", "--timeout",
        "\nUsage: vorel-mcp call [OPTIONS] SERVER TOOL [ARGS]\n"}) {
    EXPECT_NE(sub.out.find(want), std::string::npos) << want << "\n" << sub.out;
  }
  EXPECT_EQ(sub.out.find("invoke"), std::string::npos);
}

// Calls the number parser directly. An empty result compares unequal to a number, so a wrong
// refusal fails the check instead of throwing. "007" is read as decimal with leading zeros.
TEST(CommandLine, StrictTimeoutNumbers) {
  EXPECT_EQ(parse_timeout("+7"), 7u);
  EXPECT_EQ(parse_timeout("007"), 7u);
  EXPECT_EQ(parse_timeout("18446744073709551615"), 18446744073709551615ULL);
  // '/' and ':' are the ASCII neighbours of '0' and '9', so "1/" and "1:" catch a digit range that
  // is one too wide. 18446744073709551616 would wrap to 0, itself an accepted timeout, if overflow
  // went unnoticed.
  for (const char* bad :
       {"", "+", "18446744073709551616", "1.5", "30s", "-5", "0x10", " 5", "5 ", "1/", "1:"}) {
    EXPECT_FALSE(parse_timeout(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vorel
