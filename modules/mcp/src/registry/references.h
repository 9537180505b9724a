// The names a reference to an environment variable may hold, for every file
// format: a decoder that turns members into references (TOML's
// env_http_headers) checks them with the same rule the expansion reads them
// by (expand.h). Pure.
#pragma once

#include <string_view>

namespace vorel {

// A character that may start a variable's name: [A-Za-z_].
[[nodiscard]] constexpr bool is_variable_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// A character that may go on with it: [A-Za-z0-9_].
[[nodiscard]] constexpr bool is_variable_name_char(char c) {
  return is_variable_name_start(c) || (c >= '0' && c <= '9');
}

// Whether `name` is the name of a variable a reference can name:
// [A-Za-z_][A-Za-z0-9_]*.
[[nodiscard]] constexpr bool is_variable_name(std::string_view name) {
  if (name.empty() || !is_variable_name_start(name.front())) return false;
  for (const char c : name.substr(1)) {
    if (!is_variable_name_char(c)) return false;
  }
  return true;
}

}  // namespace vorel
