// Registry files as editors and agents write them: entries under "servers"
// or "mcpServers" with a command string and "args", a URL member, "type",
// "cwd", switches, tool lists and a headers helper; comments and trailing
// commas; entries whose members contradict each other, refused only when
// used; references in a command string, and the editor's own references.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "registry/expand.h"
#include "registry/registry.h"
#include "support/server_spec.h"

namespace vorel {
namespace {

// Ends the decode errors this file expects: the tests build the full message as reason + kHint and
// compare it whole, so a change to the hint, or to the ". " that joins it to a reason without a
// full stop, has to be made here too.
const std::string kHint =
    ". Expected {\"servers\":{\"<name>\":{\"transport\":\"stdio|http\",\"command\":[...] | "
    "\"endpoint\":\"https://...\"}}}";

using test::http;
using test::stdio;
using test::stdio_text;
using test::with;

// Runs `text` through both decode_registry and decode_registry_with_library and holds both results
// to `want`, so a form that only one of them reads correctly fails. It returns void because a
// failed ASSERT returns from the function it stands in; that ends this helper only, and the caller
// goes on to its next row.
void expect_decodes(const std::string& text, const std::map<std::string, ServerSpec>& want) {
  for (const auto& decoded : {decode_registry(text), decode_registry_with_library(text)}) {
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // Equal sizes, together with the lookup of each wanted name below, rule out a server that
    // `want` does not list.
    ASSERT_EQ(decoded->servers.size(), want.size());
    for (const auto& [name, server] : want) {
      SCOPED_TRACE(name);
      // at() throws on a missing name; asserting first turns that into a failure that names the
      // server.
      ASSERT_TRUE(decoded->servers.contains(name));
      EXPECT_EQ(decoded->servers.at(name), server);
    }
  }
}

// It is const, so a row that expects more than this endpoint passes it to with() and uses the
// changed spec that comes back.
const ServerSpec kHttp = http("https://h/mcp");
// A command string "x", switched off.
const ServerSpec kOff = with(stdio_text({"x"}), [](ServerSpec& s) { s.disabled = true; });

// Decoding records what an entry says and fills nothing in: a reference such as ${env:P} is
// expected back as written. Filling in happens in expand_server, which ReferencesInTheProgram
// covers.
TEST(RegistryForms, EntriesAsEditorsAndAgentsWriteThem) {
  // `want` is keyed by server name; an empty map means the text decodes to a registry without
  // servers.
  struct Row {
    std::string name, text;
    std::map<std::string, ServerSpec> want;
  };
  // Adjacent literals join into one text, so a row split over several lines is still a single
  // document. In the line-comment row, server a has `,"disabled":true` after a lone CR, which
  // ended the comment, so a is off; server c has the same words before the LF, still inside the
  // comment, so c stays on. In the switches row, server e has "enabled":false followed by
  // "disabled":false, and the later member does not switch it on again.
  const std::vector<Row> rows = {
      {"a command string with args and env under mcpServers, other members ignored",
       R"({"globalShortcut":"x","mcpServers":{"fs":{"command":"npx","args":["-y","${env:P}"],)"
       R"("env":{"K":"${K}"},"timeout":5,"trust":true}}})",
       {{"fs", with(stdio_text({"npx", "-y", "${env:P}"}),
                    [](ServerSpec& s) {
                      // The reference stays unexpanded in env as it does in args.
                      s.env = {{"K", "${K}"}};
                    })}}},
      {"type http with url and headers",
       R"({"mcpServers":{"h":{"type":"http","url":"https://h/mcp","headers":{"A":"b"}}}})",
       {{"h", with(kHttp,
                   [](ServerSpec& s) {
                     s.headers = {{"A", "b"}};
                   })}}},
      {"a URL member alone means http: url, serverUrl, httpUrl",
       R"({"mcpServers":{"a":{"url":"https://h/mcp"},"b":{"serverUrl":"https://h/mcp"},)"
       R"("c":{"httpUrl":"https://h/mcp"}}})",
       {{"a", kHttp}, {"b", kHttp}, {"c", kHttp}}},
      {"httpUrl is chosen over url, our endpoint over both",
       R"({"mcpServers":{"a":{"url":"https://u/","httpUrl":"https://h/mcp"},)"
       R"("b":{"type":"http","url":"https://u/","endpoint":"https://h/mcp"}}})",
       {{"a", kHttp}, {"b", kHttp}}},
      {"the streamable HTTP type names",
       R"({"mcpServers":{"a":{"type":"streamable-http",)"
       R"("url":"https://h/mcp"},"b":{"type":"streamableHttp","url":"https://h/mcp"}}})",
       {{"a", kHttp}, {"b", kHttp}}},
      {"VS Code: servers beside inputs, type stdio, cwd",
       R"({"inputs":[{"id":"k"}],"servers":{"s":{"type":"stdio","command":"node","args":[],)"
       R"("cwd":"${userHome}/p","envFile":"x"}}})",
       {{"s", with(stdio_text({"node"}), [](ServerSpec& s) { s.cwd = "${userHome}/p"; })}}},
      {"our transport beside a type that agrees",
       R"({"servers":{"s":{"transport":"http","type":"streamable-http","url":"https://h/mcp"}}})",
       {{"s", kHttp}}},
      {"our command array keeps its meaning: args beside it are not read",
       R"({"servers":{"s":{"transport":"stdio","command":["a","${X}"],"args":["b"]}}})",
       {{"s", stdio({"a", "${X}"})}}},
      {"switches: either one switches the server off, whichever comes last",
       R"({"mcpServers":{"a":{"command":"x","disabled":true},"b":{"command":"x","enabled":false},)"
       R"("c":{"command":"x","disabled":false,"enabled":true},)"
       R"("d":{"command":"x","disabled":true,"enabled":true},)"
       R"("e":{"command":"x","enabled":false,"disabled":false}}})",
       {{"a", kOff}, {"b", kOff}, {"c", stdio_text({"x"})}, {"d", kOff}, {"e", kOff}}},
      {"tool lists",
       R"({"mcpServers":{"a":{"command":"x","includeTools":["t","u"],)"
       R"("excludeTools":["u"]},"b":{"command":"x","includeTools":[]}}})",
       {{"a", with(stdio_text({"x"}),
                   [](ServerSpec& s) {
                     // "u" stands in both lists and is kept in both; tool_allowed settles the
                     // conflict later. Server b expects an engaged but empty list, made with
                     // emplace(), because an empty allow-list means something else than none at
                     // all.
                     s.include_tools = {{"t", "u"}};
                     s.exclude_tools = {"u"};
                   })},
        {"b", with(stdio_text({"x"}), [](ServerSpec& s) { s.include_tools.emplace(); })}}},
      {"headers helper: a string runs in the shell, an array without one",
       R"({"mcpServers":{"a":{"url":"https://h/mcp","headersHelper":"get-token --json"},)"
       R"("b":{"url":"https://h/mcp","headersHelper":["get-token","--json"]}}})",
       {{"a", with(kHttp,
                   [](ServerSpec& s) {
                     // The string is passed to the shell as one argument after -c, so splitting
                     // "get-token --json" into words is the shell's work.
                     s.headers_helper = {"/bin/sh", "-c", "get-token --json"};
                   })},
        {"b", with(kHttp,
                   [](ServerSpec& s) {
                     // The array is the argument list itself, so its elements are not split or
                     // interpreted by a shell.
                     s.headers_helper = {"get-token", "--json"};
                   })}}},
      {"servers is read alone when both are there, a fault in mcpServers included",
       R"({"mcpServers":{"x":{"command":5},"y":{}},"servers":{"s":{"url":"https://h/mcp"}}})",
       {{"s", kHttp}}},
      {"mcpServers after servers, a fault in it", R"({"servers":{},"mcpServers":[1]})", {}},
      {"comments and trailing commas",
       "// my servers\n{\n  \"servers\": {\n    /* web */\n"
       "    \"h\": {\"url\": \"https://h/mcp\", // the endpoint\n    },\n  },\n}\n",
       {{"h", kHttp}}},
      {"a block comment that opens with /*/ ends at the next */, not at its own *",
       "/*/ a note */ /**/ {\"servers\":{\"h\":{\"url\":\"https://h/mcp\"}}}",
       {{"h", kHttp}}},
      {"a line comment ends at CR, LF or CRLF: what follows a lone CR is read",
       "{\"mcpServers\":{\"a\":{\"command\":\"x\",\"note\":0 // reviewed\r,\"disabled\":true\n},"
       "\"b\":{\"command\":\"x\" // \r\n,\"includeTools\":[]},"
       "\"c\":{\"command\":\"x\" // ,\"disabled\":true\n}}}",
       {{"a", kOff},
        {"b", with(stdio_text({"x"}), [](ServerSpec& s) { s.include_tools.emplace(); })},
        {"c", stdio_text({"x"})}}},
      {"comment marks and commas inside strings are data",
       R"({"servers":{"s":{"command":"a//b,}","args":["/*,]"]}}})",
       {{"s", stdio_text({"a//b,}", "/*,]"})}}},
  };
  // A fatal failure inside expect_decodes does not leave this loop, so one broken row does not
  // hide the ones after it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expect_decodes(row.text, row.want);
  }
}

// The tool lists decide what may be called: an allow-list, even an empty
// one, lets through only what it names, and an exclusion always wins.
TEST(RegistryForms, ToolListsDecideWhatMayBeCalled) {
  struct Row {
    std::string name, text;  // the entry "s"; text starting with '[' is TOML
    std::string tool;
    bool allowed;
  };
  // JSON and TOML spell the lists differently but must lead to the same answers: enabled_tools
  // acts as includeTools, disabled_tools as excludeTools. A missing list puts no limit on the
  // tools, while an empty allow-list shuts out "t".
  const std::vector<Row> rows = {
      {"no lists", R"({"command":"x"})", "t", true},
      {"an empty allow-list allows nothing", R"({"command":"x","includeTools":[]})", "t", false},
      {"named in the allow-list", R"({"command":"x","includeTools":["t"]})", "t", true},
      {"not named in the allow-list", R"({"command":"x","includeTools":["t"]})", "u", false},
      {"excluded, though allowed", R"({"command":"x","includeTools":["t"],"excludeTools":["t"]})",
       "t", false},
      {"names match exactly", R"({"command":"x","includeTools":["T"]})", "t", false},
      {"TOML: no lists", "[mcp_servers.s]\ncommand = \"x\"\n", "t", true},
      {"TOML: an empty allow-list allows nothing",
       "[mcp_servers.s]\ncommand = \"x\"\nenabled_tools = []\n", "t", false},
      {"TOML: excluded", "[mcp_servers.s]\ncommand = \"x\"\ndisabled_tools = [\"t\"]\n", "t",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first character picks the decoder: the TOML rows open with a table header, the JSON rows
    // with '{'. A JSON row holds just the entry and is wrapped here, so {"command":"x"} becomes
    // {"mcpServers":{"s":{"command":"x"}}}. Both kinds therefore have to name their server "s".
    const auto file = row.text.starts_with('[')
                          ? decode_toml_registry(row.text)
                          : decode_registry(R"({"mcpServers":{"s":)" + row.text + "}}");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(tool_allowed(file->servers.at("s"), row.tool), row.allowed);
  }
}

// Members that contradict each other, or a transport we do not speak, leave
// the rest of the registry usable: that one server is refused when it is
// used, naming it and the member.
TEST(RegistryForms, ContradictionsAreRefusedWhenTheServerIsUsed) {
  // `listed_as` is the transport the decoded entry carries although it cannot be used, and `error`
  // is the part of the message that follows the server's name.
  struct Row {
    std::string entry, error;
    TransportKind listed_as;
  };
  // The kind recorded still follows from the members: the URL entries of type sse and ws are Http,
  // the command entry of type pipe is Stdio, "transport" counts where "type" disagrees with it,
  // and a command beside a URL without a type is recorded as Http.
  const std::vector<Row> rows = {
      {R"({"type":"sse","url":"https://h/sse"})",
       "type `sse` is a transport vorel-mcp does not speak; point the entry at the server's "
       "streamable HTTP endpoint with \"type\": \"http\"",
       TransportKind::Http},
      {R"({"type":"ws","url":"wss://h/"})",
       "type `ws` is a transport vorel-mcp does not speak; point the entry at the server's "
       "streamable HTTP endpoint with \"type\": \"http\"",
       TransportKind::Http},
      {R"({"type":"pipe","command":"x"})",
       "type `pipe` is not a transport vorel-mcp knows; expected `stdio`, `http`, "
       "`streamable-http` or `streamableHttp`",
       TransportKind::Stdio},
      {R"({"transport":"stdio","type":"http","command":["x"],"url":"https://h/"})",
       "transport `stdio` and type `http` disagree", TransportKind::Stdio},
      {R"({"command":"x","url":"https://h/mcp"})",
       "has both a command and a URL, and no \"type\" to say which transport to use",
       TransportKind::Http},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    // The faulty entry sits beside a good one, so this assertion also shows that "bad" does not
    // make the document fail to decode.
    const auto file =
        decode_registry(R"({"mcpServers":{"ok":{"command":"c"},"bad":)" + row.entry + "}}");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->servers.at("bad").transport, row.listed_as);
    // The entries hold no references, so no lookup function is passed; the refusal comes from the
    // contradiction alone.
    const auto used = expand_server("/r.json", "bad", file->servers.at("bad"));
    ASSERT_FALSE(used.has_value());
    EXPECT_EQ(used.error().display(), "registry /r.json is invalid: server 'bad': " + row.error);
    // The good neighbour must still expand after "bad" was refused.
    EXPECT_TRUE(expand_server("/r.json", "ok", file->servers.at("ok")).has_value());
  }
}

// Unlike the contradictions above, these faults refuse the whole document while it is decoded, so
// no server of it can be listed or used.
TEST(RegistryForms, RefusedDocuments) {
  struct Row {
    std::string name, text, reason;  // reason without the format hint
  };
  // Columns count from 1 and point at the last character the reader had taken when it found the
  // fault. In {"mcpServers":{"a":{"env":{}}}} the entry opens at column 20 and its closing brace
  // is column 29, where the missing transport is noticed. A repeated member is reported at the
  // closing quote of its second name, so the second "mcpServers", which fills columns 18 to 29,
  // also gives 29.
  const std::vector<Row> rows = {
      {"nothing tells the kind", R"({"mcpServers":{"a":{"env":{}}}})",
       "missing field `transport` at line 1 column 29"},
      {"a fault in mcpServers when there is no servers", R"({"mcpServers":{"a":{"command":5}}})",
       "invalid type: integer `5`, expected a sequence at line 1 column 31"},
      {"mcpServers of the wrong type", R"({"mcpServers":[]})",
       "invalid type: sequence, expected a map at line 1 column 15"},
      {"mcpServers twice", R"({"mcpServers":{},"mcpServers":{}})",
       "duplicate field `mcpServers` at line 1 column 29"},
      {"args of the wrong type", R"({"mcpServers":{"a":{"command":"x","args":"-y"}}})",
       "invalid type: string \"-y\", expected a sequence at line 1 column 45"},
      {"an arg of the wrong type", R"({"mcpServers":{"a":{"command":"x","args":[1]}}})",
       "invalid type: integer `1`, expected a string at line 1 column 43"},
      {"a switch of the wrong type", R"({"mcpServers":{"a":{"command":"x","disabled":"yes"}}})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 50"},
      {"a tool list of the wrong type",
       R"({"mcpServers":{"a":{"command":"x","excludeTools":"t"}}})",
       "invalid type: string \"t\", expected a sequence at line 1 column 52"},
      {"type of the wrong type", R"({"mcpServers":{"a":{"type":1,"command":"x"}}})",
       "invalid type: integer `1`, expected a string at line 1 column 28"},
      {"url twice", R"({"mcpServers":{"a":{"url":"u","url":"v"}}})",
       "duplicate field `url` at line 1 column 35"},
      {"positions count the comments", "/* a\n comment */ {\"servers\": {\"a\": {\"type\": 1}}}",
       "invalid type: integer `1`, expected a string at line 2 column 40"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto file = decode_registry(row.text);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), row.reason + kHint);
  }
}

