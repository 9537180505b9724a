// Reads and writes of a whole text on the calling thread; the caller owns
// `fd`. They block until done, also on a descriptor that someone else left in
// non-blocking mode (a parent that shares its standard descriptors with us,
// as Node.js does): there they wait with poll() until it is ready. Its mode is
// never changed, since the others who hold it rely on it. Reading to the end
// has a cap on the size: it is the one read loop behind the registry file and
// the tool arguments on standard input, and both may come from a pipe or a
// device that never ends, so neither may grow without bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorel {

enum class Direction { kForReading, kForWriting };
enum class Readiness { kReady, kTimedOut };

// Waits until `fd` is ready in `direction`, or until `deadline` passes (with
// none, for as long as it takes). The end of the stream and an error count as
// ready: the next read or write reports them. Fails with errno.
[[nodiscard]] std::expected<Readiness, int> wait_until_ready(
    int fd, Direction direction, std::optional<std::chrono::steady_clock::time_point> deadline);

// Everything `fd` yields until end of file, retrying EINTR. Fails with errno,
// with EFBIG as soon as more than `limit` bytes arrived (the rest is not
// read), or with ETIMEDOUT when `deadline` passes before the end (no read
// waits past it; without one the read takes as long as the writer does).
// `size_hint` is the expected size, for one allocation up front.
[[nodiscard]] std::expected<std::string, int> read_to_end(
    int fd, std::size_t limit, std::size_t size_hint = 0,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Writes all of `text` to `fd`, retrying partial writes and EINTR. Fails
// with errno.
[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view text);

}  // namespace vorel
