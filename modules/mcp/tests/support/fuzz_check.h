// Shared by the fuzz targets (fuzz/) and the unit tests: the invariant check,
// a reference UTF-8 validator written independently of the product's, and
// small JSON helpers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.h"

namespace vorel::fuzz {

[[noreturn]] inline void invariant_failed(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
  std::abort();
}

// Aborts (which libFuzzer reports as a crash) when `cond` is false.
#define VOREL_FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::vorel::fuzz::invariant_failed(__FILE__, __LINE__, #cond))

// Runs `body`; an exception escaping it is a finding.
template <class Body>
void no_throw(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception escaped: %s\n", e.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "exception escaped: (not a std::exception)\n");
    std::abort();
  }
}

// Whether to check the invariants that the reproducers under regressions/
// still break (see README.md there): off by default so that the other
// invariants keep being fuzzed; VOREL_FUZZ_KNOWN_ISSUES=1 turns them on.
inline bool known_issues() {
  static const bool on = [] {
    const char* v = std::getenv("VOREL_FUZZ_KNOWN_ISSUES");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return on;
}

// One step of strict UTF-8 decoding (Unicode table 3-7) at `i`: the code
// point and its length, or ok=false and the length of the maximal invalid
// prefix (at least 1).
struct Step {
  char32_t cp = 0;
  std::size_t len = 1;
  bool ok = false;
};

inline Step utf8_step(std::string_view s, std::size_t i) {
  const unsigned b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1, true};
  std::size_t more = 0;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  char32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    more = 1;
    cp = b & 0x1FU;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2;
    cp = b & 0x0FU;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    more = 3;
    cp = b & 0x07U;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k <= more; ++k) {
    if (i + k >= s.size()) return {0, k, false};
    const unsigned c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return {0, k, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3FU);
  }
  return {cp, more + 1, true};
}

inline bool reference_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Step st = utf8_step(s, i);
    if (!st.ok) return false;
    i += st.len;
  }
  return true;
}

// Every maximal invalid subpart replaced by U+FFFD.
inline std::string reference_lossy(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const Step st = utf8_step(s, i);
    if (st.ok) {
      out.append(s.substr(i, st.len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += st.len;
  }
  return out;
}

// The Unicode White_Space property.
inline bool reference_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trimming for valid UTF-8 only: decode everything, drop white space at both
// ends.
inline std::string_view reference_trim(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Step st = utf8_step(s, i);
    if (!reference_space(st.cp)) {
      if (begin == s.size()) begin = i;
      end = i + st.len;
    }
    i += st.len;
  }
  return begin == s.size() ? s.substr(0, 0) : s.substr(begin, end - begin);
}

// Nesting depth of a value: 0 for a scalar, 1 for [] or {}.
inline std::size_t depth_of(const Json& v) {
  if (!v.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : v) {
    const std::size_t d = depth_of(item);
    if (d > deepest) deepest = d;
  }
  return deepest + 1;
}

// Same kind at every level (unsigned, signed and floating numbers apart, the
// sign of a zero included) and the same value.
inline bool identical(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) {
    const double x = a.get<double>();
    const double y = b.get<double>();
    return x == y && std::signbit(x) == std::signbit(y);
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !identical(i.value(), j.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!identical(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vorel::fuzz
