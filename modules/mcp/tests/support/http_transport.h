// What the tests of the HTTP transport share: the scripted servers' names,
// deadlines, the transport numbered as a session numbers it, and the texts
// the tables compare.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/http_script_server.h"
#include "support/numbered_rpc.h"
#include "support/placeholders.h"
#include "transport/http/http.h"

namespace vorel::http_test {

using test::AfterReply;
using test::CapturedRequest;
using test::event;
using test::event_stream_head;
using test::HeaderPairs;
using test::json_reply;
using test::reply;
using test::ScriptedReply;
using test::ScriptServer;
using namespace std::chrono_literals;

inline Deadline in_ms(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// The transport under test, its requests numbered as a session numbers them.
inline test::NumberedRpc http_rpc(std::string endpoint, HeaderList headers,
                                  std::optional<ShownEndpoint> shown = std::nullopt,
                                  std::chrono::nanoseconds call_timeout = kSessionEndLimit) {
  return test::NumberedRpc(
      make_http_rpc(std::move(endpoint), std::move(headers), std::move(shown), call_timeout));
}

// What the messages of a session speak after a handshake that named `version`.
inline Protocol negotiated(const char* version) { return Protocol{.version = version}; }

// The error's display text, or nothing on success.
template <class T>
std::optional<std::string> shown(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error().display();
}

// Replaces "{e}" by the endpoint.
inline std::string with_endpoint(const std::string& text, const std::string& endpoint) {
  return test::filled(text, {{"e", endpoint}});
}

inline constexpr std::string_view kOk = R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})";
inline constexpr std::string_view kInit =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05"}})";

}  // namespace vorel::http_test
