// End-to-end runs of registry files as editors and agents write them (Claude
// Code, Claude Desktop, VS Code, Cursor, Windsurf, Gemini CLI, Codex): what
// `list --json` shows, and what the stdio server (its arguments, environment
// and working directory) and the HTTP server (its headers) receive. Then the
// refusals these forms bring, each one line, with nothing started or sent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "support/files.h"
#include "support/http_script_server.h"
#include "support/placeholders.h"
#include "support/run_cli.h"

namespace vorel::test {
namespace {

// The value options() gives to TOKEN. The Authorization checks and some helper commands below
// spell it out again, so a change here has to be made there too.
const char* kSecret = "sk-live-7Qz";

// Each file holds the stdio server "local" (the fake server, reporting itself
// on tools/call) and, where the tool has them, the HTTP server "remote".
// {FAKE}, {SCRIPT}, {URL} and {WORK} stand for JSON (or TOML) strings.
struct Format {
  const char* name;
  // The name the text is written under in a fresh temporary directory; the TOML text goes under a
  // .toml name.
  const char* file;
  // The placeholders stand without quotes around them, because the values filled in are already
  // serialized strings that bring their own quotes and escapes.
  const char* text;
  const char* flag;       // the last argument "local" receives
  const char* token_env;  // the TOKEN_ENV it receives
  bool in_work;           // started in {WORK}
  bool remote;
};

// The rows differ in what they ask of the reader. References come as ${ARG} or ${env:ARG}, and
// ${TOKEN:-none} shows that a default gives way to a set variable. A bare $ARG is not expanded and
// reaches the server as written. The address may be under url, serverUrl or httpUrl, with or
// without a type. Comments and trailing commas are accepted. In the TOML row, bearer_token_env_var
// has to produce the same Authorization header as the written ones. Settings unrelated to servers
// are ignored.
const Format kFormats[] = {
    {"Claude Code", ".mcp.json", R"({"mcpServers": {
  "local": {"command": {FAKE}, "args": ["--script-json", {SCRIPT}, "--flag=${ARG}"],
            "env": {"TOKEN_ENV": "${TOKEN}"}},
  "remote": {"type": "http", "url": {URL}, "headers": {"Authorization": "Bearer ${TOKEN:-none}"}}
}})",
     "--flag=a b", kSecret, false, true},
    {"Claude Desktop", "claude_desktop_config.json", R"({"globalShortcut": "Ctrl+Space",
  "mcpServers": {"local": {"command": {FAKE}, "args": ["--script-json", {SCRIPT}, "--flag=plain"],
                           "env": {"TOKEN_ENV": "literal"}}},
  "preferences": {"x": [1, 2]}})",
     "--flag=plain", "literal", false, false},
    {"VS Code", "mcp.json", R"(// Servers for this workspace
{
  "inputs": [{"type": "promptString", "id": "key", "password": true}],
  "servers": {
    "local": {"type": "stdio", "command": {FAKE},
              "args": ["--script-json", {SCRIPT}, "--flag=${env:ARG}",],
              "env": {"TOKEN_ENV": "${env:TOKEN}"}, "cwd": {WORK}},
    /* a remote one */
    "remote": {"type": "http", "url": {URL}, "headers": {"Authorization": "Bearer ${env:TOKEN}"}},
  },
})",
     "--flag=a b", kSecret, true, true},
    {"Cursor", "mcp.json", R"({"mcpServers": {
  "local": {"command": {FAKE}, "args": ["--script-json", {SCRIPT}, "--flag=${env:ARG}"],
            "env": {"TOKEN_ENV": "${env:TOKEN}"}},
  "remote": {"url": {URL}, "headers": {"Authorization": "Bearer ${env:TOKEN}"}}
}})",
     "--flag=a b", kSecret, false, true},
    {"Windsurf", "mcp_config.json", R"({"mcpServers": {
  "local": {"command": {FAKE}, "args": ["--script-json", {SCRIPT}, "--flag=${env:ARG}"],
            "env": {"TOKEN_ENV": "${env:TOKEN}"}, "disabled": false},
  "remote": {"serverUrl": {URL}, "headers": {"Authorization": "Bearer ${env:TOKEN}"}}
}})",
     "--flag=a b", kSecret, false, true},
    {"Gemini CLI", "settings.json", R"({
  // Gemini CLI settings
  "theme": "Default",
  "mcpServers": {
    "local": {"command": {FAKE}, "args": ["--script-json", {SCRIPT}, "--flag=$ARG"],
              "env": {"TOKEN_ENV": "${TOKEN}"}, "cwd": {WORK}, "timeout": 30000,
              "trust": false, "includeTools": ["echo", "t"]},
    "remote": {"httpUrl": {URL}, "headers": {"Authorization": "Bearer ${TOKEN}"},
               "excludeTools": ["other"]}
  }
})",
     "--flag=$ARG", kSecret, true, true},
    {"Codex", "config.toml", R"(model = "o3"

[mcp_servers.local]
command = {FAKE}
args = ["--script-json", {SCRIPT}, "--flag=plain"]
cwd = {WORK}
env = { TOKEN_ENV = "literal" }
startup_timeout_sec = 20

[mcp_servers.remote]
url = {URL}
bearer_token_env_var = "TOKEN"
enabled_tools = ["t"]
)",
     "--flag=plain", "literal", true, true},
};

