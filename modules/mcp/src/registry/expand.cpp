#include "registry/expand.h"

#include <algorithm>
#include <cstdlib>

#include "os/ascii.h"
#include "protocol/revisions.h"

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
// there is one exactly. A default runs to the first "}" and is taken as it
// is; one holding "${" is no reference (nesting is not expanded, and its
// text must not go out as if it were).
std::optional<Reference> reference_at(std::string_view text) {
  std::size_t at = 2;  // past "${"
  if (text.substr(at).starts_with(kEnvPrefix)) at += kEnvPrefix.size();
  const std::size_t name_begin = at;
  if (at >= text.size() || !name_start(text[at])) return std::nullopt;
  while (at < text.size() && name_char(text[at])) ++at;
  Reference ref{std::string(text.substr(name_begin, at - name_begin)), std::nullopt, 0};
  if (text.substr(at).starts_with(kDefaultMark)) {
    const std::size_t close = text.find('}', at + kDefaultMark.size());
    if (close == std::string_view::npos) return std::nullopt;
    const std::size_t fallback_begin = at + kDefaultMark.size();
    const std::string_view fallback = text.substr(fallback_begin, close - fallback_begin);
    if (fallback.find("${") != std::string_view::npos) return std::nullopt;
    ref.fallback = std::string(fallback);
    ref.length = close + 1;
    return ref;
  }
  if (at >= text.size() || text[at] != '}') return std::nullopt;
  ref.length = at + 1;
  return ref;
}

// The text a refusal names for a "${" that starts no reference: up to the
// first "}", or to the end of the value.
std::string not_a_reference(std::string_view rest) {
  const std::size_t close = rest.find('}');
  return std::string(close == std::string_view::npos ? rest : rest.substr(0, close + 1));
}

// HTTP header values may not carry control bytes other than a tab: a line
// break would end the header and start another one.
bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

RegistryInvalidError invalid(const std::string& path, const std::string& server,
                             const std::string& what) {
  return RegistryInvalidError{path, "server '" + server + "': " + what};
}

std::string failure_text(const std::string& field, const ExpandFailure& failure) {
  if (failure.kind == ExpandFailure::Kind::Unset) {
    return field + " refers to ${" + failure.text + "}, which is not set";
  }
  return field + " holds \"" + failure.text +
         "\", which is not a reference to a variable (write $${ for a literal ${)";
}

// Expands one value of `field`, or fails naming the field and the variable
// or the text that is no reference.
Result<Expansion> expand_field(const std::string& path, const std::string& server,
                               const std::string& field, std::string_view value,
                               const EnvReader& env) {
  auto expanded = expand_references(value, env);
  if (!expanded) return fail(invalid(path, server, failure_text(field, expanded.error())));
  return std::move(*expanded);
}

// The piece of a header value that brings a control byte, in words.
std::string control_text(const std::string& field, const Piece& piece) {
  constexpr std::string_view kWhat = "would put a line break or control character in the header";
  switch (piece.source) {
    case PieceSource::Written:
      return field + " is written with a line break or control character";
    case PieceSource::Variable:
      return field + " refers to ${" + piece.variable + "}, which " + std::string(kWhat);
    case PieceSource::Default:
      break;
  }
  return field + " gives ${" + piece.variable + "} a default that " + std::string(kWhat);
}

// ---- The endpoint -------------------------------------------------------------

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// `kept` names the delimiters left as they are: a path value may bring its
// own segments, since a `/` there cannot leave the path.
std::string percent_encoded(std::string_view text, std::string_view kept = {}) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (unreserved(c) || kept.find(c) != std::string_view::npos) {
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::size_t http_scheme_length(std::string_view text) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (text.size() >= scheme.size() && ascii_iequals(text.substr(0, scheme.size()), scheme)) {
      return scheme.size();
    }
  }
  return 0;
}

// How a reference's value goes into the endpoint, by where it stands.
enum class Placing {
  AsItIs,   // the whole host: the user naming the server
  Encoded,  // userinfo, query, fragment: data, never a delimiter
  InPath,   // the path: data, but its slashes stay segments
  Strict,   // inside a host or port that written text completes
};

// One byte of written text, or one reference (`piece` indexes the pieces).
struct Unit {
  bool reference = false;
  char byte = 0;
  std::size_t piece = 0;
  Placing placing = Placing::Encoded;
};

bool literal(const Unit& unit, std::string_view bytes) {
  return !unit.reference && bytes.find(unit.byte) != std::string_view::npos;
}

// The units after the scheme, each reference placed by the written text
// around it: the authority ends at the first written / ? or #; its userinfo
// at the last written @; the host at the written : before a port (after a
// written ] for an IPv6 address); the path at the first written ? or #.
std::vector<Unit> placed_units(const std::vector<Piece>& pieces, std::size_t scheme_length) {
  std::vector<Unit> units;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].source != PieceSource::Written) {
      units.push_back(Unit{true, 0, i, Placing::Encoded});
      continue;
    }
    const std::string_view text = pieces[i].text;
    for (std::size_t at = i == 0 ? scheme_length : 0; at < text.size(); ++at) {
      units.push_back(Unit{false, text[at], i, Placing::Encoded});
    }
  }
  const auto auth_end =
      std::find_if(units.begin(), units.end(), [](const Unit& u) { return literal(u, "/?#"); });
  auto host = units.begin();
  for (auto it = units.begin(); it != auth_end; ++it) {
    if (literal(*it, "@")) host = it + 1;
  }
  auto host_end = host;
  if (host_end != auth_end && literal(*host_end, "[")) {
    while (host_end != auth_end && !literal(*host_end, "]")) ++host_end;
  }
  while (host_end != auth_end && !literal(*host_end, ":")) ++host_end;
  const bool whole_host = host_end - host == 1 && host->reference;
  for (auto it = host; it != auth_end; ++it) {
    it->placing = it == host && whole_host ? Placing::AsItIs : Placing::Strict;
  }
  for (auto it = auth_end; it != units.end() && !literal(*it, "?#"); ++it) {
    it->placing = Placing::InPath;
  }
  return units;
}

