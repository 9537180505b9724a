#include "transport/http/http_body.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "base/ascii.h"
#include "json/text.h"

namespace vorel {
namespace {

// One line without its line feed and without up to two carriage returns
// before it.
std::string_view strip_line_end(std::string_view line) {
  for (int i = 0; i < 2 && line.ends_with('\r'); ++i) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string media_type_of(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  return ascii_lower(trim_unicode_space(content_type.substr(0, semicolon)));
}

void EventStreamParser::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(bytes);
      return;
    }
    if (partial_.empty()) {
      line(strip_line_end(bytes.substr(0, end)));
    } else {
      partial_.append(bytes.substr(0, end));
      line(strip_line_end(partial_));
      partial_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
}

void EventStreamParser::finish() {
  ended_inside_event_ = !partial_.empty() || in_event_;
  if (!partial_.empty()) {
    line(strip_line_end(partial_));
    partial_.clear();
  }
  end_event();  // the end of the stream ends the last event
  earlier_ids_.merge(ids_);
  ids_.clear();
}

std::vector<Json> EventStreamParser::take_events() { return std::exchange(events_, {}); }

void EventStreamParser::line(std::string_view text) {
  // A line feed never sits inside a UTF-8 sequence, so repairing line by
  // line gives what repairing the whole body would.
  if (!is_valid_utf8(text)) {
    const std::string repaired = utf8_lossy(text);
    line(repaired);
    return;
  }
  if (text.empty()) {
    end_event();
    return;
  }
  const auto colon = text.find(':');
  if (colon == 0) return;  // a comment
  // A line without a colon is a field whose value is empty.
  std::string_view value = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  field(text.substr(0, colon), value);
}

void EventStreamParser::field(std::string_view name, std::string_view value) {
  in_event_ = true;
  if (name == "data") {
    data_.emplace_back(value);
  } else if (name == "id" && value.find('\0') == std::string_view::npos) {
    event_id_ = std::string(value);
    last_id_ = value.empty() ? std::nullopt : event_id_;
  } else if (name == "retry" && !value.empty() &&
             value.find_first_not_of("0123456789") == std::string_view::npos) {
    // ASCII digits only; a delay beyond a year is as good as never.
    constexpr std::int64_t kYearMs = std::int64_t{365} * 24 * 3600 * 1000;
    std::int64_t ms = 0;
    const auto result = std::from_chars(value.data(), value.data() + value.size(), ms);
    retry_ = std::chrono::milliseconds(result.ec == std::errc() ? std::min(ms, kYearMs) : kYearMs);
  }
  // Other fields (event) and stray lines carry nothing.
}

void EventStreamParser::end_event() {
  in_event_ = false;
  const std::optional<std::string> id = std::exchange(event_id_, std::nullopt);
  if (id && !id->empty() && !ids_forgotten_) {
    if (earlier_ids_.contains(*id)) {
      data_.clear();
      return;
    }
    if (id_bytes_ + id->size() > kMaxRememberedIdBytes) {
      ids_forgotten_ = true;
      earlier_ids_.clear();
      ids_.clear();
    } else if (ids_.insert(*id).second) {
      id_bytes_ += id->size();
    }
  }
  if (data_.empty()) return;
  std::string joined;
  for (std::size_t i = 0; i < data_.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += data_[i];
  }
  data_.clear();
  if (auto doc = parse_json(joined)) events_.push_back(std::move(*doc));
}

std::vector<Json> parse_event_stream(std::string_view body) {
  EventStreamParser parser;
  parser.feed(body);
  parser.finish();
  return parser.take_events();
}

}  // namespace vorel
