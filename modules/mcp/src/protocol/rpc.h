// Rpc: the interface between an MCP session and one transport.
//
// A transport sends JSON-RPC requests and notifications to one server and
// delivers the answer to each request within a caller-fixed deadline. What a
// message speaks (its revision, its protocol version, its parameter headers)
// travels with it, and so does its id, which the session counts (first
// request: id 1): a transport keeps no mode. What it does keep is the
// server's: over HTTP the session id the server handed out. The session's
// end is one call, `end`, which carries what the end needs; then the owning
// handle is released, which closes the transport. One thread uses a
// transport at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "json/json.h"
#include "protocol/mcp_headers.h"
#include "protocol/revisions.h"

namespace vorel {

// What a message of ours speaks, as the session decides it.
struct Protocol {
  // The stateless revision (kStatelessRevision): the message carries no
  // session id, and nothing of ours but the request is written (no reply to
  // a request from the server), except over stdio, where a request given up
  // out of time is followed by notifications/cancelled (over HTTP, leaving
  // the stream is what cancels). Over HTTP it carries MCP-Protocol-Version
  // kStatelessRevision and Mcp-Method (and for a tools/call Mcp-Name), taken
  // from the message.
  bool stateless = false;
  // In the handshake's revision, the version the server's initialize result
  // named; none before it (initialize itself). Over HTTP it goes out as
  // MCP-Protocol-Version, so a version that is no valid header value fails
  // the message there.
  std::optional<std::string> version{};
};

// What travels with one request besides its method and params.
struct RequestOptions {
  // The answer is waited for no later than this.
  Deadline deadline{};
  Protocol protocol{};
  // Mcp-Param-* headers, after the transport's own; only over HTTP.
  HeaderList param_headers{};
  // The request changes something on the server (a tool call): it goes out
  // at most once, even where a transport would send it again on its own
  // after losing the connection before any answer.
  bool at_most_once = false;
  // The request's JSON-RPC id.
  std::int64_t id = 0;
};

// What the end of a session needs from the session.
struct SessionEnd {
  // What the session speaks at its end: the messages that end it (a cancel,
  // over HTTP the DELETE) speak it too.
  Protocol protocol{};
  // The request the session gave up on (a tool call out of time), to cancel.
  std::optional<std::int64_t> given_up{};
};

class Rpc {
 public:
  virtual ~Rpc() = default;

  // Sends one request and yields the "result" of its response (or the
  // response's error). A request the server refused in the protocol fails
  // with an error whose refusal() is true; one refused because the server
  // no longer knows the session the request carried (HTTP 404) also has
  // session_lost() true. What that means is the caller's to decide: the
  // transport keeps the session until forget_session.
  [[nodiscard]] virtual Result<Json> request(const std::string& method, Json params,
                                             const RequestOptions& options) = 0;

  // Sends one notification, speaking `protocol`; waits for no answer. Its
  // delivery is bounded by `deadline` and by kNotifyTimeLimit, whichever
  // comes first (notify_deadline).
  [[nodiscard]] virtual Result<void> notify(const std::string& method, Json params,
                                            Deadline deadline, const Protocol& protocol) = 0;

  // True when requests also travel with HTTP headers, so that the header
  // rules of tool annotations apply.
  [[nodiscard]] virtual bool sends_headers() const { return false; }

  // The server keeps no session of ours, or no longer knows it: a session
  // id it handed out is forgotten, so nothing carries or ends it.
  virtual void forget_session() {}

  // The session ends: the transport tells the server what it can (the
  // request given up, the end of a session the server handed out), within
  // its own bound and whatever the server does. Called once, by the session,
  // before the transport is released; a transport released without it sends
  // nothing more.
  virtual void end(const SessionEnd& end) noexcept = 0;
};

using RpcPtr = std::unique_ptr<Rpc>;

// The most a notification's delivery may take, whatever the per-call timeout:
// a server that stops reading or answering must not hold us long on one.
inline constexpr std::chrono::seconds kNotifyTimeLimit{30};

// The deadline of a notification sent now: the session's deadline (now plus
// the per-call timeout, --timeout), but never more than kNotifyTimeLimit away,
// so a notification never waits longer than a request may.
[[nodiscard]] inline Deadline notify_deadline(Deadline given) {
  return std::min(given, Clock::now() + kNotifyTimeLimit);
}

// The reason a notifications/cancelled gives for a request given up.
inline constexpr const char* kCancelReason = "request timed out";

}  // namespace vorel