RunOptions options(const std::string& registry) {
  RunOptions o;
  // ARG holds a space on purpose: "--flag=a b" must arrive as one argument, which would fail if
  // the expanded value were split into words.
  o.env = {{"VOREL_MCP_SERVERS", registry}, {"TOKEN", kSecret}, {"ARG", "a b"}};
  return o;
}

TEST(RegistryFiles, EachFormatWorksEndToEnd) {
  // With self_report the fake server answers a tool call with its own argv, environment and
  // working directory, which is how the test sees what the child process received.
  const Json script = {{"handlers", {{"tools/call", {{{"self_report", true}}}}}}};
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    // The three replies serve one remote call in order: initialize, the initialized notification
    // (202 with no body), then the tool call. Each format gets a new server, so the replies and
    // the recorded requests start afresh.
    ScriptServer server({json_reply(kInitResult), reply(202, {}, ""), json_reply(kCallResult)});
    TempDir dir;
    const std::string work = dir.path() + "/work";
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    // SCRIPT is serialized twice. The inner to_text makes the script JSON text, and the outer one
    // makes that text a quoted string, so it can stand as a single argument in the file.
    const std::string registry =
        dir.write(format.file, filled(format.text, {{"FAKE", to_text(Json(FAKE_STDIO_SERVER))},
                                                    {"SCRIPT", to_text(Json(to_text(script)))},
                                                    {"URL", to_text(Json(server.url()))},
                                                    {"WORK", to_text(Json(work))}}));
    const RunOptions env = options(registry);

    auto listed = run_cli({"list", "--json"}, env);
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto rows = parse_json(listed.out);
    ASSERT_TRUE(rows.has_value()) << listed.out;
    const Json& servers = (*rows)["servers"];
    // Stops the test if the count is off, since the entries are indexed below.
    ASSERT_EQ(servers.size(), format.remote ? 2u : 1u) << listed.out;
    EXPECT_EQ(servers[0]["name"], "local");
    EXPECT_EQ(servers[0]["transport"], "stdio");
    if (format.remote) {
      // The whole entry is compared, not single members, so a listing that also printed the
      // headers, and with them the token, would fail.
      EXPECT_EQ(servers[1],
                Json({{"name", "remote"}, {"transport", "http"}, {"target", server.url()}}));
    }

    auto tools = run_cli({"tools", "local"}, env);
    EXPECT_EQ(tools.status, 0) << tools.err;
    // Five characters are "echo" and the tab after it, so this checks the first tool's name and
    // leaves the rest of the line open.
    EXPECT_EQ(tools.out.substr(0, 5), "echo\t") << tools.out;

    auto called = run_cli({"call", "local", "echo", "--json", "{}"}, env);
    ASSERT_EQ(called.status, 0) << called.err;
    const auto doc = parse_json(called.out);
    ASSERT_TRUE(doc.has_value()) << called.out;
    const Json report = (*doc)["result"];
    // The flag is the last argument in every file, so back() finds it whatever the fake server's
    // other arguments are.
    EXPECT_EQ(report["argv"].back(), format.flag);
    EXPECT_EQ(report["env"]["TOKEN_ENV"], format.token_env);
    // The directory is checked only for formats whose entry sets cwd; the others leave it
    // unspecified here.
    if (format.in_work) {
      EXPECT_EQ(report["cwd"], work);
    }

    if (!format.remote) continue;
    auto remote = run_cli({"call", "remote", "t", "{}"}, env);
    EXPECT_EQ(remote.status, 0) << remote.err;
    EXPECT_EQ(remote.out, "done\n");
    const auto seen = server.requests();
    // Exactly three requests also proves that list and the two runs against "local" did not
    // contact the HTTP server.
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& request : seen) {
      // The header must be on the initialize request and the notification as well, not just on the
      // tool call.
      EXPECT_EQ(request.values("Authorization"), std::vector<std::string>{"Bearer sk-live-7Qz"});
    }
  }
}

