// The JSON-RPC 2.0 envelope: the messages the client sends, what a message
// from the server is, the replies to the server's own requests and the check
// of the response to a request. Transports use these and never build or take
// apart an envelope themselves. Pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "json/json.h"

namespace vorel {

// {"jsonrpc":"2.0","id":id,"method":method,"params":params} (params always present).
[[nodiscard]] Json request_msg(std::int64_t id, const std::string& method, const Json& params);

// {"jsonrpc":"2.0","method":method[,"params":params]}; params left out when null.
[[nodiscard]] Json notification_msg(const std::string& method, const Json& params);

// What a message from the server is to a client waiting for the response to
// request `id`. A message with "method" is the server's own: a request when it
// has an "id" (even one equal to ours), else a notification. One without is a
// response: ours when its id matches, else a stale or foreign one.
enum class Incoming { Answer, OtherResponse, ServerRequest, Notification };
[[nodiscard]] Incoming classify_incoming(const Json& message, std::int64_t id);

// The reply to a request the server sent us (Incoming::ServerRequest): ping
// gets an empty result, anything else "method not found". The id is copied as
// received.
[[nodiscard]] Json reply_to_server_request(const Json& request);

// What a transport waiting for the answer to request `id` does with one
// message from the server: takes it as the answer; sends `reply` back (to a
// request of the server's, when replies are allowed: never in the stateless
// revision, which forbids a client to answer anything); or passes over it (a
// notification, a stale or foreign response). Both transports sort their
// messages here and differ only in how a reply is written.
struct MessageStep {
  enum class Kind { TakeAnswer, SendReply, PassOver } kind = Kind::PassOver;
  Json reply{};  // for SendReply
};
[[nodiscard]] MessageStep step_for(const Json& message, std::int64_t id, bool replies_allowed);

// The text of one message as it goes out; a string that is not UTF-8 (from
// a server, sent back in a reply) cannot be written and fails as a protocol
// error.
[[nodiscard]] Result<std::string> message_text(const Json& message);

// notifications/cancelled for our request `id`, which we gave up waiting for:
// {"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":id,"reason":reason}}.
[[nodiscard]] Json cancelled_msg(std::int64_t id, const std::string& reason);

// True when `value` is a JSON integer equal to `id` (a string or fraction never is).
[[nodiscard]] bool id_matches(const Json& value, std::int64_t id);

// The Server error built from a JSON-RPC "error" member: integer code (else 0),
// string message (else "unknown error"), a copy of "data" when present.
[[nodiscard]] ServerError server_error_from(const Json& error);

// The "result" of a response to request `id`, or its error: a JSON-RPC error
// answer is the server's refusal (McpError::refusal).
[[nodiscard]] Result<Json> unwrap_response(Json response, std::int64_t id);

}  // namespace vorel
