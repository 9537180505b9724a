// The words both registry decoders (JSON and TOML) use in their refusals, so
// that a fault reads the same in either format.
#pragma once

#include <string>
#include <string_view>

namespace vorel {

// A string as quoted in messages: in double quotes, with quotes, backslashes
// and control characters escaped.
[[nodiscard]] std::string debug_quoted(std::string_view s);

// A floating-point number as the JSON writer shows it: "1.5", "100.0"; the
// infinities and NaN, which only TOML can write, as "inf", "-inf", "NaN".
[[nodiscard]] std::string float_text(double v);

}  // namespace vorel
