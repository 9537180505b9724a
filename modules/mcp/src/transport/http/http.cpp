#include "transport/http/http.h"

#include <algorithm>
#include <deque>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "base/ascii.h"
#include "json/text.h"
#include "protocol/jsonrpc.h"
#include "protocol/mcp_headers.h"
#include "transport/http/curl_client.h"
#include "transport/http/http_body.h"

namespace vorel {
namespace {

constexpr std::string_view kDefaultMediaType = "application/json";

// A libcurl header line. An empty value needs the "Name;" form: "Name:" alone
// would tell libcurl to drop the header instead of sending it empty.
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

// A server's value that cannot go back out in a header of ours, shown as a
// JSON string so that control bytes are visible.
ProtocolError bad_header_value(std::string_view what, std::string_view value) {
  return ProtocolError{std::string(what) + " is not a valid HTTP header value: " +
                       quoted_json(Json(utf8_lossy(value)))};
}

// The error for a response of status 400 or above: the JSON-RPC error it
// carries, or the status and the body as text.
McpError status_error(long status, const std::string& endpoint, const std::string& body) {
  if (auto doc = parse_json(body)) {
    if (const Json* error = find_member(*doc, "error")) return server_error_from(*error);
  }
  return TransportError{"HTTP " + std::to_string(status) + " from " + endpoint + ": " +
                        quoted_excerpt(trim_unicode_space(body))};
}

// Replies to the server's requests POSTed at once beside the stream; the
// others wait their turn in order.
constexpr std::size_t kRepliesAtOnce = 1;

// A server that has more requests awaiting our reply than we hold.
ProtocolError too_many_server_requests() {
  return ProtocolError{"sent too many requests (more than " + std::to_string(kMaxAwaitingReplies) +
                       " awaiting our reply) \u2014 refusing to queue more"};
}

// A request answered 400 or 404 was refused by the server, whatever the body
// says; a 404 to a request that carried our session id also says that the
// server no longer knows the session.
McpError as_refused(McpError error, long status, bool carried_session) {
  if (status != 400 && status != 404) return error;
  error = std::move(error).as_refusal();
  if (status != 404 || !carried_session) return error;
  return std::move(error).as_session_lost();
}

class HttpRpc final : public Rpc {
 public:
  HttpRpc(std::string endpoint, HeaderList headers, std::optional<ShownEndpoint> shown,
          std::chrono::nanoseconds call_timeout)
      : endpoint_(std::move(endpoint)),
        shown_endpoint_(shown ? std::move(shown->text) : endpoint_),
        address_hidden_(shown && shown->address_hidden),
        headers_(std::move(headers)),
        end_limit_(std::min<std::chrono::nanoseconds>(call_timeout, kSessionEndLimit)) {}

  ~HttpRpc() override = default;
  HttpRpc(const HttpRpc&) = delete;
  HttpRpc& operator=(const HttpRpc&) = delete;

  Result<Json> request(const std::string& method, Json params,
                       const RequestOptions& options) override;
  Result<void> notify(const std::string& method, Json params, Deadline deadline,
                      const Protocol& protocol) override;
  [[nodiscard]] bool sends_headers() const override { return true; }
  // Called once the command has written its output.
  void end(const SessionEnd& end) noexcept override;
  void forget_session() override { session_id_.reset(); }

 private:
  class RequestWatcher;

  [[nodiscard]] Result<CurlRequest> make_post(const Json& message, Deadline deadline,
                                              const Protocol& protocol,
                                              const HeaderList& extra = {}) const;
  [[nodiscard]] Result<CurlRequest> prepare(const Json& message, Deadline deadline,
                                            const Protocol& protocol, const HeaderList& extra = {});
  [[nodiscard]] std::optional<McpError> outcome_error(const CurlOutcome& outcome,
                                                      Clock::time_point sent,
                                                      Deadline deadline) const;
  [[nodiscard]] Result<void> keep_session_id(const CurlOutcome& outcome, const Protocol& protocol);
  [[nodiscard]] Result<Json> resume(RequestWatcher& watcher, std::int64_t id,
                                    const Protocol& protocol, Clock::time_point sent,
                                    Deadline deadline, McpError unanswered);
  [[nodiscard]] std::vector<std::string> header_lines(const Json& message, const Protocol& protocol,
                                                      const HeaderList& extra) const;
  [[nodiscard]] std::vector<std::string> with_registry_headers(HeaderList ours,
                                                               const Protocol& protocol) const;
  [[nodiscard]] CurlRequest bodyless(HttpMethod method, HeaderList ours,
                                     const std::optional<std::string>& version,
                                     Deadline deadline) const;
  [[nodiscard]] std::string described(const CurlFailure& failure) const;
  [[nodiscard]] TimeoutError timeout(std::chrono::nanoseconds waited) const {
    return TimeoutError{"http server " + shown_endpoint_, waited};
  }

