#include "cli/connect.h"

#include <utility>

#include "base/words.h"
#include "cli/headers_helper.h"
#include "protocol/revisions.h"
#include "registry/check.h"
#include "registry/expand.h"
#include "transport/stdio/stdio.h"

namespace vorel {
namespace {

// The revision the entry pins; use_refusal has refused any other value.
Revision revision_of(const ServerSpec& used) {
  if (!used.protocol_version) return Revision::Negotiated;
  return *used.protocol_version == kStatelessRevision ? Revision::Stateless : Revision::Handshake;
}

// The helper as the registry writes it: a shell command's text, or the words
// of a program and its arguments.
std::string shown_helper(const std::vector<std::string>& helper) {
  if (helper.size() == 3 && helper[0] == "/bin/sh" && helper[1] == "-c") return helper[2];
  return join_words(helper);
}

// The headers an http server's helper prints join the written ones, each
// replacing a written header of the same name (in any letter case).
Result<void> add_helper_headers(const std::string& name, ServerSpec& used,
                                std::chrono::nanoseconds timeout) {
  if (used.transport != TransportKind::Http || used.headers_helper.empty()) return {};
  auto extra = run_headers_helper(name, shown_helper(used.headers_helper), used.headers_helper,
                                  used.env, timeout);
  if (!extra) return std::unexpected(std::move(extra.error()));
  for (auto& [header, value] : *extra) set_header(used.headers, header, std::move(value));
  return {};
}

}  // namespace

Result<Connection> connect(const std::string& registry_path, const std::string& name,
                           const ServerSpec& written, std::chrono::nanoseconds call_timeout) {
  // References to environment variables are replaced only now, for this one
  // server; messages still name it as the registry writes it.
  auto used = expand_server(registry_path, name, written);
  if (!used) return std::unexpected(std::move(used.error()));
  if (auto refusal = working_directory_refusal(written, *used)) {
    return fail(RegistryInvalidError{registry_path, "server '" + name + "': " + *refusal});
  }
  if (auto added = add_helper_headers(name, *used, call_timeout); !added)
    return std::unexpected(std::move(added.error()));
  // A stdio server is named by its command and arguments with their
  // references, never their values.
  ShownServer shown{.endpoint = std::nullopt, .command = join_words(written.command)};
  if (written.endpoint) {
    shown.endpoint = ShownEndpoint{*written.endpoint, reference_in_address(*written.endpoint)};
  }
  auto transport = open_transport(*used, call_timeout, std::move(shown));
  if (!transport) return std::unexpected(std::move(transport.error()));
  return Connection{std::move(*transport), revision_of(*used)};
}

Result<RpcPtr> open_transport(const ServerSpec& used, std::chrono::nanoseconds call_timeout,
                              ShownServer shown) {
  if (used.transport == TransportKind::Http) {
    return make_http_rpc(used.endpoint.value_or(""),
                         HeaderList(used.headers.begin(), used.headers.end()),
                         std::move(shown.endpoint), call_timeout);
  }
  return connect_stdio(used.command, used.env, {}, used.cwd, shown.command);
}

}  // namespace vorel
