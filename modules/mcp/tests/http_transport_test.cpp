// The HTTP transport against scripted loopback servers: request headers and
// bodies on the wire, session and protocol-version state, JSON and
// event-stream replies, HTTP error statuses, limits, timeouts and refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/http_script_server.h"
#include "support/http_tls_server.h"
#include "support/numbered_rpc.h"
#include "support/placeholders.h"
#include "transport/http/curl_api.h"
#include "transport/http/curl_client.h"
#include "transport/http/curl_redirect.h"
#include "transport/http/http.h"
#include "transport/http/http_body.h"

namespace vorel {
namespace {

using test::AfterReply;
using test::CapturedRequest;
using test::event;
using test::event_stream_head;
using test::HeaderPairs;
using test::json_reply;
using test::reply;
using test::ScriptedReply;
using test::ScriptServer;
using namespace std::chrono_literals;

Deadline in_ms(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// The transport under test, its requests numbered as a session numbers them.
test::NumberedRpc http_rpc(std::string endpoint, HeaderList headers,
                           std::optional<ShownEndpoint> shown = std::nullopt,
                           std::chrono::nanoseconds call_timeout = kSessionEndLimit) {
  return test::NumberedRpc(
      make_http_rpc(std::move(endpoint), std::move(headers), std::move(shown), call_timeout));
}

// What the messages of a session speak after a handshake that named `version`.
Protocol negotiated(const char* version) { return Protocol{.version = version}; }

// The error's display text, or nothing on success.
template <class T>
std::optional<std::string> shown(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error().display();
}

// Replaces "{e}" by the endpoint.
std::string with_endpoint(const std::string& text, const std::string& endpoint) {
  return test::filled(text, {{"e", endpoint}});
}

constexpr std::string_view kOk = R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})";
constexpr std::string_view kInit =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05"}})";

// ---- Request headers and bodies ------------------------------------------

struct HeaderCase {
  const char* name;
  HeaderList registry;
  HeaderPairs init_reply_headers;
  std::vector<std::string> initialize_headers;
  std::vector<std::string> notify_headers;
};

TEST(HttpHeaders, SentInOrderWithSessionVersionAndRegistryHeaders) {
  const std::vector<HeaderCase> cases = {
      {"no registry headers, no session",
       {},
       {},
       {"Content-Type: application/json", "Accept: application/json, text/event-stream"},
       {"Content-Type: application/json", "Accept: application/json, text/event-stream",
        "MCP-Protocol-Version: 2024-11-05"}},
      {"registry Accept replaces ours in its place, accept goes beside",
       {{"Accept", "application/json"},
        {"Empty", ""},
        {"X-Api-Key", "k1"},
        {"accept", "text/plain"}},
       {{"Mcp-Session-Id", "sess-1"}},
       {"Content-Type: application/json", "Accept: application/json", "Empty: ", "X-Api-Key: k1",
        "accept: text/plain"},
       {"Content-Type: application/json", "Mcp-Session-Id: sess-1",
        "MCP-Protocol-Version: 2024-11-05", "Accept: application/json", "Empty: ", "X-Api-Key: k1",
        "accept: text/plain"}},
      {"registry header in another case replaces ours",
       {{"content-type", "application/json; charset=utf-8"}},
       {},
       {"Accept: application/json, text/event-stream",
        "content-type: application/json; charset=utf-8"},
       {"Accept: application/json, text/event-stream", "MCP-Protocol-Version: 2024-11-05",
        "content-type: application/json; charset=utf-8"}},
      {"session id at both ends of visible ASCII",
       {},
       {{"Mcp-Session-Id", "!s~"}},
       {"Content-Type: application/json", "Accept: application/json, text/event-stream"},
       {"Content-Type: application/json", "Accept: application/json, text/event-stream",
        "Mcp-Session-Id: !s~", "MCP-Protocol-Version: 2024-11-05"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({json_reply(kInit, c.init_reply_headers), reply(202, {}, "")});
    auto rpc = http_rpc(server.url(), c.registry);
    auto init = rpc->request("initialize", Json{{"a", 1}}, {in_ms(2000)});
    ASSERT_TRUE(init.has_value()) << init.error().display();
    ASSERT_TRUE(rpc->notify("notifications/initialized", nullptr,
                            Clock::now() + std::chrono::seconds(5), negotiated("2024-11-05"))
                    .has_value());

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(test::chosen_headers(seen[0]), c.initialize_headers);
    EXPECT_EQ(test::chosen_headers(seen[1]), c.notify_headers);
    EXPECT_EQ(seen[0].request_line, "POST /mcp HTTP/1.1");
    EXPECT_EQ(seen[0].body, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"a":1}})");
    EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(seen[0].values("Accept-Encoding"), std::vector<std::string>{"gzip"});
  }
}

TEST(HttpHeaders, LargeBodyGoesWithoutExpectContinue) {
  // libcurl would ask for "100-continue" before a body this large and wait
  // for the server's go-ahead.
  ScriptServer server({json_reply(kOk)});
  const std::string big(2 * 1024 * 1024, 'x');
  auto result = http_rpc(server.url(), {})->request("m", Json(big), {in_ms(2000)});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].values("Expect").empty());
  EXPECT_EQ(seen[0].body, R"({"jsonrpc":"2.0","id":1,"method":"m","params":")" + big + "\"}");
}

TEST(HttpSession, SessionIdIssuedReplacedAndKept) {
  ScriptServer server({
      json_reply(kOk, {{"Mcp-Session-Id", "one"}}),
      reply(202, {}, ""),
      json_reply(R"({"jsonrpc":"2.0","id":2,"result":1})", {{"mcp-session-id", "  two  "}}),
      json_reply(R"({"jsonrpc":"2.0","id":3,"result":1})"),
      reply(404, {{"Mcp-Session-Id", "ignored"}}, "gone"),
      json_reply(R"({"jsonrpc":"2.0","id":5,"result":1})"),
      json_reply(R"({"jsonrpc":"2.0","id":6,"result":1})"),
  });
  auto rpc = http_rpc(server.url(), {});
  EXPECT_TRUE(rpc->request("initialize", nullptr, {in_ms(2000)}).has_value());
  EXPECT_TRUE(rpc->notify("notifications/initialized", nullptr,
                          Clock::now() + std::chrono::seconds(5), Protocol{})
                  .has_value());
  EXPECT_TRUE(rpc->request("a", nullptr, {in_ms(2000)}).has_value());
  EXPECT_TRUE(rpc->request("b", nullptr, {in_ms(2000)}).has_value());
  // A 404 to a request that carried the id: the server forgot the session,
  // which the error says. What that means is the caller's to decide: the id
  // goes on until the transport is told to forget it.
  auto forgotten = rpc->request("c", nullptr, {in_ms(2000)});
  ASSERT_FALSE(forgotten.has_value());
  EXPECT_TRUE(forgotten.error().session_lost());
  EXPECT_TRUE(rpc->request("d", nullptr, {in_ms(2000)}).has_value());
  rpc->forget_session();
  EXPECT_TRUE(rpc->request("e", nullptr, {in_ms(2000)}).has_value());

  const std::vector<std::vector<std::string>> expected = {{},      {"one"}, {"one"}, {"two"},
                                                          {"two"}, {"two"}, {}};
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].values("Mcp-Session-Id"), expected[i]) << "request " << i + 1;
  }
}

