#include "transport/http_body.h"

#include "json/text.h"
#include "transport/ascii.h"

namespace vorel {
namespace {

// One line without its line feed and without up to two carriage returns
// before it.
std::string_view strip_line_end(std::string_view line) {
  for (int i = 0; i < 2 && line.ends_with('\r'); ++i) line.remove_suffix(1);
  return line;
}

class EventCollector {
 public:
  void line(std::string_view text) {
    if (text.empty()) {
      end_event();
    } else if (text.starts_with("data:")) {
      text.remove_prefix(5);
      if (text.starts_with(' ')) text.remove_prefix(1);
      data_.emplace_back(text);
    }
    // Other fields (event, id, retry), comments and stray lines carry nothing.
  }

  [[nodiscard]] std::vector<Json> finish() {
    end_event();
    return std::move(events_);
  }

 private:
  void end_event() {
    if (data_.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < data_.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += data_[i];
    }
    data_.clear();
    if (auto doc = parse_json(joined)) events_.push_back(std::move(*doc));
  }

  std::vector<std::string> data_;
  std::vector<Json> events_;
};

}  // namespace

std::string media_type_of(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  return ascii_lower(trim_unicode_space(content_type.substr(0, semicolon)));
}

std::vector<Json> parse_event_stream(std::string_view body) {
  EventCollector events;
  while (!body.empty()) {
    const auto feed = body.find('\n');
    if (feed == std::string_view::npos) {
      events.line(strip_line_end(body));
      break;
    }
    events.line(strip_line_end(body.substr(0, feed)));
    body.remove_prefix(feed + 1);
  }
  return events.finish();  // the end of the body ends the last event
}

}  // namespace vorel
