/*
 * Turns annotated tool arguments into HTTP headers in two stages. header_params walks a tool's
 * input schema with Scan and yields the path and header name of each annotated property, or
 * nothing if one annotation is invalid. param_headers then follows those paths through the
 * arguments of a call and writes the values it finds, strings going through encode_header_value.
 * Scan gathers its results and the names already taken while it recurses, so a fresh one is needed
 * for each tool.
 */
#include "protocol/mcp_headers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include "base/ascii.h"

namespace vorel {
namespace {

constexpr std::string_view kEncodedPrefix = "=?base64?";
constexpr std::string_view kEncodedSuffix = "?=";
constexpr std::string_view kParamPrefix = "Mcp-Param-";

// Schema keywords whose subschemas are not reached through "properties"
// alone: an annotation anywhere below them makes the tool invalid.
constexpr std::array<const char*, 18> kUnreachableKeywords = {"items",
                                                              "prefixItems",
                                                              "contains",
                                                              "additionalProperties",
                                                              "unevaluatedProperties",
                                                              "unevaluatedItems",
                                                              "propertyNames",
                                                              "patternProperties",
                                                              "dependentSchemas",
                                                              "oneOf",
                                                              "anyOf",
                                                              "allOf",
                                                              "not",
                                                              "if",
                                                              "then",
                                                              "else",
                                                              "$defs",
                                                              "definitions"};

// Keywords whose value maps names to subschemas (rather than being one
// subschema or a list of them).
bool maps_names(std::string_view keyword) {
  return keyword == "patternProperties" || keyword == "dependentSchemas" || keyword == "$defs" ||
         keyword == "definitions";
}

// Walks a schema, collecting annotations; false as soon as one breaks a rule.
class Scan {
 public:
  // Depth-first walk. `path` is one vector shared by the whole recursion and names the properties
  // from the root down to `node`. Once `reachable` is false it stays false for everything below,
  // including nested "properties".
  bool visit(const Json& node, std::vector<std::string>& path, bool reachable) {
    // A schema may also be plain true or false, which can carry no annotation.
    if (!node.is_object()) return true;
    if (const Json* name = find_member(node, "x-mcp-header")) {
      // An empty path means the root, which has no argument name to read a value from.
      if (!reachable || path.empty() || !accept(*name, node, path)) return false;
    }
    if (const Json* properties = find_member(node, "properties"); properties != nullptr) {
      if (properties->is_object()) {
        for (const auto& [key, child] : properties->items()) {
          path.push_back(key);
          const bool ok = visit(child, path, reachable);
          // Popped before the result is tested, so the path is restored on failure as well.
          path.pop_back();
          if (!ok) return false;
        }
      }
    }
    for (const char* keyword : kUnreachableKeywords) {
      const Json* sub = find_member(node, keyword);
      if (sub == nullptr) continue;
      // The values of an array or of a name map are each visited as a schema: "oneOf": [A, B]
      // visits A and B, "$defs": {"x": A} visits A. Anything else, such as "not": A, is itself the
      // one subschema.
      const bool many = sub->is_array() || (sub->is_object() && maps_names(keyword));
      if (!many) {
        if (!visit(*sub, path, false)) return false;
        continue;
      }
      for (const auto& branch : *sub) {
        if (!visit(branch, path, false)) return false;
      }
    }
    return true;
  }

  // Filled in walk order; complete only when the outermost visit returned true.
  std::vector<HeaderParam> params;

 private:
  bool accept(const Json& name, const Json& node, const std::vector<std::string>& path) {
    if (!name.is_string() || !is_http_token(name.get_ref<const std::string&>())) return false;
    const Json* type = find_member(node, "type");
    // A list of types such as ["string", "null"] is refused here too, since "type" must be a
    // single string.
    if (type == nullptr || !type->is_string()) return false;
    const auto& t = type->get_ref<const std::string&>();
    if (t != "string" && t != "integer" && t != "boolean") return false;
    const std::string& text = name.get_ref<const std::string&>();
    // Header names ignore case, so "Region" and "REGION" would collide on the wire. The set holds
    // lower-case forms, while the spelling from the schema is what gets sent.
    if (!seen_.insert(ascii_lower(text)).second) return false;
    params.push_back(HeaderParam{path, text});
    return true;
  }

