/*
 * Escaping takes two steps over the same rules: first_escape finds where the first change is
 * needed, then escape_controls copies that prefix and rewrites the rest. ASCII bytes are judged by
 * escapes_ascii, while longer sequences are decoded and judged by is_invisible_control. Both loops
 * must apply the same tests, or text that needs an escape could be returned unchanged.
 */
#include "cli/safe_text.h"

#include <cstdint>

#include "json/unicode.h"

namespace vorel {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

void append_unicode_escape(std::string& out, std::uint32_t code) {
  out += "\\u";
  // Four digits suffice because the escaped code points end at 0x2069; 0x202E gives 2, 0, 2, e.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

bool is_invisible_control(std::uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

bool escapes_ascii(unsigned char byte, Shown shown) {
  if (shown == Shown::JsonText) return false;  // the JSON writer has escaped C0 already
  if (byte == 0x7F) return true;
  if (byte >= 0x20) return false;
  return shown == Shown::Line || (byte != '\t' && byte != '\n');
}

// Where the first character that needs an escape starts (text.size() if none).
std::size_t first_escape(std::string_view text, Shown shown) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (escapes_ascii(byte, shown)) return i;
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8_at(text, i);
    if (!c.ok || is_invisible_control(c.cp)) return i;
    i += c.len;
  }
  return text.size();
}

}  // namespace

std::string escape_controls(std::string original, Shown shown) {
  const std::string_view text = original;
  std::size_t i = first_escape(text, shown);
  if (i == text.size()) return original;
  std::string out(text.substr(0, i));
  out.reserve(text.size() + 16);
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (escapes_ascii(byte, shown)) {
        append_byte_escape(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8_at(text, i);
    if (!c.ok) {
      append_byte_escape(out, byte);
      // Only the bad byte is consumed, so decoding resumes right after it: 0xFF followed by "A"
      // becomes \xffA.
      ++i;
    } else if (is_invisible_control(c.cp)) {
      append_unicode_escape(out, c.cp);
      i += c.len;
    } else {
      out.append(text.substr(i, c.len));
      i += c.len;
    }
  }
  return out;
}

}  // namespace vorel
