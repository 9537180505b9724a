// Reading a stdio server's output: lines off a pipe, and the turning of one
// line into a channel item.
//
// LineReader owns the read end of the pipe and an 8192-byte buffer; it is
// used by the reader thread alone. decode_line is a pure function.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "transport/fd.h"

namespace vorel {

// One item from the reader thread: a message the server sent, or the text of
// what could not be turned into one.
using DecodedLine = std::expected<Json, std::string>;

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(UniqueFd fd);

  // The next line without its "\n" (and a "\r" right before it). Lines of any
  // length come back whole; a last line without "\n" counts. nullopt at the
  // end of the stream; errno when read() fails (the partial line is dropped).
  [[nodiscard]] std::expected<std::optional<std::string>, int> next_line();

 private:
  UniqueFd fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
};

// The item for one line: nullopt for a blank line (only Unicode white space),
// the error text "read error: ..." for a line that is not UTF-8, "unparseable
// frame `...`: ..." for a line that is not exactly one JSON document, and the
// parsed document otherwise, whatever its kind.
[[nodiscard]] std::optional<DecodedLine> decode_line(const std::string& line);

}  // namespace vorel
