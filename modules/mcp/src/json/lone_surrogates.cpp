#include "json/lone_surrogates.h"

#include <algorithm>

#include "json/string_scan.h"
#include "json/unicode.h"

namespace vorel {
namespace {

// The UTF-16 unit of the `\uXXXX` escape at `i`, or -1 if there is none.
long unit_at(std::string_view text, std::size_t i) {
  if (text.size() < 6 || i > text.size() - 6 || text[i] != '\\' || text[i + 1] != 'u') return -1;
  return hex4(text.data() + i + 2);
}

constexpr std::string_view kMarker = "; last read: '";
constexpr std::string_view kNumberBytes = "0123456789+-.eE";

}  // namespace

std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::optional<std::string> mended;
  // Returns the index of the last byte of the escape at `i`.
  const auto mend_escape = [&](std::size_t i) {
    const long unit = unit_at(text, i);
    if (is_high_surrogate(unit) && is_low_surrogate(unit_at(text, i + 6))) {
      return i + 11;  // the pair's last digit
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!mended) mended.emplace(text);
      mended->replace(i + 2, 4, "fffd");
      return i + 5;  // the escape's last digit
    }
    return i + 1;  // the escaped character
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') i = string_end(text, i, mend_escape);
  }
  return mended;
}

void restore_mended_token(std::string& message, std::string_view original, std::string_view mended,
                          std::size_t position) {
  const std::size_t marker = message.find(kMarker);
  if (marker == std::string::npos || position == 0 || mended.empty()) return;
  // The last byte the library read; it counts the end of the text as one.
  const std::size_t last = std::min(position, mended.size()) - 1;
  // The library's token text restarts at each string or number and runs on
  // to the byte it failed at (so "tru" quotes the string before it too).
  std::size_t start = 0;
  for (std::size_t i = 0; i < last; ++i) {
    const char c = mended[i];
    if (c == '"') {
      start = i;
      i = string_end(mended, i);
    } else if ((c == '-' || (c >= '0' && c <= '9')) &&
               (i == 0 || kNumberBytes.find(mended[i - 1]) == std::string_view::npos)) {
      start = i;
    }
  }
  // It shows control characters as "<U+001F>" and every other byte as it
  // is; the mended digits are never control characters.
  std::size_t r = marker + kMarker.size();
  for (std::size_t i = start; i <= last && r < message.size(); ++i) {
    if (mended[i] != original[i] && message[r] == mended[i]) message[r] = original[i];
    r += static_cast<unsigned char>(mended[i]) <= 0x1F ? 8 : 1;
  }
}

}  // namespace vorel