  std::string endpoint_;
  std::string shown_endpoint_;  // in messages
  // A reference to the environment made up the endpoint's host or port:
  // libcurl's messages, which name them, are not shown.
  bool address_hidden_ = false;
  HeaderList headers_;
  // The most the end of the session may take: the per-call timeout, up to
  // kSessionEndLimit.
  std::chrono::nanoseconds end_limit_;
  std::optional<std::string> session_id_;  // the one the server handed out
  std::optional<CurlClient> client_;       // set up by the first request
};

// Watches the reply to one request while it arrives, and reads what is left
// of it once it has ended. An event stream is read event by event; a JSON
// body (or the rest of a stream) is read whole at the end. A request of the
// server is answered with a POST of its own (one at a time, the others
// queued in order, at most kMaxAwaitingReplies in all): beside the stream
// while it arrives, after the reply otherwise. The stream is left as soon as
// our answer is in. A failed reply POST, or a request of the server beyond
// the limit, ends the request and abandons every POST still running.
class HttpRpc::RequestWatcher final : public ResponseListener {
 public:
  // Replies to the server's requests speak as the request does; the
  // stateless revision forbids a client to answer the server.
  RequestWatcher(const HttpRpc& rpc, std::int64_t id, const Protocol& protocol,
                 Clock::time_point sent, Deadline deadline)
      : rpc_(rpc), id_(id), protocol_(protocol), sent_(sent), deadline_(deadline) {}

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
    return take(parser_.take_events());
  }

  std::vector<CurlRequest> take_side_requests() override {
    std::vector<CurlRequest> posts;
    while (running_ < kRepliesAtOnce && !queued_.empty()) {
      posts.push_back(std::move(queued_.front()));
      queued_.pop_front();
      ++running_;
    }
    return posts;
  }

  Flow on_side_done(CurlOutcome outcome) override {
    --running_;
    if (!failure_) failure_ = rpc_.outcome_error(outcome, sent_, deadline_);
    return failure_ ? Flow::Enough : Flow::More;
  }

  [[nodiscard]] bool given_up() const override { return failure_.has_value(); }

  // Reads the messages of a reply that has ended without our answer in its
  // stream: the events after the last one read, or the JSON body (a batch or
  // one message).
  void read_rest(std::string_view media_type, const std::string& body) {
    if (media_type == kEventStreamType) {
      parser_.finish();
      take(parser_.take_events());
      return;
    }
    auto doc = parse_json(body);
    if (!doc) {
      failure_ =
          // The reader's description quotes the token it stopped in, which
          // may be most of the body.
          ProtocolError{"response body is not JSON (" + quoted_excerpt(doc.error().to_string()) +
                        "): " + quoted_excerpt(body)};
      return;
    }
    if (!doc->is_array()) {
      take({std::move(*doc)});
      return;
    }
    std::vector<Json> batch;
    for (auto& element : *doc) batch.push_back(std::move(element));
    take(std::move(batch));
  }

  [[nodiscard]] const std::optional<McpError>& failure() const { return failure_; }
  [[nodiscard]] std::optional<Json>& answer() { return answer_; }
  // Whether the latest reply is an event stream, and what its events said
  // of resuming it.
  [[nodiscard]] bool streaming() const { return streaming_; }
  [[nodiscard]] const EventStreamParser& stream() const { return parser_; }
  // How many messages the replies have brought so far.
  [[nodiscard]] std::size_t messages_seen() const { return messages_seen_; }

