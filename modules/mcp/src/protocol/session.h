// McpSession: one MCP client session over one transport.
//
// Owns its transport exclusively; every request gets a fresh deadline (now +
// timeout) taken just before it is handed to the transport. Releasing the
// session releases the transport, which ends the server's side where there
// is one (transport/http/http.h). Single-threaded.
//
// Two revisions of the protocol. Unless the registry pins one (Revision), the
// session opens with the "initialize" handshake. Only when the server refuses
// it (a JSON-RPC error, or HTTP 400 or 404) does it ask once with
// "server/discover" whether the server speaks the stateless 2026-07-28
// revision, which has no handshake; if so, the session goes on in that
// revision (stateless.cpp), otherwise it fails with the refusal. A refusal
// that itself names the revision among the versions the server supports
// (-32022, data.supported) needs no probe. The revision is the session's
// alone: each request tells the transport which one it speaks, so a probe
// that fails leaves the transport as it was. The session decides what a
// refusal means: one that says the server no longer knows our session
// (Rpc::request) makes the transport forget it.
//
// The session counts its requests' ids. A tool call that runs out of time is
// given up, and named to the transport when the session ends (Rpc::end,
// from the destructor), so that the server hears of it. A tool call goes out
// at most once.
//
// The requests a tool call adds of its own accord in the stateless revision
// (the listing that finds its parameter headers, further input rounds, the
// listing and call again after the server refused those headers) share one
// deadline of `timeout` between them, beyond the call's own: their time
// together never exceeds one timeout, whatever the server asks for.
//
// In the handshake's revision over HTTP, a server that forgot our session
// (404 to a request carrying its id) gets one new handshake and the request
// once more, once per run.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "json/json.h"
#include "protocol/revisions.h"
#include "protocol/rpc.h"

namespace vorel {

inline constexpr const char* kClientName = "vorel-mcp";
// The project's version, as the build declares it.
inline constexpr const char* kClientVersion = VOREL_MCP_VERSION;
inline constexpr int kMaxToolPages = 100;
// Requests one tool call may take while the server keeps asking for another
// round ("input_required" with only a requestState).
inline constexpr int kMaxCallRounds = 10;

// Which deadline a request runs under.
enum class Budget {
  Own,    // its own: now + timeout
  Added,  // added to a tool call: the call's one deadline for all such requests
};

// The revision a server's registry entry pins, if any.
enum class Revision {
  Negotiated,  // the handshake, then the 2026-07-28 revision if it is refused
  Handshake,   // 2025-06-18: the handshake only, never the newer revision
  Stateless,   // 2026-07-28 from the first request: no handshake, no probe
};

class McpSession {
 public:
  McpSession(RpcPtr transport, std::chrono::nanoseconds timeout,
             Revision revision = Revision::Negotiated)
      : transport_(std::move(transport)), timeout_(timeout), revision_(revision) {}
  // Ends the session with the server (Rpc::end); the transport is released
  // after.
  ~McpSession();
  McpSession(McpSession&&) = default;
  McpSession& operator=(McpSession&&) = delete;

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
  // One request of the session's revision, with a fresh deadline; retried
  // once when the server forgot our session (the handshake's revision) or
  // refused our version while naming it (the stateless one).
  [[nodiscard]] Result<Json> request(const std::string& method, const Json& params,
                                     const HeaderList& param_headers = {},
                                     Budget budget = Budget::Own);
  [[nodiscard]] Result<Json> send(const std::string& method, const Json& params,
                                  const Protocol& protocol, const HeaderList& param_headers = {},
                                  Budget budget = Budget::Own);
  // What the session's requests speak now.
  [[nodiscard]] Protocol spoken() const;
  [[nodiscard]] Deadline deadline_for(Budget budget);
  [[nodiscard]] Result<void> handshake();
  // Pages until `take` says it has seen enough (true) or the list ends.
  [[nodiscard]] Result<void> page_tools(const std::function<bool(Json&&)>& take,
                                        Budget budget = Budget::Own);
  [[nodiscard]] static Json client_info();

  // The stateless 2026-07-28 revision (stateless.cpp).
  [[nodiscard]] static bool names_stateless_revision(const McpError& refusal);
  [[nodiscard]] static Json request_meta();
  [[nodiscard]] bool discover_stateless();
  // The error for a tools/list page of the stateless revision that is not
  // a final result, if it is not.
  [[nodiscard]] static std::optional<McpError> unfinished_page(const Json& page);
  [[nodiscard]] Result<Json> call_tool_stateless(const std::string& name, const Json& arguments);
  // Rounds after the first are added requests; the first runs under `first`.
  [[nodiscard]] Result<Json> call_rounds(const std::string& name, const Json& arguments,
                                         const HeaderList& params, Budget first);
  // The parameter headers of tool `name`, or nothing when its listing failed.
  [[nodiscard]] Result<std::optional<HeaderList>> param_headers_for(const std::string& name,
                                                                    const Json& arguments);

  RpcPtr transport_;  // null once moved from
  std::chrono::nanoseconds timeout_;
  Revision revision_;
  bool stateless_ = false;  // every request speaks the stateless revision
  // The version the server's initialize result named, for the session it
  // opened; none before the handshake, and none once the server forgot it.
  std::optional<std::string> negotiated_;
  bool renewed_ = false;          // the one new handshake after the server forgot our session
  bool version_retried_ = false;  // the one retry after a -32022 that names our revision
  // Fixed by the first added request, moved on by the time of each request
  // with a deadline of its own that runs after it.
  std::optional<Deadline> added_until_;
  std::int64_t last_id_ = 0;              // the id of the latest request
  std::optional<std::int64_t> given_up_;  // a tool call out of time, to cancel at the end
};

}  // namespace vorel
