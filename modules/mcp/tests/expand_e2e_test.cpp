// End-to-end runs with references to environment variables in the registry:
// what an HTTP server and a stdio server receive, that `list` and messages
// show the references and never the values, and that an unset variable fails
// only the server that names it. The environment is passed to the binary
// explicitly (run_cli scrubs it).
#include <gtest/gtest.h>

#include <regex>

#include "json/json.h"
#include "support/http_script_server.h"
#include "support/run_cli.h"

namespace vorel::test {
namespace {

const char* kSecret = "sk-live-7Qz";
const char* kInitResult =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{}}})";
const char* kCallResult =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"done"}]}})";

// A registry with the http server "web" at `endpoint` sending `headers`, and
// the stdio server "local" (the fake server, reporting itself on tools/call)
// with `env`.
std::string write_registry(TempDir& dir, const std::string& endpoint, const Json& headers,
                           const Json& env) {
  const Json script = {{"handlers", {{"tools/call", {{{"self_report", true}}}}}}};
  Json local = {{"transport", "stdio"},
                {"command", {FAKE_STDIO_SERVER, "--script-json", to_text(script)}},
                {"env", env}};
  Json web = {{"transport", "http"}, {"endpoint", endpoint}, {"headers", headers}};
  return dir.write("servers.json", to_text(Json{{"servers", {{"local", local}, {"web", web}}}}));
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
  const std::string registry = write_registry(
      dir, endpoint, {{"Authorization", "Bearer ${env:TOKEN}"}, {"X-Literal", "$${TOKEN}"}},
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
    ScriptServer server({c.first});
    TempDir dir;
    const std::string written = server.url() + "?key=${KEY}";
    const std::string registry = write_registry(dir, written, Json::object(), Json::object());
    auto r = run_cli({"tools", "web", "--timeout", "1"}, options(registry, {{"KEY", kSecret}}));
    EXPECT_EQ(r.status, 1) << c.name;
    // The wait shown depends on how soon the request went out.
    EXPECT_EQ(std::regex_replace(r.err, std::regex("within [0-9.]+s"), "within Ns"),
              c.err_head + written + c.err_tail)
        << c.name;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].request_line, "POST /mcp?key=sk-live-7Qz HTTP/1.1") << c.name;
  }

  // An endpoint that expands to another scheme meets the same refusal as a
  // written one, which names no more than the scheme.
  TempDir dir;
  const std::string registry = write_registry(dir, "${URL}", Json::object(), Json::object());
  auto r = run_cli({"tools", "web"}, options(registry, {{"URL", "file:///etc/passwd"}}));
  EXPECT_EQ(r.status, 1);
  // libcurl's wording after the scheme differs between its versions.
  EXPECT_TRUE(r.err.starts_with("vorel-mcp: transport failure: Protocol \"file\" not supported"))
      << r.err;
  EXPECT_EQ(r.err.find("/etc/passwd"), std::string::npos) << r.err;
}

TEST(SecretsFromTheEnvironment, StdioServerSeesTheExpandedEnv) {
  TempDir dir;
  const std::string registry =
      write_registry(dir, "http://127.0.0.1:1/mcp", Json::object(),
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

TEST(SecretsFromTheEnvironment, UnsetVariableFailsOnlyItsServer) {
  ScriptServer server({json_reply(kInitResult)});
  TempDir dir;
  const std::string registry = write_registry(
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

TEST(SecretsFromTheEnvironment, HeaderValueWithALineBreakIsRefused) {
  ScriptServer server({json_reply(kInitResult)});
  TempDir dir;
  const std::string registry =
      write_registry(dir, server.url(), {{"Authorization", "${TOKEN}"}}, Json::object());
  auto r = run_cli({"tools", "web"}, options(registry, {{"TOKEN", "t\r\nX-Injected: yes"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vorel-mcp: registry " + registry +
                       " is invalid: server 'web': headers.Authorization refers to ${TOKEN}, "
                       "which would put a line break or control character in the header\n");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vorel::test
