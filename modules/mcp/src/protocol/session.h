// McpSession: one MCP client session over one transport.
//
// Owns its transport exclusively; every request gets a fresh deadline (now +
// timeout) taken just before it is handed to the transport. Nothing is sent
// when the session is released. Single-threaded.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "json/json.h"
#include "protocol/error.h"
#include "transport/rpc.h"

namespace vorel {

inline constexpr const char* kProtocolVersion = "2025-06-18";
inline constexpr const char* kClientName = "vorel-mcp";
// The project's version, as the build declares it.
inline constexpr const char* kClientVersion = VOREL_MCP_VERSION;
inline constexpr int kMaxToolPages = 100;

class McpSession {
 public:
  McpSession(RpcPtr transport, std::chrono::nanoseconds timeout)
      : transport_(std::move(transport)), timeout_(timeout) {}

  // The handshake: initialize, then notifications/initialized.
  [[nodiscard]] Result<void> initialize();

  // Every tool descriptor of every page, as received, handed to `take` as its
  // page arrives, so a caller that keeps less than the whole descriptor (a
  // line of text, say) never holds them all. On failure the caller must drop
  // what it was handed.
  [[nodiscard]] Result<void> list_tools(const std::function<void(Json&&)>& take);

  // The tools/call result, unchanged.
  [[nodiscard]] Result<Json> call_tool(const std::string& name, Json arguments);

 private:
  [[nodiscard]] Result<Json> request(const std::string& method, Json params);

  RpcPtr transport_;
  std::chrono::nanoseconds timeout_;
};

}  // namespace vorel
