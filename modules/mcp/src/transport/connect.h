// connect: turns one registered server into a ready transport. For stdio it
// starts the child process and its reader thread; for http it contacts
// nothing. Runs on the caller's thread.
#pragma once

#include "protocol/error.h"
#include "registry/registry.h"
#include "transport/rpc.h"

namespace vorel {

[[nodiscard]] Result<RpcPtr> connect(const ServerSpec& entry);

}  // namespace vorel
