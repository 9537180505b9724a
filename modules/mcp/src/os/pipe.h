// Pipes to a child process: pipe creation and the frame write that honours a
// deadline.
//
// Every descriptor made here is close-on-exec, so a child started later
// inherits only what its spawn explicitly hands it. Plain value types.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "os/fd.h"

namespace vorel {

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

}  // namespace vorel
