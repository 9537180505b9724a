#include "registry/decode_text.h"

#include <charconv>
#include <cmath>

#include "json/json.h"

namespace vorel {

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (byte < 0x20) {
      char hex[4];
      const auto r = std::to_chars(hex, hex + sizeof hex, byte, 16);
      out += "\\u{" + std::string(hex, r.ptr) + "}";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Not std::to_chars: with a static libstdc++ its double overload brings in
// libm for two rounding-mode calls, and loading libm costs every start of
// the program a tenth of a millisecond.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return to_text(Json(v));
}

}  // namespace vorel
