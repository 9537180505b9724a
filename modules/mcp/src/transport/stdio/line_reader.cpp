/*
 * Cuts the byte stream of a pipe into lines and parses a line into a JSON message. next_line
 * serves bytes left in the buffer before it reads again, so one read can yield several lines and
 * one line can span several reads. decode_line shares no state with it and can run later, on
 * another thread.
 */
#include "transport/stdio/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "json/text.h"

namespace vorel {

LineReader::LineReader(UniqueFd fd, std::size_t max_line)
    : fd_(std::move(fd)), max_line_(max_line), buffer_(kBufferSize) {}

bool LineReader::append_within_limit(std::string& line, const char* from, std::size_t n) const {
  // Subtracting cannot wrap, because line.size() never passes max_line_. With a limit of 10 and 8
  // bytes held, 3 more are refused.
  if (n > max_line_ - line.size()) return false;
  const std::size_t needed = line.size() + n;
  if (needed > line.capacity()) {
    line.reserve(std::min(max_line_, std::max(needed, 2 * line.capacity())));
  }
  line.append(from, n);
  return true;
}

std::expected<std::optional<std::string>, LineError> LineReader::next_line() {
  std::string line;
  bool started = false;  // a byte of this line has been seen
  for (;;) {
    if (begin_ == end_) {
      const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
      if (n < 0) {
        // A signal interrupted the read before it took any bytes, so nothing is lost by retrying.
        if (errno == EINTR) continue;
        return std::unexpected(ReadFailed{errno});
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
    const std::size_t length =
        newline == nullptr ? available : static_cast<std::size_t>(newline - from);
    // The length still counts a "\r": with a limit of 10, ten bytes followed by "\r\n" are
    // refused.
    if (!append_within_limit(line, from, length)) return std::unexpected(LineTooLong{});
    if (newline == nullptr) {
      begin_ = end_;
      continue;
    }
    begin_ += length + 1;
    // Checked on the whole line: the "\r" may have come in the previous read.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
}

std::optional<DecodedLine> decode_line(const std::string& line) {
  // Checked first, so the parse error below quotes only valid UTF-8.
  if (!is_valid_utf8(line))
    return DecodedLine(std::unexpect, std::string(kUnreadableOutput) + std::string(kNotUtf8));
  if (trim_unicode_space(line).empty()) return std::nullopt;
  auto document = parse_json(line);
  if (!document) {
    return DecodedLine(std::unexpect,
                       "unparseable frame `" + line + "`: " + document.error().to_string());
  }
  return DecodedLine(std::move(*document));
}

}  // namespace vorel
