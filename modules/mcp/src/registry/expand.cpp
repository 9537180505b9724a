#include "registry/expand.h"

#include <algorithm>
#include <cstdlib>

#include "base/ascii.h"
#include "json/json.h"
#include "registry/check.h"

namespace vorel {
namespace {

constexpr std::string_view kEnvPrefix = "env:";
constexpr std::string_view kDefaultMark = ":-";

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
  if (at >= text.size() || !is_variable_name_start(text[at])) return std::nullopt;
  while (at < text.size() && is_variable_name_char(text[at])) ++at;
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

// Variables an editor fills in from its own state (the open folder, the
// file in view, a prompt to the user) rather than from the environment.
constexpr std::string_view kEditorVariables[] = {"workspaceFolder",
                                                 "workspaceFolderBasename",
                                                 "workspaceRoot",
                                                 "file",
                                                 "fileBasename",
                                                 "fileBasenameNoExtension",
                                                 "fileDirname",
                                                 "fileExtname",
                                                 "fileWorkspaceFolder",
                                                 "relativeFile",
                                                 "relativeFileDirname",
                                                 "cwd",
                                                 "lineNumber",
                                                 "selectedText",
                                                 "execPath",
                                                 "pathSeparator",
                                                 "defaultBuildTask",
                                                 "/"};
constexpr std::string_view kEditorPrefixes[] = {
    "input:", "config:", "command:", "workspaceFolder:"};

// The length of the editor's own reference at the front of `text` (which
// starts with "${"), or 0 when there is none there.
std::size_t editor_reference_length(std::string_view text) {
  const std::size_t close = text.find('}');
  if (close == std::string_view::npos) return 0;
  const std::string_view inside = text.substr(2, close - 2);
  const bool named = std::find(std::begin(kEditorVariables), std::end(kEditorVariables), inside) !=
                     std::end(kEditorVariables);
  const bool prefixed =
      std::any_of(std::begin(kEditorPrefixes), std::end(kEditorPrefixes),
                  [inside](std::string_view prefix) { return inside.starts_with(prefix); });
  return named || prefixed ? close + 1 : 0;
}

// ${userHome} is the user's home folder, as editors give it.
constexpr std::string_view kUserHome = "userHome";
constexpr const char* kHomeVariable = "HOME";

// The text a refusal names for a "${" that starts no reference: up to the
// first "}", or to the end of the value.
std::string not_a_reference(std::string_view rest) {
  const std::size_t close = rest.find('}');
  return std::string(close == std::string_view::npos ? rest : rest.substr(0, close + 1));
}

RegistryInvalidError invalid(const std::string& path, const std::string& server,
                             const std::string& what) {
  return RegistryInvalidError{path, "server '" + server + "': " + what};
}

std::string failure_text(const std::string& field, const ExpandFailure& failure) {
  if (failure.kind == ExpandFailure::Kind::Unset) {
    return field + " refers to ${" + failure.text + "}, which is not set";
  }
  if (failure.kind == ExpandFailure::Kind::EditorOnly) {
    return field + " holds " + failure.text +
           ", which only an editor fills in; put the value in an environment variable and "
           "write ${NAME} there instead";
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

// The part of the endpoint a byte or a reference stands in.
enum class Region { UserInfo, Host, Port, Path, QueryOrFragment };

// One byte of written text, or one reference (`piece` indexes the pieces).
struct Unit {
  bool reference = false;
  char byte = 0;
  std::size_t piece = 0;
  Region region = Region::UserInfo;
  bool whole_host = false;  // the one reference that makes up the whole host
};

bool literal(const Unit& unit, std::string_view bytes) {
  return !unit.reference && bytes.find(unit.byte) != std::string_view::npos;
}

// The units after the scheme, each placed by the written text around it: the
// authority ends at the first written / ? or #; its userinfo at the last
// written @; the host at the written : before a port (after a written ] for
// an IPv6 address); the path at the first written ? or #.
std::vector<Unit> placed_units(const std::vector<Piece>& pieces, std::size_t scheme_length) {
  std::vector<Unit> units;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].source != PieceSource::Written) {
      units.push_back(Unit{true, 0, i});
      continue;
    }
    const std::string_view text = pieces[i].text;
    for (std::size_t at = i == 0 ? scheme_length : 0; at < text.size(); ++at) {
      units.push_back(Unit{false, text[at], i});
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
  for (auto it = host; it != auth_end; ++it) {
    it->region = it < host_end ? Region::Host : Region::Port;
  }
  if (host_end - host == 1 && host->reference) host->whole_host = true;
  auto it = auth_end;
  for (; it != units.end() && !literal(*it, "?#"); ++it) it->region = Region::Path;
  for (; it != units.end(); ++it) it->region = Region::QueryOrFragment;
  return units;
}

// What one unit puts into the endpoint: written bytes as they are; a value
// by where it stands. A value in the userinfo, query or fragment is data,
// every delimiter encoded; in the path its slashes stay segments (a `/`
// there cannot leave the path); the whole host is the user naming the
// server; inside a host or port that written text completes, only bytes
// that need no encoding may stand.
Result<std::string> unit_text(const std::string& path, const std::string& server, const Unit& unit,
                              const Piece& piece) {
  if (!unit.reference) return std::string(1, unit.byte);
  if (unit.whole_host) {
    // The user names the server, a port with it if they like; but a
    // delimiter of the path, query, fragment or userinfo, or white space,
    // would let the value move the request (`/127.0.0.1` leaves the host
    // empty and makes the path the host).
    const bool delimiter = std::any_of(piece.text.begin(), piece.text.end(), [](char c) {
      return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ||
             std::string_view("/?#@\\").find(c) != std::string_view::npos;
    });
    if (!delimiter) return piece.text;
    return fail(invalid(path, server,
                        "endpoint refers to ${" + piece.variable +
                            "}, which makes up its host and may not hold '/', '?', '#', '@', a "
                            "backslash or white space"));
  }
  switch (unit.region) {
    case Region::UserInfo:
    case Region::QueryOrFragment:
      return percent_encoded(piece.text);
    case Region::Path:
      return percent_encoded(piece.text, "/");
    case Region::Host:
    case Region::Port:
      break;
  }
  if (std::all_of(piece.text.begin(), piece.text.end(), unreserved)) return piece.text;
  return fail(invalid(path, server,
                      "endpoint refers to ${" + piece.variable +
                          "} inside its host or port, where a value may hold only "
                          "letters, digits, '-', '.', '_' and '~'"));
}

// Watches what the units of the host, the port and the path come to, and
// refuses a value that would empty the host or the port (libcurl would read
// the path's first segment as the host, or use the scheme's own port) or
// make a dot segment of the path (which libcurl resolves, so the request
// would climb out of the path written around it).
class EndpointCheck {
 public:
  EndpointCheck(const std::string& path, const std::string& server,
                const std::vector<Piece>& pieces)
      : path_(path), server_(server), pieces_(pieces) {}

  [[nodiscard]] Result<void> add(const Unit& unit, std::string_view text) {
    const std::size_t from = unit.reference && !text.empty() ? unit.piece : kNone;
    if (unit.region == Region::Host) note(host_, unit, text);
    if (unit.region == Region::Port) {
      if (!port_seen_ && literal(unit, ":")) {
        port_seen_ = true;
        return {};
      }
      note(port_, unit, text);
    }
    if (unit.region != Region::Path) return {};
    for (const char c : text) {
      if (c == '/') {
        if (auto ended = end_segment(); !ended) return ended;
        continue;
      }
      segment_ += c;
      if (segment_from_ == kNone) segment_from_ = from;
    }
    return {};
  }

  [[nodiscard]] Result<void> finish() {
    if (auto ended = end_segment(); !ended) return ended;
    if (host_.reference != kNone && host_.text.empty()) return refuse(host_.reference, "host");
    if (port_.reference != kNone && port_.text.empty()) return refuse(port_.reference, "port");
    return {};
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Component {
    std::string text;
    std::size_t reference = kNone;  // the first reference in it
  };

  static void note(Component& component, const Unit& unit, std::string_view text) {
    component.text += text;
    if (unit.reference && component.reference == kNone) component.reference = unit.piece;
  }

  [[nodiscard]] Result<void> end_segment() {
    const bool dots = segment_ == "." || segment_ == "..";
    const std::size_t from = segment_from_;
    segment_.clear();
    segment_from_ = kNone;
    if (!dots || from == kNone) return {};
    return fail(invalid(path_, server_,
                        "endpoint refers to ${" + pieces_[from].variable +
                            "}, whose value would make a '.' or '..' segment of its path"));
  }

  [[nodiscard]] Result<void> refuse(std::size_t piece, const char* component) const {
    return fail(invalid(path_, server_,
                        "endpoint refers to ${" + pieces_[piece].variable + "}, which leaves its " +
                            component + " empty"));
  }

  const std::string& path_;
  const std::string& server_;
  const std::vector<Piece>& pieces_;
  Component host_;
  Component port_;
  bool port_seen_ = false;
  std::string segment_;
  std::size_t segment_from_ = kNone;  // the first reference that put a byte in it
};

Result<std::string> expanded_endpoint(const std::string& path, const std::string& server,
                                      const std::string& written, const Expansion& expansion) {
  if (written.empty()) return fail(invalid(path, server, "endpoint is empty"));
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
  EndpointCheck check(path, server, pieces);
  for (const Unit& unit : placed_units(pieces, scheme_length)) {
    auto text = unit_text(path, server, unit, pieces[unit.piece]);
    if (!text) return fail(text.error());
    if (auto checked = check.add(unit, *text); !checked) return fail(checked.error());
    out += *text;
  }
  if (auto checked = check.finish(); !checked) return fail(checked.error());
  return out;
}

}  // namespace

bool reference_in_address(const std::string& written_endpoint) {
  // Every reference stands for the empty text: only where it stands counts.
  const auto placed = expand_references(
      written_endpoint, [](const std::string&) { return std::optional<std::string>(""); });
  if (!placed) return true;  // no endpoint to name; refused when the server is used
  const auto& pieces = placed->pieces;
  if (pieces.empty() || pieces[0].source != PieceSource::Written) return !pieces.empty();
  const std::vector<Unit> units = placed_units(pieces, http_scheme_length(pieces[0].text));
  return std::any_of(units.begin(), units.end(), [](const Unit& unit) {
    return unit.reference && (unit.region == Region::Host || unit.region == Region::Port);
  });
}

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
    if (const std::size_t length = editor_reference_length(rest); length > 0) {
      return std::unexpected(
          ExpandFailure{ExpandFailure::Kind::EditorOnly, std::string(rest.substr(0, length))});
    }
    std::optional<Reference> ref = reference_at(rest);
    if (ref && ref->name == kUserHome) ref->name = kHomeVariable;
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

// Expands each value of `values` in place, naming it `field(key)`.
template <class Values, class Field>
Result<void> expand_each(const std::string& path, const std::string& server, Values& values,
                         Field field, const EnvReader& env) {
  for (auto& [key, value] : values) {
    auto expanded = expand_field(path, server, field(key), value, env);
    if (!expanded) return fail(expanded.error());
    value = std::move(expanded->text);
  }
  return {};
}

// A command written as one string takes references, as its arguments do;
// a command array is used as written. The working directory takes them
// unless its format has none.
Result<void> expand_program(const std::string& path, const std::string& server, ServerSpec& used,
                            const EnvReader& env) {
  if (used.command_takes_references) {
    for (std::size_t i = 0; i < used.command.size(); ++i) {
      const std::string field = i == 0 ? "command" : "args[" + std::to_string(i - 1) + "]";
      auto expanded = expand_field(path, server, field, used.command[i], env);
      if (!expanded) return fail(expanded.error());
      used.command[i] = std::move(expanded->text);
    }
  }
  if (used.cwd && used.cwd_takes_references) {
    auto expanded = expand_field(path, server, "cwd", *used.cwd, env);
    if (!expanded) return fail(expanded.error());
    used.cwd = std::move(expanded->text);
  }
  return {};
}

Result<ServerSpec> expand_server(const std::string& registry_path, const std::string& name,
                                 const ServerSpec& written, const EnvReader& env) {
  // What refuses the entry whatever its references hold comes first.
  if (auto refusal = use_refusal(written)) return fail(invalid(registry_path, name, *refusal));
  ServerSpec used = written;
  // Only the members the server's transport uses: a reference elsewhere is
  // never read, so it cannot fail the server.
  // The env is a stdio server's, and a headers helper's.
  const auto env_field = [](const std::string& key) { return "env." + key; };
  if (written.transport == TransportKind::Stdio) {
    if (auto done = expand_program(registry_path, name, used, env); !done)
      return fail(done.error());
    if (auto done = expand_each(registry_path, name, used.env, env_field, env); !done)
      return fail(done.error());
    return used;
  }
  if (!written.headers_helper.empty()) {
    if (auto done = expand_each(registry_path, name, used.env, env_field, env); !done)
      return fail(done.error());
  }
  if (used.endpoint) {
    auto expanded = expand_field(registry_path, name, "endpoint", *used.endpoint, env);
    if (!expanded) return fail(expanded.error());
    auto endpoint = expanded_endpoint(registry_path, name, *written.endpoint, *expanded);
    if (!endpoint) return fail(endpoint.error());
    used.endpoint = std::move(*endpoint);
  }
  for (auto& [key, value] : used.headers) {
    // A name is sent as written: anything but a token could end the header
    // line and start another one.
    if (!is_http_token(key)) {
      return fail(invalid(registry_path, name,
                          "headers has the name " + to_text(Json(key)) +
                              ", which is not an HTTP token (letters, digits and "
                              "!#$%&'*+-.^_`|~)"));
    }
    if (!client_owned_header(key).empty()) {
      return fail(invalid(registry_path, name,
                          "headers has the name " + to_text(Json(key)) +
                              ", which only the HTTP client may send: it frames the request or "
                              "its connection"));
    }
    const std::string field = "headers." + key;
    auto expanded = expand_field(registry_path, name, field, value, env);
    if (!expanded) return fail(expanded.error());
    for (const Piece& piece : expanded->pieces) {
      if (!is_clean_header_value(piece.text)) {
        return fail(invalid(registry_path, name, control_text(field, piece)));
      }
    }
    value = std::move(expanded->text);
  }
  return used;
}

}  // namespace vorel