// Each message names the version it speaks, and only that; the stateless
// revision names its own whatever version is given.
TEST(HttpSession, EachMessageNamesTheVersionItSpeaks) {
  ScriptServer server({reply(202, {}, "")});
  auto rpc = http_rpc(server.url(), {});
  const std::vector<std::pair<Protocol, std::vector<std::string>>> steps = {
      {Protocol{}, {}},
      {negotiated("2024-11-05"), {"2024-11-05"}},
      {Protocol{}, {}},
      {negotiated("!2025~"), {"!2025~"}},
      {Protocol{.stateless = true, .version = "2025-06-18"}, {std::string(kStatelessRevision)}},
  };
  for (const auto& [protocol, _] : steps) {
    ASSERT_TRUE(
        rpc->notify("n", nullptr, Clock::now() + std::chrono::seconds(5), protocol).has_value());
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(seen[i].values("MCP-Protocol-Version"), steps[i].second) << "step " << i;
  }
}

// The messages that end the session (the cancel of a request given up, the
// DELETE) name the session as it stands at the end: a session forgotten
// after the request was given up is named by neither.
TEST(HttpSession, TheEndNamesTheSessionAsItStandsThen) {
  const struct {
    const char* name;
    ScriptedReply call;
    bool forgotten;                                // after the call was given up
    std::vector<std::vector<std::string>> ending;  // per message after the call: id, version
  } rows[] = {
      {"given up while the session holds",
       json_reply(R"({"jsonrpc":"2.0","id":2,"result":{}})"),
       false,
       {{"s1", "2025-06-18"}, {"s1", "2025-06-18"}}},
      {"given up, then the session forgotten", reply(404, {}, "gone"), true, {{"", ""}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptServer server({json_reply(kInit, {{"Mcp-Session-Id", "s1"}}), row.call,
                         reply(202, {}, ""), reply(200, {}, "")});
    {
      auto rpc = http_rpc(server.url(), {});
      ASSERT_TRUE(rpc->request("initialize", nullptr, {in_ms(2000)}).has_value());
      const Protocol spoken = negotiated("2025-06-18");
      (void)rpc->request("tools/call", nullptr, {in_ms(2000), spoken});
      // The session gives the call up; when it forgets the session, it
      // forgets the version with it.
      if (row.forgotten) rpc->forget_session();
      rpc->end(SessionEnd{row.forgotten ? Protocol{} : spoken, rpc->last_id()});
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2 + row.ending.size());
    EXPECT_EQ(
        seen[2].body,
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,"reason":"request timed out"}})");
    for (std::size_t i = 0; i < row.ending.size(); ++i) {
      const auto& request = seen[2 + i];
      const auto named = [&](const char* header) {
        const auto values = request.values(header);
        return values.empty() ? std::string() : values.at(0);
      };
      EXPECT_EQ((std::vector<std::string>{named("Mcp-Session-Id"), named("MCP-Protocol-Version")}),
                row.ending[i])
          << request.request_line;
    }
  }
}

// ---- Replies to a request ---------------------------------------------------

struct ReplyCase {
  const char* name;
  HeaderPairs headers;
  std::string body;
  Json result;
};

TEST(HttpReplies, ResponseFoundInJsonOrEventStream) {
  const std::string resp = R"({"jsonrpc":"2.0","id":1,"result":"R"})";
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/progress"})";
  const HeaderPairs json = {{"Content-Type", "application/json"}};
  const HeaderPairs sse = {{"Content-Type", "text/event-stream"}};
  const std::vector<ReplyCase> cases = {
      {"json body", json, resp, "R"},
      {"no content type", {}, resp, "R"},
      {"null result", json, R"({"jsonrpc":"2.0","id":1,"result":null})", nullptr},
      {"gzip body", {{"Content-Encoding", "gzip"}}, test::gzip(resp), "R"},
      {"batch: server request with our id skipped", json,
       R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)" + resp + "]", "R"},
      {"batch: first match wins", json,
       "[" + resp + R"(,{"jsonrpc":"2.0","id":1,"result":"later"}])", "R"},
      {"event stream, mixed case with charset",
       {{"Content-Type", "Text/Event-Stream; charset=utf-8"}},
       "event: message\ndata: " + resp + "\n\n",
       "R"},
      {"event stream, CRLF lines", sse, "data: " + resp + "\r\n\r\n", "R"},
      {"event stream, no blank line at the end", sse, "data: " + resp, "R"},
      {"event stream, notification then response", sse,
       "data: " + note + "\n\ndata: " + resp + "\n\n", "R"},
      {"event stream, data over two lines", sse,
       "data: {\"jsonrpc\":\"2.0\",\"id\":1,\ndata: \"result\":\"R\"}\n\n", "R"},
      {"event stream, bad and array events skipped", sse,
       "data: not json\n\ndata: [" + resp + "]\n\n: comment\nid: 4\ndata:" + resp + "\n\n", "R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({reply(200, c.headers, c.body)});
    auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(2000)});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, c.result);
  }
}

struct FailureCase {
  const char* name;
  int status;
  std::string content_type;
  std::string body;
  std::string display;  // "{e}" stands for the endpoint
};

