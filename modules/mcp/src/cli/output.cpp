/*
 * Both functions share one write path, and its success or failure decides the exit status.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/error_text.h"
#include "os/fd_io.h"

namespace vorel {

bool write_output(int fd, std::string_view text) {
  auto written = write_all(fd, text);
  if (written) return true;
  // A failure on standard error itself gets no message, since that message would go to the same
  // descriptor.
  if (written.error() != EPIPE && fd != STDERR_FILENO) {
    const std::string msg =
        "vorel-mcp: could not write output: " + os_error_text(written.error()) + "\n";
    (void)write_all(STDERR_FILENO, msg);
  }
  return false;
}

int emit(std::string_view text, int status) {
  return write_output(STDOUT_FILENO, text) ? status : 1;
}

}  // namespace vorel
