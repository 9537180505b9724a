// The HTTP headers of the 2026-07-28 revision that mirror parts of a request
// body: how a value is written into a header (plain or Base64), which header
// names belong to the protocol, and the "x-mcp-header" annotations by which a
// tool asks for some of its arguments as "Mcp-Param-{Name}" headers.
// Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/json.h"

namespace vorel {

// HTTP headers in the order they are sent: (name, value).
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A header value: the text itself when it is printable ASCII without white
// space at either end and does not look like an encoded value; otherwise
// "=?base64?" + the Base64 of its UTF-8 bytes + "?=".
[[nodiscard]] std::string encode_header_value(std::string_view value);

// Standard Base64 (padded) of `bytes`.
[[nodiscard]] std::string base64(std::string_view bytes);

// True for the header names this program sets itself in the 2026-07-28
// revision (compared without regard to case): MCP-Protocol-Version,
// Mcp-Method, Mcp-Name, Mcp-Session-Id and every Mcp-Param-*.
[[nodiscard]] bool is_protocol_header(std::string_view name);

// One annotated argument: where it sits in "arguments" (a chain of member
// names) and the header name it asks for (after "Mcp-Param-").
struct HeaderParam {
  std::vector<std::string> path;
  std::string name;
};

// The annotated arguments of a tool descriptor, or nothing when its
// annotations break the rules: a name that is empty, not a string or not an
// HTTP token; a property type other than string, integer or boolean; a name
// used twice regardless of case; an annotation on the root or anywhere not
// reached from the root through "properties" alone. A descriptor without an
// "inputSchema" object has none.
[[nodiscard]] std::optional<std::vector<HeaderParam>> header_params(const Json& tool);

// The longest value of one Mcp-Param-* header, as sent: servers and proxies
// commonly refuse a request head past 8 to 16 KiB, and libcurl one of a
// mebibyte.
inline constexpr std::size_t kMaxParamHeaderBytes = 8192;

// The "Mcp-Param-{Name}" headers for `arguments`: one for each parameter
// whose value is present and a string, an integer or a boolean. Fails with
// a usage error naming the argument when its value, as sent, is longer than
// kMaxParamHeaderBytes.
[[nodiscard]] Result<HeaderList> param_headers(const std::vector<HeaderParam>& params,
                                               const Json& arguments);

}  // namespace vorel
