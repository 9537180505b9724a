// The HTTP transport answering the server's own requests: a POST of their
// own beside the stream or after the reply, one at a time, at most one
// hundred waiting.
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
