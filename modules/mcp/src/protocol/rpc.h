// Rpc: the interface between an MCP session and one transport.
//
// A transport sends JSON-RPC requests and notifications to one server and
// delivers the answer to each request within a caller-fixed deadline. What a
// request speaks (its revision, its parameter headers) travels with it: a
// transport keeps no mode. Each transport keeps its own request-id counter
// (first request: id 1). Releasing the owning handle closes the transport;
// there is no close call. One thread uses a transport at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "json/json.h"
#include "protocol/mcp_headers.h"
#include "protocol/revisions.h"

namespace vorel {

// What travels with one request besides its method and params.
struct RequestOptions {
  // The answer is waited for no later than this.
  Deadline deadline{};
  // Spoken in the stateless revision (kStatelessRevision): the request
  // carries no session id, and nothing of ours but the request is written
  // (no reply to a request from the server), except over stdio, where a
  // request given up out of time is followed by notifications/cancelled (over
  // HTTP, leaving the stream is what cancels). Over HTTP it carries
  // MCP-Protocol-Version kStatelessRevision and Mcp-Method (and for a
  // tools/call Mcp-Name), taken from the message.
  bool stateless = false;
  // Mcp-Param-* headers, after the transport's own; only over HTTP.
  HeaderList param_headers{};
  // The request changes something on the server (a tool call): it goes out
  // at most once, even where a transport would send it again on its own
  // after losing the connection before any answer.
  bool at_most_once = false;
};

class Rpc {
 public:
  virtual ~Rpc() = default;

  // Sends one request and yields the "result" of its response (or the
  // response's error). A request the server refused in the protocol fails
  // with an error whose refusal() is true.
  [[nodiscard]] virtual Result<Json> request(const std::string& method, Json params,
                                             const RequestOptions& options) = 0;

  // Sends one notification; waits for no answer. Its delivery is bounded by
  // `deadline` and by kNotifyTimeLimit, whichever comes first
  // (notify_deadline).
  [[nodiscard]] virtual Result<void> notify(const std::string& method, Json params,
                                            Deadline deadline) = 0;

  // Lets the transport take what it needs from the initialize result; fails
  // when the transport cannot use what the server named.
  [[nodiscard]] virtual Result<void> adopt_init(const Json& /*init_result*/) { return {}; }

  // True when requests also travel with HTTP headers, so that the header
  // rules of tool annotations apply.
  [[nodiscard]] virtual bool sends_headers() const { return false; }

  // The server keeps no session: it was found to speak the stateless
  // revision. A session id it offered before (with its refusal of
  // initialize, say) belongs to none and is forgotten, so nothing ends it.
  virtual void forget_session() {}

  // The last request is given up: its answer will not be waited for. The
  // transport tells the server the way it can, at the latest when it is
  // released.
  virtual void abandon_last_request() = 0;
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
