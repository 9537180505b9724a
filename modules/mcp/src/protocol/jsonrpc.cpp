/*
 * Builds the JSON-RPC messages that go out and sorts the ones that come in, holding no state of
 * its own between calls. A transport waiting on a request passes each incoming message to
 * step_for, which classifies it and, for a server's own request, also prepares the reply. A
 * message taken as the answer is meant for unwrap_response, which checks version and id again and
 * yields either the result or a refusal made from the error member.
 */
#include "protocol/jsonrpc.h"

#include <limits>

namespace vorel {
namespace {

// The error object's "code" when it is an integer that fits in i64, else 0.
std::int64_t error_code(const Json* code) {
  if (code == nullptr) return 0;
  // is_number_integer is also true for unsigned values, so these are excluded here and get the
  // range check below.
  if (code->is_number_integer() && !code->is_number_unsigned()) {
    return code->get<std::int64_t>();
  }
  if (code->is_number_unsigned()) {
    const auto u = code->get<std::uint64_t>();
    // A code of 9223372036854775808, one past the largest int64, would turn negative in the cast;
    // it falls through to 0 instead.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return 0;
}

Json ping_reply(const Json& id) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["result"] = Json::object();
  return m;
}

Json method_not_found_reply(const Json& id) {
  Json err = Json::object();
  err["code"] = -32601;
  err["message"] = "method not found";
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["error"] = std::move(err);
  return m;
}

}  // namespace

Json request_msg(std::int64_t id, const std::string& method, const Json& params) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["method"] = method;
  m["params"] = params;
  return m;
}

Json notification_msg(const std::string& method, const Json& params) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["method"] = method;
  if (!params.is_null()) m["params"] = params;
  return m;
}

Json cancelled_msg(std::int64_t id, const std::string& reason) {
  Json params = Json::object();
  params["requestId"] = id;
  params["reason"] = reason;
  return notification_msg("notifications/cancelled", params);
}

Incoming classify_incoming(const Json& message, std::int64_t id) {
  const Json* message_id = find_member(message, "id");
  // "method" is tested before the id is compared because each side numbers its own requests: while
  // we wait on 7, a server ping with id 7 must not be taken for our answer.
  if (find_member(message, "method") != nullptr) {
    return message_id != nullptr ? Incoming::ServerRequest : Incoming::Notification;
  }
  return message_id != nullptr && id_matches(*message_id, id) ? Incoming::Answer
                                                              : Incoming::OtherResponse;
}

MessageStep step_for(const Json& message, std::int64_t id, bool replies_allowed) {
  switch (classify_incoming(message, id)) {
    case Incoming::Answer:
      return {MessageStep::Kind::TakeAnswer};
    case Incoming::ServerRequest:
      // When replies are not allowed the request is dropped like a notification.
      if (replies_allowed) return {MessageStep::Kind::SendReply, reply_to_server_request(message)};
      break;
    case Incoming::OtherResponse:
    case Incoming::Notification:
      break;
  }
  return {MessageStep::Kind::PassOver};
}

Result<std::string> message_text(const Json& message) {
  auto text = write_json(message);
  if (!text) return fail(ProtocolError{"could not serialize frame: " + text.error()});
  return std::move(*text);
}

Json reply_to_server_request(const Json& request) {
  const Json* method = find_member(request, "method");
  // Both members are dereferenced unchecked, so call this only for a message classified as
  // ServerRequest, as step_for does.
  const Json& id = *find_member(request, "id");
  const bool is_ping = method->is_string() && method->get_ref<const std::string&>() == "ping";
  return is_ping ? ping_reply(id) : method_not_found_reply(id);
}

ServerError server_error_from(const Json& error) {
  ServerError e;
  e.code = error_code(find_member(error, "code"));
  const Json* msg = find_member(error, "message");
  e.message = msg != nullptr && msg->is_string() ? msg->get<std::string>() : "unknown error";
  if (const Json* data = find_member(error, "data")) e.data = to_text(*data);
  return e;
}

bool id_matches(const Json& value, std::int64_t id) {
  if (value.is_number_unsigned()) {
    // Without the sign test, an id of -1 would be cast to 18446744073709551615 and match that
    // number.
    return id >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(id);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>() == id;
  return false;
}

Result<Json> unwrap_response(Json response, std::int64_t id) {
  const Json* version = find_member(response, "jsonrpc");
  if (version == nullptr || !version->is_string() ||
      version->get_ref<const std::string&>() != "2.0") {
    return fail(ProtocolError{"response is not JSON-RPC 2.0: " + quoted_json(response)});
  }
  const Json* rid = find_member(response, "id");
  // An error answer whose id is null ends here as a mismatch, not as a server refusal.
  if (rid == nullptr || !id_matches(*rid, id)) {
    return fail(ProtocolError{"response id mismatch (wanted " + std::to_string(id) +
                              "): " + quoted_json(response)});
  }
  // The error is looked at first, so a response carrying both members counts as refused.
  if (const Json* err = find_member(response, "error")) {
    return fail(McpError(server_error_from(*err)).as_refusal());
  }
  if (Json* result = find_member(response, "result")) return std::move(*result);
  return fail(ProtocolError{"response has neither result nor error: " + quoted_json(response)});
}

}  // namespace vorel