TEST(HttpReplies, FailuresOfARequest) {
  const std::string bad = "\xff";
  const std::vector<FailureCase> cases = {
      {"200 with an empty body", 200, "application/json", "",
       "protocol violation from server: response body is not JSON (syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1): "},
      {"200 with text", 200, "text/plain", " hello ",
       "protocol violation from server: response body is not JSON (syntax error while parsing "
       "value - invalid literal; last read: ' h' at line 1 column 2):  hello "},
      {"invalid UTF-8 replaced", 200, "text/plain", bad,
       "protocol violation from server: response body is not JSON (syntax error while parsing "
       "value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: '\xEF\xBF\xBD' at "
       "line 1 column 2): \xEF\xBF\xBD"},
      {"only a non-JSON event", 200, "text/event-stream", "data: nope\n\n",
       "protocol violation from server: no response with id 1 in HTTP body (text/event-stream)"},
      {"id as a string", 200, "application/json", R"({"jsonrpc":"2.0","id":"1","result":{}})",
       "protocol violation from server: no response with id 1 in HTTP body (application/json)"},
      {"media type reduced", 200, " Application/JSON ; charset=utf-8", "[]",
       "protocol violation from server: no response with id 1 in HTTP body (application/json)"},
      {"only a server request", 200, "application/json",
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       "protocol violation from server: no response with id 1 in HTTP body (application/json)"},
      {"matched response is not 2.0", 200, "application/json",
       R"({"jsonrpc":"1.0","id":1,"result":{}})",
       R"(protocol violation from server: response is not JSON-RPC 2.0: {"jsonrpc":"1.0","id":1,"result":{}})"},
      {"matched response is an error", 200, "application/json",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad","data":{"f":"x"}}})",
       R"(server error -32602: bad ({"f":"x"}))"},
      {"404 with a page", 404, "text/html", "\n <html><body>Not Found</body></html>\r\n",
       "transport failure: HTTP 404 from {e}: <html><body>Not Found</body></html>"},
      {"500 with a JSON-RPC error", 500, "application/json",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"internal"}})",
       "server error -32603: internal"},
      {"401 with a string error", 401, "application/json", R"({"error":"unauthorized"})",
       "server error 0: unknown error"},
      {"400 with JSON but no error", 400, "application/json", R"( {"message":"bad"} )",
       R"(transport failure: HTTP 400 from {e}: {"message":"bad"})"},
      {"503 with nothing", 503, "", "", "transport failure: HTTP 503 from {e}: "},
      // An error line quotes at most 300 bytes of what the server sent.
      {"a long error page", 500, "text/html", std::string(298, 'x') + "\u00e9\u00e9",
       "transport failure: HTTP 500 from {e}: " + std::string(298, 'x') +
           "\u00e9\u2026 (302 bytes in all)"},
      {"a long JSON-RPC error", 500, "application/json",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":")" + std::string(1000, 'e') +
           R"("}})",
       "server error -32603: " + std::string(300, 'e') + "\u2026 (1000 bytes in all)"},
      {"a long body that is not JSON", 200, "text/plain", std::string(1000, 'y'),
       "protocol violation from server: response body is not JSON (syntax error while parsing "
       "value - invalid literal; last read: 'y' at line 1 column 1): " +
           std::string(300, 'y') + "\u2026 (1000 bytes in all)"},
      {"a long string never closed", 200, "application/json", "\"" + std::string(1000, 'z'),
       "protocol violation from server: response body is not JSON (syntax error while parsing "
       "value - invalid string: missing closing quote; last read: '\"" +
           std::string(213, 'z') + "\u2026 (1110 bytes in all)): \"" + std::string(299, 'z') +
           "\u2026 (1001 bytes in all)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderPairs headers;
    if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
    ScriptServer server({reply(c.status, headers, c.body)});
    auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(2000)});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), with_endpoint(c.display, server.url()));
  }
}

TEST(HttpNotify, AnyStatusBelow400SucceedsWithoutReadingTheBody) {
  const std::vector<std::pair<ScriptedReply, std::optional<std::string>>> cases = {
      {reply(202, {}, ""), std::nullopt},
      {reply(200, {{"Content-Type", "text/event-stream"}}, "data: junk\n\n"), std::nullopt},
      {reply(204, {}, ""), std::nullopt},
      {reply(399, {}, "odd"), std::nullopt},
      {reply(400, {}, "bad"), "transport failure: HTTP 400 from {e}: bad"},
      {reply(404, {}, " gone "), "transport failure: HTTP 404 from {e}: gone"},
  };
  for (const auto& [scripted, error] : cases) {
    ScriptServer server({scripted});
    auto sent = http_rpc(server.url(), {})
                    ->notify("notifications/initialized", nullptr,
                             Clock::now() + std::chrono::seconds(5), Protocol{});
    EXPECT_EQ(shown(sent),
              error ? std::optional(with_endpoint(*error, server.url())) : std::nullopt)
        << scripted.bytes;
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(HttpLimits, BodyIsReadUpToTenMebibytes) {
  const std::vector<std::tuple<int, std::size_t, std::optional<std::string>>> cases = {
      {200, kMaxHttpBody, std::nullopt},
      {200, kMaxHttpBody + 1,
       "transport failure: reading response body failed: response body is larger than 10485760 "
       "bytes"},
      {500, kMaxHttpBody + 1, "transport failure: HTTP 500 from {e}: "},
  };
  for (const auto& [status, size, error] : cases) {
    ScriptServer server({reply(status, {}, std::string(size, ' '))});
    auto sent = http_rpc(server.url(), {})
                    ->notify("n", nullptr, Clock::now() + std::chrono::seconds(5), Protocol{});
    EXPECT_EQ(shown(sent),
              error ? std::optional(with_endpoint(*error, server.url())) : std::nullopt)
        << status << " " << size;
  }
}

// ---- Time limits ------------------------------------------------------------

// The deadline leaves a loaded machine time to send the request, so that the
// row sees the server hold it.
TEST(HttpTimeouts, ServerThatNeverAnswersIsATimeoutWithThePeer) {
  ScriptServer server({{"", AfterReply::kHoldOpen}});
  auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(2000)});
  ASSERT_FALSE(result.has_value());
  const auto* timeout = result.error().as<TimeoutError>();
  ASSERT_NE(timeout, nullptr) << result.error().display();
  EXPECT_EQ(timeout->peer, "http server " + server.url());
  EXPECT_GT(timeout->waited, 0ns);
  EXPECT_LE(timeout->waited, 2000ms);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpTimeouts, PassedDeadlineSendsNothing) {
  ScriptServer server({json_reply(kOk)});
  auto result = http_rpc(server.url(), {})->request("m", nullptr, {Clock::now() - 1ms});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "http server " + server.url() + " did not answer within 0.0s");
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpTimeouts, BodyStallingAfterTheHeadIsABodyReadFailure) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "transport failure: reading response body failed: "},
      {500, "transport failure: HTTP 500 from {e}: "},
  };
  for (const auto& [status, prefix] : cases) {
    const std::string head =
        "HTTP/1.1 " + std::to_string(status) +
        " Slow\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
    ScriptServer server({{head + R"({"jsonrpc":)", AfterReply::kHoldOpen}});
    auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(2000)});
    ASSERT_FALSE(result.has_value()) << status;
    // Past the head a time-out reads as a failed body, not as a Timeout; the
    // failed body of an error status reads as empty.
    const std::string text = result.error().display();
    const std::string expected = with_endpoint(prefix, server.url());
    // Either way the error says that time ran out, so a tool call is given up.
    EXPECT_TRUE(result.error().out_of_time()) << status;
    if (status < 400) {
      EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
      EXPECT_NE(text.find("timed out"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, expected);
    }
  }
}

