// Rpc: the interface between an MCP session and one transport.
//
// A transport sends JSON-RPC requests and notifications to one server and
// delivers the answer to each request within a caller-fixed deadline. Each
// transport keeps its own request-id counter (first request: id 1). Releasing
// the owning handle closes the transport; there is no close call. One thread
// uses a transport at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "json/json.h"
#include "protocol/error.h"

namespace vorel {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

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
};

using RpcPtr = std::unique_ptr<Rpc>;

// Notifications get no deadline from the session, but a server that stops
// reading or answering must not hold us forever while one is delivered.
inline constexpr std::chrono::seconds kNotifyTimeLimit{30};

}  // namespace vorel