  std::set<std::string> seen_;
};

// The header form of an argument value, when it has one.
std::optional<std::string> header_form(const Json& value) {
  if (value.is_string()) return encode_header_value(value.get_ref<const std::string&>());
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Numbers stored as floating point, such as 1.5, are not integers here and get no header, just
  // like null, arrays and objects.
  if (value.is_number_integer()) return to_text(value);
  return std::nullopt;
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t chunk = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      chunk <<= 8;
      // Missing bytes of the last group stay zero. The cast keeps a byte above 0x7F from being
      // sign-extended over the bits already in the chunk.
      if (k < n) chunk |= static_cast<unsigned char>(bytes[i + k]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes fill n + 1 characters and the rest is padding: "Hi" has n = 2, makes the chunk
      // 0x486900 and comes out as "SGk=".
      out.push_back(k <= n ? kAlphabet[(chunk >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

std::string encode_header_value(std::string_view value) {
  bool plain = true;
  for (char c : value) {
    // Bytes from 0x80 up are caught whether char is signed (they are negative) or unsigned (they
    // exceed 0x7E). Line breaks are caught as well, so a value cannot split its header.
    if (c < 0x20 || c > 0x7E) plain = false;
  }
  // HTTP recipients strip spaces around a field value, so these would be lost if sent plainly;
  // inner spaces survive.
  if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) plain = false;
  // Sent as it is, such a text would be decoded by the receiver into something else, so it is
  // encoded once more. The two markers may overlap: "=?base64?=" also counts.
  if (value.starts_with(kEncodedPrefix) && value.ends_with(kEncodedSuffix)) plain = false;
  if (plain) return std::string(value);
  return std::string(kEncodedPrefix) + base64(value) + std::string(kEncodedSuffix);
}

bool is_protocol_header(std::string_view name) {
  const std::string lower = ascii_lower(name);
  // Compared with the lower-cased name, so every literal added here must be lower case.
  return lower == "mcp-protocol-version" || lower == "mcp-method" || lower == "mcp-name" ||
         lower == "mcp-session-id" || lower.starts_with("mcp-param-");
}

std::optional<std::vector<HeaderParam>> header_params(const Json& tool) {
  const Json* schema = find_member(tool, "inputSchema");
  // An empty list means a valid tool without annotations, whereas nullopt means an invalid one,
  // which list_tools_stateless leaves out when the transport sends headers.
  if (schema == nullptr) return std::vector<HeaderParam>{};
  Scan scan;
  std::vector<std::string> path;
  if (!scan.visit(*schema, path, true)) return std::nullopt;
  return std::move(scan.params);
}

Result<HeaderList> param_headers(const std::vector<HeaderParam>& params, const Json& arguments) {
  HeaderList headers;
  for (const auto& param : params) {
    const Json* value = &arguments;
    for (const auto& key : param.path) {
      // Path ["filter", "region"] on {"filter": {"region": "eu"}} ends at "eu". Once a member is
      // missing the pointer stays null for the remaining keys, and the parameter gets no header.
      value = value != nullptr ? find_member(*value, key.c_str()) : nullptr;
    }
    if (value == nullptr) continue;
    auto text = header_form(*value);
    if (!text) continue;
    std::string name = std::string(kParamPrefix) + param.name;
    // Measured after encoding, which adds a third plus 11 bytes of markers: 6135 bytes needing
    // Base64 become 8191 and fit, 6136 become 8195 and fail the whole call.
    if (text->size() > kMaxParamHeaderBytes) {
      std::string argument;
      // Joins the path with dots for the message, as in filter.region.
      for (const auto& key : param.path) argument += (argument.empty() ? "" : ".") + key;
      return fail(UsageError{"argument `" + argument + "` is too large for its header " + name +
                             " (" + std::to_string(text->size()) + " bytes as sent; at most " +
                             std::to_string(kMaxParamHeaderBytes) + ")"});
    }
    headers.emplace_back(std::move(name), std::move(*text));
  }
  return headers;
}

}  // namespace vorel
