// The HTTP transport against scripted loopback servers, one request at a
// time: request headers and bodies on the wire, session and protocol-version
// state, JSON replies, HTTP error statuses, limits, timeouts, the values a
// server hands back, and the body readers.
#include "support/http_transport.h"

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

using namespace http_test;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;

// ---- Request headers and bodies ------------------------------------------

struct HeaderCase {
  const char* name;
  // Headers handed to http_rpc, in the order they are expected on the wire. They go after the
  // transport's own headers, session id and version included, and drop one of those whose name
  // matches in whatever letter case.
  HeaderList registry;
  // Put on the reply to initialize, so they can affect the second message but not the first. A
  // session id given here has to come back in notify_headers.
  HeaderPairs init_reply_headers;
  // Compared as a whole vector with what chosen_headers returns, so a change of order or one
  // header more fails the row just as a missing header does.
  std::vector<std::string> initialize_headers;
  std::vector<std::string> notify_headers;
};

// Each row sends two messages over one transport. The first has no session id or version to name
// yet; the second carries both when they are there, placed between the transport's own headers and
// the registry's. In the second row the registry's "Accept" removes ours and shows up after the
// version header, while "accept", spelled differently, is sent as a further header. "Empty" must
// still go out: libcurl reads a plain "Name:" with no value as an order to leave the header out.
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
    // The replies are used in the order of the requests: the first answers initialize, the 202
    // answers the notification.
    ScriptServer server({json_reply(kInit, c.init_reply_headers), reply(202, {}, "")});
    auto rpc = http_rpc(server.url(), c.registry);
    auto init = rpc->request("initialize", Json{{"a", 1}}, {in_ms(2000)});
    ASSERT_TRUE(init.has_value()) << init.error().display();
    ASSERT_TRUE(rpc->notify("notifications/initialized", nullptr,
                            Clock::now() + std::chrono::seconds(5), negotiated("2024-11-05"))
                    .has_value());

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The Accept-Encoding header is in none of the expected lists although the request carries it,
    // so chosen_headers leaves it out and it gets its own check further down.
    EXPECT_EQ(test::chosen_headers(seen[0]), c.initialize_headers);
    EXPECT_EQ(test::chosen_headers(seen[1]), c.notify_headers);
    EXPECT_EQ(seen[0].request_line, "POST /mcp HTTP/1.1");
    EXPECT_EQ(seen[0].body, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"a":1}})");
    // Null params leave the "params" member out altogether rather than sending null, and a
    // notification has no "id". The initialize body above shows both members present.
    EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(seen[0].values("Accept-Encoding"), std::vector<std::string>{"gzip"});
  }
}

TEST(HttpHeaders, LargeBodyGoesWithoutExpectContinue) {
  // libcurl would ask for "100-continue" before a body this large and wait
  // for the server's go-ahead.
  ScriptServer server({json_reply(kOk)});
  // 2,097,152 letters that JSON does not need to escape, so the expected body can be put together
  // by plain concatenation below.
  const std::string big(2 * 1024 * 1024, 'x');
  auto result = http_rpc(server.url(), {})->request("m", Json(big), {in_ms(2000)});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].values("Expect").empty());
  EXPECT_EQ(seen[0].body, R"({"jsonrpc":"2.0","id":1,"method":"m","params":")" + big + "\"}");
}

