// StdioRpc: JSON-RPC with a server that runs as our child process, one
// compact JSON message per line over its standard input and output.
//
// The transport owns the child, the write end of its stdin and the receiving
// side of a channel. A detached reader thread owns the read end of the
// child's stdout, its line buffer and the sending side; it shares nothing
// else with the program, so the process may exit while that thread is still
// blocked in read() (a process the server started may hold its stdout open).
// The caller's thread does all writing and the destruction.
//
// Failures that end the connection: a failed write (the child exited or
// stopped reading), the end of the child's output, an unreadable or
// unparseable line, and a missed deadline. After any failed request the
// transport is only released. Releasing it kills the child (SIGKILL to its
// pid), reaps it, and closes our pipe ends; nothing is sent to it first.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "protocol/error.h"
#include "transport/rpc.h"

namespace vorel {

// Starts `command` (program and arguments, non-empty) with `env` added to our
// environment, starts the reader thread, and yields the transport. Exchanges
// no message. Fails with Spawn when the program cannot be started.
[[nodiscard]] Result<RpcPtr> connect_stdio(const std::vector<std::string>& command,
                                           const std::map<std::string, std::string>& env);

}  // namespace vorel
