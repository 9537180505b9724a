// Text helpers shared by the readers: UTF-8 validation and Unicode white-space
// trimming. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorel {

// The description used wherever input must be UTF-8 and is not.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Removes leading and trailing characters with the Unicode White_Space
// property. Invalid UTF-8 at an end is kept (it is not white space).
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

// Replaces every invalid UTF-8 sequence by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view text);

// How much of a peer's text an error line quotes.
inline constexpr std::size_t kMaxQuotedBytes = 300;

// `text` (valid UTF-8) as an error line quotes it: whole when it is at most
// kMaxQuotedBytes long; otherwise its first characters within that many
// bytes, then "… (N bytes in all)".
[[nodiscard]] std::string quoted_excerpt(std::string_view text);

}  // namespace vorel
