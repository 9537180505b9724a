// End-to-end runs that end a server's session: after `call` or `tools`, a
// server that handed out a session id gets one DELETE with that id, after a
// notifications/cancelled for a tool call that timed out. Whatever the DELETE
// meets, the run prints and exits as it would without it, within a short
// bound. Notifications wait no longer than --timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "json/json.h"
#include "support/files.h"
#include "support/http_script_server.h"
#include "support/placeholders.h"
#include "support/run_cli.h"

namespace vorel::test {
namespace {

using std::chrono::seconds;

const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{}}})";
const std::string kCallResult =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"done"}]}})";
const std::string kInit3 =
    R"({"jsonrpc":"2.0","id":3,"result":{"protocolVersion":"2025-06-18","capabilities":{}}})";
const std::string kCallResult4 =
    R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"done"}]}})";
const std::string kToolsResult = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"a"}]}})";
const std::string kCancelled =
    R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,"reason":"request timed out"}})";

ScriptedReply init_with_session() {
  return json_reply(kInit, {{"Mcp-Session-Id", "s1"}}, Ending::kKeepAlive);
}
ScriptedReply accepted() { return reply(202, {}, "", Ending::kKeepAlive); }
ScriptedReply silence() { return {"", AfterReply::kHoldOpen}; }

// One word for a request that reached the server: the JSON-RPC method of a
// POST, or "DELETE".
std::string arrival(const CapturedRequest& request) {
  if (request.request_line.starts_with("DELETE ")) return "DELETE";
  auto body = parse_json(request.body);
  const Json* method = body ? find_member(*body, "method") : nullptr;
  return method != nullptr && method->is_string() ? method->get<std::string>() : "?";
}

std::vector<std::string> arrivals(const std::vector<CapturedRequest>& seen) {
  std::vector<std::string> out;
  for (const auto& request : seen) out.push_back(arrival(request));
  return out;
}

// Runs vorel-mcp against `server`; with `err_file`, through the shell with
// standard error going to that file (which the test may read meanwhile).
RunResult run_web(ScriptServer& server, TempDir& dir, const std::vector<std::string>& args,
                  const std::string& err_file = {}) {
  RunOptions o;
  o.env["VOREL_MCP_SERVERS"] =
      write_http_registry(dir, "web", server.url(), {{"headers", {{"X-Api-Key", "k1"}}}});
  if (err_file.empty()) return run_cli(args, o);
  std::string command = "exec '" VOREL_MCP_BIN "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  o.program = "/bin/sh";
  return run_cli({"-c", command + " 2>'" + err_file + "'"}, o);
}

const std::vector<std::string> kCall = {"call", "web", "t", "{}"};
const std::vector<std::string> kCallIn2 = {"call", "web", "t", "{}", "--timeout", "2"};
const std::vector<std::string> kCallDone = {"initialize", "notifications/initialized", "tools/call",
                                            "DELETE"};
const std::string kTimedOut = "vorel-mcp: http server {url} did not answer within ";

