// The HTTP transport's event streams: read as they arrive, left once the
// answer is in, and resumed with a GET when the server ends them early.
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
#include "support/http_transport.h"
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
    std::vector<ScriptedReply> script{};  // after the handshake
    int deadline_ms = 5000;
    std::optional<std::string> error{};       // a prefix of the error's text; none: "R"
    std::vector<std::string> resumed_from{};  // Last-Event-ID of each GET, in order
    bool stateless = false;
  };
  const std::vector<Case> cases = {
      {.name = "resumed once",
       .script = {closed("id: e1\nretry: 0\ndata: \n\n"), held("id: e2\ndata: " + answer + "\n\n")},
       .resumed_from = {"e1"}},
      {.name = "resumed three times, the ids advancing",
       .script = {closed("id: e1\ndata: \n\n"), closed("id: e2\ndata: \n\n"),
                  closed("id: e3\ndata: " + progress + "\n\n"),
                  held("id: e4\ndata: " + answer + "\n\n")},
       .resumed_from = {"e1", "e2", "e3"}},
      {.name = "a replayed request of the server is answered once",
       .script = {closed("id: e1\ndata: " + ping + "\n\n"),
                  reply(202, {}, "", test::Ending::kKeepAlive),
                  held("id: e1\ndata: " + ping + "\n\nid: e2\ndata: " + answer + "\n\n")},
       .resumed_from = {"e1"}},
      {.name = "a retry longer than what is left of the deadline",
       .script = {closed("id: e1\nretry: 5000\ndata: \n\n")},
       .deadline_ms = 1000,
       .error = "http server {e} did not answer within "},
      {.name = "a GET refused with 405",
       .script = {closed("id: e1\ndata: \n\n"), reply(405, {}, "Method Not Allowed")},
       .error = unanswered,
       .resumed_from = {"e1"}},
      {.name = "a resumed stream without a new id",
       .script = {closed("id: e1\ndata: \n\n"), closed("id: e1\ndata: \n\n")},
       .error = unanswered,
       .resumed_from = {"e1"}},
      {.name = "a stream without an event id",
       .script = {closed("data: \n\n")},
       .error = unanswered},
      {.name = "a stream cut off inside an event",
       .script = {closed("id: e1\ndata: {\"jsonrpc\"")},
       .error = unanswered},
      {.name = "a stream cut off after a field",
       .script = {closed("id: e1\n")},
       .error = unanswered},
      {.name = "an id cleared by an empty one",
       .script = {closed("id: e1\n\nid:\ndata: \n\n")},
       .error = unanswered},
      {.name = "an id cleared by a bare id line",
       .script = {closed("id: e1\n\nid\ndata: \n\n")},
       .error = unanswered},
      {.name = "more event ids than are kept", .script = {closed(many_ids)}, .error = unanswered},
      {.name = "a GET whose connection closes at once",
       .script = {closed("id: e1\ndata: \n\n"), ScriptedReply("", AfterReply::kClose)},
       .error = "transport failure: Empty reply from server",
       .resumed_from = {"e1"}},
      {.name = "the stateless revision",
       .script = {closed("id: e1\ndata: \n\n")},
       .error = unanswered,
       .stateless = true},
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
    // The streams before the one that answers, the POST's first: each
    // brings a new id and, for 'm', a message too ('i': the id alone).
    std::string streams;
    std::size_t gets;  // GETs sent
    bool answered;
    std::chrono::milliseconds waited;  // the pauses before the GETs, at least
  };
  const Case cases[] = {
      // 50, 100, 200, 400 and 800 ms before the five GETs.
      {"new ids and nothing else", std::string(20, 'i'), 5, false, 1550ms},
      {"four resumptions that bring nothing, then the answer", "iiiii", 5, true, 750ms},
      {"a message with every new id", std::string(8, 'm'), 8, true, 400ms},
      // The count and the pause start afresh after a message.
      {"four that bring nothing, a message, four more", "iiiiimiiii", 10, true, 3100ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptedReply> script;
    for (std::size_t i = 0; i < c.streams.size(); ++i) {
      const std::string data = c.streams[i] == 'm' ? progress : "";
      script.emplace_back(event_stream_head() + "id: e" + std::to_string(i) + "\ndata: " + data +
                          "\n\n");
    }
    script.emplace_back(event_stream_head() + "id: last\ndata: " + answer + "\n\n",
                        AfterReply::kHoldOpen);
    ScriptServer server(script);
    const auto start = Clock::now();
    auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(10000)});
    const auto took = Clock::now() - start;
    EXPECT_EQ(server.requests().size(), c.gets + 1);
    EXPECT_GE(took, c.waited);
    if (c.answered) {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      EXPECT_EQ(*result, "R");
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "protocol violation from server: no response with id 1 in HTTP body "
              "(text/event-stream)");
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

}  // namespace
}  // namespace vorel
