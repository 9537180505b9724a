// The TOML registry decoder: the servers of a config.toml that keeps them as
// [mcp_servers.<name>] tables, in the members Codex writes there, turned into
// a RegistryFile.
//
// toml++ is compiled into this file alone (header-only, so the same headers
// serve every compiler, standard library and target) and reports a fault of
// the text as a value rather than by throwing. The document is parsed whole
// first; the decoder then reads the members it knows in a fixed order, the
// servers in name order, and refuses at the first value of the wrong type.
// Every refusal names the line and column toml++ recorded for the value.
#include <cmath>
#include <cstddef>
#include <expected>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Before the include: every definition inline here, faults as values, and no
// writers (only the parser is used).
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
// toml++ states some of the checks its parser makes as assumptions
// (TOML_ASSERT_ASSUME): with NDEBUG, clang takes them as given, so a
// malformed table header such as "[{x]", which the parser goes on to refuse,
// would be undefined behaviour; without NDEBUG it aborts. Read with NDEBUG
// unset and its assertions defined as nothing, each stays the plain check
// that follows it.
#ifdef NDEBUG
#define VOREL_NDEBUG_WAS_SET
#undef NDEBUG
#endif
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>
#ifdef VOREL_NDEBUG_WAS_SET
#define NDEBUG
#undef VOREL_NDEBUG_WAS_SET
#endif

#include "json/json.h"
#include "registry/registry.h"

