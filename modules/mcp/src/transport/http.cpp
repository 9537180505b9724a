#include "transport/http.h"

#include <algorithm>
#include <optional>

#include "json/text.h"
#include "protocol/jsonrpc.h"
#include "transport/ascii.h"
#include "transport/curl_exchange.h"
#include "transport/http_body.h"

namespace vorel {
namespace {

constexpr std::string_view kDefaultMediaType = "application/json";

// What a successful POST hands back to request(): the Content-Type text as
// the server sent it (or the default) and the body decoded as UTF-8.
struct HttpReply {
  std::string content_type;
  std::string body;
};

// A server's value that cannot go back out in a header of ours, shown as a
// JSON string so that control bytes are visible.
ProtocolError bad_header_value(std::string_view what, std::string_view value) {
  return ProtocolError{std::string(what) +
                       " is not a valid HTTP header value: " + to_text(Json(utf8_lossy(value)))};
}

// A libcurl header line. An empty value needs the "Name;" form: "Name:" alone
// would tell libcurl to drop the header instead of sending it empty.
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

// The error for a response of status 400 or above: the JSON-RPC error it
// carries, or the status and the body as text.
McpError status_error(long status, const std::string& endpoint, const std::string& body) {
  if (auto doc = parse_json(body)) {
    if (const Json* error = find_member(*doc, "error")) return server_error_from(*error);
  }
  return TransportError{"HTTP " + std::to_string(status) + " from " + endpoint + ": " +
                        std::string(trim_unicode_space(body))};
}

// The messages of a reply that might answer the request: the events of an
// event stream, the elements of a JSON batch, or the one JSON document.
Result<std::vector<Json>> candidates_of(const std::string& media_type, const std::string& body) {
  if (media_type == kEventStreamType) return parse_event_stream(body);
  auto doc = parse_json(body);
  if (!doc) {
    return fail(
        ProtocolError{"response body is not JSON (" + doc.error().to_string() + "): " + body});
  }
  if (!doc->is_array()) return std::vector<Json>{std::move(*doc)};
  std::vector<Json> batch;
  for (auto& element : *doc) batch.push_back(std::move(element));
  return batch;
}

// The server's own requests and notifications (they have "method") are
// neither answered nor reported.
bool answers(const Json& candidate, std::int64_t id) {
  if (find_member(candidate, "method") != nullptr) return false;
  const Json* found = find_member(candidate, "id");
  return found != nullptr && id_matches(*found, id);
}

class HttpRpc final : public Rpc {
 public:
  HttpRpc(std::string endpoint, HeaderList headers)
      : endpoint_(std::move(endpoint)), headers_(std::move(headers)) {}

  Result<Json> request(const std::string& method, Json params, Deadline deadline) override {
    const std::int64_t id = ++next_id_;
    auto reply = post(request_msg(id, method, params), deadline);
    if (!reply) return fail(reply.error());
    const std::string media_type = media_type_of(reply->content_type);
    auto candidates = candidates_of(media_type, reply->body);
    if (!candidates) return fail(candidates.error());
    for (auto& candidate : *candidates) {
      if (answers(candidate, id)) return unwrap_response(std::move(candidate), id);
    }
    return fail(ProtocolError{"no response with id " + std::to_string(id) + " in HTTP body (" +
                              media_type + ")"});
  }

  Result<void> notify(const std::string& method, Json params) override {
    // Whatever a notification's reply holds is of no interest; only its
    // status and a readable body count.
    auto reply = post(notification_msg(method, params), Clock::now() + kNotifyTimeLimit);
    if (!reply) return fail(reply.error());
    return {};
  }

  Result<void> adopt_init(const Json& init_result) override {
    const Json* version = find_member(init_result, "protocolVersion");
    if (version == nullptr || !version->is_string()) return {};
    const auto& text = version->get_ref<const std::string&>();
    if (!is_visible_ascii_token(text)) {
      return fail(bad_header_value("initialize result's protocolVersion", text));
    }
    protocol_version_ = text;
    return {};
  }