// Each refusal is one line with status 1; no server is started (the stdio
// ones would write their pid file first thing) and nothing is sent.
TEST(RegistryFiles, RefusalsStartAndSendNothing) {
  ScriptServer server({json_reply(kInitResult)});
  TempDir dir;
  // The script below makes the fake server write this file when it starts, so its absence shows
  // that no server ran.
  const std::string pid_file = dir.path() + "/started";
  const Json script = {{"start", {{{"pid_file", pid_file}}}}};
  // The members have no surrounding braces, so that each entry below can add its own members after
  // them.
  const std::string local = R"("command": {FAKE}, "args": ["--script-json", {SCRIPT}])";
  // One registry holds all the entries, usable and faulty, which shows that a fault is reported
  // only when its own server is asked for. "asks" cannot use the shared members because its args
  // have to hold the ${input:...} reference.
  const std::string text = R"({"mcpServers": {
  "off": {)" + local + R"(, "disabled": true},
  "codex-off": {)" + local +
                           R"(, "enabled": false},
  "limited": {)" + local + R"(, "includeTools": ["echo", "add"], "excludeTools": ["add"]},
  "sse": {"type": "sse", "url": {URL}},
  "both": {)" + local + R"(, "url": {URL}},
  "pipe": {"type": "pipe", )" +
                           local + R"(},
  "split": {"transport": "http", "type": "stdio", "url": {URL}},
  "asks": {)" + R"("command": {FAKE}, "args": ["${input:api-key}"]},
  "folder": {)" + local + R"(, "cwd": "${workspaceFolder}"},
  "unset": {"command": "${MISSING_BIN}"},
  "nowhere": {)" + local + R"(, "cwd": "/nonexistent/dir"},
  "web": {"url": {URL}, "headers": {"Authorization": "Bearer ${input:token}"}}
}})";
  // The placeholders are filled after the pieces are joined, so one call covers every copy of the
  // shared members.
  const std::string registry =
      dir.write("mcp.json", filled(text, {{"FAKE", to_text(Json(FAKE_STDIO_SERVER))},
                                          {"SCRIPT", to_text(Json(to_text(script)))},
                                          {"URL", to_text(Json(server.url()))}}));
  // Ends inside the quotation: each row goes on with the server's name, the closing quote and the
  // reason.
  const std::string invalid = "vorel-mcp: registry " + registry + " is invalid: server '";
  const std::string editor =
      ", which only an editor fills in; put the value in an environment variable and write "
      "${NAME} there instead\n";
  // One command line and the complete stderr it must produce. The second argument is always the
  // server's name, which the loop uses as its trace.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // The two "limited" rows are refused for different reasons: "add" is on both lists and the
  // exclusion wins, while "upper" is missing from includeTools. In the last row the known servers
  // are sorted by name, not in file order, and leave out the two disabled entries.
  const std::vector<Row> rows = {
      {{"tools", "off"},
       "vorel-mcp: server 'off' is disabled in the registry " + registry +
           "; enable it there to use it\n"},
      {{"call", "codex-off", "echo", "{}"},
       "vorel-mcp: server 'codex-off' is disabled in the registry " + registry +
           "; enable it there to use it\n"},
      {{"call", "limited", "add", "{}"},
       "vorel-mcp: tool 'add' of server 'limited' is left out by the tool lists of its entry in "
       "the registry " +
           registry + "\n"},
      {{"call", "limited", "upper", "{}"},
       "vorel-mcp: tool 'upper' of server 'limited' is left out by the tool lists of its entry in "
       "the registry " +
           registry + "\n"},
      {{"tools", "sse"},
       invalid + "sse': type `sse` is a transport vorel-mcp does not speak; point the entry at "
                 "the server's streamable HTTP endpoint with \"type\": \"http\"\n"},
      {{"tools", "both"},
       invalid + "both': has both a command and a URL, and no \"type\" to say "
                 "which transport to use\n"},
      {{"tools", "pipe"},
       invalid + "pipe': type `pipe` is not a transport vorel-mcp knows; expected `stdio`, "
                 "`http`, `streamable-http` or `streamableHttp`\n"},
      {{"tools", "split"}, invalid + "split': transport `http` and type `stdio` disagree\n"},
      {{"tools", "asks"}, invalid + "asks': args[0] holds ${input:api-key}" + editor},
      {{"tools", "folder"}, invalid + "folder': cwd holds ${workspaceFolder}" + editor},
      {{"tools", "unset"},
       invalid + "unset': command refers to ${MISSING_BIN}, which is not set\n"},
      {{"tools", "nowhere"},
       invalid + "nowhere': cwd \"/nonexistent/dir\" is not a directory that exists\n"},
      {{"call", "web", "t", "{}"},
       invalid + "web': headers.Authorization holds ${input:token}" + editor},
      {{"tools", "gone"},
       "vorel-mcp: server 'gone' is not registered (known servers: asks, both, folder, limited, "
       "nowhere, pipe, split, sse, unset, web). Register it in " +
           registry +
           " \u2014 e.g. {\"servers\":{\"gone\":{\"transport\":\"stdio\",\"command\":[\"/path/to/"
           "server\"]}}} \u2014 then retry: vorel-mcp tools gone. Unregistered servers are never "
           "auto-started.\n"},
  };
  // Unlike options(), this sets only the registry path.
  RunOptions env;
  env.env = {{"VOREL_MCP_SERVERS", registry}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[1]);
    auto r = run_cli(row.args, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    // access returns 0 when the file exists, so anything else means no server has started.
    // Checking after each row ties a failure to the first command that caused it.
    EXPECT_NE(::access(pid_file.c_str(), F_OK), 0);
  }
  // One check after the loop covers every row, because the server keeps a record of all its
  // requests.
  EXPECT_TRUE(server.requests().empty());

  // `list` shows every entry but the switched-off ones, each as its members
  // suggest: one with a URL as http.
  auto listed = run_cli({"list"}, env);
  EXPECT_EQ(listed.status, 0);
  // The text "off" and a tab would also match the end of "codex-off" and a tab, so this one search
  // covers both disabled entries.
  EXPECT_EQ(listed.out.find("off\t"), std::string::npos) << listed.out;
  // Listing is more lenient than use: this entry and the two below are refused by `tools`, yet
  // they still get a line.
  EXPECT_NE(listed.out.find("both\thttp\t" + server.url() + "\n"), std::string::npos);
  EXPECT_NE(listed.out.find("pipe\tstdio\t"), std::string::npos);
  // The target is shown as written, with the reference unexpanded, so an unset variable does not
  // stop the listing.
  EXPECT_NE(listed.out.find("unset\tstdio\t${MISSING_BIN}\n"), std::string::npos);
}