namespace vorel {
namespace {

constexpr std::string_view kFormatHint =
    ". Expected [mcp_servers.<name>] tables with command = \"...\" or url = \"https://...\"";
constexpr std::string_view kBothKinds =
    "has both `command` and `url`; keep the one of the transport to use";

template <class T>
using Decoded = std::expected<T, std::string>;

std::string located(std::string description, const toml::source_region& where) {
  return description + " at line " + std::to_string(where.begin.line) + " column " +
         std::to_string(where.begin.column);
}

// A string as quoted in messages: in double quotes, with quotes, backslashes
// and control characters escaped (as the JSON registry's messages show it).
std::string debug_quoted(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (byte < 0x20) {
      out += "\\u{";
      if (byte >= 0x10) out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
      out += '}';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A float as the JSON registry's messages show it ("1.5", "100.0"); TOML
// also has the infinities and NaN, which JSON cannot write.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return to_text(Json(v));
}

// What a value is, as "invalid type" messages name it.
std::string unexpected_text(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + debug_quoted(node.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + float_text(node.as_floating_point()->get()) + "`";
    case toml::node_type::boolean:
      return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

std::unexpected<std::string> mismatch(const toml::node& node, std::string_view expected) {
  return std::unexpected(
      located("invalid type: " + unexpected_text(node) + ", expected " + std::string(expected),
              node.source()));
}

Decoded<std::string> string_of(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  return mismatch(node, "a string");
}

Decoded<bool> boolean_of(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return b->get();
  return mismatch(node, "a boolean");
}

Decoded<const toml::table*> table_of(const toml::node& node) {
  if (const auto* t = node.as_table()) return t;
  return mismatch(node, "a map");
}

Decoded<std::vector<std::string>> strings_of(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return mismatch(node, "a sequence");
  std::vector<std::string> out;
  for (const toml::node& item : *array) {
    auto s = string_of(item);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// A table whose values `element` decodes, by key.
template <class Element>
Decoded<std::map<std::string, std::string>> map_of(const toml::node& node, Element element) {
  auto table = table_of(node);
  if (!table) return std::unexpected(std::move(table.error()));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : **table) {
    auto decoded = element(value);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.emplace(key.str(), std::move(*decoded));
  }
  return out;
}

bool is_variable_name(std::string_view name) {
  const auto start = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (name.empty() || !start(name.front())) return false;
  for (const char c : name.substr(1)) {
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The name of an environment variable, which the value becomes a reference
// to: anything else would not read as one when the server is used.
Decoded<std::string> variable_name_of(const toml::node& node) {
  auto name = string_of(node);
  if (name && !is_variable_name(*name)) {
    return std::unexpected(located("invalid value: string " + debug_quoted(*name) +
                                       ", expected the name of an environment variable",
                                   node.source()));
  }
  return name;
}

bool same_header_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A header from a later member replaces one of the same name (whatever the
// case of its letters) from an earlier member, so a request never carries
// both.
void set_header(std::map<std::string, std::string>& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& header) { return same_header_name(header.first, name); });
  headers.emplace(std::move(name), std::move(value));
}

Decoded<std::map<std::string, std::string>> string_map_of(const toml::node& node) {
  return map_of(node, string_of);
}

Decoded<std::map<std::string, std::string>> variable_map_of(const toml::node& node) {
  return map_of(node, variable_name_of);
}

std::string reference(std::string_view variable) { return "${" + std::string(variable) + "}"; }

Decoded<ServerSpec> decode_server(const toml::node& node) {
  auto found = table_of(node);
  if (!found) return std::unexpected(std::move(found.error()));
  const toml::table& table = **found;
  ServerSpec server;
  std::optional<std::string> command;
  std::vector<std::string> args;
  // The members in turn, each one given to `apply` once decoded; the first
  // refusal ends the server. The headers come in this order: a later member
  // replaces an earlier one's header of the same name.
  std::optional<std::string> fault;
  const auto read = [&](std::string_view key, auto decode, auto apply) {
    const toml::node* value = fault ? nullptr : table.get(key);
    if (value == nullptr) return;
    auto decoded = decode(*value);
    if (!decoded) {
      fault = std::move(decoded.error());
      return;
    }
    apply(std::move(*decoded));
  };
  using Strings = std::vector<std::string>;
  using StringMap = std::map<std::string, std::string>;
  read("command", string_of, [&](std::string v) { command = std::move(v); });
  read("args", strings_of, [&](Strings v) { args = std::move(v); });
  read("env", string_map_of, [&](StringMap v) { server.env = std::move(v); });
  read("cwd", string_of, [&](std::string v) { server.cwd = std::move(v); });
  read("url", string_of, [&](std::string v) { server.endpoint = std::move(v); });
  read("http_headers", string_map_of, [&](StringMap v) { server.headers = std::move(v); });
  // Secrets stay in the environment: these become references to variables,
  // which are read (and refused by name when unset) only when the server is
  // used.
  read("env_http_headers", variable_map_of, [&](StringMap v) {
    for (auto& [name, variable] : v) set_header(server.headers, name, reference(variable));
  });
  read("bearer_token_env_var", variable_name_of, [&](std::string v) {
    set_header(server.headers, "Authorization", "Bearer " + reference(v));
  });
  read("enabled", boolean_of, [&](bool v) { server.disabled = !v; });
  read("enabled_tools", strings_of, [&](Strings v) { server.include_tools = std::move(v); });
  read("disabled_tools", strings_of, [&](Strings v) { server.exclude_tools = std::move(v); });
  if (fault) return std::unexpected(std::move(*fault));

  if (!command && !server.endpoint) {
    return std::unexpected(located("missing field `command` or `url`", table.source()));
  }
  server.transport = command ? TransportKind::Stdio : TransportKind::Http;
  if (command) {
    // Written as a string with its arguments beside it, but never expanded:
    // the program and its arguments are taken as they are.
    server.command.push_back(std::move(*command));
    server.command.insert(server.command.end(), std::make_move_iterator(args.begin()),
                          std::make_move_iterator(args.end()));
    server.command_takes_references = false;
    // Both kinds: refused when the server is used, so the others stay usable.
    if (server.endpoint) server.unusable = std::string(kBothKinds);
  }
  return server;
}

Decoded<RegistryFile> decode(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return std::unexpected(located(std::string(error.description()), error.source()));
  }
  RegistryFile file;
  const toml::node* servers = parsed.table().get("mcp_servers");
  if (servers == nullptr) return file;
  auto table = table_of(*servers);
  if (!table) return std::unexpected(std::move(table.error()));
  for (const auto& [name, value] : **table) {
    auto server = decode_server(value);
    if (!server) return std::unexpected(std::move(server.error()));
    file.servers.emplace(name.str(), std::move(*server));
  }
  return file;
}

}  // namespace

std::expected<RegistryFile, std::string> decode_toml_registry(std::string_view text) {
  auto file = decode(text);
  if (!file) return std::unexpected(file.error() + std::string(kFormatHint));
  return file;
}

}  // namespace vorel
