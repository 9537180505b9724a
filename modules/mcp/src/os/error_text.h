// How an errno value becomes text for the user. Pure function.
#pragma once

#include <string>

namespace vorel {

// "<strerror> (os error N)", the one way an errno becomes text.
[[nodiscard]] std::string os_error_text(int errnum);

}  // namespace vorel
