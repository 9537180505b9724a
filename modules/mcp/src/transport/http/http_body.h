// Reading the body of an HTTP reply: the media type named by a Content-Type
// value, and the JSON messages carried by an event stream, read as the
// stream arrives or all at once. Pure functions and a parser object that one
// thread uses at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace vorel {

inline constexpr std::string_view kEventStreamType = "text/event-stream";

// The most bytes of event ids a parser keeps to drop replayed events: far
// above what any server's ids for one request take.
inline constexpr std::size_t kMaxRememberedIdBytes = 64 * 1024;

// The part of a Content-Type value before the first ";", with white space
// trimmed from both ends, in ASCII lower case: "Text/Event-Stream; charset=utf-8"
// gives "text/event-stream".
[[nodiscard]] std::string media_type_of(std::string_view content_type);

// The JSON documents of the events of a stream fed to it in pieces of any
// size. Lines end at "\n" (a "\r" before it and one more trailing "\r" are
// dropped); the end of the stream ends the last line and the last event. Only
// "data:" lines count, joined with "\n" within an event; an event whose data
// is not JSON is dropped without a report. An event holding an array is one
// document, not a batch. Invalid UTF-8 in a line is replaced by U+FFFD before
// the line is read.
//
// It also keeps what resuming a stream needs: the last event id ("id:"
// sets it, an empty one clears it), the reconnection time ("retry:", whole
// milliseconds), and whether the stream ended inside an event. One parser
// may read a stream and then the streams that resume it, each ended by
// finish(): an event of a later stream whose own id an earlier stream
// already carried is dropped, so that a server that replays is not heard
// twice. The ids kept for that are bounded (kMaxRememberedIdBytes); past
// the bound they are all forgotten, and the streams can no longer be
// resumed safely.
class EventStreamParser {
 public:
  // Takes the next bytes of the stream.
  void feed(std::string_view bytes);
  // Ends the stream.
  void finish();
  // The documents of the events completed so far, in order; each is handed
  // out once.
  [[nodiscard]] std::vector<Json> take_events();

  // The last event id the streams carried, if any and not cleared since.
  [[nodiscard]] const std::optional<std::string>& last_event_id() const { return last_id_; }
  // The last reconnection time the streams asked for.
  [[nodiscard]] std::optional<std::chrono::milliseconds> retry() const { return retry_; }
  // Whether the stream that finish() ended was cut off inside an event: in
  // a line, or after a field of an event that no blank line ended.
  [[nodiscard]] bool ended_inside_event() const { return ended_inside_event_; }
  // Whether every id the streams carried is still known (kMaxRememberedIdBytes).
  [[nodiscard]] bool remembers_ids() const { return !ids_forgotten_; }

 private:
  void line(std::string_view text);
  void field(std::string_view name, std::string_view value);
  void end_event();

  std::string partial_;  // the start of a line whose end has not arrived
  std::vector<std::string> data_;
  bool in_event_ = false;                // a field since the last event ended
  std::optional<std::string> event_id_;  // the "id:" of the event being read
  std::optional<std::string> last_id_;
  std::optional<std::chrono::milliseconds> retry_;
  bool ended_inside_event_ = false;
  std::set<std::string> earlier_ids_;  // carried by the streams already ended
  std::set<std::string> ids_;          // carried by this stream
  std::size_t id_bytes_ = 0;           // in both sets
  bool ids_forgotten_ = false;
  std::vector<Json> events_;
};

// The documents of a whole event stream: feed(body), finish(), take_events().
[[nodiscard]] std::vector<Json> parse_event_stream(std::string_view body);

}  // namespace vorel