Result<std::string> expanded_endpoint(const std::string& path, const std::string& server,
                                      const std::string& written, const Expansion& expansion) {
  const auto& pieces = expansion.pieces;
  const bool whole = pieces.size() == 1 && pieces[0].source != PieceSource::Written;
  const std::size_t scheme_length =
      whole || pieces.empty() || pieces[0].source != PieceSource::Written
          ? 0
          : http_scheme_length(pieces[0].text);
  if ((whole && http_scheme_length(expansion.text) == 0) || (!whole && scheme_length == 0)) {
    return fail(
        invalid(path, server, "endpoint " + written + " must start with http:// or https://"));
  }
  if (whole) return expansion.text;
  std::string out = pieces[0].text.substr(0, scheme_length);
  for (const Unit& unit : placed_units(pieces, scheme_length)) {
    if (!unit.reference) {
      out += unit.byte;
      continue;
    }
    const Piece& piece = pieces[unit.piece];
    if (unit.placing == Placing::AsItIs) {
      out += piece.text;
    } else if (unit.placing == Placing::Encoded) {
      out += percent_encoded(piece.text);
    } else if (unit.placing == Placing::InPath) {
      out += percent_encoded(piece.text, "/");
    } else if (std::all_of(piece.text.begin(), piece.text.end(), unreserved)) {
      out += piece.text;
    } else {
      return fail(invalid(path, server,
                          "endpoint refers to ${" + piece.variable +
                              "} inside its host or port, where a value may hold only letters, "
                              "digits, '-', '.', '_' and '~'"));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<Expansion, ExpandFailure> expand_references(std::string_view value,
                                                          const EnvReader& env) {
  Expansion out;
  std::string written;
  const auto end_written = [&] {
    if (written.empty()) return;
    out.pieces.push_back(Piece{PieceSource::Written, "", std::move(written)});
    written.clear();
  };
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t dollar = value.find('$', at);
    written.append(value.substr(at, dollar == std::string_view::npos ? dollar : dollar - at));
    if (dollar == std::string_view::npos) break;
    const std::string_view rest = value.substr(dollar);
    if (rest.starts_with("$${")) {
      written += "${";
      at = dollar + 3;
      continue;
    }
    if (!rest.starts_with("${")) {
      written += '$';
      at = dollar + 1;
      continue;
    }
    std::optional<Reference> ref = reference_at(rest);
    if (!ref) {
      return std::unexpected(
          ExpandFailure{ExpandFailure::Kind::NotAReference, not_a_reference(rest)});
    }
    Piece piece{PieceSource::Variable, std::move(ref->name), ""};
    std::optional<std::string> replacement = env(piece.variable);
    if (!replacement && ref->fallback) {
      replacement = std::move(ref->fallback);
      piece.source = PieceSource::Default;
    }
    if (!replacement) {
      return std::unexpected(ExpandFailure{ExpandFailure::Kind::Unset, std::move(piece.variable)});
    }
    piece.text = std::move(*replacement);
    end_written();
    out.pieces.push_back(std::move(piece));
    at = dollar + ref->length;
  }
  end_written();
  for (const Piece& piece : out.pieces) out.text += piece.text;
  return out;
}

Result<ServerSpec> expand_server(const std::string& registry_path, const std::string& name,
                                 const ServerSpec& written, const EnvReader& env) {
  if (const auto& pinned = written.protocol_version; pinned) {
    const bool known = written.protocol_version_is_string &&
                       (*pinned == kStatelessRevision || *pinned == kProtocolVersion);
    if (!known) {
      const std::string shown =
          written.protocol_version_is_string ? to_text(Json(*pinned)) : *pinned;
      return fail(invalid(registry_path, name,
                          "protocolVersion " + shown + " is not supported; expected \"" +
                              std::string(kStatelessRevision) + "\" or \"" +
                              std::string(kProtocolVersion) + "\""));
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
    auto endpoint = expanded_endpoint(registry_path, name, *written.endpoint, *expanded);
    if (!endpoint) return fail(endpoint.error());
    used.endpoint = std::move(*endpoint);
  }
  for (auto& [key, value] : used.headers) {
    const std::string field = "headers." + key;
    auto expanded = expand_field(registry_path, name, field, value, env);
    if (!expanded) return fail(expanded.error());
    for (const Piece& piece : expanded->pieces) {
      if (has_control_byte(piece.text)) {
        return fail(invalid(registry_path, name, control_text(field, piece)));
      }
    }
    value = std::move(expanded->text);
  }
  return used;
}

}  // namespace vorel
