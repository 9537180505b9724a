// Reading the body of an HTTP reply: the media type named by a Content-Type
// value, and the JSON messages carried by an event stream, read as the
// stream arrives or all at once. Pure functions and a parser object that one
// thread uses at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace vorel {

inline constexpr std::string_view kEventStreamType = "text/event-stream";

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
class EventStreamParser {
 public:
  // Takes the next bytes of the stream.
  void feed(std::string_view bytes);
  // Ends the stream.
  void finish();
  // The documents of the events completed so far, in order; each is handed
  // out once.
  [[nodiscard]] std::vector<Json> take_events();

 private:
  void line(std::string_view text);
  void end_event();

  std::string partial_;  // the start of a line whose end has not arrived
  std::vector<std::string> data_;
  std::vector<Json> events_;
};

// The documents of a whole event stream: feed(body), finish(), take_events().
[[nodiscard]] std::vector<Json> parse_event_stream(std::string_view body);

}  // namespace vorel
