#include "protocol/session.h"

#include "protocol/mcp_headers.h"

namespace vorel {
namespace {

constexpr std::string_view kToolsCall = "tools/call";

McpError no_tools_array(const Json& page) {
  return ProtocolError{"tools/list result has no tools array: " + quoted_json(page)};
}

McpError still_paginating() {
  return ProtocolError{"tools/list still paginating after " + std::to_string(kMaxToolPages) +
                       " pages \u2014 refusing to loop"};
}

}  // namespace

McpSession::~McpSession() {
  if (transport_) transport_->end(SessionEnd{spoken(), given_up_});
}

Json McpSession::client_info() {
  Json info = Json::object();
  info["name"] = kClientName;
  info["version"] = kClientVersion;
  return info;
}

Deadline McpSession::deadline_for(Budget budget) {
  const Deadline fresh = Clock::now() + timeout_;
  if (budget == Budget::Own) return fresh;
  if (!added_until_) added_until_ = fresh;
  return *added_until_;
}

Protocol McpSession::spoken() const {
  if (stateless_) return Protocol{.stateless = true};
  return Protocol{.version = negotiated_};
}

// A refusal that says the server no longer knows our session ends it here,
// whether or not a new one is opened: nothing carries or ends its id after.
Result<Json> McpSession::send(const std::string& method, const Json& params,
                              const Protocol& protocol, const HeaderList& param_headers,
                              Budget budget) {
  const RequestOptions options{.deadline = deadline_for(budget),
                               .protocol = protocol,
                               .param_headers = param_headers,
                               .at_most_once = method == kToolsCall,
                               .id = ++last_id_};
  const auto started = Clock::now();
  auto result = transport_->request(method, params, options);
  // The added requests' deadline counts only their own time: a request
  // with a deadline of its own in between moves it on by as long as it took.
  if (budget == Budget::Own && added_until_) *added_until_ += Clock::now() - started;
  if (result) return result;
  // A tool call we stop waiting for may go on working on the server, for
  // nobody.
  if (method == kToolsCall && result.error().out_of_time()) given_up_ = options.id;
  if (result.error().session_lost()) {
    transport_->forget_session();
    negotiated_.reset();
  }
  return result;
}

// A server that restarted or timed our session out answers its id with 404;
// the client is to start a new session. A server of the stateless revision
// that refuses our version while naming it among those it supports is asked
// once more: the version we sent is a mutual one. Each retry at most once per
// run, so that a server cannot keep us going round.
Result<Json> McpSession::request(const std::string& method, const Json& params,
                                 const HeaderList& param_headers, Budget budget) {
  auto result = send(method, params, spoken(), param_headers, budget);
  if (result) return result;
  if (stateless_) {
    if (version_retried_ || !names_stateless_revision(result.error())) return result;
    version_retried_ = true;
  } else {
    if (renewed_ || !result.error().session_lost()) return result;
    renewed_ = true;
    if (auto opened = handshake(); !opened) return std::unexpected(std::move(opened.error()));
  }
  return send(method, params, spoken(), param_headers, budget);
}

Result<void> McpSession::initialize() {
  if (revision_ == Revision::Stateless) {
    stateless_ = true;
    return {};
  }
  auto opened = handshake();
  if (opened || revision_ == Revision::Handshake) return opened;
  // A server that speaks only the newer revision refuses the handshake; the
  // refusal stands unless the server confirms that revision, in the refusal
  // itself or when asked.
  if (!opened.error().refusal()) return opened;
  if (names_stateless_revision(opened.error()) || discover_stateless()) {
    transport_->forget_session();
    stateless_ = true;
    return {};
  }
  return opened;
}

Result<void> McpSession::handshake() {
  Json params = Json::object();
  params["protocolVersion"] = kHandshakeRevision;
  params["capabilities"] = Json::object();
  params["clientInfo"] = client_info();

  auto result = send("initialize", params, Protocol{});
  if (!result) return std::unexpected(std::move(result.error()));
  const Json* version = find_member(*result, "protocolVersion");
  if (version == nullptr || !version->is_string()) {
    return fail(
        ProtocolError{"initialize result carries no protocolVersion: " + quoted_json(*result)});
  }
  negotiated_ = version->get<std::string>();
  if (auto sent = transport_->notify("notifications/initialized", Json(), Clock::now() + timeout_,
                                     spoken());
      !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  return {};
}

// In the handshake's revision an empty cursor ends the list; in the
// stateless one any string continues, the empty one included, and only its
// absence ends. Over HTTP a tool of the stateless revision that we could not
// call correctly (its header annotations break the rules) is not offered.
Result<void> McpSession::page_tools(const std::function<bool(Json&&)>& take, Budget budget) {
  const bool header_rules = stateless_ && transport_->sends_headers();
  std::optional<std::string> cursor;
  for (int pages_left = kMaxToolPages; pages_left > 0; --pages_left) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    if (stateless_) params["_meta"] = request_meta();
    auto page = request("tools/list", params, {}, budget);
    if (!page) return std::unexpected(std::move(page.error()));
    if (stateless_) {
      if (auto error = unfinished_page(*page)) return fail(std::move(*error));
    }
    Json* list = find_member(*page, "tools");
    if (list == nullptr || !list->is_array()) return fail(no_tools_array(*page));
    bool enough = false;
    for (auto& tool : *list) {
      if (header_rules && !header_params(tool)) continue;
      enough = take(std::move(tool)) || enough;
    }
    if (enough) return {};
    const Json* next = find_member(*page, "nextCursor");
    if (next == nullptr || !next->is_string()) return {};
    if (!stateless_ && next->get_ref<const std::string&>().empty()) return {};
    cursor = next->get<std::string>();
  }
  return fail(still_paginating());
}

Result<void> McpSession::list_tools(const std::function<void(Json&&)>& take) {
  return page_tools([&](Json&& tool) {
    take(std::move(tool));
    return false;
  });
}

Result<Json> McpSession::call_tool(const std::string& name, Json arguments) {
  if (stateless_) return call_tool_stateless(name, arguments);
  Json params = Json::object();
  params["name"] = name;
  params["arguments"] = std::move(arguments);
  return request(std::string(kToolsCall), params);
}

}  // namespace vorel
