// File descriptors for the stdio transport: the one owner type, pipe creation
// and the frame write that honours a deadline.
//
// UniqueFd closes its descriptor exactly once; nobody else calls close(). Every
// descriptor made here is close-on-exec, so a child started later inherits
// only what its spawn explicitly hands it. Plain value types; a UniqueFd is
// used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <variant>

namespace vorel {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }

  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

  // Closes now. close() is never retried: after EINTR the descriptor is gone
  // on Linux and retrying could close someone else's.
  void reset() noexcept;

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe with close-on-exec on both ends, both numbered 3 or above (so handing
// one to a child as its 0 or 1 is always a real dup2). Error: errno.
[[nodiscard]] std::expected<Pipe, int> make_pipe();

// Sets O_NONBLOCK on our side of a pipe. Error: errno.
[[nodiscard]] std::expected<void, int> set_nonblocking(const UniqueFd& fd);

// Outcomes of write_all_until other than success.
// The deadline passed while the pipe was full; the caller knows since when it
// has been waiting.
struct WriteTimedOut {};
struct WriteFailed {
  int error = 0;  // errno
};
using WriteError = std::variant<WriteTimedOut, WriteFailed>;

// Writes every byte of `bytes` to the non-blocking descriptor `fd`, through
// partial writes and EINTR. While the pipe is full it waits with poll(), but
// never past `deadline`: a reader that stops reading cannot hold us forever.
[[nodiscard]] std::expected<void, WriteError> write_all_until(
    const UniqueFd& fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline);

// Makes writes to a closed pipe or socket fail with EPIPE instead of ending
// this program (our reader or a server went away). Safe to call many times;
// acts once.
void ignore_sigpipe_once();

}  // namespace vorel