TEST(HttpSession, SessionIdIssuedReplacedAndKept) {
  // Replies follow the order of messages while JSON-RPC ids count requests only. The notification
  // takes a reply but no id, and the 404 answers the request with id 4, which is why the bodies go
  // from id 3 to id 5. Adding a message in the middle means renumbering the ids after it.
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

  // One entry per message sent. Initialize has no id yet; the notification and "a" carry "one".
  // The reply to "a" brings "two" under a lower-case name and with spaces around it, and "b", "c"
  // and "d" carry it trimmed. "d" also shows that the id on the 404 reply was not taken over. "e"
  // comes after forget_session() and carries none.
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
  // A single scripted reply has to serve all five notifications, since each of them is required to
  // succeed.
  ScriptServer server({reply(202, {}, "")});
  auto rpc = http_rpc(server.url(), {});
  // The empty Protocol comes a second time, right after a negotiated version, to show that the
  // transport does not carry a version over from one message to the next. "!2025~" uses the first
  // and last visible ASCII characters, 0x21 and 0x7E, which are still accepted in a header.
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
    // The reply to tools/call, the request with id 2. Its outcome is ignored: in the first row the
    // call is even answered, yet it is cancelled because end() is given its id.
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
    // Four replies cover the longest row: initialize, the call, the cancel and the DELETE. The row
    // that forgets its session uses three, because with no session left there is nothing to
    // delete.
    ScriptServer server({json_reply(kInit, {{"Mcp-Session-Id", "s1"}}), row.call,
                         reply(202, {}, ""), reply(200, {}, "")});
    {
      // The transport lives in an inner block so that it is destroyed before the requests are read
      // below; whatever it sends up to then is in the count.
      auto rpc = http_rpc(server.url(), {});
      ASSERT_TRUE(rpc->request("initialize", nullptr, {in_ms(2000)}).has_value());
      const Protocol spoken = negotiated("2025-06-18");
      (void)rpc->request("tools/call", nullptr, {in_ms(2000), spoken});
      // The session gives the call up; when it forgets the session, it
      // forgets the version with it.
      if (row.forgotten) rpc->forget_session();
      // last_id() is 2 here, the id of tools/call, and comes back as requestId in the cancel. The
      // Protocol passed decides the version header of the closing messages, so the forgotten row
      // passes an empty one.
      rpc->end(SessionEnd{row.forgotten ? Protocol{} : spoken, rpc->last_id()});
    }
    const auto seen = server.requests();
    // The first two requests are initialize and the call; the rest belong to the end. The exact
    // count also proves that no DELETE follows once the session is forgotten.
    ASSERT_EQ(seen.size(), 2 + row.ending.size());
    EXPECT_EQ(
        seen[2].body,
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,"reason":"request timed out"}})");
    for (std::size_t i = 0; i < row.ending.size(); ++i) {
      const auto& request = seen[2 + i];
      // Gives the first value of a header, or an empty string when it is absent. The pair of empty
      // strings in the second row therefore stands for two headers that were not sent.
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
  // The expected result member. A null here is still a success: the request returns a value, and
  // that value is JSON null.
  Json result;
};

// Every row is the first request of a new transport, so the id to look for is 1. A body with no
// content type is read as JSON, and an event stream is recognised whatever the letter case or
// parameters of its type. A message with a "method" is a request of the server and is passed over
// even when its id is 1. Arrays are searched as a batch in a JSON body, but an event holding an
// array is skipped, so the last row finds its answer in the third event.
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
  // Left empty, no Content-Type header is sent at all, as in the 503 row.
  std::string content_type;
  std::string body;
  std::string display;  // "{e}" stands for the endpoint
};

TEST(HttpReplies, FailuresOfARequest) {
  // A quote and 1000 letters, written in place: g++ 12 at -O3 takes
  // "\"" + std::string(1000, 'z') for an overlapping copy (-Wrestrict).
  std::string unclosed_string(1001, 'z');
  unclosed_string.front() = '"';
  // The byte 0xFF cannot occur in UTF-8. The expected texts show U+FFFD (EF BF BD) in its place,
  // both in the parser's message and in the quoted body, so an error's text stays valid UTF-8.
  const std::string bad = "\xff";
  // Below 400 the body must hold a 2.0 response with id 1, and a body that is not JSON is quoted
  // untrimmed. From 400 on, a JSON body with an "error" member becomes a server error, even
  // without an id; an error that is a plain string falls back to code 0 and "unknown error".
  // Otherwise the status is reported with the trimmed body. Quotes are cut between characters: 298
  // letters and one two-byte letter make 300 bytes, and the second such letter is dropped, of 302.
  // In the last row the parser's message is cut separately, after 87 bytes of wording and 213
  // letters.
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
      {"a long string never closed", 200, "application/json", unclosed_string,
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
    // The whole text is compared, so a change in the JSON parser's own wording fails the rows that
    // quote it.
    EXPECT_EQ(result.error().display(), with_endpoint(c.display, server.url()));
  }
}

// A notification has no response to look for, so what a successful reply contains does not matter:
// the event "junk" is not JSON and still passes. The body is nevertheless subject to the size
// limit, which BodyIsReadUpToTenMebibytes checks. 399 and 400 are the two sides of the border
// between success and failure.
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
    // One request even in the failing rows: an error status does not make the transport send the
    // notification again.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The limit is inclusive: 10 * 1024 * 1024 = 10485760 bytes pass and one more fails. With an error