// A body cut short by a closed connection failed to arrive, but not for the
// deadline's sake.
TEST(HttpTimeouts, BodyCutShortIsNotOutOfTime) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  ScriptServer server({{head + R"({"jsonrpc":)", AfterReply::kClose}});
  auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(2000)});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(
      result.error().display().starts_with("transport failure: reading response body "
                                           "failed: "))
      << result.error().display();
  EXPECT_FALSE(result.error().out_of_time());
}

// ---- Endpoints, redirects and TLS that are refused -------------------------------

TEST(HttpConnectionsDeclined, UnusableEndpointsFailWithTheClientsDescription) {
  ScriptServer server({json_reply(kOk)});
  const test::RefusingPort refusing;
  const std::string port = std::to_string(server.port());
  const std::vector<std::string> endpoints = {
      "http://127.0.0.1:" + std::to_string(refusing.port()) + "/mcp",
      "",
      "http://",
      "http://127.0.0.1:99999/mcp",
      "ftp://127.0.0.1:" + port + "/mcp",
      "file:///etc/hostname",
  };
  for (const auto& endpoint : endpoints) {
    SCOPED_TRACE("endpoint '" + endpoint + "'");
    auto result = http_rpc(endpoint, {})->request("m", nullptr, {in_ms(2000)});
    ASSERT_FALSE(result.has_value());
    const auto* transport = result.error().as<TransportError>();
    ASSERT_NE(transport, nullptr) << result.error().display();
    EXPECT_FALSE(transport->message.empty());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpConnectionsDeclined, RedirectsFollowedOnlyToHttpAndAtMostFiveTimes) {
  struct Case {
    const char* name;
    std::vector<ScriptedReply> script;
    std::size_t requests;
    bool succeeds;
  };
  const auto redirect = [](std::string location) {
    return reply(307, {{"Location", std::move(location)}}, "");
  };
  // A status beside the redirect ones: its Location is not followed.
  const auto other_3xx = [](int status) {
    return reply(status, {{"Location", "/other"}, {"Content-Type", "application/json"}}, kOk);
  };
  const std::vector<Case> cases = {
      {"to another path", {redirect("/other"), json_reply(kOk)}, 2, true},
      {"to a file URL", {redirect("file:///etc/hostname")}, 1, false},
      {"to itself, forever", {redirect("/mcp")}, 6, false},
      {"five times, then the answer",
       {redirect("/mcp"), redirect("/mcp"), redirect("/mcp"), redirect("/mcp"), redirect("/mcp"),
        json_reply(kOk)},
       6,
       true},
      {"300", {other_3xx(300)}, 1, true},
      {"306", {other_3xx(306)}, 1, true},
      {"309", {other_3xx(309)}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(c.script);
    auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(2000)});
    EXPECT_EQ(result.has_value(), c.succeeds) << shown(result).value_or("");
    EXPECT_EQ(!result && result.error().as<TransportError>() != nullptr, !c.succeeds);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_EQ(seen.back().body, seen.front().body);
  }
}

TEST(HttpConnectionsDeclined, SelfSignedCertificate) {
  test::SelfSignedTlsServer server;
  if (!server.ready()) GTEST_SKIP() << "no openssl command or TLS server";
  // A bound, not a speed: under qemu-user the emulated handshake alone took over 2 s.
  auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(10000)});
  ASSERT_FALSE(result.has_value());
  const auto* transport = result.error().as<TransportError>();
  ASSERT_NE(transport, nullptr) << result.error().display();
  EXPECT_NE(transport->message.find("certificate"), std::string::npos) << transport->message;
  EXPECT_EQ(server.handled(), 0);
}

// ---- Body readers -----------------------------------------------------------------

TEST(HttpEventStream, ParsesDataLinesIntoDocuments) {
  const std::vector<std::pair<std::string, Json>> cases = {
      {"", Json::array()},
      {"data: 1\n\ndata: 2\n\n", Json{1, 2}},
      {"data: 1\r\n\r\n", Json{1}},
      {"data: 1\r\r\n\r\r\n", Json{1}},
      {"data: 1\n\r\r\r\ndata: 2\n\n", Json::array()},  // three carriage returns: not blank
      {"data: 1", Json{1}},
      {"data:1\n\n", Json{1}},
      {"data: {\"a\":\ndata: 1}\n\n", Json::parse(R"([{"a":1}])")},
      {"data: [1\ndata: 2]\n\n", Json::array()},  // joined with a line feed: not JSON
      {"data:\ndata: 5\n\n", Json{5}},
      {"data: nope\n\ndata: 3\n\n", Json{3}},
      {"Data: 1\n\n", Json::array()},
      {": c\nevent: m\nid: 7\nretry: 1\ndata: 4\n\n", Json{4}},
      {"data: [1,2]\n\n", Json::parse("[[1,2]]")},
      {"\n\n\ndata: 6\n\n\n", Json{6}},
  };
  for (const auto& [body, expected] : cases) {
    const auto events = parse_event_stream(body);
    EXPECT_EQ(Json(events), expected) << body;
  }
}

