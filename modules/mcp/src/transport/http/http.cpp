#include "transport/http/http.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <utility>

#include "json/text.h"
#include "os/ascii.h"
#include "protocol/jsonrpc.h"
#include "protocol/mcp_headers.h"
#include "transport/http/curl_exchange.h"
#include "transport/http/http_body.h"

namespace vorel {
namespace {

constexpr std::string_view kDefaultMediaType = "application/json";

// What a successful POST hands back to request(): the Content-Type text as
// the server sent it (or the default) and the body decoded as UTF-8.
struct HttpReply {
  std::string content_type;
  std::string body;
};

// A libcurl header line. An empty value needs the "Name;" form: "Name:" alone
// would tell libcurl to drop the header instead of sending it empty.
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

// A server's value that cannot go back out in a header of ours, shown as a
// JSON string so that control bytes are visible.
ProtocolError bad_header_value(std::string_view what, std::string_view value) {
  return ProtocolError{std::string(what) +
                       " is not a valid HTTP header value: " + to_text(Json(utf8_lossy(value)))};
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

// The messages of a JSON reply that might answer the request: the elements
// of a batch, or the one document.
Result<std::vector<Json>> json_candidates(const std::string& body) {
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

// Replies to the server's requests POSTed at once beside the stream; the
// others wait their turn in order.
constexpr std::size_t kRepliesAtOnce = 1;

// A server that has more requests awaiting our reply than we hold.
ProtocolError too_many_server_requests() {
  return ProtocolError{"sent too many requests (more than " + std::to_string(kMaxAwaitingReplies) +
                       " awaiting our reply) \u2014 refusing to queue more"};
}

// Watches the reply to one request while it arrives. An event stream is read
// event by event: a request of the server is answered with a POST of its own
// that runs beside the stream (one at a time, the others queued in order, at
// most kMaxAwaitingReplies in all), and the stream is left as soon as our
// answer is in. A failed reply POST, or a request of the server beyond the
// limit, ends the request and abandons every POST still running.
class RequestWatcher final : public ExchangeListener {
 public:
  using MakePost = std::function<Result<CurlPost>(const Json& message)>;
  using CheckOutcome = std::function<std::optional<McpError>(const CurlOutcome& outcome)>;

  // `make_post` is empty when the server's requests get no reply.
  RequestWatcher(std::int64_t id, MakePost make_post, CheckOutcome check)
      : id_(id), make_post_(std::move(make_post)), check_(std::move(check)) {}

  void on_head(long status, const CurlHeaders& headers) override {
    std::string type(kDefaultMediaType);
    for (const auto& [name, value] : headers) {
      if (ascii_iequals(name, "content-type")) {
        type = value;
        break;
      }
    }
    streaming_ = status < 400 && media_type_of(type) == kEventStreamType;
  }

  Flow on_body(std::string_view bytes) override {
    if (!streaming_) return Flow::More;
    parser_.feed(bytes);
    for (auto& event : parser_.take_events()) {
      const Incoming kind = classify_incoming(event, id_);
      if (kind == Incoming::ServerRequest) {
        if (!make_post_) continue;
        if (queued_.size() + running_ == kMaxAwaitingReplies) {
          failure_ = too_many_server_requests();
          return Flow::Enough;
        }
        if (auto post = make_post_(reply_to_server_request(event))) {
          queued_.push_back(std::move(*post));
        } else {
          failure_ = post.error();
          return Flow::Enough;
        }
      } else if (kind == Incoming::Answer) {
        answer_ = std::move(event);
        return Flow::Enough;
      }
    }
    return Flow::More;
  }

  std::vector<CurlPost> take_posts() override {
    std::vector<CurlPost> posts;
    while (running_ < kRepliesAtOnce && !queued_.empty()) {
      posts.push_back(std::move(queued_.front()));
      queued_.pop_front();
      ++running_;
    }
    return posts;
  }

  Flow on_post_done(CurlOutcome outcome) override {
    --running_;
    if (!failure_) failure_ = check_(outcome);
    return failure_ ? Flow::Enough : Flow::More;
  }

  [[nodiscard]] bool given_up() const override { return failure_.has_value(); }

  [[nodiscard]] const std::optional<McpError>& failure() const { return failure_; }
  [[nodiscard]] std::optional<Json>& answer() { return answer_; }
  // The events after the last one read, once the stream has ended.
  [[nodiscard]] std::vector<Json> rest_of_stream() {
    parser_.finish();
    return parser_.take_events();
  }

 private:
  std::int64_t id_;
  MakePost make_post_;
  CheckOutcome check_;
  bool streaming_ = false;
  EventStreamParser parser_;
  std::deque<CurlPost> queued_;  // replies not started yet, in the order of the requests
  std::size_t running_ = 0;      // replies started and not done
  std::optional<Json> answer_;
  std::optional<McpError> failure_;
};

class HttpRpc final : public Rpc {
 public:
  HttpRpc(std::string endpoint, HeaderList headers, std::optional<std::string> shown_endpoint)
      : endpoint_(std::move(endpoint)),
        shown_endpoint_(shown_endpoint ? std::move(*shown_endpoint) : endpoint_),
        headers_(std::move(headers)) {}

  // Released once the command has written its output.
  ~HttpRpc() override { end_session(); }
  HttpRpc(const HttpRpc&) = delete;
  HttpRpc& operator=(const HttpRpc&) = delete;

  Result<Json> request(const std::string& method, Json params, Deadline deadline) override {
    return request_with_param_headers(method, std::move(params), deadline, {});
  }
  Result<Json> request_with_param_headers(const std::string& method, Json params, Deadline deadline,
                                          const HeaderList& extra) override;

  Result<void> notify(const std::string& method, Json params, Deadline deadline) override {
    auto request = prepare(notification_msg(method, params), notify_deadline(deadline));
    if (!request) return fail(request.error());
    // Whatever a notification's reply holds is of no interest; only its
    // status and a readable body count.
    ExchangeListener ignore;
    auto reply = send(*request, Clock::now(), ignore);
    if (!reply) return fail(reply.error());
    return {};
  }

  [[nodiscard]] bool sends_headers() const override { return true; }
  void use_stateless_revision() override {
    stateless_ = true;
    session_id_.reset();
    protocol_version_ = kStatelessRevision;
  }

  Result<void> adopt_init(const Json& init_result) override {
    const Json* version = find_member(init_result, "protocolVersion");
    if (version == nullptr || !version->is_string()) return {};
    const auto& text = version->get_ref<const std::string&>();
    if (!is_nonempty_visible_ascii(text)) {
      return fail(bad_header_value("initialize result's protocolVersion", text));
    }
    protocol_version_ = text;
    return {};
  }

 private:
  [[nodiscard]] Result<CurlPost> make_post(const Json& message, Deadline deadline,
                                           const HeaderList& extra = {}) const;
  [[nodiscard]] Result<CurlPost> prepare(const Json& message, Deadline deadline,
                                         const HeaderList& extra = {});
  [[nodiscard]] Result<HttpReply> send(const CurlPost& request, Clock::time_point sent,
                                       ExchangeListener& listener);
  [[nodiscard]] std::optional<McpError> outcome_error(const CurlOutcome& outcome,
                                                      Clock::time_point sent,
                                                      Deadline deadline) const;
  [[nodiscard]] Result<HttpReply> read_reply(CurlOutcome outcome, Clock::time_point sent,
                                             Deadline deadline);
  [[nodiscard]] Result<void> answer_server(const Json& request, Clock::time_point sent,
                                           Deadline deadline);
  [[nodiscard]] std::vector<std::string> header_lines(const Json& message,
                                                      const HeaderList& extra) const;
  [[nodiscard]] std::vector<std::string> with_registry_headers(HeaderList ours) const;
  [[nodiscard]] Result<Json> exchange(const std::string& method, const Json& params,
                                      Deadline deadline, const HeaderList& extra);
  void end_session() noexcept;
  // Notes whether the server refused the request in the protocol.
  [[nodiscard]] Result<Json> note_refusal(Result<Json> answer) {
    refused_ = !answer && answer.error().as<ServerError>() != nullptr;
    return answer;
  }
  [[nodiscard]] TimeoutError timeout(std::chrono::nanoseconds waited) const {
    return TimeoutError{"http server " + shown_endpoint_, waited};
  }

  std::string endpoint_;
  std::string shown_endpoint_;  // in messages
  HeaderList headers_;
  std::optional<std::string> session_id_;
  std::optional<std::string> protocol_version_;
  std::int64_t next_id_ = 0;
  std::optional<CurlClient> client_;  // set up by the first POST
  bool refused_ = false;    // the request under way: status 400 or 404, or a JSON-RPC error
  bool stateless_ = false;  // 2026-07-28: no session, method headers, protocol headers ours
  // The time the latest request was given: the per-call timeout.
  std::chrono::nanoseconds call_limit_ = kNotifyTimeLimit;
  std::optional<std::int64_t> abandoned_;  // a tool call that timed out
};

// Ours first, then the registry's in order. A registry header spelled exactly
// like one of ours takes its place at the registry's position; a name that
// differs only in case is a different header and is sent beside ours. Every
// POST of the transport, replies to the server included, carries these;
// `extra` follows ours. In the 2026-07-28 revision the headers that mirror
// the body are ours alone: the registry cannot replace them or add one in
// another case.
std::vector<std::string> HttpRpc::header_lines(const Json& message, const HeaderList& extra) const {
  std::vector<std::pair<std::string, std::string>> all = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
  };
  if (session_id_) all.emplace_back("Mcp-Session-Id", *session_id_);
  if (protocol_version_) all.emplace_back("MCP-Protocol-Version", *protocol_version_);
  if (const Json* method = find_member(message, "method"); stateless_ && method != nullptr) {
    all.emplace_back("Mcp-Method", method->is_string() ? method->get<std::string>() : "");
    // A tool call names its tool in a header too.
    const Json* params = find_member(message, "params");
    const Json* name = params != nullptr ? find_member(*params, "name") : nullptr;
    if (*method == "tools/call" && name != nullptr && name->is_string()) {
      all.emplace_back("Mcp-Name", encode_header_value(name->get_ref<const std::string&>()));
    }
  }
  all.insert(all.end(), extra.begin(), extra.end());
  return with_registry_headers(std::move(all));
}

// `all` (ours) with the registry's headers merged in, as header lines.
std::vector<std::string> HttpRpc::with_registry_headers(HeaderList all) const {
  for (const auto& [name, value] : headers_) {
    if (stateless_ && is_protocol_header(name)) continue;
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

Result<CurlPost> HttpRpc::make_post(const Json& message, Deadline deadline,
                                    const HeaderList& extra) const {
  auto body = write_json(message);
  if (!body) return fail(ProtocolError{"could not serialize frame: " + body.error()});
  if (deadline <= Clock::now()) return fail(timeout(std::chrono::nanoseconds{0}));
  return CurlPost{endpoint_, header_lines(message, extra), std::move(*body), deadline,
                  shown_endpoint_};
}

// A message of ours as a POST, with the client ready to send it: once this
// succeeds, the message counts as sent (the caller takes the time).
Result<CurlPost> HttpRpc::prepare(const Json& message, Deadline deadline, const HeaderList& extra) {
  // A passed deadline is a time-out before anything else is looked at.
  if (deadline <= Clock::now()) return fail(timeout(std::chrono::nanoseconds{0}));
  auto request = make_post(message, deadline, extra);
  if (!request) return fail(request.error());
  if (!client_) {
    auto created = CurlClient::create();
    if (!created) return fail(created.error());
    client_.emplace(std::move(*created));
  }
  return request;
}

// Runs a prepared POST, sent at `sent`, and reads its reply; a time-out
// reports the time since `sent`.
Result<HttpReply> HttpRpc::send(const CurlPost& request, Clock::time_point sent,
                                ExchangeListener& listener) {
  auto outcome = client_->post(request, listener);
  if (!outcome) return fail(outcome.error());
  return read_reply(std::move(*outcome), sent, request.deadline);
}

// The failure a POST's outcome stands for, whatever its body holds.
std::optional<McpError> HttpRpc::outcome_error(const CurlOutcome& outcome, Clock::time_point sent,
                                               Deadline deadline) const {
  if (!outcome.status) {
    if (!outcome.failure) return TransportError{"no response"};
    if (outcome.failure->kind == CurlFailureKind::TimedOut) {
      // libcurl notices the limit a moment after it passed; the wait is
      // never reported as longer than the limit it had.
      return timeout(std::min(Clock::now(), deadline) - sent);
    }
    return TransportError{outcome.failure->description};
  }
  const long status = *outcome.status;
  if (status >= 400) {
    // An unreadable body of an error response reads as empty.
    return status_error(status, shown_endpoint_, outcome.failure ? "" : utf8_lossy(outcome.body));
  }
  if (outcome.failure) {
    return TransportError{"reading response body failed: " + outcome.failure->description};
  }
  return std::nullopt;
}

Result<HttpReply> HttpRpc::read_reply(CurlOutcome outcome, Clock::time_point sent,
                                      Deadline deadline) {
  if (outcome.status && *outcome.status >= 400) {
    refused_ = *outcome.status == 400 || *outcome.status == 404;
  }
  // The 2026-07-28 revision has no sessions: an id that arrives is ignored.
  if (outcome.status && *outcome.status < 400 && !stateless_) {
    if (const std::string* id = outcome.header("mcp-session-id")) {
      if (!is_nonempty_visible_ascii(*id)) {
        return fail(bad_header_value("response's Mcp-Session-Id", *id));
      }
      session_id_ = *id;
    }
  }
  if (auto error = outcome_error(outcome, sent, deadline)) return fail(std::move(*error));
  const std::string* type = outcome.header("content-type");
  return HttpReply{type != nullptr ? *type : std::string(kDefaultMediaType),
                   utf8_lossy(outcome.body)};
}

// Answers a request of the server found in a reply that has ended.
Result<void> HttpRpc::answer_server(const Json& request, Clock::time_point sent,
                                    Deadline deadline) {
  auto reply = make_post(reply_to_server_request(request), deadline);
  if (!reply) return fail(reply.error());
  ExchangeListener ignore;
  auto outcome = client_->post(*reply, ignore);
  if (!outcome) return fail(outcome.error());
  if (auto error = outcome_error(*outcome, sent, deadline)) return fail(std::move(*error));
  return {};
}

// A request the server refused in the protocol fails with an error that says
// so. A tool call that ran out of time is remembered, to be cancelled when the
// session ends.
Result<Json> HttpRpc::request_with_param_headers(const std::string& method, Json params,
                                                 Deadline deadline, const HeaderList& extra) {
  call_limit_ = std::max(deadline - Clock::now(), std::chrono::nanoseconds::zero());
  refused_ = false;
  auto result = exchange(method, params, deadline, extra);
  if (!result && method == kCancelledOnTimeout && ran_out_of_time(result.error(), deadline)) {
    abandoned_ = next_id_;
  }
  if (!result && refused_) return fail(std::move(result.error()).as_refusal());
  return result;
}

Result<Json> HttpRpc::exchange(const std::string& method, const Json& params, Deadline deadline,
                               const HeaderList& extra) {
  const std::int64_t id = ++next_id_;
  auto request = prepare(request_msg(id, method, params), deadline, extra);
  if (!request) return fail(request.error());
  // The request counts as sent from here, once for everything it leads to:
  // a time-out of it, or of a reply to the server, reports the time since.
  const auto sent = Clock::now();
  // The 2026-07-28 revision forbids a client to answer the server.
  RequestWatcher::MakePost replies;
  if (!stateless_) replies = [&](const Json& message) { return make_post(message, deadline); };
  RequestWatcher watcher(id, std::move(replies), [&](const CurlOutcome& outcome) {
    return outcome_error(outcome, sent, deadline);
  });
  auto reply = send(*request, sent, watcher);
  if (watcher.failure()) return fail(*watcher.failure());
  if (!reply) return fail(reply.error());
  if (auto& answer = watcher.answer()) return note_refusal(unwrap_response(std::move(*answer), id));

  const std::string media_type = media_type_of(reply->content_type);
  std::vector<Json> candidates;
  if (media_type == kEventStreamType) {
    candidates = watcher.rest_of_stream();
  } else {
    auto parsed = json_candidates(reply->body);
    if (!parsed) return fail(parsed.error());
    candidates = std::move(*parsed);
  }
  // The server's requests before our answer all await a reply at once; each
  // gets its own POST, one after another.
  std::size_t asked = 0;
  for (const auto& candidate : candidates) {
    const Incoming kind = classify_incoming(candidate, id);
    if (kind == Incoming::Answer) break;
    if (kind == Incoming::ServerRequest && !stateless_ && ++asked > kMaxAwaitingReplies) {
      return fail(too_many_server_requests());
    }
  }
  for (auto& candidate : candidates) {
    const Incoming kind = classify_incoming(candidate, id);
    if (kind == Incoming::ServerRequest) {
      if (stateless_) continue;
      if (auto answered = answer_server(candidate, sent, deadline); !answered) {
        return fail(answered.error());
      }
    } else if (kind == Incoming::Answer) {
      return note_refusal(unwrap_response(std::move(candidate), id));
    }
  }
  return fail(ProtocolError{"no response with id " + std::to_string(id) + " in HTTP body (" +
                            media_type + ")"});
}

// A stateful server keeps every session it hands out, with its transport and
// buffers, until the client ends it or the server restarts; so at the end of
// the run we cancel the tool call we gave up on, if any, and delete the
// session. Both fit in one bound, the shorter of the per-call timeout and
// kSessionEndLimit, and whatever they meet goes unreported: the run's
// outcome is settled and shown. The cancel may use only the first half of
// the bound when a DELETE follows, so a server that stalls on it still gets
// the DELETE, with the rest of the bound. The 2026-07-28 revision has no
// sessions, and there leaving a stream is what cancels: it sends neither.
void HttpRpc::end_session() noexcept {
  if (!client_ || stateless_) return;
  try {
    const auto bound = std::min<std::chrono::nanoseconds>(call_limit_, kSessionEndLimit);
    const auto start = Clock::now();
    const Deadline deadline = start + bound;
    const bool deleting = session_id_.has_value();
    ExchangeListener ignore;
    if (abandoned_) {
      const Deadline cancel_by = deleting ? start + bound / 2 : deadline;
      if (auto cancel = make_post(cancelled_msg(*abandoned_, kCancelReason), cancel_by)) {
        (void)client_->post(*cancel, ignore);
      }
    }
    if (!deleting || deadline <= Clock::now()) return;
    // No body: the session, the protocol version and the registry's headers.
    HeaderList ours = {{"Mcp-Session-Id", *session_id_}};
    if (protocol_version_) ours.emplace_back("MCP-Protocol-Version", *protocol_version_);
    const CurlPost end{.url = endpoint_,
                       .header_lines = with_registry_headers(std::move(ours)),
                       .body = "",
                       .deadline = deadline,
                       .shown_url = shown_endpoint_,
                       .method = HttpMethod::Delete};
    (void)client_->post(end, ignore);
  } catch (const std::bad_alloc&) {
    // Out of memory at the very end: the session is left to the server.
  }
}

}  // namespace

RpcPtr make_http_rpc(std::string endpoint, HeaderList headers,
                     std::optional<std::string> shown_endpoint) {
  return std::make_unique<HttpRpc>(std::move(endpoint), std::move(headers),
                                   std::move(shown_endpoint));
}

}  // namespace vorel
