// Walking raw JSON text past its strings, for the helpers that look at the
// text around the library's parser (how deep a document nests, which escapes
// to mend, which token a fault quotes): they need to know which bytes are
// inside a string, and where each escape inside one ends. Header-only; pure
// functions, safe to call from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorel {

// The index of the quote that closes the string whose opening quote is at
// `open`, or text.size() when the text ends first. For each backslash inside
// the string, `escape_end(i)` is given its index and returns the index of the
// escape's last byte; the scan goes on after it.
template <class EscapeEnd>
[[nodiscard]] std::size_t string_end(std::string_view text, std::size_t open,
                                     EscapeEnd escape_end) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '"') return i;
    if (text[i] == '\\') i = escape_end(i);
  }
  return text.size();
}

// The same, every escape taken as the backslash and the byte after it (which
// is all a scan needs that only skips strings).
[[nodiscard]] inline std::size_t string_end(std::string_view text, std::size_t open) {
  return string_end(text, open, [](std::size_t backslash) { return backslash + 1; });
}

}  // namespace vorel