// status the status is what gets reported, not the size of the body. Notifications are used
// because their reply needs no valid JSON, so the body can be all spaces.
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
  // as<TimeoutError>() gives a null pointer when the error is of another kind, so it is asserted
  // before the fields are read.
  const auto* timeout = result.error().as<TimeoutError>();
  ASSERT_NE(timeout, nullptr) << result.error().display();
  EXPECT_EQ(timeout->peer, "http server " + server.url());
  EXPECT_GT(timeout->waited, 0ns);
  // The deadline is worked out before request() begins, so the wait reported can fall short of the
  // 2000 ms but not exceed them.
  EXPECT_LE(timeout->waited, 2000ms);
  // The server did receive the request, and only once: the time ran out waiting for the answer,
  // not while connecting, and nothing was sent again.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpTimeouts, PassedDeadlineSendsNothing) {
  ScriptServer server({json_reply(kOk)});
  // A deadline already 1 ms in the past. It gives the same timeout text as a real wait, with 0.0s,
  // and a ready server that must see no request.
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
    // The head promises 100 bytes and 11 arrive. Because the connection stays open, the reader
    // waits for the other 89 until the deadline.
    ScriptServer server({{head + R"({"jsonrpc":)", AfterReply::kHoldOpen}});
    auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(2000)});
    ASSERT_FALSE(result.has_value()) << status;
    // Past the head a time-out reads as a failed body, not as a Timeout; the
    // failed body of an error status reads as empty.
    const std::string text = result.error().display();
    const std::string expected = with_endpoint(prefix, server.url());
    // Either way the error says that time ran out, so a tool call is given up.
    EXPECT_TRUE(result.error().out_of_time()) << status;
    // With a 200 the text ends in the cause of the failed read, so only its beginning and the
    // words "timed out" are checked. With a 500 the lost body leaves nothing after the colon, and
    // the text can be compared whole.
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
  // The same 11 of 100 bytes as in the test above, but here the server closes the connection. The
  // failure has the same prefix, and only out_of_time() tells the two apart.
  ScriptServer server({{head + R"({"jsonrpc":)", AfterReply::kClose}});
  auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(2000)});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(
      result.error().display().starts_with("transport failure: reading response body "
                                           "failed: "))
      << result.error().display();
  EXPECT_FALSE(result.error().out_of_time());
}

// ---- Body readers -----------------------------------------------------------------

TEST(HttpEventStream, ParsesDataLinesIntoDocuments) {
  // Each expected value is the list of documents found; Json{1} builds the array [1]. Up to two
  // carriage returns before a line feed are dropped. With three the line is not blank, so "1" and
  // "2" fall into one event, join as "1\n2", which is not JSON, and yield nothing. An empty data
  // line adds only a line feed, which JSON ignores, so "\n5" is 5. Field names are case-sensitive,
  // and an event still open at the end of the body counts.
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

// The text is cut at the first semicolon, trimmed and put in lower case, so callers can compare it
// directly with a lower-case name. Empty text stays empty.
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
    // Headers of the initialize reply, used by the rows whose session id is the bad value.
    HeaderPairs init_headers;
    // Sent in the initialize result and then passed back by the test as the negotiated version. It
    // is a good one in the session id rows, so that only the id can be refused.
    std::string version;
    std::string display;
  };
  // Only 0x21 to 0x7E is accepted and at least one character is required, so space, DEL, control
  // bytes and non-ASCII letters all fail. The message quotes the value as a JSON string: control
  // bytes appear escaped, while DEL and UTF-8 letters appear as they are. In the literals, a hex
  // escape runs on as long as hex digits follow; "\x01z" and "\xA9s" end where intended because z
  // and s are not hex digits.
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
    // Building the body through Json escapes the line break inside the version, so the reply is
    // valid JSON and the transport gets the raw characters back when it parses it.
    const Json init{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"protocolVersion", c.version}}}};
    ScriptServer server({json_reply(to_text(init), c.init_headers), reply(202, {}, "")});
    auto rpc = http_rpc(server.url(), {});
    auto result = rpc->request("initialize", nullptr, {in_ms(2000)});
    // The two kinds of value are refused at different points. A bad session id fails initialize
    // itself, as it arrives in that reply's headers. A bad version lets initialize succeed and is
    // refused when the next message would name it. A bad session id that got through would not
    // slip by: the notification would then succeed and not match the expected text.
    if (result) {
      const auto sent = rpc->notify("notifications/initialized", nullptr, in_ms(2000),
                                    negotiated(c.version.c_str()));
      EXPECT_EQ(shown(sent), std::optional(c.display));
    } else {
      EXPECT_EQ(result.error().display(), c.display);
    }
    // Only initialize reached the server, so a refused version stops the notification before
    // anything of it is sent.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace vorel
