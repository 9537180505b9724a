// Reading a descriptor to its end with a cap on the size: the one read loop
// behind the registry file and the tool arguments on standard input. Both
// may come from a pipe or a device that never ends, so neither may grow
// without bound. Blocking reads on the calling thread; the caller owns `fd`.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace vorel {

// Everything `fd` yields until end of file, retrying EINTR. Fails with errno,
// or with EFBIG as soon as more than `limit` bytes arrived (the rest is not
// read). `size_hint` is the expected size, for one allocation up front.
[[nodiscard]] std::expected<std::string, int> read_to_end(int fd, std::size_t limit,
                                                          std::size_t size_hint = 0);

}  // namespace vorel