TEST(SessionEnd, EveryRunThatGotASessionEndsIt) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::vector<ScriptedReply> script;
    std::vector<std::string> arrived;
    int status;
    std::string out;
    std::string err;  // exact, or the start of the line when it does not end in a line feed
    seconds within;   // a loose guard: the waits that would break it are 30 s
    bool one_connection = false;
  };
  const Row rows[] = {
      {"call, DELETE answered 200",
       kCall,
       {init_with_session(), accepted(), json_reply(kCallResult, {}, Ending::kKeepAlive),
        reply(200, {}, "")},
       kCallDone,
       0,
       "done\n",
       "",
       seconds(10),
       true},
      {"tools, DELETE answered 204",
       {"tools", "web"},
       {init_with_session(), accepted(), json_reply(kToolsResult, {}, Ending::kKeepAlive),
        reply(204, {}, "")},
       {"initialize", "notifications/initialized", "tools/list", "DELETE"},
       0,
       "a\n",
       "",
       seconds(10),
       true},
      {"no session id, no DELETE",
       kCall,
       {json_reply(kInit), reply(202, {}, ""), json_reply(kCallResult)},
       {"initialize", "notifications/initialized", "tools/call"},
       0,
       "done\n",
       "",
       seconds(10)},
      {"DELETE answered 202",
       kCall,
       {init_with_session(), accepted(), json_reply(kCallResult), reply(202, {}, "")},
       kCallDone,
       0,
       "done\n",
       "",
       seconds(10)},
      {"DELETE answered 404",
       kCall,
       {init_with_session(), accepted(), json_reply(kCallResult), reply(404, {}, "no session")},
       kCallDone,
       0,
       "done\n",
       "",
       seconds(10)},
      {"DELETE answered 405",
       kCall,
       {init_with_session(), accepted(), json_reply(kCallResult),
        reply(405, {{"Allow", "POST"}}, "Method Not Allowed")},
       kCallDone,
       0,
       "done\n",
       "",
       seconds(10)},
      {"DELETE answered 503",
       kCall,
       {init_with_session(), accepted(), json_reply(kCallResult), reply(503, {}, "busy")},
       kCallDone,
       0,
       "done\n",
       "",
       seconds(10)},
      {"DELETE met by a reset",
       kCall,
       {init_with_session(), accepted(), json_reply(kCallResult), {"", AfterReply::kClose}},
       kCallDone,
       0,
       "done\n",
       "",
       seconds(10)},
      // Under the default 30 s: the end of the session has a bound of its own.
      {"DELETE met by silence",
       kCall,
       {init_with_session(), accepted(), json_reply(kCallResult), silence()},
       kCallDone,
       0,
       "done\n",
       "",
       seconds(10)},
      {"server error, then DELETE",
       kCall,
       {init_with_session(), accepted(),
        json_reply(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"boom"}})"),
        reply(204, {}, "")},
       kCallDone,
       1,
       "",
       "vorel-mcp: server error -32603: boom\n",
       seconds(10)},
      {"timed-out call: cancelled, then DELETE",
       kCallIn2,
       {init_with_session(), accepted(), silence(), reply(202, {}, ""), reply(204, {}, "")},
       {"initialize", "notifications/initialized", "tools/call", "notifications/cancelled",
        "DELETE"},
       1,
       "",
       kTimedOut,
       seconds(8)},
      {"call whose event stream stalls: cancelled, then DELETE",
       kCallIn2,
       {init_with_session(),
        accepted(),
        {event_stream_head(), AfterReply::kHoldOpen},
        reply(202, {}, ""),
        reply(204, {}, "")},
       {"initialize", "notifications/initialized", "tools/call", "notifications/cancelled",
        "DELETE"},
       1,
       "",
       "vorel-mcp: transport failure: reading response body failed: ",
       seconds(8)},
      // 2 s for the call, then at most half of the end's 2 s for the
      // cancel: the DELETE still goes out, with the other half.
      {"timed-out call, the cancel met by silence",
       kCallIn2,
       {init_with_session(), accepted(), silence()},
       {"initialize", "notifications/initialized", "tools/call", "notifications/cancelled",
        "DELETE"},
       1,
       "",
       kTimedOut,
       seconds(8)},
      // A server that forgot the session gets a new handshake, without the
      // id, and the request once more; the new session is the one ended.
      {"call met by 404: a new session, the call again",
       kCall,
       {init_with_session(), accepted(), reply(404, {}, "session not found", Ending::kKeepAlive),
        json_reply(kInit3, {{"Mcp-Session-Id", "s1"}}, Ending::kKeepAlive), accepted(),
        json_reply(kCallResult4, {}, Ending::kKeepAlive), reply(204, {}, "")},
       {"initialize", "notifications/initialized", "tools/call", "initialize",
        "notifications/initialized", "tools/call", "DELETE"},
       0,
       "done\n",
       "",
       seconds(10),
       true},
      // Once per run: the second 404 is the error it always was, and there
      // is no session left to end.
      {"call met by 404 twice",
       kCall,
       {init_with_session(), accepted(), reply(404, {}, "session not found"),
        json_reply(kInit3, {{"Mcp-Session-Id", "s1"}}), accepted(),
        reply(404, {}, "session not found")},
       {"initialize", "notifications/initialized", "tools/call", "initialize",
        "notifications/initialized", "tools/call"},
       1,
       "",
       "vorel-mcp: transport failure: HTTP 404 from {url}: session not found",
       seconds(10)},
      {"404 without a session: no new handshake",
       kCall,
       {json_reply(kInit), reply(202, {}, ""), reply(404, {}, "not here")},
       {"initialize", "notifications/initialized", "tools/call"},
       1,
       "",
       "vorel-mcp: transport failure: HTTP 404 from {url}: not here",
       seconds(10)},
      {"initialized notification met by silence under --timeout 2",
       kCallIn2,
       {init_with_session(), silence(), reply(204, {}, "")},
       {"initialize", "notifications/initialized", "DELETE"},
       1,
       "",
       kTimedOut,
       seconds(5)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptServer server(row.script);
    TempDir dir;
    const auto r = run_web(server, dir, row.args);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, row.out);
    if (!row.err.empty() && !row.err.ends_with("\n")) {  // a start; "{url}": the endpoint
      const std::string start = filled(row.err, {{"url", server.url()}});
      EXPECT_TRUE(r.err.starts_with(start)) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, row.err);
    }
    EXPECT_LT(r.elapsed, row.within);
    const auto seen = server.requests();
    EXPECT_EQ(arrivals(seen), row.arrived);
    for (const auto& request : seen) {
      if (request.request_line.starts_with("DELETE ")) {
        EXPECT_EQ(request.request_line, "DELETE /mcp HTTP/1.1");
        // libcurl's own Accept first: a request without a body states no other.
        EXPECT_EQ(chosen_headers(request),
                  (std::vector<std::string>{"Accept: */*", "Mcp-Session-Id: s1",
                                            "MCP-Protocol-Version: 2025-06-18", "X-Api-Key: k1"}));
        EXPECT_EQ(request.body, "");
      } else if (request.body.find(R"("method":"initialize")") != std::string::npos) {
        EXPECT_TRUE(request.values("Mcp-Session-Id").empty());
        EXPECT_TRUE(request.values("MCP-Protocol-Version").empty());
      } else if (request.body.find("notifications/cancelled") != std::string::npos) {
        EXPECT_EQ(request.body, kCancelled);
        EXPECT_EQ(request.values("Mcp-Session-Id"), std::vector<std::string>{"s1"});
        EXPECT_EQ(request.values("MCP-Protocol-Version"), std::vector<std::string>{"2025-06-18"});
      }
    }
    if (row.one_connection) {
      EXPECT_EQ(server.connections(), 1);
    }
  }
}