// Comments and trailing commas are blanked, not mended: every other fault
// reads as the reader words it, at the same line and column.
TEST(RegistryForms, OtherFaultsKeepTheReaderWordingAroundComments) {
  struct Row {
    std::string text, blanked;  // `blanked`: what the reader is shown
  };
  const std::vector<Row> rows = {
      {"{\"servers\":{} /* not closed", "{\"servers\":{} /* not closed"},
      {"// x\n[,]", "    \n[,]"},
      {"{\"a\":,}", "{\"a\":,}"},
      {"{\"servers\":{},,}", "{\"servers\":{},,}"},
      {"{\"a\":1 / 2}", "{\"a\":1 / 2}"},
      {"/* x */ {\"a\":1,} x", "        {\"a\":1 } x"},
      // A NUL byte or text that is not UTF-8 is refused even in a comment.
      {std::string("// a\0\n{}", 8), std::string("// a\0\n{}", 8)},
      {"// \xff\n{}", "// \xff\n{}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The expected message is taken from parse_json itself, so this test keeps holding when the
    // reader's wording changes; it checks only that both report the same fault at the same place.
    const auto reader = parse_json(row.blanked);
    ASSERT_FALSE(reader.has_value());
    const auto file = decode_registry(row.text);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), reader.error().to_string() + kHint);
  }
}