 private:
  [[nodiscard]] Result<HttpReply> post(const Json& message, Deadline deadline);
  [[nodiscard]] Result<HttpReply> read_reply(CurlOutcome outcome, Clock::time_point sent,
                                             Deadline deadline);
  [[nodiscard]] std::vector<std::string> header_lines() const;
  [[nodiscard]] TimeoutError timeout(std::chrono::nanoseconds waited) const {
    return TimeoutError{"http server " + endpoint_, waited};
  }

  std::string endpoint_;
  HeaderList headers_;
  std::optional<std::string> session_id_;
  std::optional<std::string> protocol_version_;
  std::int64_t next_id_ = 0;
};

// Ours first, then the registry's in order. A registry header spelled exactly
// like one of ours takes its place at the registry's position; a name that
// differs only in case is a different header and is sent beside ours.
std::vector<std::string> HttpRpc::header_lines() const {
  std::vector<std::pair<std::string, std::string>> all = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
  };
  if (session_id_) all.emplace_back("Mcp-Session-Id", *session_id_);
  if (protocol_version_) all.emplace_back("MCP-Protocol-Version", *protocol_version_);
  for (const auto& [name, value] : headers_) {
    std::erase_if(all, [&](const auto& earlier) { return earlier.first == name; });
    all.emplace_back(name, value);
  }
  std::vector<std::string> lines;
  for (const auto& [name, value] : all) lines.push_back(header_line(name, value));
  // libcurl would otherwise send "Expect: 100-continue" for larger bodies
  // and hold the body back until the server replies or a second passes.
  lines.emplace_back("Expect:");
  return lines;
}

Result<HttpReply> HttpRpc::post(const Json& message, Deadline deadline) {
  if (deadline <= Clock::now()) return fail(timeout(std::chrono::nanoseconds{0}));
  auto body = write_json(message);
  if (!body) return fail(ProtocolError{"could not serialize frame: " + body.error()});

  // The request counts as sent from here: a time-out reports the time since.
  const auto sent = Clock::now();
  if (deadline <= sent) return fail(timeout(std::chrono::nanoseconds{0}));
  auto outcome = curl_post(CurlPost{endpoint_, header_lines(), std::move(*body), deadline - sent});
  if (!outcome) return fail(outcome.error());
  return read_reply(std::move(*outcome), sent, deadline);
}

Result<HttpReply> HttpRpc::read_reply(CurlOutcome outcome, Clock::time_point sent,
                                      Deadline deadline) {
  if (!outcome.status) {
    if (!outcome.failure) return fail(TransportError{"no response"});
    if (outcome.failure->kind == CurlFailureKind::kTimedOut) {
      // libcurl notices the limit a moment after it passed; the wait is
      // never reported as longer than the limit it had.
      return fail(timeout(std::min(Clock::now(), deadline) - sent));
    }
    return fail(TransportError{std::move(outcome.failure->description)});
  }
  const long status = *outcome.status;
  if (status >= 400) {
    // An unreadable body of an error response reads as empty.
    return fail(status_error(status, endpoint_, outcome.failure ? "" : utf8_lossy(outcome.body)));
  }
  if (const std::string* id = outcome.header("mcp-session-id")) {
    if (!is_visible_ascii_token(*id)) {
      return fail(bad_header_value("response's Mcp-Session-Id", *id));
    }
    session_id_ = *id;
  }
  const std::string* type = outcome.header("content-type");
  HttpReply reply{type != nullptr ? *type : std::string(kDefaultMediaType), ""};
  if (outcome.failure) {
    return fail(TransportError{"reading response body failed: " + outcome.failure->description});
  }
  reply.body = utf8_lossy(outcome.body);
  return reply;
}

}  // namespace

RpcPtr make_http_rpc(std::string endpoint, HeaderList headers) {
  return std::make_unique<HttpRpc>(std::move(endpoint), std::move(headers));
}

}  // namespace vorel
