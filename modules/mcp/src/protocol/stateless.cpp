// McpSession in the 2026-07-28 revision: pinned by the registry, or reached
// after a server refused "initialize" and confirmed the revision, in that
// refusal or through "server/discover".
//
// That revision has no handshake: every request carries the protocol version
// and our (empty) capabilities in params._meta. Its results carry a
// "resultType": absent or "complete" is final, "input_required" asks for
// another round of the same call, anything else is beyond this client. Over
// HTTP, tools whose "x-mcp-header" annotations break the header rules are
// left out of the listing, and a tool call mirrors the annotated arguments in
// Mcp-Param-* headers: the call lists tools until it finds its own, then calls
// once with them. A call still refused for its headers (-32020) lists again
// and is retried once when that listing asks for other headers.
#include <algorithm>
#include <optional>
#include <string>

#include "json/text.h"
#include "protocol/mcp_headers.h"
#include "protocol/session.h"

namespace vorel {
namespace {

constexpr std::int64_t kHeaderMismatch = -32020;
constexpr std::int64_t kUnsupportedVersion = -32022;

bool names_revision(const Json& versions) {
  if (!versions.is_array()) return false;
  return std::any_of(versions.begin(), versions.end(), [](const Json& version) {
    return version.is_string() && version.get_ref<const std::string&>() == kStatelessRevision;
  });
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
                       quoted_json(*find_member(result, "resultType")) + ": " +
                       quoted_json(result)};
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
                              quoted_excerpt(describe_inputs(*asked))});
  }
  const Json* state = find_member(result, "requestState");
  if (state == nullptr || !state->is_string()) {
    return fail(ProtocolError{"input_required result carries no requestState string: " +
                              quoted_json(result)});
  }
  return state->get<std::string>();
}

}  // namespace

// The per-request envelope: version, who we are, and no optional capability.
Json McpSession::request_meta() {
  Json meta = Json::object();
  meta["io.modelcontextprotocol/protocolVersion"] = kStatelessRevision;
  meta["io.modelcontextprotocol/clientInfo"] = client_info();
  meta["io.modelcontextprotocol/clientCapabilities"] = Json::object();
  return meta;
}

std::optional<McpError> McpSession::unfinished_page(const Json& page) {
  if (outcome_of(page) == Outcome::Complete) return std::nullopt;
  return unexpected_outcome("tools/list", page);
}

// -32022 is this revision's own code for an unsupported version, and
// data.supported lists what the server speaks: when that names 2026-07-28,
// asking again through server/discover would only be told the same.
bool McpSession::names_stateless_revision(const McpError& refusal) {
  const auto* error = refusal.as<ServerError>();
  if (error == nullptr || error->code != kUnsupportedVersion || !error->data) return false;
  const auto data = parse_json(*error->data);
  const Json* supported = data ? find_member(*data, "supported") : nullptr;
  return supported != nullptr && names_revision(*supported);
}

// Asked in the stateless revision, whatever the session speaks; a failure
// leaves the transport as it was.
bool McpSession::discover_stateless() {
  Json params = Json::object();
  params["_meta"] = request_meta();
  auto result = send("server/discover", params, Protocol{.stateless = true});
  if (!result || outcome_of(*result) != Outcome::Complete) return false;
  const Json* versions = find_member(*result, "supportedVersions");
  return versions != nullptr && names_revision(*versions);
}

// Over stdio there are no headers to mirror: one request. A listing that
// fails leaves the call without headers, as for a tool that is not listed:
// the call still goes out, and a server that needs them refuses it.
Result<Json> McpSession::call_tool_stateless(const std::string& name, const Json& arguments) {
  if (!transport_->sends_headers()) return call_rounds(name, arguments, {}, Budget::Own);
  auto listed = param_headers_for(name, arguments);
  if (!listed) return std::unexpected(std::move(listed.error()));
  const HeaderList first = listed->value_or(HeaderList{});
  auto result = call_rounds(name, arguments, first, Budget::Own);
  if (result) return result;
  const auto* refused = result.error().as<ServerError>();
  if (refused == nullptr || refused->code != kHeaderMismatch) return result;
  // The tool may have changed since we listed it.
  auto again = param_headers_for(name, arguments);
  if (!again) return std::unexpected(std::move(again.error()));
  if (!*again || **again == first) return result;
  return call_rounds(name, arguments, **again, Budget::Added);
}

Result<Json> McpSession::call_rounds(const std::string& name, const Json& arguments,
                                     const HeaderList& params, Budget first) {
  std::optional<std::string> state;
  for (int round = 0; round < kMaxCallRounds; ++round) {
    Json call = Json::object();
    call["name"] = name;
    call["arguments"] = arguments;
    if (state) call["requestState"] = *state;
    call["_meta"] = request_meta();
    auto result = request("tools/call", call, params, round == 0 ? first : Budget::Added);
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

// The Mcp-Param-* headers the listed schema of tool `name` asks for, from
// the pages up to the one that holds it. A tool that is not listed (or not
// offered) is called without any: the server has the last word on it.
Result<std::optional<HeaderList>> McpSession::param_headers_for(const std::string& name,
                                                                const Json& arguments) {
  std::optional<Json> tool;
  auto listed = page_tools(
      [&](Json&& candidate) {
        const Json* candidate_name = find_member(candidate, "name");
        if (!tool && candidate_name != nullptr && *candidate_name == name) {
          tool = std::move(candidate);
        }
        return tool.has_value();
      },
      Budget::Added);
  if (!listed) return std::nullopt;
  if (!tool) return HeaderList{};
  auto params = header_params(*tool);
  if (!params) return HeaderList{};
  auto headers = param_headers(*params, arguments);
  if (!headers) return std::unexpected(std::move(headers.error()));
  return std::move(*headers);
}

}  // namespace vorel
