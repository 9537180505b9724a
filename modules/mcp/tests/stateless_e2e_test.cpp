// End-to-end runs of `tools` and `call` against scripted servers that refuse
// "initialize": servers that speak only the 2026-07-28 revision (reached),
// and older servers that refuse our version (today's error, one probe more).
// Over stdio the scripted server logs every byte we write; over HTTP every
// request is checked header against body.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "base/ascii.h"
#include "json/json.h"
#include "support/files.h"
#include "support/http_script_server.h"
#include "support/revision_meta.h"
#include "support/run_cli.h"

namespace vorel::test {
namespace {

// Stdio messages are one JSON object per line, so the frame ends in a newline. Tests compare the
// log as exact text, so key order and spacing count as much as the values. The id is 1 because the
// handshake is the first request of an unpinned run.
const std::string kInitFrame =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + kInitializeParams + "}\n";
// The probe takes id 2, the next number after initialize. Tests where the probe is skipped expect
// their first tools request under id 2 instead, so a frame's id also tells which requests came
// before it.
const std::string kDiscoverFrame =
    R"({"jsonrpc":"2.0","id":2,"method":"server/discover","params":{)" + kMeta + "}}\n";
// The two raw strings join into one object. What makes the probe succeed is 2026-07-28 in
// supportedVersions: the rows below that answer with 2027-01-01 alone end in the refusal of
// initialize.
const std::string kDiscovered =
    R"({"resultType":"complete","supportedVersions":["2026-07-28"],"capabilities":{"tools":{}},)"
    R"("ttlMs":0,"cacheScope":"public"})";

// ---- stdio ------------------------------------------------------------------

// One stdio server "s": the scripted server with `handlers`, logging what it
// receives.
struct StdioFixture {
  // Members are initialized in the order of declaration, and log is built from dir.path(), so dir
  // has to stay above it. The constructor body then uses both.
  TempDir dir;
  std::string log = dir.path() + "/frames.log";
  std::string registry;

  // The text of handlers is pasted into the script as it stands, so it must be a complete JSON
  // object. Text in extra lands right before the closing brace and needs a leading comma of its
  // own. Through members a test adds fields to the registry entry, such as a pinned
  // protocolVersion.
  explicit StdioFixture(const std::string& handlers, const std::string& extra = "",
                        const Json& members = Json::object()) {
    const std::string script = R"({"handlers":)" + handlers + extra + "}";
    // The server writes to the same path that frames() reads, which is how a test sees what the
    // client sent.
    const Json server =
        stdio_entry({FAKE_STDIO_SERVER, "--script-json", script, "--log", log}, members);
    registry = write_registry(dir, {{"s", server}});
  }

  // Runs the client as a command with the fixture's registry. One fixture may run several times,
  // and frames() then tells of the latest run alone.
  RunResult run(const std::vector<std::string>& args) {
    RunOptions o;
    o.env["VOREL_MCP_SERVERS"] = registry;
    // Opening with trunc empties the log, or creates it if it is not there yet. Without this the
    // second run of a test would be compared against the frames of both runs.
    std::ofstream(log, std::ios::trunc).close();
    return run_cli(args, o);
  }
  std::string frames() const { return slurp(log); }
};

// Builds the line expected for a request of the stateless revision, whose params end with the
// shared metadata. As kMeta follows params_head directly, params_head must be empty or end in a
// comma: `"cursor":"p2",` gives params that open with the cursor and go on with the metadata.
std::string frame(int id, const std::string& method, const std::string& params_head) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
         R"(","params":{)" + params_head + kMeta + "}}\n";
}

// A list of handler steps with one error in it, ready to stand as the value of a method in the
// script. Its data.supported names 2026-07-28, which lets the client change revision without
// asking server/discover.
const std::string kRefuse32022 =
    R"([{"error":{"code":-32022,"message":"Unsupported protocol version",)"
    R"("data":{"supported":["2026-07-28"],"requested":"2025-06-18"}}}])";

