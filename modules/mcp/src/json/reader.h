// The program's one JSON reader pipeline, for any handler of the parser's
// events (nlohmann's SAX interface). The value reader (json.cpp) and the
// registry decoder (registry/decode.cpp) both read through it, so both take
// the same fast path, fall back alike, mend lone surrogates alike and apply
// the same NUL rule:
//
// 1. The fast reader (fast_reader.h) reads the text; when it accepts, done.
// 2. Otherwise nlohmann's reader reads the text with each lone surrogate
//    escape mended (lone_surrogates.h), through an iterator that counts the
//    bytes the library took, so that a handler can tell where it is.
// 3. The library's lexer takes a NUL byte outside a string for the end of the
//    input: a text it accepted up to one has trailing characters.
//
// Pure; safe to call from any thread.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/fast_reader.h"
#include "json/json.h"
#include "json/lone_surrogates.h"

namespace vorel {

// Which passes run: both, or the library's alone (for the tests that check
// that the two agree).
enum class JsonPasses { FastThenLibrary, LibraryOnly };

// How the library's pass ended when it did not yield a document.
struct JsonRefusal {
  enum class Why {
    Stopped,      // the handler returned false (a syntax fault or its own refusal)
    TrailingNul,  // accepted up to a NUL byte
    Threw,        // the library threw `thrown`
  };
  Why why = Why::Stopped;
  // Bytes the library took; for TrailingNul the offset of the NUL byte + 1.
  std::size_t consumed = 0;
  std::string thrown;
  // The text the library read when lone surrogates were mended in it (same
  // length as the original, so positions hold for both).
  std::optional<std::string> mended;
};

namespace json_reader_detail {

// An input iterator over the text that records how many bytes the parser has
// taken. The parser copies its iterators, so the count lives outside them.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  std::size_t* consumed_;
};

}  // namespace json_reader_detail

// Reads `text` through the pipeline. `make(consumed)` builds a fresh handler
// for each pass, given the count of bytes taken so far (always 0 on the fast
// pass, whose handlers need no position: any refusal is read again by the
// library). A pass that reads one whole document yields `accept(handler)`;
// the library's pass that does not yields `refuse(handler, JsonRefusal)`.
template <class Make, class Accept, class Refuse>
auto read_json_events(std::string_view text, JsonPasses passes, Make&& make, Accept&& accept,
                      Refuse&& refuse) {
  if (passes == JsonPasses::FastThenLibrary) {
    const std::size_t no_position = 0;
    auto handler = make(&no_position);
    if (fast_sax_parse(text, handler)) return accept(handler);
  }
  JsonRefusal refusal;
  refusal.mended = mend_lone_surrogates(text);
  const std::string_view input = refusal.mended ? std::string_view(*refusal.mended) : text;
  std::size_t consumed = 0;
  auto handler = make(&consumed);
  const json_reader_detail::CountingIterator first(input.data(), &consumed);
  const json_reader_detail::CountingIterator last(input.data() + input.size(), &consumed);
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &handler);
  } catch (const Json::exception& e) {
    refusal.why = JsonRefusal::Why::Threw;
    refusal.thrown = e.what();
  }
  refusal.consumed = consumed;
  if (ok) {
    const auto nul = text.find('\0');
    if (nul == std::string_view::npos) return accept(handler);
    refusal.why = JsonRefusal::Why::TrailingNul;
    refusal.consumed = nul + 1;
  }
  return refuse(handler, std::move(refusal));
}

}  // namespace vorel
