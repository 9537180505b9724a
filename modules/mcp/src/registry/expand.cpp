#include "registry/expand.h"

#include <algorithm>
#include <cstdlib>

namespace vorel {
namespace {

constexpr std::string_view kEnvPrefix = "env:";
constexpr std::string_view kDefaultMark = ":-";

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// One reference as written: the variable and, for ${NAME:-default}, the
// default.
struct Reference {
  std::string name;
  std::optional<std::string> fallback;
  std::size_t length = 0;  // of the whole reference, "${" to "}"
};

// The reference that starts at the "${" at the front of `text`, if the text
// there is one exactly. A default runs to the first "}" and is taken as it is.
std::optional<Reference> reference_at(std::string_view text) {
  std::size_t at = 2;  // past "${"
  const bool env_form = text.substr(at).starts_with(kEnvPrefix);
  if (env_form) at += kEnvPrefix.size();
  const std::size_t name_begin = at;
  if (at >= text.size() || !name_start(text[at])) return std::nullopt;
  while (at < text.size() && name_char(text[at])) ++at;
  Reference ref{std::string(text.substr(name_begin, at - name_begin)), std::nullopt, 0};
  if (!env_form && text.substr(at).starts_with(kDefaultMark)) {
    const std::size_t close = text.find('}', at + kDefaultMark.size());
    if (close == std::string_view::npos) return std::nullopt;
    const std::size_t fallback_begin = at + kDefaultMark.size();
    ref.fallback = std::string(text.substr(fallback_begin, close - fallback_begin));
    ref.length = close + 1;
    return ref;
  }
  if (at >= text.size() || text[at] != '}') return std::nullopt;
  ref.length = at + 1;
  return ref;
}

// HTTP header values may not carry control bytes: a line break would end the
// header and start another one of the variable's choosing.
bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

RegistryInvalidError invalid(const std::string& path, const std::string& server,
                             const std::string& what) {
  return RegistryInvalidError{path, "server '" + server + "': " + what};
}

std::string unset_text(const std::string& field, const std::string& variable) {
  return field + " refers to ${" + variable + "}, which is not set";
}

// Expands one value of `field`, or fails naming the field and the variable.
Result<Expansion> expand_field(const std::string& path, const std::string& server,
                               const std::string& field, std::string_view value,
                               const EnvReader& env) {
  auto expanded = expand_references(value, env);
  if (!expanded) return fail(invalid(path, server, unset_text(field, expanded.error())));
  return std::move(*expanded);
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<Expansion, std::string> expand_references(std::string_view value,
                                                        const EnvReader& env) {
  Expansion out;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t dollar = value.find('$', at);
    out.text.append(value.substr(at, dollar == std::string_view::npos ? dollar : dollar - at));
    if (dollar == std::string_view::npos) break;
    const std::string_view rest = value.substr(dollar);
    if (rest.starts_with("$${")) {
      out.text += "${";
      at = dollar + 3;
      continue;
    }
    std::optional<Reference> ref;
    if (rest.starts_with("${")) ref = reference_at(rest);
    if (!ref) {
      out.text += '$';
      at = dollar + 1;
      continue;
    }
    std::optional<std::string> replacement = env(ref->name);
    if (!replacement) replacement = std::move(ref->fallback);
    if (!replacement) return std::unexpected(std::move(ref->name));
    out.text += *replacement;
    out.replaced.emplace_back(std::move(ref->name), std::move(*replacement));
    at = dollar + ref->length;
  }
  return out;
}

Result<ServerSpec> expand_server(const std::string& registry_path, const std::string& name,
                                 const ServerSpec& written, const EnvReader& env) {
  if (const auto& pinned = written.protocol_version; pinned) {
    const bool known = written.protocol_version_is_string &&
                       (*pinned == kPinnedStateless || *pinned == kPinnedHandshake);
    if (!known) {
      const std::string shown =
          written.protocol_version_is_string ? to_text(Json(*pinned)) : *pinned;
      return fail(invalid(registry_path, name,
                          "protocolVersion " + shown + " is not supported; expected \"" +
                              std::string(kPinnedStateless) + "\" or \"" +
                              std::string(kPinnedHandshake) + "\""));
    }
  }
  ServerSpec used = written;
  // Only the members the server's transport uses: a reference elsewhere is
  // never read, so it cannot fail the server.
  if (written.transport == TransportKind::Stdio) {
    for (auto& [key, value] : used.env) {
      auto expanded = expand_field(registry_path, name, "env." + key, value, env);
      if (!expanded) return fail(expanded.error());
      value = std::move(expanded->text);
    }
    return used;
  }
  if (used.endpoint) {
    auto expanded = expand_field(registry_path, name, "endpoint", *used.endpoint, env);
    if (!expanded) return fail(expanded.error());
    used.endpoint = std::move(expanded->text);
  }
  for (auto& [key, value] : used.headers) {
    const std::string field = "headers." + key;
    auto expanded = expand_field(registry_path, name, field, value, env);
    if (!expanded) return fail(expanded.error());
    for (const auto& [variable, text] : expanded->replaced) {
      if (has_control_byte(text)) {
        return fail(
            invalid(registry_path, name,
                    field + " refers to ${" + variable +
                        "}, which would put a line break or control character in the header"));
      }
    }
    value = std::move(expanded->text);
  }
  return used;
}

}  // namespace vorel