// A headers helper runs before the first request; its headers replace written
// ones of the same name in any letter case. One that fails stops the run
// before anything is sent, naming it, never showing what it printed.
TEST(RegistryFiles, HeadersFromAHelper) {
  struct Row {
    std::string helper, err;  // err empty: the call goes through
  };
  // The first helper reads HELPER_TOKEN, which it gets from the entry's env after ${TOKEN} there
  // is expanded. The others fail in turn by exit status, by printing an array instead of an
  // object, by running too long, and by giving a header reserved for the HTTP client. Each message
  // quotes the helper's command but not its output.
  const std::vector<Row> rows = {
      {R"(printf '{"Authorization":"Bearer %s","X-Team":"t"}' "$HELPER_TOKEN")", ""},
      {"echo sk-live-7Qz; exit 3",
       "vorel-mcp: headers helper `echo sk-live-7Qz; exit 3` of server 'web' exited with status "
       "3\n"},
      {"echo '[\"sk-live-7Qz\"]'",
       "vorel-mcp: headers helper `echo '[\"sk-live-7Qz\"]'` of server 'web' did not print a JSON "
       "object of strings\n"},
      {"sleep 30",
       "vorel-mcp: headers helper `sleep 30` of server 'web' did not finish within 1s\n"},
      // A length of 0 would make the request's body a second request.
      {R"(printf '{"Content-Length":"0"}')",
       "vorel-mcp: headers helper `printf '{\"Content-Length\":\"0\"}'` of server 'web' gave "
       "the header Content-Length, which only the HTTP client may send\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.helper);
    ScriptServer server({json_reply(kInitResult), reply(202, {}, ""), json_reply(kCallResult)});
    TempDir dir;
    // The written header is in lower case and the helper's is capitalized, so replacing it
    // requires a comparison that ignores case.
    const Json entry = {{"url", server.url()},
                        {"headers", {{"authorization", "Bearer written"}}},
                        {"env", {{"HELPER_TOKEN", "${TOKEN}"}}},
                        {"headersHelper", row.helper}};
    const std::string registry =
        dir.write("mcp.json", to_text(Json{{"mcpServers", {{"web", entry}}}}));
    // The timeout of one second limits the helper too: "sleep 30" is given up with "did not finish
    // within 1s".
    auto r = run_cli({"call", "web", "t", "--timeout", "1", "{}"}, options(registry));
    EXPECT_EQ(r.err, row.err);
    // Some helper commands contain the secret themselves, so the quoted command may show it.
    // Comparing the first position with that in the expected text allows this, and for the other
    // rows both searches find nothing.
    EXPECT_EQ(r.err.find(kSecret), row.err.find(kSecret));
    const auto seen = server.requests();
    // The helper runs before any request, so a failed one must leave the server's record empty.
    // The checks after this block apply only to the row that succeeds.
    if (!row.err.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(seen.empty());
      continue;
    }
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& request : seen) {
      EXPECT_EQ(request.values("Authorization"), std::vector<std::string>{"Bearer sk-live-7Qz"});
      // This lookup differs from the one above only in letter case. A value there and none here
      // means the written header was replaced, not sent alongside the helper's.
      EXPECT_EQ(request.values("authorization"), std::vector<std::string>{});
      EXPECT_EQ(request.values("X-Team"), std::vector<std::string>{"t"});
    }
  }
}

