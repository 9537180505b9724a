// Writing results: standard output gets a command's whole result at once,
// after the command has succeeded.
#pragma once

#include <string_view>

namespace vorel {

// Writes all of `text` to fd. Returns false when the write failed; a reader
// that went away (EPIPE) is not reported, any other failure is described on
// standard error.
[[nodiscard]] bool write_output(int fd, std::string_view text);

// Standard output; a failed write turns a command's status into 1.
[[nodiscard]] int emit(std::string_view text, int status);

}  // namespace vorel
