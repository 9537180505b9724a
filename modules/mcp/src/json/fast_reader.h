// A fast reader for well-formed JSON text that drives the same SAX event
// handlers as nlohmann's `Json::sax_parse`.
//
// nlohmann's lexer reads through a generic input adapter one byte at a time
// and copies every byte twice (into its token buffer and into the token text
// kept for error messages): about 50 MB/s, and a large string held three
// times while it is read. This reader handles the common case, text that is
// valid JSON, at memory speed and builds each string once, in one allocation.
//
// It only ever accepts: on anything it does not fully understand (a syntax
// error, a byte-order mark, a NUL byte, an integer beyond 64 bits, a number
// that does not fit a double, nesting beyond kFastMaxDepth) or as soon as a
// handler returns false, it declines, and the caller parses the text again
// with the library, which then produces the fault, its wording and its
// position. So for every accepted text the handler sees exactly the events
// the library would send, and every fault still comes from the library.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vorel {

// Deeper nesting is left to the library (handlers refuse it well before).
inline constexpr std::size_t kFastMaxDepth = 512;

namespace fast_json_detail {

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// True if any of the eight bytes in `w` is a quote, a backslash, a control
// character or not ASCII: the bytes that end a plain run inside a string.
inline bool has_special_byte(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - 0x20 * ones) & ~w & highs;
  return ((w & highs) | below_space | has_zero(w ^ (0x22 * ones)) | has_zero(w ^ (0x5C * ones))) !=
         0;
}

// Length of the well-formed UTF-8 sequence (2 to 4 bytes) starting at `p`,
// or 0 if it is not one.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned b = p[0];
  std::size_t more = 0;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    more = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    more = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) <= more) return 0;
  for (std::size_t k = 1; k <= more; ++k) {
    if (p[k] < lo || p[k] > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
  }
  return more + 1;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `p` (which has at least four bytes), or -1.
inline long hex4(const char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_value(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

inline void append_utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <class Handler>
class FastReader {
 public:
  FastReader(std::string_view text, Handler& handler)
      : p_(text.data()), end_(text.data() + text.size()), handler_(handler) {}

  bool run() {
    enum class Next { Value, Key, AfterValue };
    Next next = Next::Value;
    while (true) {
      skip_space();
      if (next == Next::Value) {
        if (p_ == end_) return false;
        if (*p_ == '{' || *p_ == '[') {
          const bool object = *p_++ == '{';
          if (!(object ? handler_.start_object(static_cast<std::size_t>(-1))
                       : handler_.start_array(static_cast<std::size_t>(-1)))) {
            return false;
          }
          skip_space();
          if (p_ != end_ && *p_ == (object ? '}' : ']')) {
            ++p_;
            if (!(object ? handler_.end_object() : handler_.end_array())) return false;
            next = Next::AfterValue;
            continue;
          }
          if (open_.size() >= kFastMaxDepth) return false;
          open_.push_back(object);
          next = object ? Next::Key : Next::Value;
          continue;
        }
        if (!scalar()) return false;
        next = Next::AfterValue;
      } else if (next == Next::Key) {
        if (p_ == end_ || *p_ != '"') return false;
        ++p_;
        std::string key;
        if (!read_string(key) || !handler_.key(key)) return false;
        skip_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        next = Next::Value;
      } else {
        if (open_.empty()) return p_ == end_;
        if (p_ == end_) return false;
        const bool object = open_.back();
        if (*p_ == ',') {
          ++p_;
          next = object ? Next::Key : Next::Value;
        } else if (*p_ == (object ? '}' : ']')) {
          ++p_;
          open_.pop_back();
          if (!(object ? handler_.end_object() : handler_.end_array())) return false;
        } else {
          return false;
        }
      }
    }
  }

 private:
  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool scalar() {
    switch (*p_) {
      case '"': {
        ++p_;
        std::string value;
        return read_string(value) && handler_.string(value);
      }
      case 't':
        return literal("true") && handler_.boolean(true);
      case 'f':
        return literal("false") && handler_.boolean(false);
      case 'n':
        return literal("null") && handler_.null();
      default:
        return number();
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? and the library's typing:
  // an integer without a sign is unsigned, with one signed; an integer that
  // does not fit 64 bits is a double there, which is left to the library.
  bool number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) {
        const auto d = static_cast<std::uint64_t>(*p_++ - '0');
        if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
        magnitude = magnitude * 10 + d;
      }
    }
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (!is_float) {
      if (overflow) return false;
      if (!negative) return handler_.number_unsigned(magnitude);
      if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
      return handler_.number_integer(magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                                         ? INT64_MIN
                                         : -static_cast<std::int64_t>(magnitude));
    }
    // The library converts with strtod; so do we, for the same value.
    const std::string token(start, p_);
    char* stop = nullptr;
    const double value = std::strtod(token.c_str(), &stop);
    if (stop != token.c_str() + token.size() || !std::isfinite(value)) return false;
    return handler_.number_float(value, token);
  }

  // Reads a string whose opening quote has been consumed into `out`.
  bool read_string(std::string& out) {
    const char* start = p_;
    const auto* q = reinterpret_cast<const unsigned char*>(p_);
    const auto* end = reinterpret_cast<const unsigned char*>(end_);
    bool escaped = false;
    // Find the closing quote, validating plain bytes on the way; the byte
    // after a backslash is checked when the escapes are decoded.
    while (true) {
      while (end - q >= 8) {
        std::uint64_t w;
        std::memcpy(&w, q, sizeof w);
        if (has_special_byte(w)) break;
        q += 8;
      }
      if (q == end) return false;
      const unsigned c = *q;
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        if (end - q < 2) return false;
        q += 2;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++q;
      } else {
        const std::size_t n = utf8_sequence(q, end);
        if (n == 0) return false;
        q += n;
      }
    }
    const char* close = reinterpret_cast<const char*>(q);
    p_ = close + 1;
    if (!escaped) {
      out.assign(start, close);
      return true;
    }
    out.reserve(static_cast<std::size_t>(close - start));
    for (const char* r = start; r != close;) {
      const char* run = r;
      while (r != close && *r != '\\') ++r;
      out.append(run, r);
      if (r == close) break;
      ++r;  // the backslash; the pre-scan saw a byte after it
      const char e = *r++;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (close - r < 4) return false;
          long cp = hex4(r);
          r += 4;
          if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (close - r < 6 || r[0] != '\\' || r[1] != 'u') return false;
            const long low = hex4(r + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            r += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, static_cast<unsigned long>(cp));
          break;
        }
        default:
          return false;
      }
    }
    return true;
  }

  const char* p_;
  const char* end_;
  Handler& handler_;
  std::vector<bool> open_;  // open containers, innermost last: true for objects
};

}  // namespace fast_json_detail

// Parses `text` as exactly one JSON document (only JSON white space around
// it), sending the events to `handler` as Json::sax_parse would. Returns
// false if it declined (see above); the handler may then have seen some
// events and must be discarded.
template <class Handler>
[[nodiscard]] bool fast_sax_parse(std::string_view text, Handler& handler) {
  return fast_json_detail::FastReader<Handler>(text, handler).run();
}

}  // namespace vorel