// The refusals of a Codex file: an unset variable named by
// bearer_token_env_var, both kinds in one table, a switched-off server (each
// for that server alone, nothing sent), and a TOML fault (the whole file).
TEST(RegistryFiles, CodexRefusals) {
  ScriptServer server({json_reply(kInitResult)});
  TempDir dir;
  // options() does not set UNSET_TOKEN, so "remote" has a reference that cannot be resolved. The
  // three tables fail for separate reasons, each reported only when that server is called.
  const std::string text = filled(R"([mcp_servers.remote]
url = {URL}
bearer_token_env_var = "UNSET_TOKEN"

[mcp_servers.both]
command = "/bin/true"
url = {URL}

[mcp_servers.off]
url = {URL}
enabled = false
)",
                                  {{"URL", to_text(Json(server.url()))}});
  const std::string registry = dir.write("config.toml", text);
  const std::string invalid = "vorel-mcp: registry " + registry + " is invalid: server '";
  struct Row {
    std::string server, err;
  };
  // The first message speaks of headers.Authorization and ${UNSET_TOKEN}, though the file has
  // neither: bearer_token_env_var is treated as a header holding that reference, and the refusal
  // follows from the usual rule for unset variables.
  const std::vector<Row> rows = {
      {"remote", invalid + "remote': headers.Authorization refers to ${UNSET_TOKEN}, which is not "
                           "set\n"},
      {"both", invalid + "both': has both a command and a URL, and no \"type\" to say which "
                         "transport to use\n"},
      {"off", "vorel-mcp: server 'off' is disabled in the registry " + registry +
                  "; enable it there to use it\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.server);
    auto r = run_cli({"call", row.server, "t", "{}"}, options(registry));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_TRUE(server.requests().empty());
  // The unset variable does not keep "remote" out of the listing. The entries are sorted by name,
  // so "both" comes first although the file has it second, and the disabled "off" is missing.
  auto listed = run_cli({"list"}, options(registry));
  // An entry with both kinds is listed with its URL, as in every format.
  EXPECT_EQ(listed.out, "both\thttp\t" + server.url() + "\nremote\thttp\t" + server.url() + "\n");

  const std::string broken =
      dir.write("broken.toml", "[mcp_servers.a]\nurl = \"x\"\nurl = \"y\"\n");
  // A syntax fault leaves no entries to work with, so even list fails, whereas the faulty entries
  // above did not stop it.
  auto r = run_cli({"list"}, options(broken));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vorel-mcp: registry " + broken +
                       " is invalid: Error while parsing key-value pair: cannot redefine existing "
                       "string 'url' at line 3 column 7. Expected [mcp_servers.<name>] tables with "
                       "command = \"...\" or url = \"https://...\"\n");
}

