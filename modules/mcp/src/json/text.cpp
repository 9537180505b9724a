/*
 * Checks, trims, shortens and repairs UTF-8 text, with decode_utf8_at as the one judge of what a
 * valid sequence is. The loops that go forward step by the length it returns, which is at least 1
 * even for invalid bytes, so they always advance. Trimming from the back has no such length to go
 * by and finds each character's start through last_char.
 */
#include "json/text.h"

#include <cstdint>

#include "json/unicode.h"

namespace vorel {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the UTF-8 sequence that ends just before `end`, if it is a valid one.
bool last_char(std::string_view s, std::size_t end, std::size_t& start, char32_t& cp) {
  std::size_t k = end;
  // A UTF-8 sequence has at most four bytes, so stepping back over continuation bytes (10xxxxxx)
  // ends by then.
  for (int n = 0; n < 4 && k > 0; ++n) {
    --k;
    if ((static_cast<std::uint8_t>(s[k]) & 0xC0) != 0x80) {
      const Utf8Char d = decode_utf8_at(s, k);
      // The sequence must end exactly at `end`: for C2 A0 80 the decoder takes two bytes from C2,
      // leaving a stray 80, so this fails.
      if (d.ok && k + d.len == end) {
        start = k;
        cp = d.cp;
        return true;
      }
      return false;
    }
  }
  return false;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Fast path over ASCII.
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char d = decode_utf8_at(text, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char d = decode_utf8_at(text, begin);
    if (!d.ok || !is_white_space(d.cp)) break;
    begin += d.len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = 0;
    char32_t cp = 0;
    if (!last_char(text, end, start, cp) || start < begin || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string quoted_excerpt(std::string_view text) {
  if (text.size() <= kMaxQuotedBytes) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const Utf8Char d = decode_utf8_at(text, end);
    // Stops before a character that would cross the limit: after 299 ASCII bytes, a three-byte
    // character is left out whole.
    if (end + d.len > kMaxQuotedBytes) break;
    end += d.len;
  }
  return std::string(text.substr(0, end)) + "\u2026 (" + std::to_string(text.size()) +
         " bytes in all)";
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char d = decode_utf8_at(text, i);
    if (d.ok) {
      out.append(text.substr(i, d.len));
    } else {
      // One U+FFFD stands for the whole invalid prefix: E2 82 followed by 'A' gives one, then 'A'.
      out.append("\xEF\xBF\xBD");
    }
    i += d.len;
  }
  return out;
}

}  // namespace vorel