// Shows where paging ends in this revision. Page 1 hands out "p2", page 2 an empty string, and
// page 3 no cursor at all. The empty string is sent back as a cursor like any other, and the
// listing stops at the page without nextCursor. Under the handshake revision an empty cursor ends
// the listing, so the two rules must be kept apart.
TEST(StatelessStdio, StatelessOnlyServerListsEveryPage) {
  // A handler for server/discover is there although no probe is expected. A client that did probe
  // would get a good answer and list the same tools, so it is the comparison of frames that
  // catches it. Page 2 leaves out resultType and is still accepted.
  StdioFixture f(R"({"initialize":)" + kRefuse32022 + R"(,"server/discover":[{"reply":)" +
                 kDiscovered + R"(}],
    "tools/list#1":[{"reply":{"resultType":"complete","tools":[{"name":"a","description":"A"}],"nextCursor":"p2"}}],
    "tools/list#2":[{"reply":{"tools":[{"name":"b"}],"nextCursor":""}}],
    "tools/list#3":[{"reply":{"resultType":"complete","tools":[{"name":"c","x":{"z":1,"a":2}}],"ttlMs":5}}]})");
  // The refusal names 2026-07-28 among the versions supported: no probe.
  const std::string frames = kInitFrame + frame(2, "tools/list", "") +
                             frame(3, "tools/list", R"("cursor":"p2",)") +
                             frame(4, "tools/list", R"("cursor":"",)");
  // A tool with a description prints as name, tab, description; one without prints as its name
  // alone, with no trailing tab.
  auto text = f.run({"tools", "s"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, "a\tA\nb\nc\n");
  EXPECT_EQ(f.frames(), frames);

  // The second run is a new process with a new session, so its ids start at 1 again and the same
  // frames are expected. The output format has no effect on what goes to the server.
  auto json = f.run({"--json", "tools", "s"});
  EXPECT_EQ(json.status, 0) << json.err;
  // The pages are merged into one array. Unknown fields of a tool survive with their key order, as
  // "x" with z before a shows, while the fields of the page itself (resultType, ttlMs, nextCursor)
  // are dropped.
  EXPECT_EQ(
      json.out,
      R"({"server":"s","tools":[{"name":"a","description":"A"},{"name":"b"},{"name":"c","x":{"z":1,"a":2}}]})"
      "\n");
  EXPECT_EQ(f.frames(), frames);
}

// The refusal here names no versions, so the client has to ask server/discover before it goes on.
// The call then takes two rounds: the first reply, input_required, holds just a requestState and
// asks for no input, so the client can answer it by itself.
TEST(StatelessStdio, MethodNotFoundStyleServerRunsAToolAndItsPingsGetNoReply) {
  // The server's requests come in the middle of the call, before a second
  // round; a reply would be logged before the second round's frame.
  StdioFixture f(R"({"initialize":[{"error":{"code":-32601,"message":"Method not found"}}],
    "server/discover":[{"reply":)" +
                 kDiscovered + R"(}],
    "tools/call#1":[{"send":{"jsonrpc":"2.0","id":"srv-1","method":"ping"}},
                    {"send":{"jsonrpc":"2.0","id":"srv-2","method":"roots/list"}},
                    {"reply":{"resultType":"input_required","requestState":"s1"}}],
    "tools/call#2":[{"reply":{"resultType":"complete","content":[{"type":"text","text":"bad"}],"isError":true}}]})");
  // A tool that reports isError makes the exit status 1, yet its text goes to standard output and
  // standard error stays empty: the call itself succeeded.
  auto text = f.run({"call", "s", "t", R"({"k":"v"})"});
  EXPECT_EQ(text.status, 1) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, "bad\n");
  // The second round is a request of its own with a new id, 4. It repeats name and arguments and
  // adds the requestState from the first reply, "s1". The two requests from the server, srv-1 and
  // srv-2, leave no line between ids 3 and 4.
  EXPECT_EQ(f.frames(),
            kInitFrame + kDiscoverFrame +
                frame(3, "tools/call", R"("name":"t","arguments":{"k":"v"},)") +
                frame(4, "tools/call", R"("name":"t","arguments":{"k":"v"},"requestState":"s1",)"));
  // With --json the tool's result is passed on whole, resultType included, next to an is_error
  // flag taken from it. The exit status stays 1.
  auto json = f.run({"--json", "call", "s", "t", R"({"k":"v"})"});
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_EQ(json.out,
            R"({"server":"s","tool":"t","is_error":true,"result":{"resultType":"complete",)"
            R"("content":[{"type":"text","text":"bad"}],"isError":true}})"
            "\n");
}

