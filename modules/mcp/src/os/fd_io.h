// Blocking reads and writes of a whole text on the calling thread; the
// caller owns `fd`. Reading to the end has a cap on the size: it is the one
// read loop behind the registry file and the tool arguments on standard
// input, and both may come from a pipe or a device that never ends, so
// neither may grow without bound.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vorel {

// Everything `fd` yields until end of file, retrying EINTR. Fails with errno,
// or with EFBIG as soon as more than `limit` bytes arrived (the rest is not
// read). `size_hint` is the expected size, for one allocation up front.
[[nodiscard]] std::expected<std::string, int> read_to_end(int fd, std::size_t limit,
                                                          std::size_t size_hint = 0);

// Writes all of `text` to `fd`, retrying partial writes and EINTR. Fails
// with errno.
[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view text);

}  // namespace vorel
