#include "protocol/session.h"

namespace vorel {

Result<Json> McpSession::send(const std::string& method, const Json& params) {
  const Deadline deadline = Clock::now() + timeout_;
  return transport_->request(method, params, deadline);
}

// A server that restarted or timed our session out answers its id with 404;
// the client is to start a new session. Once per run, so that a server that
// forgets every session cannot keep us going round.
Result<Json> McpSession::request(const std::string& method, Json params) {
  auto result = send(method, params);
  if (result || stateless_ || renewed_ || !result.error().session_lost()) return result;
  renewed_ = true;
  if (auto opened = handshake(); !opened) return std::unexpected(std::move(opened.error()));
  return send(method, params);
}

McpError McpSession::no_tools_array(const Json& page) {
  return ProtocolError{"tools/list result has no tools array: " + to_text(page)};
}

McpError McpSession::still_paginating() {
  return ProtocolError{"tools/list still paginating after " + std::to_string(kMaxToolPages) +
                       " pages \u2014 refusing to loop"};
}

void McpSession::go_stateless() {
  transport_->use_stateless_revision();
  stateless_ = true;
}

Result<void> McpSession::initialize() {
  if (revision_ == Revision::Stateless) {
    go_stateless();
    return {};
  }
  auto opened = handshake();
  if (opened || revision_ == Revision::Handshake) return opened;
  // A server that speaks only the newer revision refuses the handshake; the
  // refusal stands unless the server confirms that revision, in the refusal
  // itself or when asked.
  if (!opened.error().refusal()) return opened;
  if (names_stateless_revision(opened.error())) {
    go_stateless();
    return {};
  }
  if (discover_stateless()) {
    stateless_ = true;
    return {};
  }
  return opened;
}

Result<void> McpSession::handshake() {
  Json client_info = Json::object();
  client_info["name"] = kClientName;
  client_info["version"] = kClientVersion;
  Json params = Json::object();
  params["protocolVersion"] = kProtocolVersion;
  params["capabilities"] = Json::object();
  params["clientInfo"] = std::move(client_info);

  auto result = send("initialize", params);
  if (!result) return std::unexpected(std::move(result.error()));
  const Json* version = find_member(*result, "protocolVersion");
  if (version == nullptr || !version->is_string()) {
    return fail(ProtocolError{"initialize result carries no protocolVersion: " + to_text(*result)});
  }
  if (auto adopted = transport_->adopt_init(*result); !adopted) {
    return std::unexpected(std::move(adopted.error()));
  }
  if (auto sent = transport_->notify("notifications/initialized", Json(), Clock::now() + timeout_);
      !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  return {};
}

Result<void> McpSession::list_tools(const std::function<void(Json&&)>& take) {
  if (stateless_) {
    return list_tools_stateless([&](Json&& tool) {
      take(std::move(tool));
      return false;
    });
  }
  std::optional<std::string> cursor;
  for (int budget = kMaxToolPages; budget > 0;) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    auto page = request("tools/list", std::move(params));
    if (!page) return std::unexpected(std::move(page.error()));
    Json* list = find_member(*page, "tools");
    if (list == nullptr || !list->is_array()) {
      return fail(no_tools_array(*page));
    }
    for (auto& tool : *list) take(std::move(tool));
    const Json* next = find_member(*page, "nextCursor");
    if (next == nullptr || !next->is_string() || next->get_ref<const std::string&>().empty()) {
      return {};
    }
    cursor = next->get<std::string>();
    --budget;
  }
  return fail(still_paginating());
}

Result<Json> McpSession::call_tool(const std::string& name, Json arguments) {
  if (stateless_) return call_tool_stateless(name, arguments);
  Json params = Json::object();
  params["name"] = name;
  params["arguments"] = std::move(arguments);
  return request("tools/call", std::move(params));
}

}  // namespace vorel
