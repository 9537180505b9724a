// Rpc: the interface between an MCP session and one transport.
//
// A transport sends JSON-RPC requests and notifications to one server and
// delivers the answer to each request within a caller-fixed deadline. Each
// transport keeps its own request-id counter (first request: id 1). Releasing
// the owning handle closes the transport; there is no close call. One thread
// uses a transport at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "protocol/error.h"

namespace vorel {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The protocol revision that has no handshake: every request carries its own
// version, and over HTTP mirrors parts of itself in headers.
inline constexpr const char* kModernProtocolVersion = "2026-07-28";

class Rpc {
 public:
  virtual ~Rpc() = default;

  // Sends one request and yields the "result" of its response (or the
  // response's error), waiting no later than `deadline`.
  [[nodiscard]] virtual Result<Json> request(const std::string& method, Json params,
                                             Deadline deadline) = 0;

  // Sends one notification; waits for no answer.
  [[nodiscard]] virtual Result<void> notify(const std::string& method, Json params) = 0;

  // Lets the transport take what it needs from the initialize result; fails
  // when the transport cannot use what the server named.
  [[nodiscard]] virtual Result<void> adopt_init(const Json& /*init_result*/) { return {}; }

  // The rest serves servers that speak only the 2026-07-28 revision; a
  // session that never calls enter_modern_era() sees today's transport.

  // True when the last request failed because the server refused it in the
  // protocol rather than for a failure of the connection: a JSON-RPC error
  // answer, or over HTTP a status of 400 or 404 whatever the body.
  [[nodiscard]] virtual bool last_request_refused() const { return false; }

  // From now on: no session, and nothing written but our own requests (no
  // reply to a request from the server). Over HTTP every request carries
  // MCP-Protocol-Version kModernProtocolVersion and Mcp-Method, and never a
  // session id.
  virtual void enter_modern_era() {}

  // True when requests also travel with HTTP headers, so that the header
  // rules of tool annotations apply.
  [[nodiscard]] virtual bool sends_headers() const { return false; }

  // Headers for the next request only (Mcp-Name, Mcp-Param-*), after the
  // transport's own; a transport without headers ignores them.
  virtual void set_next_headers(HeaderList /*headers*/) {}
};

using RpcPtr = std::unique_ptr<Rpc>;

// Notifications get no deadline from the session, but a server that stops
// reading or answering must not hold us forever while one is delivered.
inline constexpr std::chrono::seconds kNotifyTimeLimit{30};

// The deadline of a notification sent now: kNotifyTimeLimit, or less when the
// requests of the run are given less. `call_limit` is the time the latest
// request had from its start to its deadline, which is the per-call timeout
// (--timeout), so a notification never waits longer than a request may.
[[nodiscard]] inline Deadline notify_deadline(std::chrono::nanoseconds call_limit) {
  return Clock::now() + std::min<std::chrono::nanoseconds>(kNotifyTimeLimit, call_limit);
}

// A tool call we stop waiting for may go on working on the server, for
// nobody: a transport that times out on this method tells the server with
// notifications/cancelled before it goes.
inline constexpr std::string_view kCancelledOnTimeout = "tools/call";
inline constexpr const char* kCancelReason = "request timed out";

// Whether a failed request ran out of time. Over HTTP a deadline that passes
// while a reply streams in reads as a failure to read its body.
[[nodiscard]] inline bool ran_out_of_time(const McpError& error, Deadline deadline) {
  return error.as<TimeoutError>() != nullptr || Clock::now() >= deadline;
}

}  // namespace vorel
