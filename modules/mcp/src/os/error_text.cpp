/*
 * Turns an errno value into message text.
 */
#include "os/error_text.h"

#include <cstring>

namespace vorel {

std::string os_error_text(int errnum) {
  // Copied at once, since strerror may reuse its buffer.
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace vorel