TEST(HttpEventStream, MediaTypeIsReducedToTypeAndSubtype) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Text/Event-Stream; charset=utf-8", "text/event-stream"},
      {"  application/json  ", "application/json"},
      {"a;b;c", "a"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(media_type_of(text), expected) << text;
}

// ---- Values from the server that go back out in headers ----------------------

TEST(HttpHeaderValues, ServerValuesThatAreNotVisibleAsciiAreRefused) {
  struct Case {
    const char* name;
    HeaderPairs init_headers;
    std::string version;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"protocol version with a line break",
       {},
       "2025-06-18\r\nX-Injected: yes",
       R"(protocol violation from server: initialize result's protocolVersion is not a valid HTTP header value: "2025-06-18\r\nX-Injected: yes")"},
      {"empty protocol version",
       {},
       "",
       R"(protocol violation from server: initialize result's protocolVersion is not a valid HTTP header value: "")"},
      {"protocol version with a space",
       {},
       "2025 06 18",
       R"(protocol violation from server: initialize result's protocolVersion is not a valid HTTP header value: "2025 06 18")"},
      {"session id with a carriage return",
       {{"Mcp-Session-Id", "abc\rX-Injected: yes"}},
       "2025-06-18",
       R"(protocol violation from server: response's Mcp-Session-Id is not a valid HTTP header value: "abc\rX-Injected: yes")"},
      {"session id with a control byte",
       {{"Mcp-Session-Id", std::string("a\x01z")}},
       "2025-06-18",
       R"(protocol violation from server: response's Mcp-Session-Id is not a valid HTTP header value: "a\u0001z")"},
      {"session id beyond ASCII",
       {{"Mcp-Session-Id", "s\xC3\xA9ssion"}},
       "2025-06-18",
       "protocol violation from server: response's Mcp-Session-Id is not a valid HTTP header "
       "value: \"s\xC3\xA9ssion\""},
      {"empty session id",
       {{"Mcp-Session-Id", ""}},
       "2025-06-18",
       R"(protocol violation from server: response's Mcp-Session-Id is not a valid HTTP header value: "")"},
      {"protocol version with DEL",
       {},
       "2025-06-18\x7F",
       "protocol violation from server: initialize result's protocolVersion is not a valid HTTP "
       "header value: \"2025-06-18\x7F\""},
      {"session id with DEL",
       {{"Mcp-Session-Id", "s1\x7F"}},
       "2025-06-18",
       "protocol violation from server: response's Mcp-Session-Id is not a valid HTTP header "
       "value: \"s1\x7F\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json init{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"protocolVersion", c.version}}}};
    ScriptServer server({json_reply(to_text(init), c.init_headers), reply(202, {}, "")});
    auto rpc = http_rpc(server.url(), {});
    auto result = rpc->request("initialize", nullptr, {in_ms(2000)});
    if (result) {
      const auto sent = rpc->notify("notifications/initialized", nullptr, in_ms(2000),
                                    negotiated(c.version.c_str()));
      EXPECT_EQ(shown(sent), std::optional(c.display));
    } else {
      EXPECT_EQ(result.error().display(), c.display);
    }
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// ---- Event streams read as they arrive -----------------------------------------

TEST(HttpStreams, StreamHeldOpenAfterTheResponseEndsAtTheResponse) {
  const std::string resp = R"({"jsonrpc":"2.0","id":1,"result":"R"})";
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/message"})";
  const auto held = [](const std::string& events) {
    return ScriptedReply(event_stream_head() + events, AfterReply::kHoldOpen);
  };
  const std::vector<std::pair<const char*, ScriptedReply>> cases = {
      {"response alone", held(event(resp))},
      {"notification first", held(event(note) + event(resp))},
      {"response over two data lines",
       held("data: {\"jsonrpc\":\"2.0\",\"id\":1,\r\ndata: \"result\":\"R\"}\r\n\r\n")},
      {"stale id first", held(event(R"({"jsonrpc":"2.0","id":0,"result":"old"})") + event(resp))},
      // Whatever becomes of the rest of the stream once the answer is in
      // (here the body ends short of its length) is no failure of the call.
      {"closed short of its Content-Length",
       ScriptedReply("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: "
                     "1000\r\n\r\n" +
                     event(resp))},
  };
  for (const auto& [name, scripted] : cases) {
    SCOPED_TRACE(name);
    ScriptServer server({scripted});
    // A deadline the held stream would run into if the answer did not end it.
    auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(10000)});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, "R");
  }
}

// ---- Event streams resumed ---------------------------------------------------

