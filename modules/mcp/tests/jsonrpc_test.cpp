// The JSON-RPC envelope: messages in wire order, how incoming messages are
// classified, replies to server requests, and unwrapping responses.
#include "protocol/jsonrpc.h"

#include <gtest/gtest.h>

#include "support/json_literal.h"

namespace vorel {
namespace {

using test::j;

// Comparing serialized text instead of parsed values makes member order part of the contract:
// jsonrpc, id, method, params. The caller's own members are not sorted either, so {"b":1,"a":2}
// must come out with b first.
TEST(JsonRpc, BuildsMessagesInWireOrder) {
  EXPECT_EQ(to_text(request_msg(1, "initialize", j("{\"b\":1,\"a\":2}"))),
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"b":1,"a":2}})");
  // A request keeps null params as "params":null, whereas the notification below, given the same
  // null, leaves the member out.
  EXPECT_EQ(to_text(request_msg(2, "x", Json())),
            R"({"jsonrpc":"2.0","id":2,"method":"x","params":null})");
  EXPECT_EQ(to_text(notification_msg("notifications/initialized", Json())),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // An empty object is not the same as null here: it is written as "params":{}.
  EXPECT_EQ(to_text(notification_msg("notifications/initialized", Json::object())),
            R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  // The id is echoed with its JSON type, so the string "s1" stays a string and the number 5 below
  // stays a number. Only ping gets an empty result among these cases.
  EXPECT_EQ(to_text(reply_to_server_request(j(R"({"jsonrpc":"2.0","id":"s1","method":"ping"})"))),
            R"({"jsonrpc":"2.0","id":"s1","result":{}})");
  // The incoming message may lack its own jsonrpc member; the reply carries one regardless. A
  // method the client does not serve gets an error reply, so the server is not left waiting.
  EXPECT_EQ(to_text(reply_to_server_request(j(R"({"id":5,"method":"roots/list","params":{}})"))),
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"method not found"}})");
  // A method that is not a string ends in the same error reply as an unknown name.
  EXPECT_EQ(to_text(reply_to_server_request(j(R"({"id":6,"method":7})"))),
            R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"method not found"}})");
}

// How a client waiting for the response to request 3 sees each message.
TEST(JsonRpc, ClassifiesIncomingMessages) {
  // Two rules decide the kind. A method member outranks the id, so id 3 with "ping" is the
  // server's own request and not the answer to ours. Without a method, the id must match in type
  // as well as value: "3" is no answer to 3, and neither is a missing id.
  const std::pair<const char*, Incoming> cases[] = {
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", Incoming::Answer},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":1}})", Incoming::Answer},
      {R"({"jsonrpc":"2.0","id":2,"result":{}})", Incoming::OtherResponse},
      {R"({"jsonrpc":"2.0","id":"3","result":{}})", Incoming::OtherResponse},
      {R"({"jsonrpc":"2.0","result":{}})", Incoming::OtherResponse},
      {R"({"jsonrpc":"2.0","id":3,"method":"ping"})", Incoming::ServerRequest},
      {R"({"jsonrpc":"2.0","id":"a","method":"roots/list"})", Incoming::ServerRequest},
      {R"({"jsonrpc":"2.0","method":"notifications/message"})", Incoming::Notification},
  };
  for (const auto& [message, kind] : cases) {
    EXPECT_EQ(classify_incoming(j(message), 3), kind) << message;
  }
}

