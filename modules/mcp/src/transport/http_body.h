// Reading the body of an HTTP reply: the media type named by a Content-Type
// value, and the JSON messages carried by an event stream. Pure functions of
// their input; safe from any thread.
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

// The JSON documents of the events in `body`, in order. Lines end at "\n"
// (a "\r" before it and one more trailing "\r" are dropped); the end of the
// body ends the last event. Only "data:" lines count, joined with "\n" within
// an event; an event whose data is not JSON is dropped without a report. An
// event holding an array is one element of the result, not a batch.
[[nodiscard]] std::vector<Json> parse_event_stream(std::string_view body);

}  // namespace vorel
