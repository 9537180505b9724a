// McpError: the one error type of the program.
//
// An error is built where a failure is detected, with its variant and texts
// fixed there, and handed up unchanged; only main prints one (display(),
// with the command's advice: cli/error_line.h).
// Each variant owns copies of its texts, so an error outlives whatever raised
// it. Value types; no shared state.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorel {

struct UsageError {
  std::string message;
};
struct NotRegisteredError {
  std::string name;
  std::vector<std::string> known;
  std::string registry;
};
struct RegistryInvalidError {
  std::string registry;
  std::string reason;
};
// The registry names the server but switches it off.
struct ServerDisabledError {
  std::string name;
  std::string registry;
};
// The registry's tool lists for the server leave the tool out.
struct ToolNotAllowedError {
  std::string tool;
  std::string server;
  std::string registry;
};
// The program that gives a server's headers failed; `reason` never holds
// anything it printed.
struct HeadersHelperError {
  std::string server;
  std::string helper;  // the helper as the registry writes it
  std::string reason;
};
struct SpawnError {
  std::string command;
  std::string error;
};
struct TransportError {
  std::string message;
};
struct TimeoutError {
  std::string peer;
  std::chrono::nanoseconds waited{0};
};
struct ProtocolError {
  std::string message;
};
struct ServerError {
  std::int64_t code = 0;
  std::string message;
  // The error's "data" member as JSON text, when it has one.
  std::optional<std::string> data;
};

class McpError {
 public:
  using Variant =
      std::variant<UsageError, NotRegisteredError, RegistryInvalidError, ServerDisabledError,
                   ToolNotAllowedError, HeadersHelperError, SpawnError, TransportError,
                   TimeoutError, ProtocolError, ServerError>;

  McpError(UsageError e) : v_(std::move(e)) {}            // NOLINT(google-explicit-constructor)
  McpError(NotRegisteredError e) : v_(std::move(e)) {}    // NOLINT(google-explicit-constructor)
  McpError(RegistryInvalidError e) : v_(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  McpError(ServerDisabledError e) : v_(std::move(e)) {}   // NOLINT(google-explicit-constructor)
  McpError(ToolNotAllowedError e) : v_(std::move(e)) {}   // NOLINT(google-explicit-constructor)
  McpError(HeadersHelperError e) : v_(std::move(e)) {}    // NOLINT(google-explicit-constructor)
  McpError(SpawnError e) : v_(std::move(e)) {}            // NOLINT(google-explicit-constructor)
  McpError(TransportError e) : v_(std::move(e)) {}        // NOLINT(google-explicit-constructor)
  McpError(TimeoutError e) : v_(std::move(e)) {}          // NOLINT(google-explicit-constructor)
  McpError(ProtocolError e) : v_(std::move(e)) {}         // NOLINT(google-explicit-constructor)
  McpError(ServerError e) : v_(std::move(e)) {}           // NOLINT(google-explicit-constructor)

  // What went wrong, in one line (the command adds what to do about it:
  // cli/error_line.h).
  [[nodiscard]] std::string display() const;

  [[nodiscard]] bool is_usage() const { return std::holds_alternative<UsageError>(v_); }

  // True when the server refused the request in the protocol rather than the
  // connection failing: a JSON-RPC error answer, or over HTTP a status of 400
  // or 404 whatever the body. The transport marks it; the session's fall
  // forward to the 2026-07-28 revision reads it.
  [[nodiscard]] bool refusal() const { return refusal_; }
  [[nodiscard]] McpError as_refusal() && {
    refusal_ = true;
    return std::move(*this);
  }
  // True when an HTTP server answered 404 to a request that carried our
  // session id: it no longer knows the session. The HTTP transport marks it;
  // the session has the transport forget the id and starts a new session.
  [[nodiscard]] bool session_lost() const { return session_lost_; }
  [[nodiscard]] McpError as_session_lost() && {
    session_lost_ = true;
    return std::move(*this);
  }
  // True when the request ran out of time: a Timeout, or a failure the
  // transport marks as the deadline's doing (over HTTP, a body still arriving
  // when the deadline passed reads as a failure to read it). The session
  // gives up such a tool call, and names it at its end (Rpc::end).
  [[nodiscard]] bool out_of_time() const {
    return out_of_time_ || std::holds_alternative<TimeoutError>(v_);
  }
  [[nodiscard]] McpError as_out_of_time() && {
    out_of_time_ = true;
    return std::move(*this);
  }
  template <class T>
  [[nodiscard]] const T* as() const {
    return std::get_if<T>(&v_);
  }

 private:
  Variant v_;
  bool refusal_ = false;
  bool session_lost_ = false;
  bool out_of_time_ = false;
};

template <class T>
using Result = std::expected<T, McpError>;

// Convenience for `return fail(TransportError{...});`
[[nodiscard]] inline std::unexpected<McpError> fail(McpError e) {
  return std::unexpected(std::move(e));
}

}  // namespace vorel