 private:
  // The messages in order, up to our answer: the server's requests are
  // queued for a reply.
  Flow take(std::vector<Json> messages) {
    messages_seen_ += messages.size();
    for (auto& message : messages) {
      MessageStep step = step_for(message, id_, !protocol_.stateless);
      if (step.kind == MessageStep::Kind::TakeAnswer) {
        answer_ = std::move(message);
        return Flow::Enough;
      }
      if (step.kind == MessageStep::Kind::PassOver) continue;
      if (queued_.size() + running_ == kMaxAwaitingReplies) {
        failure_ = too_many_server_requests();
        return Flow::Enough;
      }
      auto post = rpc_.make_post(step.reply, deadline_, protocol_);
      if (!post) {
        failure_ = post.error();
        return Flow::Enough;
      }
      queued_.push_back(std::move(*post));
    }
    return Flow::More;
  }

  const HttpRpc& rpc_;
  std::int64_t id_;
  const Protocol& protocol_;
  Clock::time_point sent_;  // time-outs of the replies count from the request's sending
  Deadline deadline_;
  bool streaming_ = false;
  EventStreamParser parser_;
  std::deque<CurlRequest> queued_;  // replies not started yet, in the order of the requests
  std::size_t running_ = 0;         // replies started and not done
  std::optional<Json> answer_;
  std::optional<McpError> failure_;
  std::size_t messages_seen_ = 0;
};

// Ours first, then the registry's in order. A registry header named like one
// of ours, in any letter case (HTTP names know no case), takes its place at
// the registry's position, so that the server never sees both. Every
// POST of the transport, replies to the server included, carries these;
// `extra` follows ours. In the stateless revision the headers that mirror
// the body are ours alone: the registry cannot replace them or add one in
// another case, and there is no session.
std::vector<std::string> HttpRpc::header_lines(const Json& message, const Protocol& protocol,
                                               const HeaderList& extra) const {
  std::vector<std::pair<std::string, std::string>> all = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
  };
  const bool stateless = protocol.stateless;
  if (stateless) {
    all.emplace_back("MCP-Protocol-Version", kStatelessRevision);
  } else {
    if (session_id_) all.emplace_back("Mcp-Session-Id", *session_id_);
    if (protocol.version) all.emplace_back("MCP-Protocol-Version", *protocol.version);
  }
  if (const Json* method = find_member(message, "method"); stateless && method != nullptr) {
    all.emplace_back("Mcp-Method", method->is_string() ? method->get<std::string>() : "");
    // A tool call names its tool in a header too.
    const Json* params = find_member(message, "params");
    const Json* name = params != nullptr ? find_member(*params, "name") : nullptr;
    if (*method == "tools/call" && name != nullptr && name->is_string()) {
      all.emplace_back("Mcp-Name", encode_header_value(name->get_ref<const std::string&>()));
    }
  }
  all.insert(all.end(), extra.begin(), extra.end());
  return with_registry_headers(std::move(all), protocol);
}

// `all` (ours) with the registry's headers merged in, as header lines.
std::vector<std::string> HttpRpc::with_registry_headers(HeaderList all,
                                                        const Protocol& protocol) const {
  // The stateless revision's protocol headers are ours alone.
  const auto sent = [&](const std::string& name) {
    return !(protocol.stateless && is_protocol_header(name));
  };
  // Only ours give way: two registry names that differ in case both go out,
  // as the user wrote them.
  std::erase_if(all, [&](const auto& ours) {
    return std::any_of(headers_.begin(), headers_.end(), [&](const auto& theirs) {
      return sent(theirs.first) && ascii_iequals(theirs.first, ours.first);
    });
  });
  for (const auto& [name, value] : headers_) {
    if (sent(name)) all.emplace_back(name, value);
  }
  std::vector<std::string> lines;
  for (const auto& [name, value] : all) lines.push_back(header_line(name, value));
  // libcurl would otherwise send "Expect: 100-continue" for larger bodies
  // and hold the body back until the server replies or a second passes.
  lines.emplace_back("Expect:");
  return lines;
}

