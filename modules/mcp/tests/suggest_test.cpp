// "Did you mean" under the parser's rejections: which word gets which
// suggestion, that hidden aliases are never offered, and the whole rejection
// text and status as the user sees them.
#include "cli/suggest.h"

#include <gtest/gtest.h>

#include "cli/grammar.h"
#include "support/run_cli.h"

namespace vorel {
namespace {

// The suggestion line of the rejection of `args`, or "" when there is none.
std::string suggestion_for(std::vector<std::string> args) {
  args.insert(args.begin(), "vorel-mcp");
  auto r = parse_command_line(args);
  const auto* exit = std::get_if<ParserExit>(&r);
  if (exit == nullptr) return "<accepted>";
  EXPECT_EQ(exit->status, 2);
  const auto at = exit->err.find("Did you mean");
  if (at == std::string::npos) return "";
  return exit->err.substr(at, exit->err.find('\n', at) - at);
}

TEST(DidYouMean, ClosestVisibleName) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"subcommand, one letter missing", {"tols", "x"}, "Did you mean 'tools'?"},
      {"subcommand, letters swapped", {"lsit"}, "Did you mean 'list'?"},
      {"subcommand, two edits", {"cal", "s", "t"}, "Did you mean 'call'?"},
      // Two swaps are two edits; as plain edits they would be four.
      {"subcommand, two pairs swapped", {"ilts"}, "Did you mean 'list'?"},
      {"option after the subcommand", {"call", "s", "t", "--jsn"}, "Did you mean '--json'?"},
      {"option with a value", {"tools", "s", "--timout=5"}, "Did you mean '--timeout'?"},
      {"option, two pairs swapped", {"tools", "s", "--tiemotu"}, "Did you mean '--timeout'?"},
      {"option before the subcommand", {"--jsno", "list"}, "Did you mean '--json'?"},
      {"top-level option", {"--decsribe"}, "Did you mean '--describe'?"},
      // A near hidden alias is no reason to suggest it: "lss" is one edit
      // from "ls" and two from "list".
      {"never a hidden alias", {"lss"}, "Did you mean 'list'?"},
      {"alias-like word far from every name", {"invok", "a", "b"}, ""},
      {"far word", {"frobnicate"}, ""},
      {"as many edits as letters", {"ca"}, ""},
      {"a subcommand is not suggested among positionals", {"call", "s", "t", "{}", "lst"}, ""},
      {"other rejections", {"--timeout", "x", "list"}, ""},
      // Words after "--" are taken as written, wherever the parser left them.
      {"option word after --", {"tools", "a", "--", "--jsno"}, ""},
      {"subcommand word after --", {"--", "lsit"}, ""},
      {"after -- the same word as a value before", {"tools", "lsit", "--", "lsit"}, ""},
      {"word before --", {"lsit", "--", "x"}, "Did you mean 'list'?"},
      {"option before -- in the subcommand",
       {"tools", "a", "--jsno", "--", "x"},
       "Did you mean '--json'?"},
      // Only the rejection of an unexpected word gets a suggestion.
      {"repeated option beside a near word", {"--json", "--json", "lsit"}, ""},
      {"repeated option after the subcommand", {"tools", "a", "--json", "--json", "--jsn"}, ""},
      {"bad --timeout beside a near word", {"--timeout", "x", "lsit"}, ""},
      {"flag given a value beside a near word", {"--json=1", "lsit"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suggestion_for(c.args), c.want);
  }
}

TEST(DidYouMean, NearestWinsAndTiesKeepTheFirst) {
  EXPECT_EQ(closest_name("tool", {"tools", "tool"}), "tool");
  EXPECT_EQ(closest_name("cxll", {"call", "cell"}), "call");
  EXPECT_EQ(closest_name("xyz", {"list"}), std::nullopt);
}

// The parser's own wording of the rejection varies between its versions; the
// suggestion is the line right under it, before the usage.
TEST(DidYouMean, BelowTheRejectionWithStatusTwo) {
  auto r = test::run_cli({"tols", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  const auto first_end = r.err.find('\n');
  ASSERT_NE(first_end, std::string::npos) << r.err;
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_EQ(r.err.substr(first_end + 1, 23), "Did you mean 'tools'?\n\n") << r.err;
  EXPECT_NE(r.err.find("\nUsage: vorel-mcp "), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nFor more information, try '--help'.\n")) << r.err;
}

}  // namespace
}  // namespace vorel
