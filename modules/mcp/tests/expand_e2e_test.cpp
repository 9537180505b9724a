// End-to-end runs with references to environment variables in the registry:
// what an HTTP server and a stdio server receive, that `list` and messages
// show the references and never the values, and that an unset variable fails
// only the server that names it. The environment is passed to the binary
// explicitly (run_cli scrubs it).
#include <gtest/gtest.h>

#include <regex>

#include "json/json.h"
#include "protocol/mcp_headers.h"
#include "support/files.h"
#include "support/http_script_server.h"
#include "support/placeholders.h"
#include "support/run_cli.h"

namespace vorel::test {
namespace {

const char* kSecret = "sk-live-7Qz";

// A registry with the http server "web" at `endpoint` sending `headers`, and
// the stdio server "local" (the fake server, reporting itself on tools/call)
// with `env`.
std::string write_local_and_web(TempDir& dir, const std::string& endpoint, const Json& headers,
                                const Json& env) {
  const Json script = {{"handlers", {{"tools/call", {{{"self_report", true}}}}}}};
  const Json local =
      stdio_entry({FAKE_STDIO_SERVER, "--script-json", to_text(script)}, {{"env", env}});
  return write_registry(dir,
                        {{"local", local}, {"web", http_entry(endpoint, {{"headers", headers}})}});
}

RunOptions options(const std::string& registry, std::map<std::string, std::string> env) {
  RunOptions o;
  o.env = std::move(env);
  o.env["VOREL_MCP_SERVERS"] = registry;
  return o;
}

TEST(SecretsFromTheEnvironment, HttpHeaderIsSentAndShownNowhere) {
  ScriptServer server({json_reply(kInitResult), reply(202, {}, ""), json_reply(kCallResult)});
  TempDir dir;
  const std::string endpoint = "http://127.0.0.1:${env:MCP_PORT}/mcp";
  const std::string registry =
      write_local_and_web(dir, endpoint,
                          {{"Authorization", "Bearer ${env:TOKEN}"},
                           {"X-Literal", "$${TOKEN}"},
                           {"X-Default", "${env:TOKEN:-d}/${env:UNSET:-d}"}},
                          Json::object());
  const auto env =
      options(registry, {{"TOKEN", kSecret}, {"MCP_PORT", std::to_string(server.port())}});

  auto r = run_cli({"call", "web", "t", "{}"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.err, "");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.values("Authorization"), std::vector<std::string>{"Bearer sk-live-7Qz"});
    EXPECT_EQ(request.values("X-Literal"), std::vector<std::string>{"${TOKEN}"});
    EXPECT_EQ(request.values("X-Default"), std::vector<std::string>{"sk-live-7Qz/d"});
  }

  // `list` shows the registry's text, references and all.
  auto text = run_cli({"list"}, env);
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out.find(kSecret), std::string::npos);
  EXPECT_NE(text.out.find("web\thttp\t" + endpoint + "\n"), std::string::npos) << text.out;
  auto json = run_cli({"list", "--json"}, env);
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find(R"({"name":"web","transport":"http","target":")" + endpoint + "\"}"),
            std::string::npos)
      << json.out;
}

