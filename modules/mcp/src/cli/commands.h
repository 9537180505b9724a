// The command procedures: `list`, `tools` and `call`. Each takes plain values,
// writes its output to standard output only once it has fully succeeded, and
// returns a status code or the McpError that stopped it.
//
// Text that a server chose is written to a terminal with its control
// characters escaped (cli/safe_text.h); to a pipe or file it goes unchanged.
// JSON documents escape C1 and bidi controls wherever they go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "protocol/session.h"
#include "registry/registry.h"

namespace vorel {

enum class OutputMode {
  Text,      // human output to a pipe or file: bytes as received
  Terminal,  // human output to a terminal: controls from the server escaped
  Machine,   // one compact JSON document
};

// Where `tools` and `call` leave the session they open, initialized or not.
// Releasing it ends the session (the stdio server stopped, the HTTP session
// deleted), which may take a moment; the caller holds it until it has written
// a failing run's error line, so the user learns of the failure first.
using SessionSlot = std::optional<McpSession>;

[[nodiscard]] Result<int> run_list(const Registry& registry, OutputMode mode);

[[nodiscard]] Result<int> run_tools(const Registry& registry, const std::string& server,
                                    OutputMode mode, std::uint64_t timeout_secs,
                                    SessionSlot& session);

[[nodiscard]] Result<int> run_call(const Registry& registry, const std::string& server,
                                   const std::string& tool, const std::optional<std::string>& args,
                                   OutputMode mode, std::uint64_t timeout_secs,
                                   SessionSlot& session);

// The first line of a tool description: text before the first "\n", without
// one "\r" directly before it.
[[nodiscard]] std::string summary_line(const std::string& description);

}  // namespace vorel