// A stream that ends cleanly before the answer, after an event id, is read
// on with a GET carrying Last-Event-ID (after its "retry:" delay), as long as
// each resumed stream brings a new id; anything else fails as before.
TEST(HttpStreams, AStreamEndedBeforeTheAnswerIsResumed) {
  const std::string answer = R"({"jsonrpc":"2.0","id":2,"result":"R"})";
  const std::string ping = R"({"jsonrpc":"2.0","id":"s1","method":"ping"})";
  const std::string progress = R"({"jsonrpc":"2.0","method":"notifications/progress"})";
  const std::string unanswered =
      "protocol violation from server: no response with id 2 in HTTP body (text/event-stream)";
  const auto closed = [](const std::string& events) {
    return ScriptedReply(event_stream_head() + events, AfterReply::kClose);
  };
  const auto held = [](const std::string& events) {
    return ScriptedReply(event_stream_head() + events, AfterReply::kHoldOpen);
  };
  // Past what a parser keeps of event ids, replays could no longer be told.
  std::string many_ids;
  for (std::size_t i = 0, id_bytes = 0; id_bytes <= kMaxRememberedIdBytes; ++i) {
    const std::string id = "event-" + std::to_string(i);
    id_bytes += id.size();
    many_ids += "id: " + id + "\ndata: \n\n";
  }
  struct Case {
    const char* name;
    std::vector<ScriptedReply> script;  // after the handshake
    int deadline_ms;
    std::optional<std::string> error;       // a prefix of the error's text; none: "R"
    std::vector<std::string> resumed_from;  // Last-Event-ID of each GET, in order
    bool stateless = false;
  };
  const std::vector<Case> cases = {
      {"resumed once",
       {closed("id: e1\nretry: 0\ndata: \n\n"), held("id: e2\ndata: " + answer + "\n\n")},
       5000,
       std::nullopt,
       {"e1"}},
      {"resumed three times, the ids advancing",
       {closed("id: e1\ndata: \n\n"), closed("id: e2\ndata: \n\n"),
        closed("id: e3\ndata: " + progress + "\n\n"), held("id: e4\ndata: " + answer + "\n\n")},
       5000,
       std::nullopt,
       {"e1", "e2", "e3"}},
      {"a replayed request of the server is answered once",
       {closed("id: e1\ndata: " + ping + "\n\n"), reply(202, {}, "", test::Ending::kKeepAlive),
        held("id: e1\ndata: " + ping + "\n\nid: e2\ndata: " + answer + "\n\n")},
       5000,
       std::nullopt,
       {"e1"}},
      {"a retry longer than what is left of the deadline",
       {closed("id: e1\nretry: 5000\ndata: \n\n")},
       1000,
       "http server {e} did not answer within ",
       {}},
      {"a GET refused with 405",
       {closed("id: e1\ndata: \n\n"), reply(405, {}, "Method Not Allowed")},
       5000,
       unanswered,
       {"e1"}},
      {"a resumed stream without a new id",
       {closed("id: e1\ndata: \n\n"), closed("id: e1\ndata: \n\n")},
       5000,
       unanswered,
       {"e1"}},
      {"a stream without an event id", {closed("data: \n\n")}, 5000, unanswered, {}},
      {"a stream cut off inside an event",
       {closed("id: e1\ndata: {\"jsonrpc\"")},
       5000,
       unanswered,
       {}},
      {"a stream cut off after a field", {closed("id: e1\n")}, 5000, unanswered, {}},
      {"an id cleared by an empty one",
       {closed("id: e1\n\nid:\ndata: \n\n")},
       5000,
       unanswered,
       {}},
      {"an id cleared by a bare id line",
       {closed("id: e1\n\nid\ndata: \n\n")},
       5000,
       unanswered,
       {}},
      {"more event ids than are kept", {closed(many_ids)}, 5000, unanswered, {}},
      {"a GET whose connection closes at once",
       {closed("id: e1\ndata: \n\n"), ScriptedReply("", AfterReply::kClose)},
       5000,
       "transport failure: Empty reply from server",
       {"e1"}},
      {"the stateless revision", {closed("id: e1\ndata: \n\n")}, 5000, unanswered, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptedReply> script = {
        json_reply(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}})",
                   {{"Mcp-Session-Id", "s-1"}}, test::Ending::kKeepAlive)};
    script.insert(script.end(), c.script.begin(), c.script.end());
    script.push_back(reply(200, {}, ""));  // the end of the session
    ScriptServer server(script);
    auto rpc = http_rpc(server.url(), {{"X-Key", "k"}});
    auto init = rpc->request("initialize", nullptr, {in_ms(2000)});
    ASSERT_TRUE(init.has_value());
    const auto start = Clock::now();
    const RequestOptions options{
        in_ms(c.deadline_ms), c.stateless ? Protocol{.stateless = true} : negotiated("2025-06-18")};
    auto result = rpc->request("tools/call", Json::object(), options);
    const std::string got = result ? to_text(*result) : result.error().display();
    if (c.error) {
      EXPECT_TRUE(!result && got.starts_with(with_endpoint(*c.error, server.url()))) << got;
    } else {
      EXPECT_EQ(got, "\"R\"");
    }
    EXPECT_LT(Clock::now() - start, 3s);
    std::vector<std::string> resumed_from;
    std::size_t pongs = 0;
    for (const auto& request : server.requests()) {
      if (request.body.find(R"("id":"s1","result")") != std::string::npos) ++pongs;
      if (!request.request_line.starts_with("GET ")) continue;
      EXPECT_EQ(request.request_line, "GET /mcp HTTP/1.1");
      EXPECT_EQ(test::chosen_headers(request),
                (std::vector<std::string>{"Accept: text/event-stream",
                                          "Last-Event-ID: " + request.values("Last-Event-ID").at(0),
                                          "Mcp-Session-Id: s-1", "MCP-Protocol-Version: 2025-06-18",
                                          "X-Key: k"}));
      EXPECT_EQ(request.body, "");
      resumed_from.push_back(request.values("Last-Event-ID").at(0));
    }
    EXPECT_EQ(resumed_from, c.resumed_from);
    EXPECT_LE(pongs, 1u);
  }
}

// The delay a stream asks for is waited before the GET.
TEST(HttpStreams, AResumedStreamWaitsTheDelayTheStreamNamed) {
  const std::string answer = R"({"jsonrpc":"2.0","id":1,"result":"R"})";
  ScriptServer server({ScriptedReply(event_stream_head() + "retry: 400\nid: e1\ndata: \n\n"),
                       ScriptedReply(event_stream_head() + "id: e2\ndata: " + answer + "\n\n",
                                     AfterReply::kHoldOpen)});
  std::vector<Clock::time_point> arrivals;
  server.observe([&](const CapturedRequest&) { arrivals.push_back(Clock::now()); });
  auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(5000)});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_GE(arrivals[1] - arrivals[0], 400ms);
}

// A stream that names no delay is resumed after a pause that grows while
// resumptions bring nothing but new ids, and at most five times in a row
// so; a resumption that brings a message starts the count and the pause
// afresh.
TEST(HttpStreams, ResumptionsTheServerDoesNotTimeArePacedAndBounded) {
  const std::string answer = R"({"jsonrpc":"2.0","id":1,"result":"R"})";
  const std::string progress = R"({"jsonrpc":"2.0","method":"notifications/progress"})";
  struct Case {
    const char* name;
    const char* data;  // what each stream brings beside its new id
    int streams;       // before the one that answers (if it is reached)
    std::size_t gets;
    bool answered;
  };
  const Case cases[] = {
      {"new ids and nothing else", "", 20, 5, false},
      {"a message with every new id", progress.c_str(), 8, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptedReply> script;
    for (int i = 0; i < c.streams; ++i) {
      script.emplace_back(event_stream_head() + "id: e" + std::to_string(i) + "\ndata: " + c.data +
                          "\n\n");
    }
    script.emplace_back(event_stream_head() + "id: last\ndata: " + answer + "\n\n",
                        AfterReply::kHoldOpen);
    ScriptServer server(script);
    const auto start = Clock::now();
    auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(10000)});
    const auto took = Clock::now() - start;
    EXPECT_EQ(server.requests().size(), c.gets + 1);
    if (c.answered) {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      EXPECT_EQ(*result, "R");
      EXPECT_GE(took, c.gets * 50ms);  // the first pause before each
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "protocol violation from server: no response with id 1 in HTTP body "
              "(text/event-stream)");
    // 50, 100, 200, 400 and 800 ms before the five GETs.
    EXPECT_GE(took, 1550ms);
  }
}

