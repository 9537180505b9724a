// The JSON value model and the program's one reader and one writer.
//
// Every message, the registry, tool arguments and all --json output use
// `Json` (nlohmann's ordered_json): object members keep insertion order, also
// for objects received from a server and written out again. The reader and the
// writer never throw; their failures come back as values. Pure functions, safe
// to call from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vorel {

using Json = nlohmann::ordered_json;

// Nesting at or beyond this many arrays/objects is refused by the reader.
inline constexpr std::size_t kMaxJsonDepth = 128;

// A reader fault: a short description and the 1-based line and column where
// it was found.
struct JsonFault {
  std::string description;
  std::size_t line = 1;
  std::size_t column = 1;

  // "<description> at line L column C"
  [[nodiscard]] std::string to_string() const;
};

// Parses exactly one document; only JSON white space may follow it.
[[nodiscard]] std::expected<Json, JsonFault> parse_json(std::string_view text);

// parse_json without its fast path: the library's reader alone, which
// parse_json falls back to for any text the fast path declines. Must agree
// with parse_json on every text; kept callable for the tests that check so.
[[nodiscard]] std::expected<Json, JsonFault> parse_json_with_library(std::string_view text);

// The member `name` of an object; null when `value` is not an object or has
// no such member.
[[nodiscard]] const Json* find_member(const Json& value, const char* name);
[[nodiscard]] Json* find_member(Json& value, const char* name);

// Compact writer form: no white space, members in order, only the escapes JSON
// requires, UTF-8 out, doubles shortest round-trip with a fraction or exponent.
// Fails (with a description) only on strings that are not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> write_json(const Json& value);

// The writer form for texts quoted in messages: never fails, invalid UTF-8 is
// replaced by U+FFFD.
[[nodiscard]] std::string to_text(const Json& value);

// to_text, cut as an error line quotes what a server sent (quoted_excerpt in
// json/text.h): a whole result may be megabytes.
[[nodiscard]] std::string quoted_json(const Json& value);

// 1-based line and column of byte `offset` in `text` (column counts bytes).
[[nodiscard]] JsonFault fault_at(std::string description, std::string_view text,
                                 std::size_t offset);

}  // namespace vorel
