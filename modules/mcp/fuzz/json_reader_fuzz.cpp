// Fuzzes the program's one JSON reader (parse_json), its two writers
// (write_json, to_text) and the text helpers (is_valid_utf8,
// trim_unicode_space, utf8_lossy).
//
// Invariants: nothing throws; parse_json (with its fast path) and the
// library-only reader give identical values and identical faults; a document
// is accepted only if the text is UTF-8 and nests less than kMaxJsonDepth
// deep; what is accepted writes without failure, reads back to an equal value
// and writes to the same bytes again; the two writers agree on valid text; a
// fault points inside the text; the text helpers agree with independent
// reference implementations.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/text.h"
#include "support/fuzz_check.h"

namespace {

using vorel::fuzz::as_text;

void check_text_helpers(std::string_view text) {
  const bool valid = vorel::is_valid_utf8(text);
  VOREL_FUZZ_CHECK(valid == vorel::fuzz::reference_utf8(text));

  const std::string lossy = vorel::utf8_lossy(text);
  VOREL_FUZZ_CHECK(vorel::fuzz::reference_utf8(lossy));
  VOREL_FUZZ_CHECK(lossy == vorel::fuzz::reference_lossy(text));
  if (valid) VOREL_FUZZ_CHECK(lossy == text);

  const std::string_view trimmed = vorel::trim_unicode_space(text);
  // A view into the input, never outside it.
  VOREL_FUZZ_CHECK(trimmed.data() >= text.data());
  VOREL_FUZZ_CHECK(trimmed.data() + trimmed.size() <= text.data() + text.size());
  VOREL_FUZZ_CHECK(vorel::trim_unicode_space(trimmed) == trimmed);
  if (valid) {
    const std::string_view model = vorel::fuzz::reference_trim(text);
    VOREL_FUZZ_CHECK(trimmed == model);
    // Where an empty result points is of no concern.
    if (!model.empty()) VOREL_FUZZ_CHECK(trimmed.data() == model.data());
  }
}

void check_reader(std::string_view text) {
  const auto parsed = vorel::parse_json(text);
  // The fast path and the library agree on every text.
  const auto library = vorel::parse_json_with_library(text);
  VOREL_FUZZ_CHECK(parsed.has_value() == library.has_value());
  if (parsed) VOREL_FUZZ_CHECK(vorel::fuzz::identical(*parsed, *library));
  if (!parsed) VOREL_FUZZ_CHECK(parsed.error().to_string() == library.error().to_string());
  if (!parsed) {
    const vorel::JsonFault& fault = parsed.error();
    VOREL_FUZZ_CHECK(!fault.description.empty());
    VOREL_FUZZ_CHECK(fault.line >= 1 && fault.column >= 1);
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    VOREL_FUZZ_CHECK(fault.line <= lines);
    VOREL_FUZZ_CHECK(fault.column <= text.size() + 1);
    // Descriptions end up in messages, which are UTF-8 whatever the input.
    VOREL_FUZZ_CHECK(vorel::is_valid_utf8(fault.to_string()));
    return;
  }

  // A raw NUL byte belongs nowhere in JSON text (the library's lexer would
  // take it for the end of the input).
  VOREL_FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  // Anything outside strings that is not ASCII is a syntax error, and
  // strings are checked by the reader: accepted text is UTF-8.
  VOREL_FUZZ_CHECK(vorel::is_valid_utf8(text));
  VOREL_FUZZ_CHECK(vorel::fuzz::depth_of(*parsed) < vorel::kMaxJsonDepth);

  const auto written = vorel::write_json(*parsed);
  VOREL_FUZZ_CHECK(written.has_value());
  VOREL_FUZZ_CHECK(vorel::is_valid_utf8(*written));
  VOREL_FUZZ_CHECK(vorel::to_text(*parsed) == *written);
  // Compact form: no white space around the document.
  VOREL_FUZZ_CHECK(!written->empty());
  VOREL_FUZZ_CHECK(vorel::trim_unicode_space(*written).size() == written->size());

  const auto again = vorel::parse_json(*written);
  VOREL_FUZZ_CHECK(again.has_value());
  VOREL_FUZZ_CHECK(*again == *parsed);
  const auto rewritten = vorel::write_json(*again);
  VOREL_FUZZ_CHECK(rewritten.has_value());
  VOREL_FUZZ_CHECK(*rewritten == *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  vorel::fuzz::no_throw([&] {
    check_text_helpers(text);
    check_reader(text);
  });
  return 0;
}
