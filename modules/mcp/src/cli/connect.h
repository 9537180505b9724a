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

// `call_timeout` is the per-call timeout (--timeout). `shown_endpoint`, when
// given, is how messages name an http server's endpoint: the registry's text
// rather than the expanded one in `entry`.
[[nodiscard]] Result<RpcPtr> connect(const ServerSpec& entry, std::chrono::nanoseconds call_timeout,
                                     std::optional<ShownEndpoint> shown_endpoint = std::nullopt);

}  // namespace vorel
