// Comments and trailing commas, as editors write them in JSON files they
// read themselves: `// to the end of the line`, `/* a block */`, and a comma
// before the `}` or `]` that closes its object or array.
//
// blank_comments_and_trailing_commas turns each of them into spaces (a line
// break inside a block comment stays), so the text that remains is plain
// JSON of the same length: every byte keeps its offset, and a fault found
// in it keeps its line and column. Text inside strings is never touched. A
// `/` that starts no comment and a comma that follows no value (`[,]`,
// `{"a":,}`) are left for the reader to refuse, and so is a text holding a
// NUL byte or bytes that are not UTF-8 (not blanked at all). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorel {

// The text with its comments and trailing commas blanked, or none when it
// has neither (the text reads as it is).
[[nodiscard]] std::optional<std::string> blank_comments_and_trailing_commas(std::string_view text);

}  // namespace vorel
