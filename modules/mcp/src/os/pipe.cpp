#include "os/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vorel {
namespace {

using std::chrono::nanoseconds;

// Moves a fresh descriptor to 3 or above when it landed on 0..2 (possible when
// this program was started with a standard stream closed). Always sets
// close-on-exec.
std::expected<UniqueFd, int> cloexec_above_stdio(UniqueFd fd) {
  if (fd.get() <= 2) {
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(errno);
    return UniqueFd(moved);
  }
  const int flags = ::fcntl(fd.get(), F_GETFD);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFD, flags | FD_CLOEXEC) < 0) {
    return std::unexpected(errno);
  }
  return fd;
}

// poll() takes whole milliseconds; round up so we never wake before the
// deadline and spin.
int poll_millis(nanoseconds left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
}

}  // namespace

std::expected<Pipe, int> make_pipe() {
  int ends[2];
  // pipe2() would set close-on-exec atomically but macOS lacks it. Children
  // are only started from the main thread, so setting the flag right after
  // is race-free for our own spawns.
  if (::pipe(ends) != 0) return std::unexpected(errno);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  auto r = cloexec_above_stdio(std::move(read_end));
  if (!r) return std::unexpected(r.error());
  auto w = cloexec_above_stdio(std::move(write_end));
  if (!w) return std::unexpected(w.error());
  return Pipe{std::move(*r), std::move(*w)};
}

std::expected<void, int> set_nonblocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<void, WriteError> write_all_until(const UniqueFd& fd, std::string_view bytes,
                                                std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(WriteFailed{errno});

    const nanoseconds left = deadline - std::chrono::steady_clock::now();
    if (left <= nanoseconds::zero()) return std::unexpected(WriteTimedOut{});
    pollfd p{fd.get(), POLLOUT, 0};
    // A closed reader shows as POLLERR/POLLHUP; the next write() then reports
    // EPIPE, which is the error we want to hand up.
    if (::poll(&p, 1, poll_millis(left)) < 0 && errno != EINTR) {
      return std::unexpected(WriteFailed{errno});
    }
  }
  return {};
}

}  // namespace vorel