// The version comes from the server's initialize result: one that cannot go
// out in a header fails every message that would name it.
Result<CurlRequest> HttpRpc::make_post(const Json& message, Deadline deadline,
                                       const Protocol& protocol, const HeaderList& extra) const {
  auto body = message_text(message);
  if (!body) return fail(body.error());
  if (deadline <= Clock::now()) return fail(timeout(std::chrono::nanoseconds{0}));
  if (const auto& version = protocol.version;
      !protocol.stateless && version && !is_nonempty_visible_ascii(*version)) {
    return fail(bad_header_value("initialize result's protocolVersion", *version));
  }
  CurlRequest post{endpoint_, header_lines(message, protocol, extra), std::move(*body), deadline,
                   shown_endpoint_};
  post.address_hidden = address_hidden_;
  return post;
}

// A message of ours as a POST, with the client ready to send it: once this
// succeeds, the message counts as sent (the caller takes the time).
Result<CurlRequest> HttpRpc::prepare(const Json& message, Deadline deadline,
                                     const Protocol& protocol, const HeaderList& extra) {
  // A passed deadline is a time-out before anything else is looked at.
  if (deadline <= Clock::now()) return fail(timeout(std::chrono::nanoseconds{0}));
  auto request = make_post(message, deadline, protocol, extra);
  if (!request) return fail(request.error());
  if (!client_) {
    auto created = CurlClient::create();
    if (!created) return fail(created.error());
    client_.emplace(std::move(*created));
  }
  return request;
}

// The failure a POST's outcome stands for, whatever its body holds.
std::optional<McpError> HttpRpc::outcome_error(const CurlOutcome& outcome, Clock::time_point sent,
                                               Deadline deadline) const {
  if (!outcome.status) {
    if (!outcome.failure) return TransportError{"no response"};
    if (outcome.failure->kind == CurlFailureKind::TimedOut) {
      // libcurl notices the limit a moment after it passed; the wait is
      // never reported as longer than the limit it had, nor as less than
      // none when the limit passed before the request went out.
      return timeout(std::max(std::min(Clock::now(), deadline) - sent, Clock::duration::zero()));
    }
    if (outcome.failure->kind == CurlFailureKind::ClosedBeforeAnswer) {
      return TransportError{
          "server closed the connection before answering; the tool may have run, so the call "
          "was not sent again"};
    }
    return TransportError{described(*outcome.failure)};
  }
  const long status = *outcome.status;
  // Past the head, a deadline that passes reads as a body that could not be
  // read; the error says so, and says that time ran out.
  const bool body_out_of_time =
      outcome.failure && outcome.failure->kind == CurlFailureKind::TimedOut;
  const auto marked = [body_out_of_time](McpError error) {
    return body_out_of_time ? std::move(error).as_out_of_time() : error;
  };
  if (status >= 400) {
    // An unreadable body of an error response reads as empty.
    return marked(
        status_error(status, shown_endpoint_, outcome.failure ? "" : utf8_lossy(outcome.body)));
  }
  if (outcome.failure) {
    return marked(TransportError{"reading response body failed: " + described(*outcome.failure)});
  }
  return std::nullopt;
}

// libcurl's description of a failure names the host and port it tried (or
// could not resolve): values of the environment, when references made them
// up, which no message shows. Then its words for the failure alone, and the
// endpoint as written.
std::string HttpRpc::described(const CurlFailure& failure) const {
  if (!address_hidden_ || failure.summary.empty()) return failure.description;
  return failure.summary + " (" + shown_endpoint_ + ")";
}

// A request without a body (the GET that resumes a stream, the DELETE that
// ends the session), in the handshake's revision: `ours`, the session id and
// the protocol version where there are, then the registry's headers.
CurlRequest HttpRpc::bodyless(HttpMethod method, HeaderList ours,
                              const std::optional<std::string>& version, Deadline deadline) const {
  if (session_id_) ours.emplace_back("Mcp-Session-Id", *session_id_);
  if (version) ours.emplace_back("MCP-Protocol-Version", *version);
  return CurlRequest{.url = endpoint_,
                     .header_lines = with_registry_headers(std::move(ours), Protocol{}),
                     .body = "",
                     .deadline = deadline,
                     .shown_url = shown_endpoint_,
                     .method = method,
                     .address_hidden = address_hidden_};
}

