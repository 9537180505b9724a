// A fast reader for well-formed JSON text that drives the same SAX event
// handlers as nlohmann's `Json::sax_parse`.
//
// nlohmann's lexer reads through a generic input adapter one byte at a time
// and copies every byte twice (into its token buffer and into the token text
// kept for error messages), and holds a large string three times while it
// reads it (bench/README.md, "Figures behind the code", has how slow that
// is). This reader handles the common case, text that is valid JSON, at
// memory speed and builds each string once, in one allocation.
//
// It only ever accepts: on anything it does not fully understand (a syntax
// error, a byte-order mark, a NUL byte, an integer beyond 64 bits, a number
// that does not fit a double, nesting beyond kFastMaxDepth) or as soon as a
// handler returns false, it declines, and the caller parses the text again
// with the library, which then produces the fault, its wording and its
// position. So for every accepted text the handler sees exactly the events
// the library would send, and every fault still comes from the library. One
// rule is the program's own, on both paths: an escaped surrogate that is not
// half of a pair reads as U+FFFD (see json/lone_surrogates.h).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "json/unicode.h"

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

// Reads one document by recursive descent: value() dispatches on the first
// byte to object(), array(), a string or scalar(); containers read their
// elements and then separator(); strings are read_string(), which finds the
// closing quote first and decodes escapes only if it saw any.
template <class Handler>
class FastReader {
 public:
  FastReader(std::string_view text, Handler& handler)
      : p_(text.data()), end_(text.data() + text.size()), handler_(handler) {}

  // One value, then only white space.
  bool run() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  // The library passes -1 as the size of a container it has not read yet.
  static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