// A failing run shows its error line as soon as the failure is known: when
// the first request of the session's end (the cancel, or the DELETE)
// reaches the server, the line is on standard error already. The server
// then leaves that request unanswered, as long as the run lets it.
TEST(SessionEnd, TheErrorLineComesBeforeTheSessionsEnd) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::vector<ScriptedReply> script;
    std::string first_of_end;  // arrival() of the end's first request
    std::string err;           // exact, or the start of the line
  };
  const Row rows[] = {
      {"server error, the DELETE held",
       kCall,
       {init_with_session(), accepted(),
        json_reply(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"boom"}})"),
        silence()},
       "DELETE",
       "vorel-mcp: server error -32603: boom\n"},
      {"timed-out call, the cancel held",
       kCallIn2,
       {init_with_session(), accepted(), silence()},
       "notifications/cancelled",
       kTimedOut},
      {"failed handshake, the DELETE held",
       kCallIn2,
       {init_with_session(), silence()},
       "DELETE",
       kTimedOut},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptServer server(row.script);
    TempDir dir;
    const std::string err_file = dir.path() + "/stderr";
    std::optional<std::string> err_then;  // standard error when the end began
    server.observe([&](const CapturedRequest& request) {
      if (!err_then && arrival(request) == row.first_of_end) err_then = slurp(err_file);
    });
    const auto r = run_web(server, dir, row.args, err_file);
    const auto seen = server.requests();  // after the server's last call of the observer
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(arrivals(seen).back(), "DELETE");
    ASSERT_TRUE(err_then.has_value());
    const std::string start = filled(row.err, {{"url", server.url()}});
    EXPECT_TRUE(err_then->starts_with(start)) << *err_then;
    EXPECT_EQ(err_then->find('\n'), err_then->size() - 1) << *err_then;
    EXPECT_EQ(slurp(err_file), *err_then);
  }
}

// The 2026-07-28 revision has no sessions, and there leaving the stream is
// what cancels: a call that times out sends neither a cancel nor a DELETE,
// even to a server that named a session id.
TEST(SessionEnd, StatelessCallOutOfTimeOverHttpSendsNeitherCancelNorDelete) {
  const std::string discovered =
      R"({"jsonrpc":"2.0","id":2,"result":{"resultType":"complete","supportedVersions":["2026-07-28"],)"
      R"("capabilities":{"tools":{}},"ttlMs":0,"cacheScope":"public"}})";
  ScriptServer server({
      reply(400, {{"Content-Type", "application/json"}},
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32020,"message":"Header mismatch"}})"),
      json_reply(discovered, {{"Mcp-Session-Id", "minted"}}),
      json_reply(R"({"jsonrpc":"2.0","id":3,"result":{"tools":[{"name":"t"}]}})"),
      silence(),
  });
  TempDir dir;
  const auto r = run_web(server, dir, kCallIn2);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("vorel-mcp: http server " + server.url() + " did not answer"))
      << r.err;
  EXPECT_EQ(arrivals(server.requests()), (std::vector<std::string>{"initialize", "server/discover",
                                                                   "tools/list", "tools/call"}));
}

// Over stdio the server hears of the tool call we gave up on just before its
// input ends; a call that was answered is not followed by anything.
TEST(SessionEnd, StdioServerHearsOfTheCallWeGaveUpOn) {
  struct Row {
    const char* name;
    std::string handlers;
    bool cancelled;
  };
  const Row rows[] = {
      {"call never answered", R"({"tools/call":[]})", true},
      {"call answered", "{}", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string log = dir.path() + "/frames.log";
    RunOptions o;
    o.env["VOREL_MCP_SERVERS"] = write_stdio_registry(
        dir, "s",
        {FAKE_STDIO_SERVER, "--script-json", R"({"handlers":)" + row.handlers + "}", "--log", log});
    const auto r = run_cli({"call", "s", "echo", "{}", "--timeout", "1"}, o);
    EXPECT_EQ(r.status, row.cancelled ? 1 : 0) << r.err;
    const std::string frames = slurp(log);
    const std::string call =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{}}})"
        "\n";
    ASSERT_NE(frames.find(call), std::string::npos) << frames;
    const std::string after = frames.substr(frames.find(call) + call.size());
    EXPECT_EQ(after, row.cancelled ? kCancelled + "\n" : "");
  }
}

}  // namespace
}  // namespace vorel::test
