// Tool arguments for `call`: inline text, "-" for standard input, or omitted
// (standard input unless it is a terminal). Yields a JSON object or a Usage
// error. Runs on the main thread before any server is contacted.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "json/json.h"

namespace vorel {

// Reads standard input to its end; it must be UTF-8.
[[nodiscard]] Result<std::string> read_all();

// `stdin_is_terminal` is asked once, before anything is read.
[[nodiscard]] Result<Json> obtain_arguments(const std::optional<std::string>& args_text,
                                            bool stdin_is_terminal);

// Parses an argument text (already chosen from its source) into the object.
[[nodiscard]] Result<Json> parse_arguments(std::string_view text);

}  // namespace vorel
