// Tool arguments for `call`: inline text, "-" for standard input, or omitted
// (standard input unless it is a terminal). Yields a JSON object or a Usage
// error. Runs on the main thread before any server is contacted.
//
// Arguments on standard input must arrive whole by a deadline (--timeout),
// so that a writer that never closes its pipe cannot hold the run for ever.
// A terminal is read without one: a person typing takes the time they need,
// and can end the input or the run by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "json/json.h"

namespace vorel {

// When the arguments on standard input must have ended: `at`, `seconds`
// (--timeout, for the message) after the read began.
struct StdinDeadline {
  Deadline at;
  std::uint64_t seconds = 0;
};

// Reads standard input to its end; it must be UTF-8. With a deadline, input
// that has not ended by then is a Usage error; without one the read takes as
// long as the writer does.
[[nodiscard]] Result<std::string> read_all(std::optional<StdinDeadline> deadline = std::nullopt);

// `stdin_is_terminal` is asked once, before anything is read. The deadline
// holds for any standard input but a terminal.
[[nodiscard]] Result<Json> obtain_arguments(const std::optional<std::string>& args_text,
                                            bool stdin_is_terminal,
                                            std::optional<StdinDeadline> deadline = std::nullopt);

// Parses an argument text (already chosen from its source) into the object.
[[nodiscard]] Result<Json> parse_arguments(std::string_view text);

}  // namespace vorel
