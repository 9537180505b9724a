// ASCII helpers for protocol tokens: case folding for HTTP header names and
// media types, which compare without regard to ASCII case and never to other
// letters, and the check of header values taken from a server. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorel {

[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

[[nodiscard]] constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// True when `value` can go out as an HTTP header value as it is: not empty,
// and every byte visible ASCII (0x21-0x7E). Values that come from a server
// are held to this before they are sent back, so that no line break, control
// byte or other oddity can reach our request head.
[[nodiscard]] constexpr bool is_visible_ascii_token(std::string_view value) {
  if (value.empty()) return false;
  for (const char c : value) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace vorel