// Every message that names the endpoint names it as written; the request
// still goes to the expanded one.
TEST(SecretsFromTheEnvironment, MessagesNameTheEndpointAsWritten) {
  struct Case {
    const char* name;
    ScriptedReply first;
    std::string err_head, err_tail;  // around the endpoint as written
  };
  const Case cases[] = {
      {"error status", reply(500, {}, "down"), "vorel-mcp: transport failure: HTTP 500 from ",
       ": down\n"},
      {"redirect elsewhere", reply(307, {{"Location", "http://elsewhere.localhost:1/"}}, ""),
       "vorel-mcp: transport failure: redirect to http://elsewhere.localhost:1/ refused: it "
       "leaves ",
       " (another scheme, host or port); register that endpoint instead if it is trusted\n"},
      {"no answer in time",
       {"", AfterReply::kHoldOpen},
       "vorel-mcp: http server ",
       " did not answer within Ns \u2014 deadline enforced, server not trusted to finish. "
       "Raise it with --timeout <secs> if the server is just slow.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({c.first});
    TempDir dir;
    const std::string written = server.url() + "?key=${KEY}";
    const std::string registry = write_local_and_web(dir, written, Json::object(), Json::object());
    auto r = run_cli({"tools", "web", "--timeout", "1"}, options(registry, {{"KEY", kSecret}}));
    EXPECT_EQ(r.status, 1);
    // The wait shown depends on how soon the request went out.
    EXPECT_EQ(std::regex_replace(r.err, std::regex("within [0-9.]+s"), "within Ns"),
              c.err_head + written + c.err_tail);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request_line, "POST /mcp?key=sk-live-7Qz HTTP/1.1");
  }

  // An endpoint that expands to another scheme meets the same refusal as a
  // written one, naming the endpoint as written.
  TempDir dir;
  const std::string registry = write_local_and_web(dir, "${URL}", Json::object(), Json::object());
  auto r = run_cli({"tools", "web"}, options(registry, {{"URL", "file:///etc/passwd"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vorel-mcp: registry " + registry +
                       " is invalid: server 'web': endpoint ${URL} must start with http:// or "
                       "https://\n");
}

TEST(SecretsFromTheEnvironment, StdioServerSeesTheExpandedEnv) {
  TempDir dir;
  const std::string registry = write_local_and_web(
      dir, "http://127.0.0.1:1/mcp", Json::object(),
      {{"API_KEY", "${SECRET}"}, {"EMPTY", "${BLANK}"}, {"LITERAL", "$${SECRET}"}});
  auto r = run_cli({"call", "local", "t", "{}", "--json"},
                   options(registry, {{"SECRET", kSecret}, {"BLANK", ""}}));
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = parse_json(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  const Json& seen = (*doc)["result"]["env"];
  EXPECT_EQ(seen["API_KEY"], kSecret);
  EXPECT_EQ(seen["EMPTY"], "");
  EXPECT_EQ(seen["LITERAL"], "${SECRET}");
  EXPECT_EQ(seen["SECRET"], kSecret);  // inherited as always
}

// A stdio server is named in every error line by its command as the registry
// writes it, references and all, never by their values: when it cannot start,
// when it ends the connection and when it does not answer in time.
TEST(SecretsFromTheEnvironment, StdioServerIsNamedAsWritten) {
  struct Case {
    const char* name;
    const char* command;
    std::vector<std::string> args;
    std::string err;  // {R}: the registry
    bool needs_exec_failure = false;
  };
  const Case cases[] = {
      {"a program that cannot start, a secret in its arguments",
       "no-such-prog",
       {"--token=${TOKEN}"},
       "vorel-mcp: could not spawn stdio server command `no-such-prog --token=${TOKEN}`: No such "
       "file or directory (os error 2)\n",
       true},
      {"a program named by a reference",
       "${PROG}",
       {},
       "vorel-mcp: could not spawn stdio server command `${PROG}`: No such file or directory (os "
       "error 2)\n",
       true},
      // It reads our first message before it exits, so that our write never
      // meets a closed pipe.
      {"a server that exits",
       "/bin/sh",
       {"-c", "read line; exit 0", "--token=${TOKEN}"},
       "vorel-mcp: transport failure: stdio server `/bin/sh -c read line; exit 0 --token=${TOKEN}` "
       "closed the connection\n"},
      {"a server that does not answer in time",
       "/bin/sh",
       {"-c", "sleep 10", "--token=${TOKEN:-x}"},
       "vorel-mcp: stdio server `/bin/sh -c sleep 10 --token=${TOKEN:-x}` did not answer within "
       "Ns \u2014 deadline enforced, server not trusted to finish. Raise it with --timeout "
       "<secs> if the server is just slow.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_exec_failure && !spawn_reports_exec_failure()) continue;
    TempDir dir;
    const std::string registry = dir.write(
        ".mcp.json",
        to_text(Json{{"mcpServers", {{"s", {{"command", c.command}, {"args", c.args}}}}}}));
    auto r = run_cli(
        {"tools", "s", "--timeout", "1"},
        options(registry, {{"TOKEN", kSecret}, {"PROG", std::string("/no/such/dir/") + kSecret}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The wait shown depends on how soon the request went out.
    EXPECT_EQ(std::regex_replace(r.err, std::regex("within [0-9.]+s"), "within Ns"), c.err);
    EXPECT_EQ(r.err.find(kSecret), std::string::npos);
  }
}

TEST(SecretsFromTheEnvironment, UnsetVariableFailsOnlyItsServer) {
  ScriptServer server({json_reply(kInitResult)});
  TempDir dir;
  const std::string registry = write_local_and_web(
      dir, server.url(), {{"Authorization", "Bearer ${env:GH_TOKEN}"}}, {{"A", "${GH_TOKEN:-}"}});
  const auto env = options(registry, {});

  auto r = run_cli({"tools", "web"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorel-mcp: registry " + registry +
                       " is invalid: server 'web': headers.Authorization refers to ${GH_TOKEN}, "
                       "which is not set\n");
  EXPECT_TRUE(server.requests().empty());

  auto other = run_cli({"tools", "local"}, env);
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "echo\tEchoes its arguments\n");
  auto list = run_cli({"list"}, env);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
}

// A header value that would carry a control byte, or text that is no
// reference, fails its server before anything is sent, naming the part that
// brought it and never a value; the other servers and `list` keep working.
TEST(SecretsFromTheEnvironment, HeaderValueWithALineBreakIsRefused) {
  struct Case {
    const char* name;
    std::string header, reason;
  };
  const Case cases[] = {
      {"from a variable", "${TOKEN}",
       "headers.Authorization refers to ${TOKEN}, which would put a line break or control "
       "character in the header"},
      {"as written", "t\r\nX-Injected: yes",
       "headers.Authorization is written with a line break or control character"},
      {"from an unset variable's default", "${UNSET:-t\r\nX-Injected: yes}",
       "headers.Authorization gives ${UNSET} a default that would put a line break or control "
       "character in the header"},
      {"no reference", "Bearer ${TOKEN",
       "headers.Authorization holds \"${TOKEN\", which is not a reference to a variable (write $${ "
       "for a literal ${)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({json_reply(kInitResult)});
    TempDir dir;
    const std::string registry =
        write_local_and_web(dir, server.url(), {{"Authorization", c.header}}, Json::object());
    const auto env = options(registry, {{"TOKEN", "t\r\nX-Injected: yes"}});
    auto r = run_cli({"tools", "web"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vorel-mcp: registry " + registry + " is invalid: server 'web': " + c.reason + "\n");
    EXPECT_TRUE(server.requests().empty());
    auto other = run_cli({"tools", "local"}, env);
    EXPECT_EQ(other.status, 0) << other.err;
    auto list = run_cli({"list"}, env);
    EXPECT_EQ(list.status, 0) << list.err;
  }
}

// `text` with every "{port}" replaced by `port` and "{other}" by `other`.
std::string with_ports(const std::string& text, int port, int other) {
  return filled(text, {{"port", std::to_string(port)}, {"other", std::to_string(other)}});
}

// A value with URL delimiters lands as data in the part of the endpoint
// where its reference stands: the request reaches the written host and
// port, never the one the value names, and no error shows the value.
TEST(SecretsFromTheEnvironment, ValuesNeverMoveTheEndpoint) {
  struct Case {
    const char* name;
    std::string endpoint, value;  // "{port}": the server's; "{other}": another listening one
    std::string request_line, authorization;
  };
  const Case cases[] = {
      {"userinfo naming another port", "http://u:${V}@127.0.0.1:{port}/c/x",
       "p@127.0.0.1:{other}/c/x?", "POST /c/x HTTP/1.1", "u:p@127.0.0.1:{other}/c/x?"},
      {"userinfo naming an IPv6 host", "http://u:${V}@127.0.0.1:{port}/c", "pa@[::1]:1/ss",
       "POST /c HTTP/1.1", "u:pa@[::1]:1/ss"},
      {"userinfo with every delimiter", "http://${V}@127.0.0.1:{port}/c", "a b%/?#[]:@x",
       "POST /c HTTP/1.1", "a b%/?#[]:@x:"},
      {"path naming another port", "http://127.0.0.1:{port}/c/${V}", "x@127.0.0.1:{other}/y?#z",
       "POST /c/x%40127.0.0.1%3A{other}/y%3F%23z HTTP/1.1", ""},
      {"path with a fragment and a query", "http://127.0.0.1:{port}/${V}/d", "#[a]?b c%",
       "POST /%23%5Ba%5D%3Fb%20c%25/d HTTP/1.1", ""},
      {"query with delimiters", "http://127.0.0.1:{port}/c?k=${V}&z=1", "a b&k=@x:{other}/#",
       "POST /c?k=a%20b%26k%3D%40x%3A{other}%2F%23&z=1 HTTP/1.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({reply(500, {}, "down")});
    ScriptServer other({reply(500, {}, "wrong server")});
    TempDir dir;
    const std::string value = with_ports(c.value, server.port(), other.port());
    const std::string written = with_ports(c.endpoint, server.port(), other.port());
    const std::string registry = write_local_and_web(dir, written, Json::object(), Json::object());
    auto r = run_cli({"tools", "web"}, options(registry, {{"V", value}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorel-mcp: transport failure: HTTP 500 from " + written + ": down\n");
    const auto seen = server.requests();
    if (seen.size() != 1u) {
      ADD_FAILURE() << seen.size() << " requests; " << r.err;
      continue;
    }
    EXPECT_EQ(seen[0].request_line, with_ports(c.request_line, server.port(), other.port()));
    const std::string credentials = with_ports(c.authorization, server.port(), other.port());
    EXPECT_EQ(seen[0].values("Authorization"),
              credentials.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>{"Basic " + base64(credentials)});
    EXPECT_TRUE(other.requests().empty());
  }
}

// A value that would empty the host or the port, or climb out of the path
// written around it, is refused before anything is sent: libcurl would read
// the path's first segment as the host (taking the credentials there), use
// the scheme's own port, or resolve the dot segments.
TEST(SecretsFromTheEnvironment, ValuesThatWouldEmptyTheHostOrClimbThePathAreRefused) {
  struct Case {
    const char* name;
    std::string endpoint;  // "{port}": the server's
    std::string value;
    std::string reason;  // after "server 'web': "
  };
  const Case cases[] = {
      {"an empty host", "http://${MCP_HOST}/127.0.0.1:{port}/mcp", "",
       "endpoint refers to ${MCP_HOST}, which leaves its host empty"},
      {"an empty port", "http://127.0.0.1:${MCP_HOST}/mcp", "",
       "endpoint refers to ${MCP_HOST}, which leaves its port empty"},
      {"a value climbing the path", "http://127.0.0.1:{port}/tenant/${MCP_HOST}/mcp", "../../admin",
       "endpoint refers to ${MCP_HOST}, whose value would make a '.' or '..' segment of its "
       "path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({json_reply(kInitResult)});
    TempDir dir;
    const std::string written = with_ports(c.endpoint, server.port(), 0);
    const std::string registry =
        write_local_and_web(dir, written, {{"Authorization", "Bearer ${TOKEN}"}}, Json::object());
    auto r = run_cli({"call", "web", "t", "{}"},
                     options(registry, {{"MCP_HOST", c.value}, {"TOKEN", kSecret}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vorel-mcp: registry " + registry + " is invalid: server 'web': " + c.reason + "\n");
    EXPECT_TRUE(server.requests().empty());
  }
}

// libcurl's messages name the host and port it tried; when references made
// them up, the line names the endpoint as written instead.
TEST(SecretsFromTheEnvironment, ConnectionFailuresNeverShowAnExpandedHostOrPort) {
  const RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());
  struct Case {
    const char* name;
    std::string endpoint;
    std::map<std::string, std::string> env;
    std::string err;  // after "transport failure: "
  };
  const Case cases[] = {
      {"a host from the environment",
       "http://${H}:" + port + "/mcp",
       {{"H", "tenant-7qz.localhost"}},
       "Could not connect to server (http://${H}:" + port + "/mcp)"},
      {"a port from the environment",
       "http://127.0.0.1:${PORT}/mcp",
       {{"PORT", port}},
       "Could not connect to server (http://127.0.0.1:${PORT}/mcp)"},
      {"the whole endpoint",
       "${URL}",
       {{"URL", "http://tenant-7qz.localhost:" + port + "/"}},
       "Could not connect to server (${URL})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string registry =
        write_local_and_web(dir, c.endpoint, Json::object(), Json::object());
    auto r = run_cli({"tools", "web"}, options(registry, c.env));
    EXPECT_EQ(r.status, 1);
    // libcurl's words changed in 8.9 ("Couldn't connect" became "Could not connect").
    EXPECT_EQ(std::regex_replace(r.err, std::regex("Couldn't connect"), "Could not connect"),
              "vorel-mcp: transport failure: " + c.err + "\n");
    EXPECT_EQ(r.err.find("tenant-7qz"), std::string::npos);
  }
}

// A refused redirect names no target when a reference made up the host or
// port: libcurl resolves a relative Location against the expanded host.
TEST(SecretsFromTheEnvironment, RefusedRedirectsNeverShowAnExpandedAddress) {
  ScriptServer other({json_reply(kInitResult)});
  ScriptServer server(
      {reply(307, {{"Location", "http://127.0.0.1:" + std::to_string(other.port()) + "/x"}}, "")});
  TempDir dir;
  const std::string written = "http://${H}:" + std::to_string(server.port()) + "/c";
  const std::string registry = write_local_and_web(dir, written, Json::object(), Json::object());
  auto r = run_cli({"tools", "web"}, options(registry, {{"H", "127.0.0.1"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vorel-mcp: transport failure: redirect refused: it leaves " + written +
                       " (another scheme, host or port); register that endpoint instead if it is "
                       "trusted\n");
  EXPECT_TRUE(other.requests().empty());
}

// An endpoint is refused unless it starts with http:// or https://, before
// anything is sent: only the server that names it fails.
TEST(SecretsFromTheEnvironment, EndpointWithoutItsSchemeFailsOnlyItsServer) {
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"no scheme", "127.0.0.1:{port}/mcp", "127.0.0.1:{port}/mcp"},
      {"no scheme, userinfo from a variable", "u:${PASS}@127.0.0.1:{port}/c",
       "u:${PASS}@127.0.0.1:{port}/c"},
      {"the whole endpoint from a variable", "${URL}", "${URL}"},
  };
  for (const auto& [name, endpoint, shown] : cases) {
    SCOPED_TRACE(name);
    ScriptServer server({json_reply(kInitResult)});
    TempDir dir;
    const std::string written = with_ports(endpoint, server.port(), 0);
    const std::string registry = write_local_and_web(dir, written, Json::object(), Json::object());
    const auto env = options(
        registry, {{"PASS", kSecret}, {"URL", "127.0.0.1:" + std::to_string(server.port())}});
    auto r = run_cli({"tools", "web"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorel-mcp: registry " + registry + " is invalid: server 'web': endpoint " +
                         with_ports(shown, server.port(), 0) +
                         " must start with http:// or https://\n");
    EXPECT_TRUE(server.requests().empty());
    auto other = run_cli({"tools", "local"}, env);
    EXPECT_EQ(other.status, 0) << other.err;
    auto list = run_cli({"list"}, env);
    EXPECT_EQ(list.status, 0) << list.err;
  }
}

// Credentials in the endpoint survive a redirect within its origin, and a
// refused redirect never shows userinfo, the server's or the expanded one.
TEST(SecretsFromTheEnvironment, RedirectsNeverShowUserinfo) {
  ScriptServer other({json_reply(kInitResult)});
  struct Case {
    const char* name;
    std::string location, err;  // "{other}": the other server's port
    std::size_t requests;
  };
  const Case cases[] = {
      {"within the origin", "/c2", "vorel-mcp: transport failure: HTTP 500 from {written}: down\n",
       2},
      {"to userinfo elsewhere", "http://evil:pw@127.0.0.1:{other}/x",
       "vorel-mcp: transport failure: redirect to http://127.0.0.1:{other}/x refused: it leaves "
       "{written} (another scheme, host or port); register that endpoint instead if it is "
       "trusted\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({reply(307, {{"Location", with_ports(c.location, 0, other.port())}}, ""),
                         reply(500, {}, "down")});
    TempDir dir;
    const std::string written =
        "http://u:${PASS}@127.0.0.1:" + std::to_string(server.port()) + "/c";
    const std::string registry = write_local_and_web(dir, written, Json::object(), Json::object());
    auto r = run_cli({"tools", "web"}, options(registry, {{"PASS", kSecret}}));
    const std::string err = filled(with_ports(c.err, 0, other.port()), {{"written", written}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_EQ(seen.back().values("Authorization"),
              std::vector<std::string>{"Basic " + base64(std::string("u:") + kSecret)});
  }
  EXPECT_TRUE(other.requests().empty());
}

}  // namespace
}  // namespace vorel::test
