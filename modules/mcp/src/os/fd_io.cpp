#include "os/fd_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorel {

std::expected<std::string, int> read_to_end(int fd, std::size_t limit, std::size_t size_hint) {
  constexpr std::size_t kChunk = std::size_t{64} << 10;
  std::string text;
  text.reserve(std::min(size_hint, limit) + 1);
  char chunk[kChunk];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > limit) return std::unexpected(EFBIG);
  }
}

std::expected<void, int> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vorel