// A server that keeps closing its streams with new ids, and never answers,
// is read on only until the deadline.
TEST(HttpStreams, AServerThatKeepsClosingEndsByTheDeadline) {
  std::vector<ScriptedReply> script;
  for (int i = 0; i < 200; ++i) {
    script.emplace_back(event_stream_head() + "retry: 20\nid: e" + std::to_string(i) +
                        "\ndata: \n\n");
  }
  ScriptServer server(script);
  const auto start = Clock::now();
  auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(1000)});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().display().starts_with("http server " + server.url() +
                                                   " did not answer within "))
      << result.error().display();
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_GT(server.requests().size(), 5u);
}

TEST(HttpStreams, IncrementalParserMatchesTheWholeBody) {
  const std::string body =
      "data: 1\r\n\r\n: c\ndata: {\"a\":\ndata: 2}\n\ndata: \xff\"\n\ndata: [3]\r\r\n\r\r\ndata: 4";
  const auto whole = parse_event_stream(body);
  for (std::size_t size = 1; size <= 4; ++size) {
    EventStreamParser parser;
    for (std::size_t at = 0; at < body.size(); at += size) parser.feed(body.substr(at, size));
    parser.finish();
    EXPECT_EQ(Json(parser.take_events()), Json(whole)) << "pieces of " << size;
  }
  EXPECT_EQ(Json(whole), Json::parse(R"([1,{"a":2},[3],4])"));
}

// ---- Connections ------------------------------------------------------------------

TEST(HttpConnections, OneRunUsesOneConnectionWhereTheServerAllows) {
  struct Case {
    const char* name;
    test::Ending ending;
    int connections;
  };
  const std::vector<Case> cases = {
      {"kept alive", test::Ending::kKeepAlive, 1},
      {"closed silently after every response", test::Ending::kSilentClose, 3},
      {"closed with notice after every response", test::Ending::kAnnouncedClose, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({json_reply(kInit, {}, c.ending), reply(202, {}, "", c.ending),
                         json_reply(R"({"jsonrpc":"2.0","id":2,"result":"R"})", {}, c.ending)});
    auto rpc = http_rpc(server.url(), {});
    ASSERT_TRUE(rpc->request("initialize", nullptr, {in_ms(2000)}).has_value());
    ASSERT_TRUE(rpc->notify("notifications/initialized", nullptr,
                            Clock::now() + std::chrono::seconds(5), Protocol{})
                    .has_value());
    auto result = rpc->request("tools/call", nullptr, {in_ms(2000)});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connections(), c.connections);
  }
}

// ---- Redirects ------------------------------------------------------------------

TEST(HttpRedirects, FollowedWithinTheOriginAsThePostItWas) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    ScriptServer server({reply(status, {{"Location", "/mcp/"}}, "moved"), json_reply(kOk)});
    auto result =
        http_rpc(server.url(), {{"X-Api-Key", "k1"}})->request("m", nullptr, {in_ms(2000)});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].request_line, "POST /mcp/ HTTP/1.1");
    EXPECT_EQ(seen[1].body, seen[0].body);
    EXPECT_EQ(test::chosen_headers(seen[1]), test::chosen_headers(seen[0]));
  }
}

TEST(HttpRedirects, LeavingTheOriginIsRefusedAndSendsNothingThere) {
  ScriptServer elsewhere({json_reply(kOk)});
  // "{port}" stands for the port of the server that redirects.
  const std::vector<std::tuple<const char*, int, std::string>> cases = {
      {"another port", 307, elsewhere.url()},
      {"another port, 303", 303, elsewhere.url()},
      {"another name for the same address", 308, "http://localhost:{port}/mcp"},
      {"https on the same port", 307, "https://127.0.0.1:{port}/mcp"},
      {"a file", 302, "file:///etc/passwd"},
  };
  for (const auto& [name, status, location] : cases) {
    SCOPED_TRACE(name);
    ScriptServer server({reply(status, {{"Location", location}}, "")});
    const std::string target = test::filled(location, {{"port", std::to_string(server.port())}});
    auto result =
        http_rpc(server.url(), {{"X-Api-Key", "k1"}})->request("m", nullptr, {in_ms(2000)});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "transport failure: redirect to " + target + " refused: it leaves " + server.url() +
                  " (another scheme, host or port); register that endpoint instead if it is "
                  "trusted");
    EXPECT_EQ(server.requests().size(), 1u);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpRedirects, AnotherHostOnTheSamePortGetsNothing) {
  ScriptServer origin({reply(307, {{"Location", "/mcp"}}, "")});
  std::optional<ScriptServer> other;
  try {
    other.emplace(std::vector<ScriptedReply>{json_reply(kOk)}, "127.0.0.2", origin.port());
  } catch (const std::exception& e) {
    GTEST_SKIP() << "127.0.0.2 is not usable here: " << e.what();
  }
  ScriptServer server({reply(307, {{"Location", other->url()}}, "")});
  auto result = http_rpc(server.url(), {{"X-Api-Key", "k1"}})->request("m", nullptr, {in_ms(2000)});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().display().find("redirect to " + other->url() + " refused"),
            std::string::npos)
      << result.error().display();
  EXPECT_TRUE(other->requests().empty());
}

