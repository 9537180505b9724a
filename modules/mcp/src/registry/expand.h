// References to environment variables in registry values, so that secrets
// can live in the environment rather than in the registry file.
//
// A reference is ${NAME}, ${env:NAME} or ${NAME:-default}, NAME being
// [A-Za-z_][A-Za-z0-9_]*; $${ is a literal ${, and any other text, $HOME and
// ${} included, stays as written. Only an http server's endpoint and header
// values and a stdio server's env values are expanded, and only when the
// server is used: the loaded Registry keeps every value as written, so `list`
// shows references and never their values. Names, keys and command elements
// are never expanded (a shell command uses ${x} for its own variables). The
// result is not expanded again. Pure functions; the environment is read
// through the reader passed in.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/error.h"
#include "registry/registry.h"

namespace vorel {

// One environment variable's value, or none when it is unset.
using EnvReader = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment, as an EnvReader.
[[nodiscard]] std::optional<std::string> process_env(const std::string& name);

// A value with its references replaced.
struct Expansion {
  std::string text;
  // Each reference in order: the variable's name and the text that replaced
  // it (its value, or the default when it is unset).
  std::vector<std::pair<std::string, std::string>> replaced;
};

// Replaces the references of one value. A variable set to the empty text
// gives the empty text (the default is only for an unset variable). Fails
// with the name of the first variable that is unset and has no default.
[[nodiscard]] std::expected<Expansion, std::string> expand_references(std::string_view value,
                                                                      const EnvReader& env);

// The values a server's "protocolVersion" member may take: the revision
// without a handshake, and the handshake's own revision.
inline constexpr std::string_view kPinnedStateless = "2026-07-28";
inline constexpr std::string_view kPinnedHandshake = "2025-06-18";

// `written`, the server registered as `name`, as it is used: its endpoint,
// header values and env values expanded. Fails with RegistryInvalid at
// `registry_path` naming the server, the field and the variable (never a
// value) when a variable is unset without a default, or when a header value
// would carry a control character (a line break among them) from a variable,
// and when its "protocolVersion" is not one of the values above.
[[nodiscard]] Result<ServerSpec> expand_server(const std::string& registry_path,
                                               const std::string& name, const ServerSpec& written,
                                               const EnvReader& env = process_env);

}  // namespace vorel