// A successful response may hand us a session id (never in the stateless
// revision, which has no sessions: an id that arrives is ignored).
Result<void> HttpRpc::keep_session_id(const CurlOutcome& outcome, const Protocol& protocol) {
  if (!outcome.status || *outcome.status >= 400 || protocol.stateless) return {};
  if (const std::string* id = outcome.header("mcp-session-id")) {
    if (!is_nonempty_visible_ascii(*id))
      return fail(bad_header_value("response's Mcp-Session-Id", *id));
    session_id_ = *id;
  }
  return {};
}

// The request counts as sent once it is prepared, once for everything it
// leads to: a time-out of it, or of a reply to the server, reports the time
// since.
Result<Json> HttpRpc::request(const std::string& method, Json params,
                              const RequestOptions& options) {
  const Deadline deadline = options.deadline;
  const Protocol& protocol = options.protocol;
  const std::int64_t id = options.id;
  const bool carried_session = session_id_.has_value() && !protocol.stateless;
  auto post = prepare(request_msg(id, method, params), deadline, protocol, options.param_headers);
  if (!post) return fail(post.error());
  post->at_most_once = options.at_most_once;
  const auto sent = Clock::now();
  RequestWatcher watcher(*this, id, protocol, sent, deadline);
  auto outcome = client_->run(*post, watcher);
  if (watcher.failure()) return fail(*watcher.failure());
  if (!outcome) return fail(outcome.error());
  if (auto kept = keep_session_id(*outcome, protocol); !kept) return fail(kept.error());
  if (auto error = outcome_error(*outcome, sent, deadline)) {
    return fail(as_refused(std::move(*error), outcome->status.value_or(0), carried_session));
  }
  if (auto& answer = watcher.answer()) return unwrap_response(std::move(*answer), id);

  const std::string* type = outcome->header("content-type");
  const std::string media_type = media_type_of(type != nullptr ? *type : kDefaultMediaType);
  watcher.read_rest(media_type, utf8_lossy(outcome->body));
  if (auto replied = client_->run_side_requests(watcher); !replied) return fail(replied.error());
  if (watcher.failure()) return fail(*watcher.failure());
  if (auto& answer = watcher.answer()) return unwrap_response(std::move(*answer), id);
  McpError unanswered = ProtocolError{"no response with id " + std::to_string(id) +
                                      " in HTTP body (" + media_type + ")"};
  // The stateless revision has no resumption: its stream is the request.
  if (protocol.stateless || media_type != kEventStreamType) return fail(std::move(unanswered));
  return resume(watcher, id, protocol, sent, deadline, std::move(unanswered));
}

// A server may end the event stream of a request before the answer (to poll,
// or a proxy ends long replies). When the stream ended cleanly, between
// events, after an event id, the rest of it is asked for with a GET that
// carries Last-Event-ID, after the delay the stream's "retry:" named, and
// read as the first stream was; again as long as each stream brings a new
// id. A stream that named no delay is resumed after a pause that grows while
// resumptions bring no message, and only kMaxIdleUntimedResumptions times in
// a row without one. The request is never sent again, and all of it stays
// within its deadline: a delay longer than what is left ends it at once
// with the time-out. Anything else is the `unanswered` error the request
// would fail with otherwise, or a time-out.
Result<Json> HttpRpc::resume(RequestWatcher& watcher, std::int64_t id, const Protocol& protocol,
                             Clock::time_point sent, Deadline deadline, McpError unanswered) {
  std::optional<std::string> resumed_from;
  auto untimed_pause = kFirstUntimedResumePause;
  int idle_untimed = 0;
  for (;;) {
    const EventStreamParser& stream = watcher.stream();
    const std::optional<std::string>& last = stream.last_event_id();
    if (stream.ended_inside_event() || !stream.remembers_ids() || !last || last == resumed_from ||
        !is_nonempty_visible_ascii(*last)) {
      return fail(std::move(unanswered));
    }
    // A delay the deadline does not leave room for: the answer cannot come
    // in the time the request has, which the time-out names.
    const bool untimed = !stream.retry().has_value();
    const auto pause = stream.retry().value_or(untimed_pause);
    if (Clock::now() + pause >= deadline) return fail(timeout(deadline - sent));
    std::this_thread::sleep_for(pause);
    resumed_from = last;
    const std::size_t seen_before = watcher.messages_seen();
    const CurlRequest get = bodyless(
        HttpMethod::Get, {{"Accept", std::string(kEventStreamType)}, {"Last-Event-ID", *last}},
        protocol.version, deadline);
    auto outcome = client_->run(get, watcher);
    if (watcher.failure()) return fail(*watcher.failure());
    if (!outcome) return fail(outcome.error());
    if (auto& answer = watcher.answer()) return unwrap_response(std::move(*answer), id);
    // A GET answered with anything but an event stream leaves the request
    // unanswered; a transfer that failed says why, as any request's does.
    if (outcome->status && (*outcome->status >= 400 || !watcher.streaming())) {
      return fail(std::move(unanswered));
    }
    if (auto error = outcome_error(*outcome, sent, deadline)) return fail(std::move(*error));
    watcher.read_rest(kEventStreamType, "");
    if (auto replied = client_->run_side_requests(watcher); !replied) return fail(replied.error());
    if (watcher.failure()) return fail(*watcher.failure());
    if (auto& answer = watcher.answer()) return unwrap_response(std::move(*answer), id);
    if (!untimed) continue;
    if (watcher.messages_seen() != seen_before) {
      idle_untimed = 0;
      untimed_pause = kFirstUntimedResumePause;
    } else if (++idle_untimed == kMaxIdleUntimedResumptions) {
      return fail(std::move(unanswered));
    } else {
      untimed_pause = std::min(untimed_pause * 2, kLongestUntimedResumePause);
    }
  }
}

