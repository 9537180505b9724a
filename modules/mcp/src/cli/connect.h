// connect: turns one registered server into a ready transport. For stdio it
// starts the child process and its reader thread; for http it contacts
// nothing. Runs on the caller's thread.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "protocol/rpc.h"
#include "registry/registry.h"
#include "transport/http/http.h"

namespace vorel {

// `shown_endpoint`, when given, is how messages name an http server's
// endpoint: the registry's text rather than the expanded one in `entry`.
[[nodiscard]] Result<RpcPtr> connect(const ServerSpec& entry,
                                     std::optional<ShownEndpoint> shown_endpoint = std::nullopt);

}  // namespace vorel