// Whatever goes wrong with the probe, the user sees the refusal of initialize and not the probe's
// own failure. The last row makes this visible: discover fails with -32022, but the error printed
// is still -32602.
TEST(StatelessStdio, RefusalsThatTheProbeDoesNotOvercome) {
  // The versions listed here do not include 2026-07-28, so the refusal does not settle the matter
  // and the probe goes out.
  const std::string refuse =
      R"([{"error":{"code":-32602,"message":"Unsupported protocol version","data":{"supported":["2024-11-05"]}}}])";
  // The data of a server error is printed as JSON in parentheses after its message.
  const std::string refused =
      "vorel-mcp: server error -32602: Unsupported protocol version ("
      R"({"supported":["2024-11-05"]}))"
      "\n";
  // An empty list of steps leaves the request without an answer, while a method missing from the
  // handlers is unknown to the server. The two rows cover a probe that runs out of time and one
  // that is refused.
  const struct {
    const char* name;
    std::string handlers;
    std::string err;
  } rows[] = {
      {"legacy server, discover unknown", R"({"initialize":)" + refuse + "}", refused},
      {"legacy server, discover unanswered",
       R"({"initialize":)" + refuse + R"(,"server/discover":[]})", refused},
      {"newer revisions only",
       R"({"initialize":)" + refuse +
           R"(,"server/discover":[{"reply":{"supportedVersions":["2027-01-01"]}}]})",
       refused},
      {"newer revisions only, told by an error",
       R"({"initialize":)" + refuse +
           R"(,"server/discover":[{"error":{"code":-32022,"message":"Unsupported","data":{"supported":["2027-01-01"],"requested":"2026-07-28"}}}]})",
       refused},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StdioFixture f(row.handlers);
    // The short timeout bounds the row in which discover is never answered.
    auto r = f.run({"tools", "s", "--timeout", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    // Two frames and no more: after a failed probe no tools/list is sent, in either revision.
    EXPECT_EQ(f.frames(), kInitFrame + kDiscoverFrame);
  }
}

// Both replies are well formed but need something this client does not do. They must end in an
// error that says what was asked, and not be printed as if they were the tool's result.
TEST(StatelessStdio, CallResultsThisClientCannotFinish) {
  const struct {
    const char* name;
    std::string reply;
    std::string err;
  } rows[] = {
      {"a task", R"({"resultType":"task","task":{"taskId":"t1"}})",
       "vorel-mcp: protocol violation from server: tools/call result has unexpected resultType "
       R"("task": {"resultType":"task","task":{"taskId":"t1"}})"
       "\n"},
      {"an elicitation",
       R"({"resultType":"input_required","inputRequests":{"ok":{"method":"elicitation/create","params":{}}}})",
       "vorel-mcp: protocol violation from server: tools/call asked for input that vorel-mcp "
       "cannot supply: ok (elicitation/create)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // These replies are not numbered by round, so the script itself would not stop a second
    // tools/call. That none is sent is shown by the frames compared below.
    StdioFixture f(R"({"initialize":)" + kRefuse32022 + R"(,"server/discover":[{"reply":)" +
                   kDiscovered + R"(}],"tools/call":[{"reply":)" + row.reply + "}]}");
    auto r = f.run({"call", "s", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    // The call has id 2 because the refusal names the revision and the probe is skipped. A call
    // without arguments on the command line sends an empty object, not null and not a missing key.
    EXPECT_EQ(f.frames(), kInitFrame + frame(2, "tools/call", R"("name":"t","arguments":{},)"));
  }
}

// ---- HTTP -------------------------------------------------------------------

RunResult run_http(ScriptServer& server, TempDir& dir, const std::vector<std::string>& args,
                   const Json& headers = Json::object(), const Json& members = Json::object(),
                   std::optional<std::string> stdin_data = std::nullopt) {
  // Request headers go into the entry under "headers", while members become fields of the entry
  // itself. Members are copied last, so one named "headers" would replace the first argument. With
  // no headers given the key is left out altogether.
  Json more = Json::object();
  if (!headers.empty()) more["headers"] = headers;
  for (const auto& [key, value] : members.items()) more[key] = value;
  RunOptions o;
  // The registry is written into the caller's directory, which therefore has to outlive the run.
  o.env["VOREL_MCP_SERVERS"] = write_http_registry(dir, "web", server.url(), more);
  o.stdin_data = std::move(stdin_data);
  return run_cli(args, o);
}

// What a server of the new revision checks: every header that mirrors the
// body says what the body says, and no session is claimed.
void expect_headers_match_body(const CapturedRequest& request) {
  auto body = parse_json(request.body);
  // A failed ASSERT returns from this helper alone, and the calling test goes on. It also keeps
  // the lines below from reading a body that did not parse.
  ASSERT_TRUE(body.has_value()) << request.body;
  const Json& params = (*body)["params"];
  // Comparing with a list of one value checks two things: the header agrees with the body, and it
  // was sent exactly once.
  EXPECT_EQ(request.values("MCP-Protocol-Version"),
            std::vector<std::string>{
                params["_meta"]["io.modelcontextprotocol/protocolVersion"].get<std::string>()});
  EXPECT_EQ(request.values("Mcp-Method"),
            std::vector<std::string>{(*body)["method"].get<std::string>()});
  // For a tool call just the count is checked, since the header may carry the name in encoded form
  // and so differ from the body. Tests that care about the spelling compare it themselves.
  if ((*body)["method"] == "tools/call") {
    EXPECT_EQ(request.values("Mcp-Name").size(), 1u) << request.body;
  } else {
    EXPECT_TRUE(request.values("Mcp-Name").empty()) << request.body;
  }
  // Header names do not depend on case in HTTP, so they are lowered before the comparison.
  for (const auto& [name, value] : request.headers) {
    EXPECT_NE(ascii_lower(name), "mcp-session-id") << request.body;
  }
}

// The message is pasted between quotes without escaping, so it must not hold quotes, backslashes
// or control characters. The id has to be that of the request being answered, which the caller
// works out by counting: 1 for initialize, 2 for whatever comes next.
std::string rpc_error(int id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":)" +
         std::to_string(code) + R"(,"message":")" + message + R"("}})";
}

// Here result is JSON text, not a plain string: it is inserted as it stands.
std::string rpc_result(int id, const std::string& result) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + result + "}";
}

// A refusal of initialize (id 1) that names the revision among those the
// server supports.
const std::string kRefusalNamingTheRevision =
    R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"Unsupported protocol version",)"
    R"("data":{"supported":["2026-07-28"],"requested":"2025-06-18"}}})";

const HeaderPairs kJson = {{"Content-Type", "application/json"}};

// The server's ping on the stream gets no reply: the revision forbids one, so
// the three requests below are all that reach the server.
TEST(StatelessHttp, StatelessOnlyServerCallsAToolWithAnEncodedName) {
  // The ping has an id and so is a request that would normally be owed an answer. The progress
  // message below has none and is a notification.
  const std::string ping = R"({"jsonrpc":"2.0","id":"srv-1","method":"ping"})";
  const std::string progress =
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":1,"progress":1}})";
  // One reply for each expected request, in order: refusal, probe, listing, call. The session id
  // on the probe's reply must not come back on later requests. In the event stream two messages
  // come before the result, and the client has to read past them to the one with id 4.
  ScriptServer server({
      reply(400, kJson, rpc_error(1, -32020, "Header mismatch")),
      json_reply(rpc_result(2, kDiscovered), {{"Mcp-Session-Id", "minted"}}),
      json_reply(rpc_result(3, "{\"tools\":[{\"name\":\"m\xC3\xA9t\xC3\xA9o\"}]}")),
      reply(200, {{"Content-Type", "text/event-stream"}},
            "event: message\ndata: " + progress + "\n\ndata: " + ping + "\n\ndata: " +
                rpc_result(4, R"({"content":[{"type":"text","text":"sunny"}]})") + "\n\n"),
  });
  TempDir dir;
  auto r = run_http(server, dir, {"call", "web", "m\xC3\xA9t\xC3\xA9o", R"({"city":"Lyon"})"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "sunny\n");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);  // the call lists tools first, to learn its headers
  // The initialize request goes out before any revision is agreed, so it carries neither the
  // protocol version nor the headers that mirror the body.
  EXPECT_EQ(chosen_headers(seen[0]),
            (std::vector<std::string>{"Content-Type: application/json",
                                      "Accept: application/json, text/event-stream"}));
  EXPECT_EQ(seen[1].body,
            R"({"jsonrpc":"2.0","id":2,"method":"server/discover","params":{)" + kMeta + "}}");
  EXPECT_EQ(seen[2].body,
            R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{)" + kMeta + "}}");
  // The name has bytes outside ASCII, so its header carries the base64 of its UTF-8 bytes between
  // `=?base64?` and `?=`. The body checked next keeps the name as plain UTF-8.
  EXPECT_EQ(chosen_headers(seen[3]),
            (std::vector<std::string>{"Content-Type: application/json",
                                      "Accept: application/json, text/event-stream",
                                      "MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/call",
                                      "Mcp-Name: =?base64?bcOpdMOpbw==?="}));
  EXPECT_EQ(seen[3].body,
            "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",\"params\":{"
            "\"name\":\"m\xC3\xA9t\xC3\xA9o\",\"arguments\":{\"city\":\"Lyon\"}," +
                kMeta + "}}");
  // Starts at 1 because initialize has neither the metadata nor the headers that the helper
  // compares.
  for (std::size_t i = 1; i < seen.size(); ++i) expect_headers_match_body(seen[i]);
}

// The decision rests on the HTTP status and not on the error code alone. In these rows 200, 400
// and 404 lead to the probe, even when the body is plain text, while 401, 405 and 500 end the run
// with their own error.
TEST(StatelessHttp, WhichRefusalsOfInitializeLeadToTheProbe) {
  const struct {
    const char* name;
    ScriptedReply refusal;
    bool probed;
    std::string err;
  } rows[] = {
      {"404 with method not found", reply(404, kJson, rpc_error(1, -32601, "Method not found")),
       true, ""},
      {"400 with plain text", reply(400, {{"Content-Type", "text/plain"}}, "Bad Request\n"), true,
       ""},
      {"200 with a JSON-RPC error", json_reply(rpc_error(1, -32022, "Unsupported")), true, ""},
      // The id offered with the refusal belongs to no session of the new revision.
      {"200 with a JSON-RPC error and a session id",
       json_reply(rpc_error(1, -32022, "Unsupported"), {{"Mcp-Session-Id", "offered"}}), true, ""},
      {"401 with a JSON-RPC error", reply(401, kJson, rpc_error(1, -32001, "Unauthorized")), false,
       "vorel-mcp: server error -32001: Unauthorized\n"},
      {"405", reply(405, {}, "no"), false, ""},
      {"500", reply(500, kJson, rpc_error(1, -32603, "boom")), false,
       "vorel-mcp: server error -32603: boom\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows get the replies for a full run, so a client that wrongly went on to the probe would
    // succeed. The count of requests is what tells the two apart.
    ScriptServer server(
        {row.refusal, json_reply(rpc_result(2, kDiscovered)),
         json_reply(rpc_result(3, R"({"tools":[{"name":"t","description":"T"}]})"))});
    TempDir dir;
    auto r = run_http(server, dir, {"tools", "web"});
    const auto seen = server.requests();
    // Three requests: initialize, the probe, the listing. A DELETE for the session id offered in
    // one row would be a fourth and fail the count.
    if (row.probed) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "t\tT\n");
      ASSERT_EQ(seen.size(), 3u);
      for (std::size_t i = 1; i < seen.size(); ++i) expect_headers_match_body(seen[i]);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(seen.size(), 1u);
      // The text for 405 holds the server's address, known only once the server is up, so the
      // table leaves err empty and the message is built here.
      const std::string err = !row.err.empty() ? row.err
                                               : "vorel-mcp: transport failure: HTTP 405 from " +
                                                     server.url() + ": no\n";
      EXPECT_EQ(r.err, err);
    }
  }
}

TEST(StatelessHttp, LegacyServerRefusingOurVersionKeepsTodaysError) {
  // The refusal lists 2024-11-05 alone, so the probe is sent and meets a plain 400. The error
  // reported is the first one, with its data, as it tells the user more than "Bad Request" would.
  ScriptServer server(
      {reply(400, kJson,
             R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Bad version",)"
             R"("data":{"supported":["2024-11-05"]}}})"),
       reply(400, {{"Content-Type", "text/plain"}}, "Bad Request")});
  TempDir dir;
  auto r = run_http(server, dir, {"call", "web", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vorel-mcp: server error -32602: Bad version ("
            R"({"supported":["2024-11-05"]}))"
            "\n");
  // The refusal and the probe, and nothing else: the tool is not called, and there is no DELETE
  // since the server offered no session id.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(StatelessHttp, HeaderAnnotationsHideBrokenToolsAndFeedTheRetry) {
  // The annotation "Region" on the property region asks the client to copy that argument into the
  // header Mcp-Param-Region. "Bad Header" has a space, which no HTTP header name may contain, so
  // the tool that uses it cannot be called correctly.
  const std::string listing =
      R"({"tools":[{"name":"weather","inputSchema":{"type":"object","properties":)"
      R"({"region":{"type":"string","x-mcp-header":"Region"}}}},)"
      R"({"name":"broken","inputSchema":{"type":"object","properties":)"
      R"({"q":{"type":"string","x-mcp-header":"Bad Header"}}}}]})";
  // Two of these names are headers the client sets itself, one of them in lower case. The registry
  // must not override them, whatever the case, while Authorization is the user's own and goes out.
  const Json registry_headers = {{"Authorization", "Bearer t"},
                                 {"MCP-Protocol-Version", "1999-01-01"},
                                 {"mcp-method", "evil"}};
  {
    ScriptServer server({reply(400, kJson, rpc_error(1, -32020, "Header mismatch")),
                         json_reply(rpc_result(2, kDiscovered)),
                         json_reply(rpc_result(3, listing))});
    TempDir dir;
    auto r = run_http(server, dir, {"tools", "web"}, registry_headers);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The tool with the unusable header name is left out of the listing. The run still succeeds
    // and prints no warning.
    EXPECT_EQ(r.out, "weather\n");
  }
  // The call lists tools until it finds its own, then sends its headers at once.
  ScriptServer server({reply(400, kJson, rpc_error(1, -32020, "Header mismatch")),
                       json_reply(rpc_result(2, kDiscovered)), json_reply(rpc_result(3, listing)),
                       json_reply(rpc_result(4, R"({"content":[{"type":"text","text":"ok"}]})"))});
  TempDir dir;
  auto r = run_http(server, dir, {"call", "web", "weather", R"({"region":"us-west1"})"},
                    registry_headers);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 1; i < seen.size(); ++i) expect_headers_match_body(seen[i]);
  // The listing has no arguments to mirror, so the parameter header belongs to the call alone.
  EXPECT_TRUE(seen[2].values("Mcp-Param-Region").empty());
  // The registry's 1999-01-01 and "evil" are gone and the client's own values stand, while
  // Authorization came through.
  EXPECT_EQ(chosen_headers(seen[3]),
            (std::vector<std::string>{
                "Content-Type: application/json", "Accept: application/json, text/event-stream",
                "MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/call", "Mcp-Name: weather",
                "Mcp-Param-Region: us-west1", "Authorization: Bearer t"}));
  EXPECT_EQ(seen[3].body,
            R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"weather",)"
            R"("arguments":{"region":"us-west1"},)" +
                kMeta + "}}");
}

TEST(StatelessHttp, InitializeAnsweredWithTheNewRevisionStaysOnTheHandshakePath) {
  // A server that accepts initialize is served as today, whatever version it
  // names: the header echoes its string, the session id is kept, and no
  // header of the new revision appears.
  ScriptServer server(
      {json_reply(rpc_result(1, R"({"protocolVersion":"2026-07-28","capabilities":{}})"),
                  {{"Mcp-Session-Id", "s1"}}),
       reply(202, {}, ""), json_reply(rpc_result(2, R"({"content":[]})"))});
  TempDir dir;
  auto r = run_http(server, dir, {"call", "web", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  // Four requests: initialize, the initialized notification, the call, and this DELETE. No listing
  // comes before the call, unlike in the stateless revision over HTTP. The script has no reply for
  // the DELETE, and the run exits 0 all the same.
  EXPECT_EQ(seen[3].request_line, "DELETE /mcp HTTP/1.1");  // the session it kept is ended
  const std::vector<std::string> later = {"Content-Type: application/json",
                                          "Accept: application/json, text/event-stream",
                                          "Mcp-Session-Id: s1", "MCP-Protocol-Version: 2026-07-28"};
  // From the notification on, requests carry the session id and the version. Neither Mcp-Method
  // nor Mcp-Name is among them, although the version string is that of the stateless revision.
  EXPECT_EQ(chosen_headers(seen[1]), later);
  EXPECT_EQ(chosen_headers(seen[2]), later);
  // The body has no _meta either: its form follows the way the session was opened, not the version
  // the server named.
  EXPECT_EQ(
      seen[2].body,
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t","arguments":{}}})");
}

// A session id offered with the refusal of initialize is never sent with a
// request of the stateless revision. When the run stays without that
// revision (the probe fails), the session is ended at the close of the run
// like any other; when it goes on in it, the id belongs to no session and
// nothing ends it, even when a later request fails.
TEST(StatelessHttp, ASessionOfferedWithTheRefusalIsEndedOnlyWhenTheProbeFails) {
  // The refusal carries no list of supported versions, so the rows that use it go through the
  // probe. The third row has a refusal of its own that names the revision and skips it.
  const ScriptedReply offered_with_refusal =
      json_reply(rpc_error(1, -32602, "Bad version"), {{"Mcp-Session-Id", "offered"}});
  const struct {
    const char* name;
    std::vector<ScriptedReply> replies;
    std::string err;
    bool ended;
  } rows[] = {
      {"probe refused",
       {offered_with_refusal, json_reply(rpc_error(2, -32601, "Method not found"))},
       "vorel-mcp: server error -32602: Bad version\n",
       true},
      {"probe answered without the revision",
       {offered_with_refusal,
        json_reply(
            rpc_result(2, R"({"resultType":"complete","supportedVersions":["2027-01-01"]})"))},
       "vorel-mcp: server error -32602: Bad version\n",
       true},
      {"refusal naming the revision, then a listing that fails",
       {json_reply(kRefusalNamingTheRevision, {{"Mcp-Session-Id", "offered"}}),
        json_reply(rpc_error(2, -32603, "boom"))},
       "vorel-mcp: server error -32603: boom\n",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ScriptedReply> replies = row.replies;
    // An answer for the DELETE. In the row that does not end the session it stays unused.
    replies.push_back(reply(200, {}, ""));
    ScriptServer server(replies);
    TempDir dir;
    auto r = run_http(server, dir, {"tools", "web"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    const auto seen = server.requests();
    // With the session ended there are three requests: initialize, the probe, the DELETE.
    // Otherwise there are two, initialize and the listing, which then has id 2.
    ASSERT_EQ(seen.size(), row.ended ? 3u : 2u);
    // The second request is the probe in two rows and the listing in the third. Both belong to the
    // stateless revision, so the same checks hold for either.
    expect_headers_match_body(seen[1]);
    EXPECT_EQ(seen[1].values("Mcp-Session-Id"), std::vector<std::string>{});
    if (row.ended) {
      EXPECT_EQ(seen[2].request_line, "DELETE /mcp HTTP/1.1");
      EXPECT_EQ(seen[2].values("Mcp-Session-Id"), std::vector<std::string>{"offered"});
    }
  }
}

// ---- a revision pinned in the registry ----------------------------------------

const Json kPinned = {{"protocolVersion", "2026-07-28"}};

// One request for `tools`, two for `call` (the listing up to the page with the
// tool, then the call), each in the revision from its first byte.
TEST(StatelessPinned, HttpSpeaksTheRevisionFromTheFirstByte) {
  const std::string listing =
      R"({"tools":[{"name":"weather","inputSchema":{"type":"object","properties":)"
      R"({"region":{"type":"string","x-mcp-header":"Region"}}}}]})";
  {
    // The single reply has id 1: with a pinned revision the listing is the first request, with
    // neither initialize nor a probe before it.
    ScriptServer server({json_reply(rpc_result(1, listing))});
    TempDir dir;
    auto r = run_http(server, dir, {"tools", "web"}, Json::object(), kPinned);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "weather\n");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body,
              R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" + kMeta + "}}");
    EXPECT_EQ(chosen_headers(seen[0]),
              (std::vector<std::string>{
                  "Content-Type: application/json", "Accept: application/json, text/event-stream",
                  "MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/list"}));
  }
  // The listing's reply offers a session id, which must be ignored: the call does not carry it and
  // no DELETE follows.
  ScriptServer server({json_reply(rpc_result(1, listing), {{"Mcp-Session-Id", "minted"}}),
                       json_reply(rpc_result(2, R"({"content":[{"type":"text","text":"ok"}]})"))});
  TempDir dir;
  auto r = run_http(server, dir, {"call", "web", "weather", R"({"region":"us-west1"})"},
                    Json::object(), kPinned);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u) << "no DELETE: the revision has no session";
  for (const auto& request : seen) expect_headers_match_body(request);
  EXPECT_EQ(seen[1].values("Mcp-Param-Region"), std::vector<std::string>{"us-west1"});
}

// An argument that a tool mirrors in a header and that is too large for one
// is refused before the call goes out (libcurl would fail it as out of
// memory past a mebibyte; servers refuse far less).
TEST(StatelessPinned, AnArgumentTooLargeForItsHeaderIsRefused) {
  // The property region is copied into a header, so the length of that argument decides whether
  // the call can be sent.
  const std::string listing =
      R"({"tools":[{"name":"weather","inputSchema":{"type":"object","properties":)"
      R"({"region":{"type":"string","x-mcp-header":"Region"}}}}]})";
  // The limit is inclusive: 8192 bytes pass and 8193 do not. A refused argument exits with status
  // 2, where errors from the server exit with 1. One request is still counted in those rows,
  // because the client needs the listing to learn that region goes into a header.
  const struct {
    const char* name;
    std::size_t size;
    int status;
    std::string err;
    std::size_t requests;
  } rows[] = {
      {"at the limit", 8192, 0, "", 2},
      {"a byte more", 8193, 2,
       "vorel-mcp: argument `region` is too large for its header Mcp-Param-Region (8193 bytes as "
       "sent; at most 8192)\n",
       1},
      {"a mebibyte", 1u << 20, 2,
       "vorel-mcp: argument `region` is too large for its header Mcp-Param-Region (1048576 bytes "
       "as sent; at most 8192)\n",
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptServer server(
        {json_reply(rpc_result(1, listing)),
         json_reply(rpc_result(2, R"({"content":[{"type":"text","text":"ok"}]})"))});
    TempDir dir;
    // The value is plain ASCII letters, so its size as sent equals row.size and the byte counts in
    // the messages can be read off the table.
    const std::string args = to_text(Json{{"region", std::string(row.size, 'r')}});
    // On standard input: a mebibyte is more than one command-line argument may hold.
    auto r = run_http(server, dir, {"call", "web", "weather", "-"}, Json::object(), kPinned, args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(server.requests().size(), row.requests);
  }
}

TEST(StatelessPinned, StdioCallIsOneRequest) {
  // The empty extra is spelled out just to reach the third parameter, which pins the revision.
  StdioFixture f(R"({"tools/call":[{"reply":{"content":[{"type":"text","text":"ok"}]}}]})", "",
                 Json{{"protocolVersion", "2026-07-28"}});
  auto r = f.run({"call", "s", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  // Over stdio there are no headers to fill in, so the call needs no listing first and goes out as
  // id 1. Over HTTP the same command takes two requests.
  EXPECT_EQ(f.frames(), frame(1, "tools/call", R"("name":"t","arguments":{},)"));
}

// Over stdio the revision gives up a call out of time with
// notifications/cancelled, as the handshake's revision does: the server's
// input stays open for other requests, so it would not know otherwise.
TEST(StatelessPinned, StdioCallOutOfTimeIsCancelled) {
  // The empty list leaves the call unanswered, so the timeout of the run below is what ends it.
  StdioFixture f(R"({"tools/call":[]})", "", Json{{"protocolVersion", "2026-07-28"}});
  auto r = f.run({"call", "s", "t", "--timeout", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("vorel-mcp: stdio server")) << r.err;
  // The cancellation names the call by its id, 1, and is itself a notification: it has no id, and
  // its params carry no metadata.
  EXPECT_EQ(f.frames(), frame(1, "tools/call", R"("name":"t","arguments":{},)") +
                            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":)"
                            R"({"requestId":1,"reason":"request timed out"}})"
                            "\n");
}

// A pinned 2025-06-18 is today's handshake with no way forward: a server that
// refuses it is not asked whether it speaks the newer revision.
TEST(StatelessPinned, HandshakeRevisionNeverFallsForward) {
  // An unpinned client would answer such a refusal with the probe, as a 400 without a list of
  // versions does elsewhere in these tests. One request in total shows that the pin prevents it.
  ScriptServer server({reply(400, kJson, rpc_error(1, -32022, "Unsupported"))});
  TempDir dir;
  auto r = run_http(server, dir, {"tools", "web"}, Json::object(),
                    Json{{"protocolVersion", "2025-06-18"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vorel-mcp: server error -32022: Unsupported\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

// An unpinned server whose refusal names the revision: two requests for
// `tools`, three for `call`.
TEST(StatelessHttp, ARefusalNamingTheRevisionSkipsTheProbe) {
  // The ids run on without a gap: the listing takes 2, the number the probe would have had, and
  // the call takes 3.
  ScriptServer server({reply(400, kJson, kRefusalNamingTheRevision),
                       json_reply(rpc_result(2, R"({"tools":[{"name":"t"}]})")),
                       json_reply(rpc_result(3, R"({"content":[]})"))});
  TempDir dir;
  auto r = run_http(server, dir, {"call", "web", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].body,
            R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{)" + kMeta + "}}");
}

TEST(StatelessPinned, AnUnknownRevisionFailsOnlyItsServer) {
  // No replies are scripted because the entry must be rejected before a connection is made, which
  // the empty list of requests confirms.
  ScriptServer server({});
  TempDir dir;
  // The second server is valid and shares the registry, to show that one bad entry does not spoil
  // the others.
  const Json servers = {{"web", http_entry(server.url(), {{"protocolVersion", "2025-11-25"}})},
                        {"other", stdio_entry({FAKE_STDIO_SERVER})}};
  RunOptions o;
  const std::string registry = write_registry(dir, servers);
  o.env["VOREL_MCP_SERVERS"] = registry;
  auto r = run_cli({"tools", "web"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorel-mcp: registry " + registry +
                       R"( is invalid: server 'web': protocolVersion "2025-11-25" is not )"
                       R"(supported; expected "2026-07-28" or "2025-06-18")"
                       "\n");
  EXPECT_TRUE(server.requests().empty());
  // Listing the registry does not fail on the bad version and shows both servers. They come out by
  // name, "other" before "web", although they are built here in the opposite order.
  auto list = run_cli({"list"}, o);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "other\tstdio\t" + std::string(FAKE_STDIO_SERVER) + "\nweb\thttp\t" +
                          server.url() + "\n");
  auto other = run_cli({"tools", "other"}, o);
  EXPECT_EQ(other.status, 0) << other.err;
}

}  // namespace
}  // namespace vorel::test