// Stands in for the process environment so that results do not depend on the machine. An unknown
// name gives nullopt, meaning unset, while EMPTY gives an empty string, meaning set; the default
// in ${EMPTY:-d} depends on that difference.
std::optional<std::string> fake_env(const std::string& name) {
  const std::map<std::string, std::string> env = {
      {"BIN", "/opt/bin/server"}, {"ARG", "a b"}, {"HOME", "/home/u"}, {"EMPTY", ""}};
  const auto it = env.find(name);
  return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// A command string and its args take references when used; a command array
// never does; cwd always does. Editor-only references are refused.
TEST(RegistryForms, ReferencesInTheProgram) {
  // `command` and `cwd` are compared only in rows without an error, so the refused rows leave them
  // empty.
  struct Row {
    std::string entry;
    std::vector<std::string> command;
    std::optional<std::string> cwd;
    std::string error{};  // empty: used
  };
  // In the first row "--x=${ARG}" becomes "--x=a b" and stays one argument despite the space;
  // "$HOME" has no braces and is left alone; ${EMPTY:-d} gives "" because EMPTY is set;
  // ${userHome} gives /home/u. In messages the index counts within "args" from 0, so the second
  // arg is args[1] although the program stands before it in the final command.
  const std::vector<Row> rows = {
      {R"({"command":"${env:BIN}","args":["--x=${ARG}","$HOME","${EMPTY:-d}"],"cwd":"${userHome}/w"})",
       {"/opt/bin/server", "--x=a b", "$HOME", ""},
       "/home/u/w"},
      {R"({"transport":"stdio","command":["${BIN}","$${x}"],"cwd":"/w"})",
       {"${BIN}", "$${x}"},
       "/w"},
      {R"({"command":"${UNSET}"})", {}, {}, "command refers to ${UNSET}, which is not set"},
      {R"({"command":"x","args":["a","${input:api-key}"]})",
       {},
       {},
       "args[1] holds ${input:api-key}, which only an editor fills in; put the value in an "
       "environment variable and write ${NAME} there instead"},
      {R"({"command":"x","cwd":"${workspaceFolder}"})",
       {},
       {},
       "cwd holds ${workspaceFolder}, which only an editor fills in; put the value in an "
       "environment variable and write ${NAME} there instead"},
      {R"({"command":"x","env":{"K":"${config:k.v}"}})",
       {},
       {},
       "env.K holds ${config:k.v}, which only an editor fills in; put the value in an "
       "environment variable and write ${NAME} there instead"},
      {R"({"url":"https://h/mcp","headers":{"A":"${input:tok}"}})",
       {},
       {},
       "headers.A holds ${input:tok}, which only an editor fills in; put the value in an "
       "environment variable and write ${NAME} there instead"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    const auto file = decode_registry(R"({"mcpServers":{"s":)" + row.entry + "}}");
    // Rows with an unset or editor-only reference must decode too, as references are judged only
    // when the server is used.
    ASSERT_TRUE(file.has_value()) << file.error();
    const auto used = expand_server("/r.json", "s", file->servers.at("s"), fake_env);
    // A refused server has no value to compare, so the row ends here.
    if (!row.error.empty()) {
      ASSERT_FALSE(used.has_value());
      EXPECT_EQ(used.error().display(), "registry /r.json is invalid: server 's': " + row.error);
      continue;
    }
    ASSERT_TRUE(used.has_value()) << used.error().display();
    // The expanded command is one list, the program first and its args after it.
    EXPECT_EQ(used->command, row.command);
    EXPECT_EQ(used->cwd, row.cwd);
  }
}

}  // namespace
}  // namespace vorel
