// Fuzzes the reading of tool arguments for `call` (parse_arguments).
//
// Invariants: nothing throws; text that is empty or only white space gives
// {}; otherwise the result is an object exactly when parse_json accepts the
// trimmed text and finds an object; an accepted object writes and reads back
// through parse_arguments to the same value; a refusal is a usage error
// (exit status 2) whose message is UTF-8 for UTF-8 input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/args.h"
#include "json/json.h"
#include "json/text.h"
#include "support/fuzz_check.h"

namespace {

void check(std::string_view text) {
  const auto args = vorel::parse_arguments(text);
  const std::string_view trimmed = vorel::trim_unicode_space(text);
  if (trimmed.empty()) {
    VOREL_FUZZ_CHECK(args.has_value() && *args == vorel::Json::object());
    return;
  }
  const auto parsed = vorel::parse_json(trimmed);
  const bool object = parsed.has_value() && parsed->is_object();
  VOREL_FUZZ_CHECK(args.has_value() == object);
  if (!args) {
    VOREL_FUZZ_CHECK(args.error().is_usage());
    const std::string message = args.error().display();
    VOREL_FUZZ_CHECK(!message.empty());
    if (vorel::is_valid_utf8(text)) VOREL_FUZZ_CHECK(vorel::is_valid_utf8(message));
    return;
  }
  VOREL_FUZZ_CHECK(*args == *parsed);
  const auto written = vorel::write_json(*args);
  VOREL_FUZZ_CHECK(written.has_value());
  const auto again = vorel::parse_arguments(*written);
  VOREL_FUZZ_CHECK(again.has_value() && *again == *args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorel::fuzz::no_throw([&] { check(vorel::fuzz::as_text(data, size)); });
  return 0;
}