// What a transport does with each message while waiting for request 3, with
// replies allowed and in the stateless revision, which allows none.
TEST(JsonRpc, StepsForIncomingMessages) {
  using Kind = MessageStep::Kind;
  struct Row {
    const char* message;
    bool replies_allowed;
    Kind kind;
    const char* reply;  // empty: none
  };
  // The ping row appears twice and differs only in replies_allowed: true yields SendReply with the
  // reply text, false yields PassOver. The flag does not affect taking the answer to request 3.
  const Row rows[] = {
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", true, Kind::TakeAnswer, ""},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", false, Kind::TakeAnswer, ""},
      {R"({"jsonrpc":"2.0","id":"s1","method":"ping"})", true, Kind::SendReply,
       R"({"jsonrpc":"2.0","id":"s1","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"s1","method":"ping"})", false, Kind::PassOver, ""},
      {R"({"jsonrpc":"2.0","method":"notifications/message"})", true, Kind::PassOver, ""},
      {R"({"jsonrpc":"2.0","id":2,"result":{}})", true, Kind::PassOver, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.message) + (row.replies_allowed ? "" : " (no replies)"));
    const MessageStep step = step_for(j(row.message), 3, row.replies_allowed);
    EXPECT_EQ(step.kind, row.kind);
    // The reply is serialized only for SendReply; every other kind compares an empty string with
    // the row's empty reply.
    EXPECT_EQ(step.kind == Kind::SendReply ? to_text(step.reply) : "", row.reply);
  }
  // The byte 0xFF never occurs in valid UTF-8, so this string cannot be written as JSON text. The
  // failure has to come back as an error value, not as an exception.
  const auto unwritable = message_text(Json("\xff"));
  ASSERT_FALSE(unwritable.has_value());
  // Only the start is compared, which leaves the detail after the colon free to vary.
  EXPECT_TRUE(unwritable.error().display().starts_with(
      "protocol violation from server: could not serialize frame: "))
      << unwritable.error().display();
}

TEST(JsonRpc, UnwrapsResults) {
  // The presence of result counts, not its value: a null result is a success that prints as null.
  // Extra members and another member order do not matter.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":null})", "null"},
      {R"({"id":1,"result":{"x":[1]},"jsonrpc":"2.0","extra":true})", R"({"x":[1]})"},
  };
  for (const auto& [response, result] : cases) {
    auto r = unwrap_response(j(response), 1);
    ASSERT_TRUE(r.has_value()) << response;
    EXPECT_EQ(to_text(*r), result) << response;
  }
}

TEST(JsonRpc, UnwrapFailures) {
  // A code that is not an integer in range falls back to 0: the string "1", 3.5, and
  // 9223372036854775808, which is one more than a signed 64-bit integer holds. A message that is
  // not a string becomes "unknown error". Data is appended in brackets even when null, and an
  // error wins over a result beside it. Protocol violations quote the whole response; 1.0 does not
  // match the wanted id 1.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"error":"boom"})", "server error 0: unknown error"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad","data":{"f":"x"}}})",
       R"(server error -32602: bad ({"f":"x"}))"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":3.5,"message":7}})",
       "server error 0: unknown error"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":"1","message":"m","data":null}})",
       "server error 0: m (null)"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":9223372036854775808,"message":"m"}})",
       "server error 0: m"},
      {R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":-1,"message":"m"}})",
       "server error -1: m"},
      {R"({"jsonrpc":"2.0","id":"1","result":1})",
       R"(protocol violation from server: response id mismatch (wanted 1): {"jsonrpc":"2.0","id":"1","result":1})"},
      {R"({"jsonrpc":"2.0","id":1.0,"result":1})",
       R"(protocol violation from server: response id mismatch (wanted 1): {"jsonrpc":"2.0","id":1.0,"result":1})"},
      {R"({"jsonrpc":"2.0","result":1})",
       R"(protocol violation from server: response id mismatch (wanted 1): {"jsonrpc":"2.0","result":1})"},
      {R"({"jsonrpc":2,"id":1,"result":1})",
       R"(protocol violation from server: response is not JSON-RPC 2.0: {"jsonrpc":2,"id":1,"result":1})"},
      {R"({"jsonrpc":"2.0 ","id":1,"result":1})",
       R"(protocol violation from server: response is not JSON-RPC 2.0: {"jsonrpc":"2.0 ","id":1,"result":1})"},
      {R"([1])", R"(protocol violation from server: response is not JSON-RPC 2.0: [1])"},
      {R"({"jsonrpc":"2.0","id":1})",
       R"(protocol violation from server: response has neither result nor error: {"jsonrpc":"2.0","id":1})"},
  };
  for (const auto& [response, display] : cases) {
    auto r = unwrap_response(j(response), 1);
    // The assertion must stop the test here, because error() on the next line needs a failed
    // result.
    ASSERT_FALSE(r.has_value()) << response;
    EXPECT_EQ(r.error().display(), display) << response;
  }
}

}  // namespace
}  // namespace vorel