TEST(HttpRedirects, OriginRules) {
  auto api = curl_api();
  ASSERT_TRUE(api.has_value()) << api.error().display();
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"http://h.test/mcp", "http://h.test/other", true},
      {"http://h.test/mcp", "http://h.test:80/mcp/", true},
      {"http://H.Test/mcp", "http://h.test/mcp", true},
      {"https://h.test/mcp", "https://h.test:443/v2", true},
      {"http://h.test/mcp", "https://h.test/mcp", true},
      {"http://h.test:8080/mcp", "https://h.test/mcp", true},
      {"http://h.test:8080/mcp", "https://h.test:8080/mcp", false},
      {"http://h.test/mcp", "https://h.test:8443/mcp", false},
      {"https://h.test/mcp", "http://h.test/mcp", false},
      {"http://h.test/mcp", "http://h.test:81/mcp", false},
      {"http://h.test/mcp", "http://h.test.evil/mcp", false},
      {"http://h.test/mcp", "http://h.test@evil.test/mcp", false},
      {"http://127.0.0.1:9/mcp", "http://localhost:9/mcp", false},
      {"http://127.0.0.1:9/mcp", "http://127.0.0.2:9/mcp", false},
      {"http://h.test/mcp", "file:///etc/passwd", false},
      {"http://h.test/mcp", "ftp://h.test/mcp", false},
      {"http://h.test/mcp", "not a url", false},
  };
  for (const auto& [endpoint, target, allowed] : cases) {
    EXPECT_EQ(redirect_allowed(**api, endpoint, target), allowed) << endpoint << " -> " << target;
  }
}

TEST(HttpRedirects, TargetsShownWithoutUserinfo) {
  const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
      {"user and password", "http://u:TOPSECRET@127.0.0.1:8/c/x", "http://127.0.0.1:8/c/x"},
      {"user only", "https://u@h.test", "https://h.test"},
      {"an @ in the password", "http://u:a@b@h.test/p?q=1", "http://h.test/p?q=1"},
      {"an @ in the path stays", "http://h.test/a@b", "http://h.test/a@b"},
      {"an @ in the query stays", "http://h.test?to=a@b", "http://h.test?to=a@b"},
      {"an @ in the fragment stays", "http://h.test#a@b", "http://h.test#a@b"},
      {"no userinfo", "http://127.0.0.1:9/mcp", "http://127.0.0.1:9/mcp"},
      {"no authority", "file:/etc/passwd", "file:/etc/passwd"},
      {"not a URL", "u:p@h", "u:p@h"},
  };
  for (const auto& [name, url, shown] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(without_userinfo(url), shown);
  }
}

// ---- Requests of the server -------------------------------------------------------

TEST(HttpServerRequests, AnsweredByAPostOfTheirOwnWhileTheStreamWaits) {
  struct Case {
    const char* name;
    std::string request;
    std::string expected_reply;
  };
  const std::vector<Case> cases = {
      {"ping", R"({"jsonrpc":"2.0","id":"s1","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"s1","result":{}})"},
      {"sampling", R"({"jsonrpc":"2.0","id":7,"method":"sampling/createMessage","params":{}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"method not found"}})"},
  };
  const std::string resp = R"({"jsonrpc":"2.0","id":2,"result":"R"})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server answers only once our reply has arrived, then holds the stream.
    ScriptedReply stream{event_stream_head() + event(c.request), AfterReply::kHoldOpen,
                         c.expected_reply, event(resp)};
    ScriptServer server({json_reply(kInit, {{"Mcp-Session-Id", "s-9"}}, test::Ending::kKeepAlive),
                         stream, reply(202, {}, "", test::Ending::kKeepAlive)});
    auto rpc = http_rpc(server.url(), {{"X-Api-Key", "k1"}});
    auto init = rpc->request("initialize", nullptr, {in_ms(5000)});
    ASSERT_TRUE(init.has_value());
    auto result = rpc->request("tools/call", nullptr, {in_ms(10000), negotiated("2024-11-05")});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, "R");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].body, c.expected_reply);
    EXPECT_EQ(test::chosen_headers(seen[2]),
              (std::vector<std::string>{
                  "Content-Type: application/json", "Accept: application/json, text/event-stream",
                  "Mcp-Session-Id: s-9", "MCP-Protocol-Version: 2024-11-05", "X-Api-Key: k1"}));
    // The stream still holds the first connection, so the reply needs its own.
    EXPECT_EQ(seen[1].connection, 1);
    EXPECT_EQ(seen[2].connection, 2);
  }
}

TEST(HttpServerRequests, AnsweredWhenTheyComeInAJsonBody) {
  const std::string ping = R"({"jsonrpc":"2.0","id":"p","method":"ping"})";
  ScriptServer server({json_reply("[" + ping + "," + std::string(kOk) + "]"), reply(202, {}, "")});
  auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(2000)});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","id":"p","result":{}})");
}

// A JSON body holds all its requests at once: up to 100 are answered, one
// POST after another in order; more fail the request before any reply.
TEST(HttpServerRequests, AtMostOneHundredAwaitOurReply) {
  const auto ping = [](int i) {
    return R"({"jsonrpc":"2.0","id":"p)" + std::to_string(i) + R"(","method":"ping"})";
  };
  for (const int pings : {100, 101}) {
    std::string batch = "[";
    for (int i = 0; i < pings; ++i) batch += ping(i) + ",";
    batch += std::string(kOk) + "]";
    ScriptServer server({json_reply(batch), reply(202, {}, "")});
    auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(10000)});
    const auto seen = server.requests();
    if (pings == 100) {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      ASSERT_EQ(seen.size(), 101u);
      for (int i = 0; i < pings; ++i) {
        EXPECT_EQ(seen[1 + i].body,
                  R"({"jsonrpc":"2.0","id":"p)" + std::to_string(i) + R"(","result":{}})");
      }
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(),
                "protocol violation from server: sent too many requests (more than 100 awaiting "
                "our reply) \u2014 refusing to queue more");
      EXPECT_EQ(seen.size(), 1u);
    }
  }
}

TEST(HttpServerRequests, AReplyThatCannotBeDeliveredEndsTheRequest) {
  const std::string ping = R"({"jsonrpc":"2.0","id":"p","method":"ping"})";
  struct Case {
    const char* name;
    ScriptedReply reply_answer;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"500", reply(500, {}, " busy "), "transport failure: HTTP 500 from {e}: busy"},
      {"JSON-RPC error", reply(400, {}, R"({"error":{"code":-32600,"message":"no"}})"),
       "server error -32600: no"},
  };
  // The server's request in a stream, or in a JSON body that also holds
  // our answer: the reply fails the request either way.
  const std::vector<ScriptedReply> asking = {
      {event_stream_head() + event(ping), AfterReply::kHoldOpen},
      json_reply("[" + ping + "," + std::string(kOk) + "]"),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& ask : asking) {
      ScriptServer server({ask, c.reply_answer});
      auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(10000)});
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), with_endpoint(c.display, server.url()));
      EXPECT_EQ(server.requests().size(), 2u);
    }
  }
}

}  // namespace
}  // namespace vorel
