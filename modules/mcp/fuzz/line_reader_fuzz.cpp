// Fuzzes the reading of a stdio server's output: LineReader over a file and
// over a pipe fed in uneven chunks by a writer thread, and decode_line on
// every line.
//
// Invariants: nothing throws and reading ends; the lines are the input split
// at "\n" with one "\r" before each "\n" dropped, and a last line without
// "\n" kept as it is, so the lines joined with "\n" give back the input with
// each "\r\n" read as "\n" (and its final "\n", if any, left off); both ways of
// reading give the same lines; with a limit one byte under the longest line
// (counted before its "\n"), exactly the lines before the first longer one
// come back, then LineTooLong; decode_line agrees with is_valid_utf8,
// trim_unicode_space and parse_json, and its error texts are UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "json/json.h"
#include "json/text.h"
#include "os/pipe.h"
#include "support/fuzz_check.h"
#include "transport/stdio/line_reader.h"

namespace {

using vorel::fuzz::as_text;

// An unlinked temporary file the inputs are written to; one per process.
int scratch_fd() {
  static const int fd = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string path =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vorel-line-reader-XXXXXX";
    const int made = ::mkstemp(path.data());
    if (made < 0) {
      std::perror("mkstemp");
      std::abort();
    }
    ::unlink(path.c_str());
    return made;
  }();
  return fd;
}

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// How reading ended.
enum class End { Stream, ReadFailed, TooLong };

// Reads every line; a failed read or a line over the limit ends it early.
std::vector<std::string> read_lines(vorel::LineReader& reader, End& end) {
  std::vector<std::string> lines;
  end = End::Stream;
  for (;;) {
    auto next = reader.next_line();
    if (!next) {
      end =
          std::holds_alternative<vorel::LineTooLong>(next.error()) ? End::TooLong : End::ReadFailed;
      return lines;
    }
    if (!*next) return lines;
    lines.push_back(std::move(**next));
  }
}

std::vector<std::string> lines_from_file(std::string_view text, std::size_t limit, End& end) {
  const int fd = scratch_fd();
  VOREL_FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    VOREL_FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  // The duplicate shares the file offset; rewind it for the reader.
  VOREL_FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  vorel::UniqueFd dup_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  VOREL_FUZZ_CHECK(dup_fd.valid());
  vorel::LineReader reader(std::move(dup_fd), limit);
  return read_lines(reader, end);
}

// Chunk sizes for the writer, drawn from the input so that a run repeats:
// small ones to split "\r" from "\n", and ones around the reader's buffer.
std::size_t chunk_size(std::string_view text, std::size_t index) {
  const auto b = text.empty() ? 0U : static_cast<unsigned char>(text[(index * 7) % text.size()]);
  switch (b % 4) {
    case 0:
      return 1;
    case 1:
      return 1 + b % 13;
    case 2:
      return vorel::LineReader::kBufferSize - 2 + b % 5;
    default:
      return 1 + (b * 97U) % 3000;
  }
}

std::vector<std::string> lines_from_pipe(std::string_view text) {
  auto pipe = vorel::make_pipe();
  VOREL_FUZZ_CHECK(pipe.has_value());
  std::thread writer([&text, out = std::move(pipe->write)]() mutable {
    std::size_t done = 0;
    for (std::size_t i = 0; done < text.size(); ++i) {
      const std::size_t want = std::min(chunk_size(text, i), text.size() - done);
      const ssize_t n = ::write(out.get(), text.data() + done, want);
      if (n < 0) return;  // the reader went away
      done += static_cast<std::size_t>(n);
    }
  });
  std::vector<std::string> lines;
  End end = End::Stream;
  {
    vorel::LineReader reader(std::move(pipe->read), kNoLimit);
    lines = read_lines(reader, end);
  }  // closes the read end, so a writer stuck on a full pipe gets EPIPE
  writer.join();
  VOREL_FUZZ_CHECK(end == End::Stream);
  return lines;
}

std::vector<std::string> model_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string line(text.substr(start, feed - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = feed + 1;
  }
  return lines;
}

// The length of each line as the reader counts it against its limit: the
// bytes before its "\n", a "\r" there included.
std::vector<std::size_t> raw_lengths(std::string_view text) {
  std::vector<std::size_t> lengths;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = std::min(text.find('\n', start), text.size());
    lengths.push_back(feed - start);
    start = feed + 1;
  }
  return lengths;
}

// With a limit one byte under the longest line: the lines before the first
// line that long, then LineTooLong.
void check_limit(std::string_view text, const std::vector<std::string>& lines) {
  const std::vector<std::size_t> lengths = raw_lengths(text);
  VOREL_FUZZ_CHECK(lengths.size() == lines.size());
  if (lengths.empty()) return;
  const std::size_t longest = *std::max_element(lengths.begin(), lengths.end());
  if (longest == 0) return;
  End end = End::Stream;
  const std::vector<std::string> cut = lines_from_file(text, longest - 1, end);
  VOREL_FUZZ_CHECK(end == End::TooLong);
  const auto first_long = static_cast<std::size_t>(
      std::find(lengths.begin(), lengths.end(), longest) - lengths.begin());
  VOREL_FUZZ_CHECK(cut == std::vector<std::string>(lines.begin(), lines.begin() + first_long));
}

void check_join(std::string_view text, const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  std::string expected;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    expected += text[i];
  }
  if (!expected.empty() && expected.back() == '\n') expected.pop_back();
  VOREL_FUZZ_CHECK(joined == expected);
}

void check_decode(const std::string& line) {
  const auto frame = vorel::decode_line(line);
  if (!vorel::is_valid_utf8(line)) {
    VOREL_FUZZ_CHECK(frame.has_value() && !frame->has_value());
    VOREL_FUZZ_CHECK(frame->error().starts_with("read error: "));
    VOREL_FUZZ_CHECK(vorel::is_valid_utf8(frame->error()));
    return;
  }
  if (vorel::trim_unicode_space(line).empty()) {
    VOREL_FUZZ_CHECK(!frame.has_value());
    return;
  }
  VOREL_FUZZ_CHECK(frame.has_value());
  const auto parsed = vorel::parse_json(line);
  if (parsed) {
    VOREL_FUZZ_CHECK(frame->has_value() && **frame == *parsed);
    VOREL_FUZZ_CHECK(vorel::write_json(**frame).has_value());
  } else {
    VOREL_FUZZ_CHECK(!frame->has_value());
    VOREL_FUZZ_CHECK(frame->error().starts_with("unparseable frame `" + line + "`: "));
    VOREL_FUZZ_CHECK(vorel::is_valid_utf8(frame->error()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  vorel::fuzz::no_throw([&] {
    End end = End::Stream;
    const std::vector<std::string> lines = lines_from_file(text, kNoLimit, end);
    VOREL_FUZZ_CHECK(end == End::Stream);
    VOREL_FUZZ_CHECK(lines == model_lines(text));
    check_limit(text, lines);
    check_join(text, lines);
    VOREL_FUZZ_CHECK(lines_from_pipe(text) == lines);
    for (const std::string& line : lines) check_decode(line);
  });
  return 0;
}
