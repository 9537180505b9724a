// StdioRpc: JSON-RPC with a server that runs as our child process, one
// compact JSON message per line over its standard input and output.
//
// The transport owns the child, the write end of its stdin and the receiving
// side of the channel that the reader thread (stdio_reader.h) fills
// with the lines of the child's stdout. The caller's thread does all writing,
// decoding and the destruction.
//
// Memory is bounded whatever the server does: one message may hold at most
// StdioLimits::message_bytes, and at most StdioLimits::unread_bytes of its
// output wait to be read; past either, the next request fails.
//
// Failures that end the connection: a failed write (the child exited or
// stopped reading), the end of the child's output, an unreadable,
// unparseable or oversized line, too much unread output, and a missed
// deadline. After one of these the transport is only released. An error
// answer from the server is a refusal, not one of these: the connection goes
// on (after a refused "initialize" the session asks "server/discover" on it).
// Rpc::end writes a notifications/cancelled for the request the session gave
// up (one write that does not wait). Releasing the transport closes the
// child's stdin, gives the child kStdioExitGrace to exit by itself, then
// kills the child's whole process group and reaps the child (os/process.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "protocol/rpc.h"
#include "transport/stdio/limits.h"

namespace vorel {

// How long a server may take to exit by itself once its input has ended,
// before its process group is killed. A server that exits at the end of its
// input costs nothing more than its own exit; one that does not costs this
// much on every run. Node.js servers take longer than this to exit by
// themselves, and the reference server keeps itself alive with a timer after
// initialize, so in short runs they are killed after the grace (the figures
// are in bench/README.md, "Figures behind the code").
inline constexpr std::chrono::milliseconds kStdioExitGrace{100};

// Starts `command` (program and arguments, non-empty) with `env` added to our
// environment, in the working directory `cwd` when one is given, starts the reader thread, and
// yields the transport. Sends no message. Fails with Spawn when the program cannot be started.
// Every error names the server by `shown_command` when given (the command as
// the registry writes it, whose expanded values may be secrets), else by
// `command`.
[[nodiscard]] Result<RpcPtr> connect_stdio(
    const std::vector<std::string>& command, const std::map<std::string, std::string>& env,
    const StdioLimits& limits = {}, const std::optional<std::string>& cwd = std::nullopt,
    const std::optional<std::string>& shown_command = std::nullopt);

}  // namespace vorel
