// The TOML registry: the servers of a config.toml's [mcp_servers.<name>]
// tables, decoded (accepted documents) and refused (the message, its place
// and the format hint).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "registry/expand.h"
#include "registry/registry.h"
#include "support/server_spec.h"

namespace vorel {
namespace {

// Feeds TOML text held in the tests to decode_toml_registry and compares what comes back: a map of
// servers by name, or one error string. Accepted and refused documents sit in two tables, and a
// third test passes decoded servers on to expand_server to see which fields have references
// replaced. The expected servers come from stdio and http, and dotted makes keys on both sides of
// the 128-part limit. This hint ends every refusal, so the refusal rows leave it out and the check
// adds it back.
const std::string kHint =
    ". Expected [mcp_servers.<name>] tables with command = \"...\" or url = \"https://...\"";

// The builders of every table, as a TOML file gives the server.
ServerSpec stdio(std::vector<std::string> command) {
  // The test:: qualifier matters: a plain stdio here would name this function and call itself
  // without end. The same holds for http below.
  return test::from_toml(test::stdio(std::move(command)));
}
ServerSpec http(std::string endpoint) { return test::from_toml(test::http(std::move(endpoint))); }

// A dotted key of `parts` parts, each `part`, joined by `dot`.
std::string dotted(std::size_t parts, const std::string& part = "a", const std::string& dot = ".") {
  // The key starts with one part, so the loop adds parts - 1 more: dotted(3) gives "a.a.a". A
  // count of 0 still gives one part.
  std::string key = part;
  for (std::size_t i = 1; i < parts; ++i) key += dot + part;
  return key;
}

TEST(RegistryDecode, TomlAcceptsDocuments) {
  // Program and arguments share one vector, program first, though the TOML has them under command
  // and args. Decoding leaves "${HOME}" unexpanded, so the expected value holds it literally.
  ServerSpec full_stdio = stdio({"npx", "-y", "${HOME}"});
  full_stdio.env = {{"B", "2"}, {"TOKEN", "t"}};
  full_stdio.cwd = "/srv";
  ServerSpec headers = http("https://api.example/mcp");
  // Three TOML members merge into this one map. X-Key from env_http_headers replaces "x-key" =
  // "old" and turns the variable name API_KEY into the reference "${API_KEY}";
  // bearer_token_env_var likewise replaces "Basic x" with "Bearer ${API_TOKEN}". The name's
  // spelling comes from the later member too.
  headers.headers = {
      {"Authorization", "Bearer ${API_TOKEN}"}, {"X-Key", "${API_KEY}"}, {"X-Team", "core"}};
  ServerSpec off = stdio({"a"});
  // The flag is the inverse of the TOML key: enabled = false decodes to disabled = true, while
  // enabled = true gives the same server as no key at all, as entry b shows.
  off.disabled = true;
  off.include_tools = {{"read", "write"}};
  // "write" is in both lists on purpose: decoding keeps both as given and does not settle the
  // overlap.
  off.exclude_tools = {"write"};
  // Both kinds are read as in every other format: listed as http, refused
  // when used.
  ServerSpec both = http("https://h/mcp");
  both.command = {"c"};
  both.refusal = "has both a command and a URL, and no \"type\" to say which transport to use";
  struct Row {
    std::string name, text;
    // The map is sorted by server name, so expected and decoded entries can be compared in step,
    // whatever order the document has them in.
    std::map<std::string, ServerSpec> want;
  };
  // In the second row mcp_servers = 5 belongs to [profiles.x], so it is not the top-level key and
  // its type does not matter. The 300-part texts would break the limit if their dots were counted.
  // The multi-line string there ends in four quotes: the first is content and the last three close
  // it, so a scan that stops at the first three would misread what follows.
  const std::vector<Row> rows = {
      {"empty document", "", {}},
      {"no mcp_servers: the rest of the file is ignored",
       "model = \"o3\"\n[profiles.x]\nmcp_servers = 5\n",
       {}},
      {"empty mcp_servers", "[mcp_servers]\n", {}},
      {"a multi-line string going on after a line-ending backslash with a letter",
       "[mcp_servers.a]\ncommand = \"\"\"x \\\n   \xc3\xa9\"\"\"\n",
       {{"a", stdio({"x \xc3\xa9"})}}},
      {"stdio: command, args, env and cwd; other members ignored",
       "[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"${HOME}\"]\n"
       "env = { TOKEN = \"t\", B = \"2\" }\ncwd = \"/srv\"\nstartup_timeout_sec = 20\n"
       "tool_timeout_sec = 1.5\nextra = { x = [1, {}] }\n",
       {{"docs", full_stdio}}},
      {"http: headers, from the environment, a bearer token; a later member wins by any case",
       "[mcp_servers.api]\nurl = \"https://api.example/mcp\"\n"
       "http_headers = { \"X-Team\" = \"core\", \"x-key\" = \"old\", authorization = \"Basic x\" "
       "}\nenv_http_headers = { \"X-Key\" = \"API_KEY\" }\nbearer_token_env_var = \"API_TOKEN\"\n",
       {{"api", headers}}},
      {"enabled and tool lists",
       "[mcp_servers.a]\ncommand = \"a\"\nenabled = false\nenabled_tools = [\"read\", \"write\"]\n"
       "disabled_tools = [\"write\"]\n[mcp_servers.b]\ncommand = \"b\"\nenabled = true\n",
       {{"a", off}, {"b", stdio({"b"})}}},
      {"dotted keys and inline tables",
       "mcp_servers.y.command = \"y\"\nmcp_servers.\"z z\" = { url = \"u\" }\n",
       {{"y", stdio({"y"})}, {"z z", http("u")}}},
      // Keys up to 128 parts deep; dots in strings and comments are not parts.
      {"a dotted key of 128 parts, and a table header",
       dotted(128) + " = 1\n[" + dotted(128, "b") + "]\n",
       {}},
      {"dots in strings and comments",
       "x = \"" + dotted(300) + "\"\ny = '" + dotted(300) + "'\nz = \"\"\"\n" + dotted(300) +
           "\"\"\"\"\n# " + dotted(300) + "\nw = [1.5, 2.5, 1979-05-27T07:32:00.999]\n",
       {}},
      {"both command and url: kept, refused when used",
       "[mcp_servers.both]\ncommand = \"c\"\nurl = \"https://h/mcp\"\n",
       {{"both", both}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto file = decode_toml_registry(row.text);
    ASSERT_TRUE(file.has_value()) << file.error();
    // This has to stop the test on a mismatch, because the loop below checks just the expected
    // iterator against its end; with fewer decoded servers the other would run past its map. For
    // rows that expect no servers it is the whole check.
    ASSERT_EQ(row.want.size(), file->servers.size());
    // One auto declares both iterators, so they must have the same type; cbegin provides that
    // although row is const and file is not.
    for (auto w = row.want.cbegin(), g = file->servers.cbegin(); w != row.want.end(); ++w, ++g) {
      SCOPED_TRACE(w->first);
      EXPECT_EQ(w->first, g->first);
      EXPECT_EQ(w->second, g->second);
    }
  }
}

// TOML has no references: a program, its arguments and its working directory
// are used as written, whatever the environment holds; env values, the URL
// and header values take them as in JSON.
TEST(RegistryDecode, TomlProgramIsTakenAsWritten) {
  // HOME is the one variable this environment knows; X and workspaceFolder come back as unset.
  const auto env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/u";
    return std::nullopt;
  };
  struct Row {
    std::string name, text;
    // Program and arguments together, as in ServerSpec.
    std::vector<std::string> command;
    std::optional<std::string> cwd;
  };
  const std::vector<Row> rows = {
      {"a reference to a variable that is set",
       "[mcp_servers.s]\ncommand = \"${HOME}/bin/x\"\nargs = [\"${HOME}\"]\ncwd = \"${HOME}\"\n",
       {"${HOME}/bin/x", "${HOME}"},
       "${HOME}"},
      {"a reference to a variable that is unset",
       "[mcp_servers.s]\ncommand = \"x\"\ncwd = \"/x/d${X}\"\n",
       {"x"},
       "/x/d${X}"},
      {"an editor's reference",
       "[mcp_servers.s]\ncommand = \"x\"\ncwd = \"${workspaceFolder}\"\n",
       {"x"},
       "${workspaceFolder}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto file = decode_toml_registry(row.text);
    ASSERT_TRUE(file.has_value()) << file.error();
    const auto used = expand_server("/c.toml", "s", file->servers.at("s"), env);
    ASSERT_TRUE(used.has_value()) << used.error().display();
    // With HOME set to "/home/u", an expanded command would begin "/home/u/bin/x"; the literal
    // "${HOME}/bin/x" must survive.
    EXPECT_EQ(used->command, row.command);
    EXPECT_EQ(used->cwd, row.cwd);
  }
  // The env of the same entry still takes them.
  auto file = decode_toml_registry("[mcp_servers.s]\ncommand = \"x\"\nenv = { D = \"${HOME}\" }\n");
  ASSERT_TRUE(file.has_value()) << file.error();
  const auto used = expand_server("/c.toml", "s", file->servers.at("s"), env);
  ASSERT_TRUE(used.has_value()) << used.error().display();
  // The counterpart to the rows above: the same lookup does replace "${HOME}" here, so their
  // unchanged text is not the result of an environment that is never consulted.
  EXPECT_EQ(used->env.at("D"), "/home/u");
}

TEST(RegistryDecode, TomlRefusesDocuments) {
  struct Row {
    std::string name, text, reason;  // reason without the format hint
  };
  // Lines and columns count from 1, and a wrong type is placed at the offending value, not its
  // key: in args = ["x", 1.5] the number starts at column 14. A missing field has no value to
  // point at, so the table header's place is given. The NUL row passes the length 5 because a
  // plain literal would end at the NUL.
  const std::vector<Row> rows = {
      {"syntax fault", "[mcp_servers.a\ncommand = \"c\"\n",
       "Error while parsing table header: expected ']', saw '\\n' at line 1 column 15"},
      {"a letter outside any string", "[mcp_servers.a]\nurl = \"u\" \xc3\xa9\n",
       "Error while parsing key-value pair: expected a comment or whitespace, saw "
       "'\xc3\xa9' at line 2 column 11"},
      {"a table header that starts with no key", "[{x]\n",
       "Error while parsing key: expected bare key starting character or string delimiter, saw "
       "'{' at line 1 column 2"},
      {"a NUL byte in a table header", std::string("[\0x]\n", 5),
       "Error while parsing key: expected bare key starting character or string delimiter, saw "
       "'\\u0000' at line 1 column 2"},
      {"duplicate key", "[mcp_servers.a]\nurl = \"u\"\nurl = \"v\"\n",
       "Error while parsing key-value pair: cannot redefine existing string 'url' at line 3 "
       "column 7"},
      // toml++ descends once per part of a key: a deep one is refused first.
      {"a dotted key of 129 parts", "x = 1\n  " + dotted(129) + " = 1\n",
       "a dotted key has more than 128 parts at line 2 column 3"},
      {"a table header of 129 parts", "[" + dotted(129) + "]\n",
       "a dotted key has more than 128 parts at line 1 column 2"},
      {"quoted parts and spaces", "[[" + dotted(129, "'a'", " . ") + "]]\n",
       "a dotted key has more than 128 parts at line 1 column 3"},
      {"a key of 250,000 parts, inside an inline table",
       "[mcp_servers]\na = { " + dotted(250000, "\"a\"") + " = 1 }\n",
       "a dotted key has more than 128 parts at line 2 column 7"},
      {"mcp_servers not a table", "mcp_servers = [\"a\"]\n",
       "invalid type: sequence, expected a map at line 1 column 15"},
      {"server not a table", "[mcp_servers]\na = \"npx\"\n",
       "invalid type: string \"npx\", expected a map at line 2 column 5"},
      {"neither command nor url", "x = 1\n[mcp_servers.a]\nargs = [\"x\"]\n",
       "missing field `command` or `url` at line 2 column 1"},
      {"command an array", "[mcp_servers.a]\ncommand = [\"npx\", \"-y\"]\n",
       "invalid type: sequence, expected a string at line 2 column 11"},
      {"args element", "[mcp_servers.a]\ncommand = \"c\"\nargs = [\"x\", 1.5]\n",
       "invalid type: floating point `1.5`, expected a string at line 3 column 14"},
      {"env value", "[mcp_servers.a]\ncommand = \"c\"\nenv = { A = true }\n",
       "invalid type: boolean `true`, expected a string at line 3 column 13"},
      {"cwd", "[mcp_servers.a]\ncommand = \"c\"\ncwd = -3\n",
       "invalid type: integer `-3`, expected a string at line 3 column 7"},
      {"url", "[mcp_servers.a]\nurl = { a = 1 }\n",
       "invalid type: map, expected a string at line 2 column 7"},
      {"http_headers", "[mcp_servers.a]\nurl = \"u\"\nhttp_headers = 1979-05-27\n",
       "invalid type: date, expected a map at line 3 column 16"},
      {"env_http_headers value",
       "[mcp_servers.a]\nurl = \"u\"\nenv_http_headers = { K = 07:32:00 }\n",
       "invalid type: time, expected a string at line 3 column 26"},
      {"env_http_headers names no variable",
       "[mcp_servers.a]\nurl = \"u\"\nenv_http_headers = { K = \"API-KEY\" }\n",
       "invalid value: string \"API-KEY\", expected the name of an environment variable at line 3 "
       "column 26"},
      {"bearer_token_env_var names no variable",
       "[mcp_servers.a]\nurl = \"u\"\nbearer_token_env_var = \"1TOKEN\"\n",
       "invalid value: string \"1TOKEN\", expected the name of an environment variable at line 3 "
       "column 24"},
      {"enabled, with escapes shown",
       "[mcp_servers.a]\ncommand = \"c\"\nenabled = \"n\\t\\\"\\u0001\"\n",
       "invalid type: string \"n\\t\\\"\\u{1}\", expected a boolean at line 3 column 11"},
      {"enabled_tools", "[mcp_servers.a]\ncommand = \"c\"\nenabled_tools = \"read\"\n",
       "invalid type: string \"read\", expected a sequence at line 3 column 17"},
      {"disabled_tools element", "[mcp_servers.a]\ncommand = \"c\"\ndisabled_tools = [-inf]\n",
       "invalid type: floating point `-inf`, expected a string at line 3 column 19"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto file = decode_toml_registry(row.text);
    // Stops the test if a document is accepted, since there is then no error to read below.
    ASSERT_FALSE(file.has_value());
    // Compares the whole message, so a change in the parser's own wording or in a reported
    // position fails here as well.
    EXPECT_EQ(row.reason + kHint, file.error());
  }
}

}  // namespace
}  // namespace vorel
