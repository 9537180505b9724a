#include "cli/safe_text.h"

#include <cstdint>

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
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `s` and its code
// point; length 0 when the bytes there are not one.
std::size_t decode(std::string_view s, std::uint32_t& code) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len = 0;
  std::uint32_t min = 0;  // the smallest code point of that length (no overlong forms)
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  code = b0 & (0x7FU >> len);
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!is_continuation(b)) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code < min || code > 0x10FFFF || surrogate ? 0 : len;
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
    std::uint32_t code = 0;
    const std::size_t len = decode(text.substr(i), code);
    if (len == 0 || is_invisible_control(code)) return i;
    i += len;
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
    std::uint32_t code = 0;
    const std::size_t len = decode(text.substr(i), code);
    if (len == 0) {
      append_byte_escape(out, byte);
      ++i;
    } else if (is_invisible_control(code)) {
      append_unicode_escape(out, code);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace vorel
