// References to environment variables in registry values, so that secrets
// can live in the environment rather than in the registry file.
//
// A reference is ${NAME}, ${env:NAME}, ${NAME:-default} or
// ${env:NAME:-default}, NAME being [A-Za-z_][A-Za-z0-9_]*; $${ is a literal
// ${. Any other text that starts with ${ (${}, ${a b}, a default holding ${,
// a reference without its closing }) is refused, so that a mistyped
// reference never goes out as it is; other text with a $ ($HOME, $$) stays
// as written. Only an http server's endpoint and header values, a stdio
// server's env values, working directory and (when the command is written
// as one string, as editors write it) its command and arguments, and the env
// values of a headers helper are expanded, and only when the server is used:
// the loaded Registry keeps every value as written, so `list` shows
// references and never their values. Names, keys and the elements of a
// command array are never expanded (a shell command uses ${x} for its own
// variables). The result is not expanded again. ${userHome} is ${HOME}.
//
// An endpoint must start with http:// or https:// as written (or, when one
// reference makes up all of it, as expanded), and a value can never change
// the scheme, host or port the written endpoint names: a value in the
// userinfo, path, query or fragment is percent-encoded there, every byte
// but A-Z a-z 0-9 - . _ ~; a value inside a host or port that other text
// completes must hold only those bytes. A reference that makes up the whole
// endpoint or the whole host names the server and is taken as it is.
//
// Pure functions; the environment is read through the reader passed in.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "registry/references.h"
#include "registry/registry.h"

namespace vorel {

// One environment variable's value, or none when it is unset.
using EnvReader = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment, as an EnvReader.
[[nodiscard]] std::optional<std::string> process_env(const std::string& name);

// Where a piece of an expanded value came from.
enum class PieceSource { Written, Variable, Default };

// One piece of an expanded value, in order.
struct Piece {
  PieceSource source = PieceSource::Written;
  std::string variable;  // the reference's name; empty for written text
  std::string text;      // what the piece put into the value
};

// A value with its references replaced.
struct Expansion {
  std::string text;
  std::vector<Piece> pieces;
};

// Why a value could not be expanded: a variable unset without a default
// (`text` is its name), text starting with ${ that is not a reference
// (`text` is that text, from ${ to the first } or the value's end), or a
// reference that only an editor can fill in, ${input:...}, ${workspaceFolder}
// and the like (`text` is the reference).
struct ExpandFailure {
  enum class Kind { Unset, NotAReference, EditorOnly } kind;
  std::string text;
};

// Replaces the references of one value. A variable set to the empty text
// gives the empty text (the default is only for an unset variable).
[[nodiscard]] std::expected<Expansion, ExpandFailure> expand_references(std::string_view value,
                                                                        const EnvReader& env);

// Whether a reference to a variable makes up the host or port of the
// endpoint written as `written_endpoint` (or all of it): messages that would
// name the address libcurl used must then not be shown.
[[nodiscard]] bool reference_in_address(const std::string& written_endpoint);

// `written`, the server registered as `name`, as it is used: its endpoint,
// header values and env values expanded. Fails with RegistryInvalid at
// `registry_path` naming the server and the field (never an expanded value)
// when a variable is unset without a default, when text is no reference,
// when the endpoint does not start with http:// or https:// or a value would
// change its host or port, or when a header value would carry a control
// character (a line break among them; a tab is allowed), naming the part
// that brought it: the written text, the variable or its default; and when
// its "protocolVersion" is not one of the values above.
[[nodiscard]] Result<ServerSpec> expand_server(const std::string& registry_path,
                                               const std::string& name, const ServerSpec& written,
                                               const EnvReader& env = process_env);

}  // namespace vorel
