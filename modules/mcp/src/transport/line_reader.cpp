/*
 * Cuts the bytes of a descriptor into lines and turns a line into a JSON document or an error
 * text. Bytes read past a line end stay in the buffer for the next call, so one read() can serve
 * several lines. Decoding keeps no state and expects a whole line.
 */
#include "transport/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json/text.h"

namespace vorel {

LineReader::LineReader(UniqueFd fd) : fd_(std::move(fd)), buffer_(kBufferSize) {}

std::expected<std::optional<std::string>, int> LineReader::next_line() {
  std::string line;
  bool started = false;  // a byte of this line has been seen
  for (;;) {
    // Refill only when the buffer is used up: read() overwrites it from the start.
    if (begin_ == end_) {
      const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      if (n == 0) {
        if (!started) return std::nullopt;
        return line;  // the stream ended without a final "\n"
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    started = true;
    const char* from = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const auto* newline = static_cast<const char*>(std::memchr(from, '\n', available));
    if (newline == nullptr) {
      line.append(from, available);
      begin_ = end_;
      continue;
    }
    const auto length = static_cast<std::size_t>(newline - from);
    line.append(from, length);
    // With "ab\ncd" buffered from 0, length is 2 and begin_ becomes 3, at "c".
    begin_ += length + 1;
    // Checked on the whole line: the "\r" may have come in the previous read.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
}

std::optional<DecodedLine> decode_line(const std::string& line) {
  // Checked first, so the line quoted in the parse error below is valid UTF-8.
  if (!is_valid_utf8(line))
    return DecodedLine(std::unexpect, "read error: " + std::string(kNotUtf8));
  if (trim_unicode_space(line).empty()) return std::nullopt;
  auto document = parse_json(line);
  if (!document) {
    return DecodedLine(std::unexpect,
                       "unparseable frame `" + line + "`: " + document.error().to_string());
  }
  return DecodedLine(std::move(*document));
}

}  // namespace vorel
