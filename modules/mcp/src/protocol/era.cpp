// McpSession in the 2026-07-28 revision, reached only after a server refused
// "initialize" and confirmed the revision through "server/discover".
//
// That revision has no handshake: every request carries the protocol version
// and our (empty) capabilities in params._meta. Its results carry a
// "resultType": absent or "complete" is final, "input_required" asks for
// another round of the same call, anything else is beyond this client. Over
// HTTP, tools whose "x-mcp-header" annotations break the header rules are
// left out of the listing, and a tool call refused for missing headers
// (-32020) is retried once with the headers the tool's schema asks for.
#include <optional>
#include <string>

#include "protocol/mcp_headers.h"
#include "protocol/session.h"

namespace vorel {
namespace {

constexpr std::int64_t kHeaderMismatch = -32020;

// The per-request envelope: version, who we are, and no optional capability.
Json request_meta() {
  Json client_info = Json::object();
  client_info["name"] = kClientName;
  client_info["version"] = kClientVersion;
  Json meta = Json::object();
  meta["io.modelcontextprotocol/protocolVersion"] = kStatelessRevision;
  meta["io.modelcontextprotocol/clientInfo"] = std::move(client_info);
  meta["io.modelcontextprotocol/clientCapabilities"] = Json::object();
  return meta;
}

enum class Outcome { Complete, InputRequired, Unknown };

// What a result's "resultType" says; a result without one is complete.
Outcome outcome_of(const Json& result) {
  const Json* type = find_member(result, "resultType");
  if (type == nullptr) return Outcome::Complete;
  if (type->is_string() && type->get_ref<const std::string&>() == "complete") {
    return Outcome::Complete;
  }
  if (type->is_string() && type->get_ref<const std::string&>() == "input_required") {
    return Outcome::InputRequired;
  }
  return Outcome::Unknown;
}

McpError unexpected_outcome(const std::string& method, const Json& result) {
  return ProtocolError{method + " result has unexpected resultType " +
                       to_text(*find_member(result, "resultType")) + ": " + to_text(result)};
}

// "key (method), ..." for the inputs a server asked for.
std::string describe_inputs(const Json& requests) {
  if (!requests.is_object() || requests.empty()) return to_text(requests);
  std::string text;
  for (const auto& [key, request] : requests.items()) {
    const Json* method = find_member(request, "method");
    if (!text.empty()) text += ", ";
    const bool named = method != nullptr && method->is_string();
    text += key + " (" + (named ? method->get<std::string>() : std::string("?")) + ")";
  }
  return text;
}

// The requestState to echo in the next round of an "input_required" call.
// We declare no capability, so we can supply none of the inputs a server
// might ask for; a conforming server only ever sends a requestState.
Result<std::string> next_state(const Json& result) {
  if (const Json* asked = find_member(result, "inputRequests"); asked != nullptr) {
    return fail(ProtocolError{"tools/call asked for input that vorel-mcp cannot supply: " +
                              describe_inputs(*asked)});
  }
  const Json* state = find_member(result, "requestState");
  if (state == nullptr || !state->is_string()) {
    return fail(
        ProtocolError{"input_required result carries no requestState string: " + to_text(result)});
  }
  return state->get<std::string>();
}

}  // namespace

bool McpSession::discover_stateless() {
  transport_->use_stateless_revision();
  Json params = Json::object();
  params["_meta"] = request_meta();
  auto result = request("server/discover", std::move(params));
  if (!result || outcome_of(*result) != Outcome::Complete) return false;
  const Json* versions = find_member(*result, "supportedVersions");
  if (versions == nullptr || !versions->is_array()) return false;
  for (const auto& version : *versions) {
    if (version.is_string() && version.get_ref<const std::string&>() == kStatelessRevision) {
      return true;
    }
  }
  return false;
}

Result<void> McpSession::list_tools_stateless(const std::function<void(Json&&)>& take) {
  const bool header_rules = transport_->sends_headers();
  std::optional<std::string> cursor;
  for (int budget = kMaxToolPages; budget > 0; --budget) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    params["_meta"] = request_meta();
    auto page = request("tools/list", std::move(params));
    if (!page) return std::unexpected(std::move(page.error()));
    if (outcome_of(*page) != Outcome::Complete)
      return fail(unexpected_outcome("tools/list", *page));
    Json* list = find_member(*page, "tools");
    if (list == nullptr || !list->is_array()) return fail(no_tools_array(*page));
    for (auto& tool : *list) {
      // A tool we could not call correctly over HTTP is not offered.
      if (header_rules && !header_params(tool)) continue;
      take(std::move(tool));
    }
    // Any string continues, the empty one included; only its absence ends.
    const Json* next = find_member(*page, "nextCursor");
    if (next == nullptr || !next->is_string()) return {};
    cursor = next->get<std::string>();
  }
  return fail(still_paginating());
}

Result<Json> McpSession::call_tool_stateless(const std::string& name, const Json& arguments) {
  auto result = call_rounds(name, arguments, {});
  if (result || !transport_->sends_headers()) return result;
  const auto* refused = result.error().as<ServerError>();
  if (refused == nullptr || refused->code != kHeaderMismatch) return result;
  HeaderList params = param_headers_for(name, arguments);
  if (params.empty()) return result;
  return call_rounds(name, arguments, params);
}

Result<Json> McpSession::call_rounds(const std::string& name, const Json& arguments,
                                     const HeaderList& params) {
  std::optional<std::string> state;
  for (int round = 0; round < kMaxCallRounds; ++round) {
    Json call = Json::object();
    call["name"] = name;
    call["arguments"] = arguments;
    if (state) call["requestState"] = *state;
    call["_meta"] = request_meta();
    auto result = transport_->request_with_param_headers("tools/call", std::move(call),
                                                         Clock::now() + timeout_, params);
    if (!result) return result;
    const Outcome outcome = outcome_of(*result);
    if (outcome == Outcome::Complete) return result;
    if (outcome == Outcome::Unknown) return fail(unexpected_outcome("tools/call", *result));
    auto next = next_state(*result);
    if (!next) return fail(next.error());
    state = std::move(*next);
  }
  return fail(ProtocolError{"tools/call still input_required after " +
                            std::to_string(kMaxCallRounds) + " requests \u2014 refusing to loop"});
}

// The Mcp-Param-* headers the listed schema of tool `name` asks for.
HeaderList McpSession::param_headers_for(const std::string& name, const Json& arguments) {
  std::optional<Json> tool;
  auto listed = list_tools_stateless([&](Json&& candidate) {
    const Json* candidate_name = find_member(candidate, "name");
    if (!tool && candidate_name != nullptr && *candidate_name == name) tool = std::move(candidate);
  });
  if (!listed || !tool) return {};
  auto params = header_params(*tool);
  return params ? param_headers(*params, arguments) : HeaderList{};
}

}  // namespace vorel
