// connect: everything between a registered server and a ready transport, in
// one place. The registry's refusals at use (registry/check.h), its
// references expanded (registry/expand.h), the working directory checked,
// the headers helper run, the server named as the registry writes it in
// every message, the revision it speaks, and the transport opened: for stdio
// the child process started with its reader thread; for http nothing is
// contacted. Runs on the caller's thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "protocol/rpc.h"
#include "protocol/session.h"
#include "registry/registry.h"
#include "transport/http/http.h"

namespace vorel {

// A registered server made ready: its transport and the revision it speaks.
struct Connection {
  RpcPtr transport;
  Revision revision = Revision::Negotiated;
};

// The server registered as `name` in the registry at `registry_path`, as
// `written` there. `call_timeout` is the per-call timeout (--timeout); the
// headers helper has that long too.
[[nodiscard]] Result<Connection> connect(const std::string& registry_path, const std::string& name,
                                         const ServerSpec& written,
                                         std::chrono::nanoseconds call_timeout);

// How messages name a server: as the registry writes it, rather than with
// the expanded values of the entry, which may be secrets. Unset: as the
// entry is.
struct ShownServer {
  std::optional<ShownEndpoint> endpoint;  // an http server's endpoint
  std::optional<std::string> command;     // a stdio server's command and arguments
};

// The transport for `used`, an entry that connect has checked and expanded:
// an http one has its endpoint, a stdio one its command.
[[nodiscard]] Result<RpcPtr> open_transport(const ServerSpec& used,
                                            std::chrono::nanoseconds call_timeout,
                                            ShownServer shown = {});

}  // namespace vorel
