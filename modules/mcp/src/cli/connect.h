// connect: turns one registered server into a ready transport. For stdio it
// starts the child process and its reader thread; for http it contacts
// nothing. Runs on the caller's thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "protocol/rpc.h"
#include "registry/registry.h"
#include "transport/http/http.h"

namespace vorel {

// How messages name a server: as the registry writes it, rather than with
// the expanded values of `entry`, which may be secrets. Unset: as `entry` is.
struct ShownServer {
  std::optional<ShownEndpoint> endpoint;  // an http server's endpoint
  std::optional<std::string> command;     // a stdio server's command and arguments
};

// `call_timeout` is the per-call timeout (--timeout).
[[nodiscard]] Result<RpcPtr> connect(const ServerSpec& entry, std::chrono::nanoseconds call_timeout,
                                     ShownServer shown = {});

}  // namespace vorel