// The tool lists: `tools` shows only the tools they allow (an exclusion
// wins), and `call` of any other is refused before the server starts.
TEST(RegistryFiles, ToolListsLimitToolsAndCall) {
  TempDir dir;
  const std::string pid_file = dir.path() + "/started";
  Json tools = Json::array();
  for (const char* name : {"echo", "add", "upper", "delete"}) {
    tools.push_back(Json{{"name", name}, {"inputSchema", {{"type", "object"}}}});
  }
  const Json script = {{"tools", tools}, {"start", {{{"pid_file", pid_file}}}}};
  // "upper" is on neither list and "delete" is on both, so the two refused tools cover both ways
  // of being left out. "echo" and "add" remain.
  const Json entry = {{"command", FAKE_STDIO_SERVER},
                      {"args", {"--script-json", to_text(script)}},
                      {"includeTools", {"echo", "add", "delete"}},
                      {"excludeTools", {"delete"}}};
  const std::string registry =
      dir.write("settings.json", to_text(Json{{"mcpServers", {{"s", entry}}}}));
  // The refusals must be checked before the commands below. Listing the tools starts the server,
  // which writes the pid file, and the absence check in this loop would then fail.
  for (const char* refused : {"upper", "delete"}) {
    auto r = run_cli({"call", "s", refused, "{}"}, options(registry));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorel-mcp: tool '" + std::string(refused) +
                         "' of server 's' is left out by the tool lists of its entry in the "
                         "registry " +
                         registry + "\n");
    EXPECT_NE(::access(pid_file.c_str(), F_OK), 0);
  }
  auto listed = run_cli({"tools", "s"}, options(registry));
  EXPECT_EQ(listed.status, 0) << listed.err;
  // These tools have no description, so each line is the bare name without a tab. They keep the
  // server's order, echo before add.
  EXPECT_EQ(listed.out, "echo\nadd\n");
  // The JSON form is filtered by the same lists and passes on each remaining tool's schema.
  auto machine = run_cli({"tools", "s", "--json"}, options(registry));
  EXPECT_EQ(machine.out,
            R"({"server":"s","tools":[{"name":"echo","inputSchema":{"type":"object"}},)"
            R"({"name":"add","inputSchema":{"type":"object"}}]})"
            "\n");
  // An allowed tool goes through, which shows that the lists refuse particular tools and not every
  // call to this server.
  auto called = run_cli({"call", "s", "add", "{}"}, options(registry));
  EXPECT_EQ(called.status, 0) << called.err;
}

}  // namespace
}  // namespace vorel::test
