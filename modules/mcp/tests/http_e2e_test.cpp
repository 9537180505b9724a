// End-to-end runs of `call` against scripted HTTP servers that misbehave
// after a good handshake: each ends by its deadline with one error line.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "json/json.h"
#include "support/files.h"
#include "support/http_script_server.h"
#include "support/run_cli.h"

namespace vorel::test {
namespace {

RunResult call_endpoint(const std::string& endpoint, TempDir& dir, const char* timeout = "2") {
  RunOptions o;
  o.env["VOREL_MCP_SERVERS"] = write_http_registry(dir, "web", endpoint);
  return run_cli({"call", "web", "t", "{}", "--timeout", timeout}, o);
}

RunResult call_through(ScriptServer& server, TempDir& dir) {
  return call_endpoint(server.url(), dir);
}

TEST(FaultMatrix, HttpServersThatMisbehave) {
  const std::string huge(11u << 20, 'x');
  struct Case {
    const char* name;
    ScriptedReply fault;
    std::string err_part;
  };
  const Case cases[] = {
      {"stalls after the head",
       {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{",
        AfterReply::kHoldOpen},
       "vorel-mcp: transport failure: reading response body failed: "},
      {"body beyond the cap",
       {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 999999999\r\n\r\n" +
            huge,
        AfterReply::kHoldOpen},
       "vorel-mcp: transport failure: reading response body failed: "},
      {"redirect loop", reply(307, {{"Location", "/mcp"}}, ""), "vorel-mcp: transport failure: "},
      {"redirect to a file", reply(307, {{"Location", "file:///etc/passwd"}}, ""),
       "vorel-mcp: transport failure: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({json_reply(kInitResult), reply(202, {}, ""), c.fault});
    TempDir dir;
    auto r = call_through(server, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err_part)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
    EXPECT_LT(r.elapsed, std::chrono::seconds(6));
  }
}

TEST(FaultMatrix, HttpServerThatNeverAnswers) {
  ScriptServer server({json_reply(kInitResult), reply(202, {}, ""), {"", AfterReply::kHoldOpen}});
  TempDir dir;
  auto r = call_through(server, dir);
  EXPECT_EQ(r.status, 1);
  // The wait is what remained of the 2 s after the handshake: 2.0s or just under.
  EXPECT_TRUE(
      r.err.starts_with("vorel-mcp: http server " + server.url() + " did not answer within "))
      << r.err;
  EXPECT_TRUE(
      r.err.ends_with("s \u2014 deadline enforced, server not trusted to finish. Raise it "
                      "with --timeout <secs> if the server is just slow.\n"))
      << r.err;
}

TEST(FaultMatrix, HostNamedTimeoutIsNotATimeout) {
  // libcurl resolves every *.localhost name to loopback, where the port
  // refuses: a failure at once, whatever words the host name holds.
  const RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());
  TempDir dir;
  auto r = call_endpoint("http://timeout.localhost:" + port + "/mcp", dir, "30");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // libcurl names the milliseconds the attempt took; they vary. Its own
  // words changed in 8.9 ("Couldn't connect" became "Could not connect").
  const std::string err =
      std::regex_replace(r.err, std::regex("Couldn't connect"), "Could not connect");
  EXPECT_EQ(std::regex_replace(err, std::regex("after [0-9]+ ms"), "after N ms"),
            "vorel-mcp: transport failure: Failed to connect to timeout.localhost port " + port +
                " after N ms: Could not connect to server\n");
  EXPECT_LT(r.elapsed, std::chrono::seconds(10));
}

// A tool call goes out at most once. When the kept-alive connection it went
// out on closes before any answer, libcurl would send it again on a new one
// and the server would run the tool twice; the run fails instead, saying the
// tool may have run. Requests that change nothing may still be sent again.
TEST(FaultMatrix, AToolCallIsNeverSentTwice) {
  const std::string listing = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})";
  const std::string answer =
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"again"}]}})";
  const ScriptedReply dropped{"", AfterReply::kClose};
  struct Case {
    const char* name;
    Json members;
    std::vector<ScriptedReply> script;
    std::vector<std::string> args;
    int status;
    std::string out, err;
    std::size_t calls;  // tools/call requests the server saw
  };
  const std::string closed =
      "vorel-mcp: transport failure: server closed the connection before answering; the tool "
      "may have run, so the call was not sent again\n";
  const Case cases[] = {
      {"the handshake's revision",
       Json::object(),
       {json_reply(kInitResult, {}, Ending::kKeepAlive), reply(202, {}, "", Ending::kKeepAlive),
        dropped, json_reply(answer)},
       {"call", "web", "t", "{}"},
       1,
       "",
       closed,
       1},
      {"the stateless revision",
       {{"protocolVersion", "2026-07-28"}},
       {json_reply(listing, {}, Ending::kKeepAlive), dropped, json_reply(answer)},
       {"call", "web", "t", "{}"},
       1,
       "",
       closed,
       1},
      {"a listing is sent again",
       Json::object(),
       {json_reply(kInitResult, {}, Ending::kKeepAlive), reply(202, {}, "", Ending::kKeepAlive),
        dropped, json_reply(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"t"}]}})")},
       {"tools", "web"},
       0,
       "t\n",
       "",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(c.script);
    TempDir dir;
    RunOptions o;
    o.env["VOREL_MCP_SERVERS"] = write_http_registry(dir, "web", server.url(), c.members);
    auto r = run_cli(c.args, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    std::size_t calls = 0;
    for (const auto& request : server.requests()) {
      if (request.body.find(R"("method":"tools/call")") != std::string::npos) ++calls;
    }
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(HeaderValues, ServerValuesThatWouldAddHeadersEndTheRun) {
  const std::string bad_version =
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18\r\nX-Injected: yes"}})";
  const std::string bad_version_error =
      R"(vorel-mcp: protocol violation from server: initialize result's protocolVersion is not a valid HTTP header value: "2025-06-18\r\nX-Injected: yes")"
      "\n";
  struct Case {
    const char* name;
    ScriptedReply init;
    std::string err;
    std::size_t requests;  // a session handed out is ended with a DELETE
  };
  const Case cases[] = {
      {"protocol version", json_reply(bad_version), bad_version_error, 1},
      {"protocol version, with a session", json_reply(bad_version, {{"Mcp-Session-Id", "s1"}}),
       bad_version_error, 2},
      {"session id", json_reply(kInitResult, {{"Mcp-Session-Id", "s1\rX-Injected: yes"}}),
       R"(vorel-mcp: protocol violation from server: response's Mcp-Session-Id is not a valid HTTP header value: "s1\rX-Injected: yes")"
       "\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({c.init, reply(202, {}, ""), json_reply(kCallResult)});
    TempDir dir;
    auto r = call_through(server, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    const auto seen = server.requests();
    EXPECT_EQ(seen.size(), c.requests);
    for (const auto& request : seen) {
      EXPECT_TRUE(request.values("X-Injected").empty());
      EXPECT_TRUE(request.values("MCP-Protocol-Version").empty());
    }
    if (c.requests == 2) {
      EXPECT_EQ(seen[1].request_line, "DELETE /mcp HTTP/1.1");
      EXPECT_EQ(seen[1].values("Mcp-Session-Id"), std::vector<std::string>{"s1"});
    }
  }
}

TEST(TalkingServers, HttpServersThatStreamAndAsk) {
  const std::string ping = R"({"jsonrpc":"2.0","id":"s1","method":"ping"})";
  const std::string pong = R"({"jsonrpc":"2.0","id":"s1","result":{}})";
  struct Case {
    const char* name;
    ScriptedReply call;
    std::size_t requests;
  };
  const Case cases[] = {
      {"answer on a stream held open",
       {event_stream_head() + event(kCallResult), AfterReply::kHoldOpen},
       3},
      {"ping answered before the answer comes",
       {event_stream_head() + event(ping), AfterReply::kHoldOpen, pong, event(kCallResult)},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({json_reply(kInitResult, {}, Ending::kKeepAlive),
                         reply(202, {}, "", Ending::kKeepAlive), c.call,
                         reply(202, {}, "", Ending::kKeepAlive)});
    TempDir dir;
    // The default 30 s: a run that waited for the held stream would show it.
    auto r = call_endpoint(server.url(), dir, "30");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_LT(r.elapsed, std::chrono::seconds(20));
  }
}

// A server may ask things while it works on our request. Its requests await
// our replies in a queue of at most 100 and are answered one at a time, in
// order: the stream and one reply are all the connections a run holds,
// whatever the server sends, and a server with more requests waiting fails
// the call at once.
TEST(FaultMatrix, HttpServersThatAskTooMuch) {
  const auto ping = [](int i) {
    return R"({"jsonrpc":"2.0","id":"s)" + std::to_string(i) + R"(","method":"ping"})";
  };
  const auto pong = [](int i) {
    return R"({"jsonrpc":"2.0","id":"s)" + std::to_string(i) + R"(","result":{}})";
  };
  const std::string too_many =
      "vorel-mcp: protocol violation from server: sent too many requests (more than 100 awaiting "
      "our reply) \u2014 refusing to queue more\n";
  struct Case {
    const char* name;
    int pings;
    bool answered;  // each reply gets a 202, and the last one releases the result
    std::string err;
  };
  const Case cases[] = {
      {"as many pings as may wait, answered", 100, true, ""},
      {"one ping more than may wait, never answered", 101, false, too_many},
      {"a flood of 2000 pings, never answered", 2000, false, too_many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = event_stream_head();
    for (int i = 0; i < c.pings; ++i) stream += event(ping(i));
    const ScriptedReply call = c.answered ? ScriptedReply{stream, AfterReply::kHoldOpen,
                                                          pong(c.pings - 1), event(kCallResult)}
                                          : ScriptedReply{stream, AfterReply::kHoldOpen};
    const ScriptedReply replies = c.answered ? reply(202, {}, "", Ending::kKeepAlive)
                                             : ScriptedReply{"", AfterReply::kHoldOpen};
    ScriptServer server({json_reply(kInitResult, {}, Ending::kKeepAlive),
                         reply(202, {}, "", Ending::kKeepAlive), call, replies});
    TempDir dir;
    auto r = call_endpoint(server.url(), dir, "10");
    EXPECT_EQ(r.status, c.answered ? 0 : 1);
    EXPECT_EQ(r.out, c.answered ? "done\n" : "");
    EXPECT_EQ(r.err, c.err);
    // The stream, held open on the first connection, and one reply.
    EXPECT_LE(server.most_open(), 2);
    if (c.answered) {
      const auto seen = server.requests();
      ASSERT_EQ(seen.size(), 3u + c.pings);
      for (int i = 0; i < c.pings; ++i) EXPECT_EQ(seen[3 + i].body, pong(i)) << i;
    }
  }
}

TEST(Connections, OneCallIsOneConnection) {
  ScriptServer server({json_reply(kInitResult, {}, Ending::kKeepAlive),
                       reply(202, {}, "", Ending::kKeepAlive),
                       json_reply(kCallResult, {}, Ending::kKeepAlive)});
  TempDir dir;
  auto r = call_through(server, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 1);
}

// Files named like libcurl in the working directory (a cloned repository
// could hold them) are never loaded: the call works as usual, and a real
// library planted there is not loaded (it would leave a mark).
TEST(Connections, LibrariesPlantedInTheWorkingDirectoryAreNotLoaded) {
  const char* names[] = {"libcurl.so.4", "libcurl.so", "libcurl.4.dylib", "libcurl.dylib"};
  for (const bool real_library : {false, true}) {
    SCOPED_TRACE(real_library ? "a real library planted" : "files that are not libraries");
    ScriptServer server({json_reply(kInitResult), reply(202, {}, ""), json_reply(kCallResult)});
    TempDir dir;
    for (const char* name : names) {
      if (real_library) {
        std::filesystem::copy_file(PLANTED_LIBRARY, dir.path() + "/" + name);
      } else {
        dir.write(name, "not a library\n");
      }
    }
    RunOptions o;
    o.program = "/bin/sh";
    o.env["VOREL_MCP_SERVERS"] = write_http_registry(dir, "web", server.url());
    auto r = run_cli(
        {"-c", "cd \"$1\" && exec \"$0\" call web t '{}' --timeout 5", VOREL_MCP_BIN, dir.path()},
        o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/planted-library-loaded"));
  }
}

TEST(Connections, ProxyVariablesAreIgnored) {
  const RefusingPort proxy;
  const std::string at = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScriptServer server({json_reply(kInitResult), reply(202, {}, ""), json_reply(kCallResult)});
  TempDir dir;
  RunOptions o;
  o.env["VOREL_MCP_SERVERS"] = write_http_registry(dir, "web", server.url());
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    o.env[name] = at;
  }
  auto r = run_cli({"call", "web", "t", "{}", "--timeout", "5"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace vorel::test
