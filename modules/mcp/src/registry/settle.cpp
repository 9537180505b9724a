// Settling an entry: its kind from all its members, then the ServerSpec.
#include <utility>

#include "registry/entry.h"

namespace vorel {
namespace {

// The transports other tools name in "type"; nullopt for one we do not speak.
std::optional<TransportKind> type_named(std::string_view type) {
  if (type == "stdio") return TransportKind::Stdio;
  if (type == "http" || type == "streamable-http" || type == "streamableHttp")
    return TransportKind::Http;
  return std::nullopt;
}

// Built piece by piece: g++ 12 at -O3 mistakes "`" + std::string(text) for
// an overlapping copy (-Wrestrict).
std::string quoted_name(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '`';
  quoted += text;
  quoted += '`';
  return quoted;
}

// Why the entry's "type" cannot be used, or nothing when it can.
std::optional<std::string> type_refusal(const std::string& type) {
  if (type == "sse" || type == "ws" || type == "websocket") {
    return "type " + quoted_name(type) +
           " is a transport vorel-mcp does not speak; point the entry at the server's "
           "streamable HTTP endpoint with \"type\": \"http\"";
  }
  if (type_named(type)) return std::nullopt;
  return "type " + quoted_name(type) +
         " is not a transport vorel-mcp knows; expected `stdio`, `http`, `streamable-http` or "
         "`streamableHttp`";
}

struct Kind {
  TransportKind transport;
  std::optional<std::string> refusal;
};

// The kind, or none when nothing tells it.
std::optional<Kind> kind_of(const EntryMembers& m) {
  const bool has_url = m.endpoint || m.http_url || m.url || m.server_url;
  const bool has_command = m.command_text || m.command_list;
  const TransportKind suggested = has_url ? TransportKind::Http : TransportKind::Stdio;
  if (m.type) {
    if (auto refusal = type_refusal(*m.type)) return Kind{m.transport.value_or(suggested), refusal};
    const TransportKind named = *type_named(*m.type);
    if (m.transport && *m.transport != named) {
      return Kind{*m.transport, "transport `" + std::string(display(*m.transport)) + "` and type " +
                                    quoted_name(*m.type) + " disagree"};
    }
    return Kind{named, std::nullopt};
  }
  if (m.transport) return Kind{*m.transport, std::nullopt};
  if (has_url && has_command) {
    return Kind{suggested,
                "has both a command and a URL, and no \"type\" to say which transport to use"};
  }
  if (!has_url && !has_command) return std::nullopt;
  return Kind{suggested, std::nullopt};
}

}  // namespace

std::optional<ServerSpec> settle_entry(EntryMembers m) {
  auto kind = kind_of(m);
  if (!kind) return std::nullopt;
  ServerSpec server;
  server.transport = kind->transport;
  server.refusal = std::move(kind->refusal);
  if (m.command_text) {
    server.command.push_back(std::move(*m.command_text));
    if (m.args) {
      for (auto& arg : *m.args) server.command.push_back(std::move(arg));
    }
    server.command_takes_references = m.takes_references;
  } else if (m.command_list) {
    // Written as an array, the command is the whole program line: "args"
    // beside it is not read, and it is used as written.
    server.command = std::move(*m.command_list);
  }
  server.cwd = std::move(m.cwd);
  server.cwd_takes_references = m.takes_references;
  for (auto* url : {&m.endpoint, &m.http_url, &m.url, &m.server_url}) {
    if (*url) {
      server.endpoint = std::move(**url);
      break;
    }
  }
  server.headers = std::move(m.headers);
  server.env = std::move(m.env);
  server.protocol_version = std::move(m.protocol_version);
  server.protocol_version_is_string = m.protocol_version_is_string;
  server.disabled = m.disabled;
  server.include_tools = std::move(m.include_tools);
  server.exclude_tools = std::move(m.exclude_tools).value_or(std::vector<std::string>{});
  if (m.helper_text) {
    server.headers_helper = {"/bin/sh", "-c", std::move(*m.helper_text)};
  } else if (m.helper_list) {
    server.headers_helper = std::move(*m.helper_list);
  }
  return server;
}

}  // namespace vorel
