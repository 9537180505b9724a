#include "os/fd_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace vorel {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// poll() takes whole milliseconds; rounded up so that we never wake before
// the deadline and spin. -1, no limit, without a deadline.
int poll_millis(std::optional<TimePoint> deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

// macOS's poll() answers POLLNVAL for a device (a terminal, /dev/null), where
// select() waits as it should.
int select_ready(int fd, Direction direction, int millis) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval limit{};
  limit.tv_sec = millis / 1000;
  limit.tv_usec = (millis % 1000) * 1000;
  return ::select(fd + 1, direction == Direction::kForReading ? &set : nullptr,
                  direction == Direction::kForWriting ? &set : nullptr, nullptr,
                  millis < 0 ? nullptr : &limit);
}

}  // namespace

std::expected<Readiness, int> wait_until_ready(int fd, Direction direction,
                                               std::optional<TimePoint> deadline) {
  for (;;) {
    const int millis = poll_millis(deadline);
    pollfd p{fd, static_cast<short>(direction == Direction::kForReading ? POLLIN : POLLOUT), 0};
    int ready = ::poll(&p, 1, millis);
    // POLLNVAL for an open descriptor is a device on macOS; for a closed one
    // the read or write says so.
    if (ready == 1 && (p.revents & POLLNVAL) != 0 && fd < FD_SETSIZE && ::fcntl(fd, F_GETFD) >= 0) {
      ready = select_ready(fd, direction, millis);
    }
    if (ready > 0) return Readiness::kReady;
    if (ready < 0 && errno != EINTR) return std::unexpected(errno);
    // A limit longer than poll() takes, or EINTR: wait again for the rest.
    if (ready == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
      return Readiness::kTimedOut;
    }
  }
}

std::expected<std::string, int> read_to_end(int fd, std::size_t limit, std::size_t size_hint,
                                            std::optional<TimePoint> deadline) {
  constexpr std::size_t kChunk = std::size_t{64} << 10;
  std::string text;
  text.reserve(std::min(size_hint, limit) + 1);
  char chunk[kChunk];
  // With a deadline every read waits first, since a blocking read could
  // outlast it; without one only a descriptor that said EAGAIN is waited on.
  bool wait_first = deadline.has_value();
  for (;;) {
    if (wait_first) {
      auto ready = wait_until_ready(fd, Direction::kForReading, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (*ready == Readiness::kTimedOut) return std::unexpected(ETIMEDOUT);
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    wait_first = deadline.has_value();
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_first = true;
      continue;
    }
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
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto ready = wait_until_ready(fd, Direction::kForWriting, std::nullopt);
      if (!ready) return std::unexpected(ready.error());
      continue;
    }
    if (n < 0) return std::unexpected(errno);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vorel
