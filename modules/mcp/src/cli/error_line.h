// The line the command writes for an error, after "vorel-mcp: ": what went
// wrong (McpError::display) and, where the user can act on it, what to do.
#pragma once

#include <string>

#include "base/error.h"

namespace vorel {

[[nodiscard]] std::string error_line(const McpError& error);

}  // namespace vorel
