// Reading a stdio server's output: lines off a pipe, and the turning of one
// line into a message.
//
// LineReader owns the read end of the pipe and an 8192-byte buffer; it is
// used by the reader thread alone. It never holds more of a line than the
// limit it was given: a longer line ends reading with LineTooLong, and nothing
// after it is read. decode_line is a pure function.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "os/fd.h"

namespace vorel {

// One message the server sent, or the text of what could not be turned into one.
using DecodedLine = std::expected<Json, std::string>;

// How an error begins that says the server's output could not be read as
// text: a line that is not UTF-8 (decode_line), or a read of the pipe that
// failed (StdioRpc). Both are reported as protocol violations, in the words
// users and scripts already match.
inline constexpr std::string_view kUnreadableOutput = "read error: ";

// Why LineReader::next_line yielded no line.
struct ReadFailed {
  int error = 0;  // errno of read()
};
struct LineTooLong {};
using LineError = std::variant<ReadFailed, LineTooLong>;

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Lines may hold up to `max_line` bytes before their "\n".
  LineReader(UniqueFd fd, std::size_t max_line);

  // The next line without its "\n" (and a "\r" right before it). Lines up to
  // the limit come back whole; a last line without "\n" counts. nullopt at
  // the end of the stream; ReadFailed when read() fails (the partial line is
  // dropped); LineTooLong as soon as the line is over the limit.
  [[nodiscard]] std::expected<std::optional<std::string>, LineError> next_line();

 private:
  // Appends `n` bytes to `line` unless that takes it past the limit; grows
  // the line's storage by doubling, but never past the limit.
  [[nodiscard]] bool append_within_limit(std::string& line, const char* from, std::size_t n) const;

  UniqueFd fd_;
  std::size_t max_line_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
};

// The message in one line: nullopt for a blank line (only Unicode white
// space), the error text kUnreadableOutput and kNotUtf8 for a line that is
// not UTF-8, "unparseable frame `...`: ..." for a line that is not exactly
// one JSON document, and the parsed document otherwise, whatever its kind.
[[nodiscard]] std::optional<DecodedLine> decode_line(const std::string& line);

}  // namespace vorel
