#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "protocol/error.h"

namespace vorel {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EPIPE && fd != STDERR_FILENO) {
        const std::string msg = "vorel-mcp: could not write output: " + os_error_text(errno) + "\n";
        (void)write_all(STDERR_FILENO, msg);
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int emit(std::string_view text, int status) { return write_all(STDOUT_FILENO, text) ? status : 1; }

}  // namespace vorel
