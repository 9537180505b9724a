// McpSession: one MCP client session over one transport.
//
// Owns its transport exclusively; every request gets a fresh deadline (now +
// timeout) taken just before it is handed to the transport. Releasing the
// session releases the transport, which ends the server's side where there
// is one (transport/http/http.h). Single-threaded.
//
// Two eras of the protocol: the session always opens with the "initialize"
// handshake. Only when the server refuses it (a JSON-RPC error, or HTTP 400
// or 404) does it ask once with "server/discover" whether the server speaks
// the 2026-07-28 revision, which has no handshake; if so, the session goes on
// in that revision (era.cpp), otherwise it fails with the refusal.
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
// Requests one tool call may take while the server keeps asking for another
// round ("input_required" with only a requestState).
inline constexpr int kMaxCallRounds = 10;

class McpSession {
 public:
  McpSession(RpcPtr transport, std::chrono::nanoseconds timeout)
      : transport_(std::move(transport)), timeout_(timeout) {}

  // The handshake: initialize, then notifications/initialized; or, when the
  // server refuses initialize but speaks 2026-07-28, that revision's probe.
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
  [[nodiscard]] static McpError no_tools_array(const Json& page);
  [[nodiscard]] static McpError still_paginating();

  // The stateless 2026-07-28 revision (era.cpp).
  [[nodiscard]] bool discover_stateless();
  [[nodiscard]] Result<void> list_tools_stateless(const std::function<void(Json&&)>& take);
  [[nodiscard]] Result<Json> call_tool_stateless(const std::string& name, const Json& arguments);
  [[nodiscard]] Result<Json> call_rounds(const std::string& name, const Json& arguments,
                                         const HeaderList& params);
  [[nodiscard]] HeaderList param_headers_for(const std::string& name, const Json& arguments);

  RpcPtr transport_;
  std::chrono::nanoseconds timeout_;
  bool stateless_ = false;
};

}  // namespace vorel
