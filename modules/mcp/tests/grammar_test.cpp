#include "cli/grammar.h"

#include <gtest/gtest.h>

namespace vorel {
namespace {

std::vector<std::string> argv_of(std::initializer_list<const char*> args) {
  std::vector<std::string> v{"/usr/bin/vorel-mcp"};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

struct Parsed {
  bool describe, json;
  std::uint64_t timeout;
  std::string command;  // "", "list", "tools:<server>", "call:<server>:<tool>:<args or NONE>"
};

std::string describe_cmd(const std::optional<Cmd>& c) {
  if (!c) return "";
  if (std::holds_alternative<cmd::List>(*c)) return "list";
  if (auto* t = std::get_if<cmd::Tools>(&*c)) return "tools:" + t->server;
  const auto& call = std::get<cmd::Call>(*c);
  return "call:" + call.server + ":" + call.tool + ":" + call.args.value_or("NONE");
}

TEST(CommandLine, Accepted) {
  struct Case {
    std::initializer_list<const char*> args;
    Parsed expected;
  };
  const Case cases[] = {
      {{}, {false, false, 30, ""}},
      {{"--json"}, {false, true, 30, ""}},
      {{"list", "--json", "--timeout", "5"}, {false, true, 5, "list"}},
      {{"--json", "--timeout", "5", "list"}, {false, true, 5, "list"}},
      {{"--describe", "list"}, {true, false, 30, "list"}},
      {{"ls"}, {false, false, 30, "list"}},
      {{"servers"}, {false, false, 30, "list"}},
      {{"tool", "a"}, {false, false, 30, "tools:a"}},
      {{"tools", "a"}, {false, false, 30, "tools:a"}},
      {{"run", "a", "b"}, {false, false, 30, "call:a:b:NONE"}},
      {{"invoke", "a", "b"}, {false, false, 30, "call:a:b:NONE"}},
      {{"call", "srv", "echo", "-"}, {false, false, 30, "call:srv:echo:-"}},
      {{"call", "srv", "echo", ""}, {false, false, 30, "call:srv:echo:"}},
      {{"call", "srv", "--json", "echo", "{}"}, {false, true, 30, "call:srv:echo:{}"}},
      {{"--timeout", "0", "list"}, {false, false, 0, "list"}},
      {{"--timeout=+7", "list"}, {false, false, 7, "list"}},
      {{"--timeout", "18446744073709551615", "list"},
       {false, false, 18446744073709551615ULL, "list"}},
      {{"--timeout", "5", "list", "--timeout", "7"}, {false, false, 7, "list"}},
      {{"--json", "list", "--json"}, {false, true, 30, "list"}},
  };
  for (const auto& c : cases) {
    auto r = parse_command_line(argv_of(c.args));
    auto* cli = std::get_if<Cli>(&r);
    ASSERT_NE(cli, nullptr) << std::get<ParserExit>(r).err;
    EXPECT_EQ(cli->describe, c.expected.describe);
    EXPECT_EQ(cli->json, c.expected.json);
    EXPECT_EQ(cli->timeout, c.expected.timeout);
    EXPECT_EQ(describe_cmd(cli->command), c.expected.command);
  }
}

TEST(CommandLine, Rejected) {
  const std::initializer_list<const char*> cases[] = {
      {"list", "--describe"},
      {"--json", "--json", "list"},
      {"list", "--json", "--json"},
      {"--timeout", "1", "--timeout", "2", "list"},
      {"--describe", "--describe"},
      {"--json=true", "list"},
      {"list", "--json=x"},
      {"--timeout", "18446744073709551616", "list"},
      {"--timeout", "1.5", "list"},
      {"--timeout", "30s", "list"},
      {"--timeout", "", "list"},
      {"--timeout", "-5", "list"},
      {"--timeout", "0x10", "list"},
      {"--timeout", " 5", "list"},
      {"--timeout", "++5", "list"},
      {"--timeout"},
      {"help"},
      {"--version"},
      {"frobnicate"},
      {"tools"},
      {"call", "srv"},
      {"call", "a", "b", "c", "d"},
      {"list", "extra"},
      {"tools", "\xff"},
      {"-j"},
  };
  for (const auto& args : cases) {
    auto r = parse_command_line(argv_of(args));
    auto* exit = std::get_if<ParserExit>(&r);
    ASSERT_NE(exit, nullptr) << *args.begin();
    EXPECT_EQ(exit->status, 2);
    EXPECT_TRUE(exit->out.empty());
    EXPECT_NE(exit->err.find("--help"), std::string::npos) << exit->err;
    EXPECT_NE(exit->err.find("Usage: vorel-mcp"), std::string::npos) << exit->err;
  }
}

TEST(CommandLine, TimeoutRejectionNamesTheOption) {
  auto r = parse_command_line(argv_of({"--timeout", "30s", "list"}));
  EXPECT_NE(std::get<ParserExit>(r).err.find("--timeout <TIMEOUT>"), std::string::npos);
}

TEST(CommandLine, HelpGoesToStdoutAndHidesAliases) {
  for (auto args : {std::initializer_list<const char*>{"--help"}, {"-h"}}) {
    auto r = parse_command_line(argv_of(args));
    const auto& exit = std::get<ParserExit>(r);
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(exit.err.empty());
    for (const char* want : {"MCP client: registered servers, tools, tool calls (stdio + HTTP)",
                             "--describe", "--json", "--timeout", "30", "list", "tools", "call",
                             "List registered servers", "Machine output (stable, grow-only schema)",
                             "Per-call deadline in seconds (every MCP call is bounded)"}) {
      EXPECT_NE(exit.out.find(want), std::string::npos) << want;
    }
    for (const char* alias : {"\n  ls", "\n  servers", "\n  invoke", "\n  run", "\n  tool ",
                              "list,", "\n  tools,", "call,"}) {
      EXPECT_EQ(exit.out.find(alias), std::string::npos) << alias << "\n" << exit.out;
    }
  }
  auto sub = std::get<ParserExit>(parse_command_line(argv_of({"call", "--help"})));
  EXPECT_EQ(sub.status, 0);
  for (const char* want :
       {"Call a tool: args inline as JSON, as '-', or piped on stdin", "SERVER", "TOOL", "ARGS",
        "JSON object of tool arguments ('-' or omitted = read stdin)", "--json", "--timeout",
        "vorel-mcp call"}) {
    EXPECT_NE(sub.out.find(want), std::string::npos) << want << "\n" << sub.out;
  }
  EXPECT_EQ(sub.out.find("invoke"), std::string::npos);
}

TEST(CommandLine, StrictTimeoutNumbers) {
  EXPECT_EQ(parse_timeout("+7"), 7u);
  EXPECT_EQ(parse_timeout("007"), 7u);
  EXPECT_EQ(parse_timeout("18446744073709551615"), 18446744073709551615ULL);
  for (const char* bad :
       {"", "+", "18446744073709551616", "1.5", "30s", "-5", "0x10", " 5", "5 "}) {
    EXPECT_FALSE(parse_timeout(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vorel