// Whatever a notification's reply holds is of no interest; only its status
// and a readable body count.
Result<void> HttpRpc::notify(const std::string& method, Json params, Deadline deadline,
                             const Protocol& protocol) {
  auto post = prepare(notification_msg(method, params), notify_deadline(deadline), protocol);
  if (!post) return fail(post.error());
  const auto sent = Clock::now();
  ResponseListener ignore;
  auto outcome = client_->run(*post, ignore);
  if (!outcome) return fail(outcome.error());
  if (auto kept = keep_session_id(*outcome, protocol); !kept) return fail(kept.error());
  if (auto error = outcome_error(*outcome, sent, post->deadline)) return fail(std::move(*error));
  return {};
}

// A stateful server keeps every session it hands out, with its transport and
// buffers, until the client ends it or the server restarts; so at the end of
// the run we cancel the tool call we gave up on, if any, and delete the
// session. Both fit in one bound, the shorter of the per-call timeout and
// kSessionEndLimit, and whatever they meet goes unreported: the run's
// outcome is settled and shown. The cancel may use only the first half of
// the bound when a DELETE follows, so a server that stalls on it still gets
// the DELETE, with the rest of the bound. The stateless revision has no
// sessions, and there leaving a stream is what cancels: it sends neither.
// Both speak as the session does at its end, but for a version that cannot
// go out in a header, which they leave out.
void HttpRpc::end(const SessionEnd& end) noexcept {
  if (!client_) return;
  try {
    const auto start = Clock::now();
    const Deadline deadline = start + end_limit_;
    const bool deleting = session_id_.has_value();
    std::optional<std::string> version = end.protocol.version;
    if (version && !is_nonempty_visible_ascii(*version)) version.reset();
    ResponseListener ignore;
    if (end.given_up && !end.protocol.stateless) {
      const Deadline cancel_by = deleting ? start + end_limit_ / 2 : deadline;
      if (auto cancel = make_post(cancelled_msg(*end.given_up, kCancelReason), cancel_by,
                                  Protocol{.version = version})) {
        (void)client_->run(*cancel, ignore);
      }
    }
    if (!deleting || deadline <= Clock::now()) return;
    (void)client_->run(bodyless(HttpMethod::Delete, {}, version, deadline), ignore);
  } catch (const std::bad_alloc&) {
    // Out of memory at the very end: the session is left to the server.
  }
}

}  // namespace

RpcPtr make_http_rpc(std::string endpoint, HeaderList headers, std::optional<ShownEndpoint> shown,
                     std::chrono::nanoseconds call_timeout) {
  return std::make_unique<HttpRpc>(std::move(endpoint), std::move(headers), std::move(shown),
                                   call_timeout);
}

}  // namespace vorel