  // What follows an element of a container.
  enum class After { More, Closed, Fault };

  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }

  // A value starting at p_; `depth` containers are open around it.
  bool value(std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        ++p_;
        std::string text;
        return read_string(text) && handler_.string(text);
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

  bool object(std::size_t depth) {
    ++p_;  // '{'
    if (!handler_.start_object(kUnknownSize)) return false;
    if (closes('}')) return handler_.end_object();
    if (depth >= kFastMaxDepth) return false;
    while (true) {
      if (!member_key()) return false;
      skip_space();
      if (!value(depth + 1)) return false;
      switch (separator('}')) {
        case After::More:
          continue;
        case After::Closed:
          return handler_.end_object();
        case After::Fault:
          return false;
      }
    }
  }

  bool array(std::size_t depth) {
    ++p_;  // '['
    if (!handler_.start_array(kUnknownSize)) return false;
    if (closes(']')) return handler_.end_array();
    if (depth >= kFastMaxDepth) return false;
    while (true) {
      skip_space();
      if (!value(depth + 1)) return false;
      switch (separator(']')) {
        case After::More:
          continue;
        case After::Closed:
          return handler_.end_array();
        case After::Fault:
          return false;
      }
    }
  }

  // True (and consumed) if the container just opened is closed at once.
  bool closes(char close) {
    skip_space();
    if (p_ == end_ || *p_ != close) return false;
    ++p_;
    return true;
  }

  // `"key" :` of an object member, sent to the handler.
  bool member_key() {
    skip_space();
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    std::string key;
    if (!read_string(key) || !handler_.key(key)) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  // After an element: a comma (another element follows) or `close`.
  After separator(char close) {
    skip_space();
    if (p_ == end_) return After::Fault;
    if (*p_ == ',') {
      ++p_;
      return After::More;
    }
    if (*p_ == close) {
      ++p_;
      return After::Closed;
    }
    return After::Fault;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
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
      if (!digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    if (is_float) return float_number(start);
    if (overflow) return false;
    if (!negative) return handler_.number_unsigned(magnitude);
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    return handler_.number_integer(magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                                       ? INT64_MIN
                                       : -static_cast<std::int64_t>(magnitude));
  }

  // One or more digits.
  bool digits() {
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return true;
  }

  // The number from `start` to p_, which has a fraction or an exponent. The
  // library converts with strtod; so do we, for the same value.
  bool float_number(const char* start) {
    const std::string token(start, p_);
    char* stop = nullptr;
    const double value = std::strtod(token.c_str(), &stop);
    if (stop != token.c_str() + token.size() || !std::isfinite(value)) return false;
    return handler_.number_float(value, token);
  }

  // Reads a string whose opening quote has been consumed into `out`.
  bool read_string(std::string& out) {
    const char* start = p_;
    bool escaped = false;
    const char* close = find_closing_quote(escaped);
    if (close == nullptr) return false;
    p_ = close + 1;
    if (!escaped) {
      out.assign(start, close);
      return true;
    }
    return unescape(start, close, out);
  }

  // The closing quote of the string starting at p_, or null if the string
  // is not well formed. Plain bytes are validated on the way (control
  // characters refused, UTF-8 checked); the byte after a backslash is
  // checked when the escapes are decoded. Sets `escaped` if it saw any.
  const char* find_closing_quote(bool& escaped) const {
    const auto* q = reinterpret_cast<const unsigned char*>(p_);
    const auto* end = reinterpret_cast<const unsigned char*>(end_);
    while (true) {
      q = skip_plain_ascii(q, end);
      if (q == end) return nullptr;
      const unsigned c = *q;
      if (c == '"') return reinterpret_cast<const char*>(q);
      if (c == '\\') {
        escaped = true;
        if (end - q < 2) return nullptr;
        q += 2;
      } else if (c < 0x20) {
        return nullptr;
      } else if (c < 0x80) {
        ++q;
      } else {
        const Utf8Char u = decode_utf8(q, end);
        if (!u.ok) return nullptr;
        q += u.len;
      }
    }
  }

  // Skips eight bytes at a time while none of them ends a plain run.
  static const unsigned char* skip_plain_ascii(const unsigned char* q, const unsigned char* end) {
    while (end - q >= 8) {
      std::uint64_t w;
      std::memcpy(&w, q, sizeof w);
      if (has_special_byte(w)) break;
      q += 8;
    }
    return q;
  }

  // Decodes the string body [r, close), whose bytes outside escapes have
  // been validated, into `out`.
  static bool unescape(const char* r, const char* close, std::string& out) {
    out.reserve(static_cast<std::size_t>(close - r));
    while (r != close) {
      const void* slash = std::memchr(r, '\\', static_cast<std::size_t>(close - r));
      const char* run_end = slash == nullptr ? close : static_cast<const char*>(slash);
      out.append(r, run_end);
      if (run_end == close) break;
      r = run_end + 1;  // past the backslash; find_closing_quote saw a byte after it
      if (!escape(r, close, out)) return false;
    }
    return true;
  }

  // The escape whose letter is at `r`; moves `r` past it.
  static bool escape(const char*& r, const char* close, std::string& out) {
    switch (*r++) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        return unicode_escape(r, close, out);
      default:
        return false;
    }
  }

  // The four hex digits of a \u escape at `r`; moves `r` past what it used.
  // A high surrogate takes the low one of the \u escape right after it; a
  // surrogate that is not half of such a pair reads as U+FFFD (the library's
  // path is handed the text with those escapes rewritten to \ufffd).
  static bool unicode_escape(const char*& r, const char* close, std::string& out) {
    if (close - r < 4) return false;
    const long unit = hex4(r);
    r += 4;
    if (unit < 0) return false;
    if (is_high_surrogate(unit)) {
      const long low = close - r >= 6 && r[0] == '\\' && r[1] == 'u' ? hex4(r + 2) : -1;
      if (is_low_surrogate(low)) {
        r += 6;
        append_utf8(out, combine_surrogates(unit, low));
        return true;
      }
    }
    const bool lone = is_high_surrogate(unit) || is_low_surrogate(unit);
    append_utf8(out, lone ? kReplacementChar : static_cast<char32_t>(unit));
    return true;
  }

  const char* p_;
  const char* end_;
  Handler& handler_;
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
