// What a stdio server's output may make us hold: the reader thread and the
// transport share these bounds. Plain values.
#pragma once

#include <cstddef>

namespace vorel {

// 16 MiB for one message: more than the 10 MiB an HTTP body may hold, and
// far above what MCP servers send (a tool result with a large image is a few
// MiB). 32 MiB waiting unread: room for two messages of the largest size, or
// a long burst of small ones, while the client is busy.
inline constexpr std::size_t kMaxStdioMessageBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxStdioUnreadBytes = std::size_t{32} << 20;

struct StdioLimits {
  std::size_t message_bytes = kMaxStdioMessageBytes;  // one line, before its "\n"
  std::size_t unread_bytes = kMaxStdioUnreadBytes;    // lines queued by the reader thread
};

}  // namespace vorel
