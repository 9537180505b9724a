// ScriptedRpc: a transport that answers from a script, for the tests of
// McpSession. Requests are answered by `answer`; a failure is a refusal (the
// error's refusal() is true) when `refusal` says so, by default for a
// JSON-RPC error answer as over stdio. Every call is logged:
//   "request <method> <params>"       then " [Name: value]" per Mcp-Param header
//   "notify <method> <params>"
//   "forget"                          the server's session is forgotten
//   "end", "end, cancel <id>"         the session ends, having given up request <id>
// and before a message that speaks otherwise than the one before it (the
// first is taken to speak the handshake's revision without a version):
//   "stateless", or "handshake" and the version it names, if any
// The Script outlives the session; single-threaded.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/session.h"

namespace vorel::test {

struct Script {
  std::vector<std::string> log;
  std::vector<std::int64_t> ids;    // of each request
  std::vector<Deadline> deadlines;  // of each request
  std::vector<bool> at_most_once;   // of each request
  std::function<Result<Json>(const std::string& method, const Json& params)> answer;
  std::function<bool(const McpError&)> refusal = [](const McpError& e) {
    return e.as<ServerError>() != nullptr;
  };
  // Whether a failure says the server forgot our session (as over HTTP a 404
  // to a request that carried its id): by default never.
  std::function<bool(const McpError&)> lost = [](const McpError&) { return false; };
  std::optional<McpError> notify_error;  // what notify yields, when set
  bool http = false;                     // requests travel with headers
};

class ScriptedRpc : public Rpc {
 public:
  explicit ScriptedRpc(Script& s) : s_(s) {}

  Result<Json> request(const std::string& method, Json params,
                       const RequestOptions& options) override {
    log_protocol(options.protocol);
    std::string line = "request " + method + " " + to_text(params);
    for (const auto& [name, value] : options.param_headers) {
      line += " [" + name + ": " + value + "]";
    }
    s_.log.push_back(std::move(line));
    s_.ids.push_back(options.id);
    s_.deadlines.push_back(options.deadline);
    s_.at_most_once.push_back(options.at_most_once);
    auto result = s_.answer(method, params);
    if (!result && s_.refusal(result.error())) {
      result = std::unexpected(std::move(result.error()).as_refusal());
    }
    if (!result && s_.lost(result.error())) {
      result = std::unexpected(std::move(result.error()).as_session_lost());
    }
    return result;
  }
  Result<void> notify(const std::string& method, Json params, Deadline /*deadline*/,
                      const Protocol& protocol) override {
    log_protocol(protocol);
    s_.log.push_back("notify " + method + " " + to_text(params));
    if (s_.notify_error) return fail(*s_.notify_error);
    return {};
  }
  bool sends_headers() const override { return s_.http; }
  void forget_session() override { s_.log.emplace_back("forget"); }
  void end(const SessionEnd& end) noexcept override {
    s_.log.push_back(end.given_up ? "end, cancel " + std::to_string(*end.given_up) : "end");
  }

 private:
  void log_protocol(const Protocol& protocol) {
    if (protocol.stateless == last_.stateless && protocol.version == last_.version) return;
    last_ = protocol;
    if (protocol.stateless) {
      s_.log.emplace_back("stateless");
    } else {
      s_.log.push_back("handshake" + (protocol.version ? " " + *protocol.version : ""));
    }
  }

  Script& s_;
  Protocol last_;  // what the last message spoke
};

// Gathers what list_tools hands over, as a caller that keeps every
// descriptor would.
inline Result<std::vector<Json>> collect_tools(McpSession& session) {
  std::vector<Json> tools;
  auto listed = session.list_tools([&](Json&& tool) { tools.push_back(std::move(tool)); });
  if (!listed) return std::unexpected(std::move(listed.error()));
  return tools;
}

inline McpSession session_for(Script& s, Revision revision = Revision::Negotiated) {
  return McpSession(std::make_unique<ScriptedRpc>(s), std::chrono::seconds(5), revision);
}

}  // namespace vorel::test
