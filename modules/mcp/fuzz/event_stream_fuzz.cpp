// Fuzzes the reading of HTTP reply bodies: parse_event_stream (the JSON
// messages of an event stream) and media_type_of (a Content-Type value).
//
// Invariants: nothing throws; the events equal those of a plain model of the
// documented rules (lines end at "\n", up to two "\r" before it are dropped,
// "data:" lines joined with "\n", a blank line or the end ends an event, data
// that is not JSON is dropped, invalid UTF-8 replaced first); the same body
// fed in two pieces split anywhere gives the same events; every event writes as UTF-8 and reads
// back equal; media_type_of gives the trimmed, lower-cased part before ";" and is idempotent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/text.h"
#include "support/fuzz_check.h"
#include "transport/http/http_body.h"

namespace {

using vorel::Json;

std::vector<Json> model_events(std::string_view raw) {
  const std::string repaired = vorel::utf8_lossy(raw);
  const std::string_view body = repaired;
  std::vector<Json> events;
  std::string data;
  bool has_data = false;
  auto end_event = [&] {
    if (has_data) {
      if (auto doc = vorel::parse_json(data)) events.push_back(std::move(*doc));
    }
    data.clear();
    has_data = false;
  };
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t stop = body.find('\n', start);
    if (stop == std::string_view::npos) stop = body.size();
    std::string_view line = body.substr(start, stop - start);
    start = stop + 1;
    for (int i = 0; i < 2 && !line.empty() && line.back() == '\r'; ++i) line.remove_suffix(1);
    if (line.empty()) {
      end_event();
    } else if (line.substr(0, 5) == "data:") {
      line.remove_prefix(5);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (has_data) data += '\n';
      data += line;
      has_data = true;
    }
  }
  end_event();
  return events;
}

void check_events(std::string_view body) {
  const std::vector<Json> events = vorel::parse_event_stream(body);
  std::size_t feeds = 0;
  for (const char c : body) feeds += c == '\n' ? 1 : 0;
  VOREL_FUZZ_CHECK(events.size() <= feeds + 1);
  for (const Json& event : events) {
    VOREL_FUZZ_CHECK(vorel::fuzz::depth_of(event) < vorel::kMaxJsonDepth);
    const auto written = vorel::write_json(event);
    VOREL_FUZZ_CHECK(written.has_value());
    const auto again = vorel::parse_json(*written);
    VOREL_FUZZ_CHECK(again.has_value() && *again == event);
  }
  VOREL_FUZZ_CHECK(events == model_events(body));
  // Read as it arrives: split at a point taken from the body itself.
  const std::size_t cut = body.empty() ? 0 : static_cast<unsigned char>(body[0]) % body.size();
  vorel::EventStreamParser parser;
  parser.feed(body.substr(0, cut));
  parser.feed(body.substr(cut));
  parser.finish();
  VOREL_FUZZ_CHECK(parser.take_events() == events);
}

void check_media_type(std::string_view value) {
  const std::string type = vorel::media_type_of(value);
  VOREL_FUZZ_CHECK(type.size() <= value.size());
  VOREL_FUZZ_CHECK(type.find(';') == std::string::npos);
  for (const char c : type) VOREL_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  VOREL_FUZZ_CHECK(vorel::media_type_of(type) == type);
  // The model: the part before ";", trimmed, ASCII letters lowered.
  std::string model(vorel::trim_unicode_space(value.substr(0, value.find(';'))));
  for (char& c : model) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  VOREL_FUZZ_CHECK(type == model);
  if (vorel::is_valid_utf8(value)) VOREL_FUZZ_CHECK(vorel::is_valid_utf8(type));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorel::fuzz::as_text(data, size);
  vorel::fuzz::no_throw([&] {
    check_events(text);
    check_media_type(text);
    // A header value is one line; also try the body's first line alone.
    check_media_type(text.substr(0, text.find('\n')));
  });
  return 0;
}
