// The server registry: where the registry file is, how it is read and
// validated, and the lookup of one server by name.
//
// Registry::load reads the file once per run; the Registry is immutable
// afterwards and owns all its texts. Maps are ordered by byte-wise key order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorel {

enum class TransportKind { Stdio, Http };

[[nodiscard]] std::string_view display(TransportKind kind);

struct ServerSpec {
  TransportKind transport = TransportKind::Stdio;
  // The program and its arguments. Written as one string (with an "args"
  // array beside it, as editors and agents write it), its elements take
  // references to environment variables when the server is used
  // (`command_takes_references`); written as an array they never do.
  std::vector<std::string> command;
  bool command_takes_references = false;
  // The working directory the program starts in; ours when unset. It takes
  // references when the server is used, unless its file format has none
  // (TOML: `cwd_takes_references` false).
  std::optional<std::string> cwd;
  bool cwd_takes_references = true;
  std::optional<std::string> endpoint;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> env;
  // The "protocolVersion" member as written: a string's own text, or for any
  // other value the JSON type it has (checked only when the server is used,
  // by use_refusal in registry/check.h).
  std::optional<std::string> protocol_version;
  bool protocol_version_is_string = false;
  // "disabled": true or "enabled": false: left out of `list`, refused by name.
  bool disabled = false;
  // The tools `tools` shows and `call` may call: those of `include_tools`
  // when it is given, less those of `exclude_tools`.
  std::optional<std::vector<std::string>> include_tools;
  std::vector<std::string> exclude_tools;
  // A program whose standard output is a JSON object of extra headers, run
  // before an http server's first request; empty when there is none. A
  // command written as one string runs as /bin/sh -c <text>.
  std::vector<std::string> headers_helper;
  // Why the entry is refused when it is used (registry/check.h): its members
  // contradict each other or name a transport we do not speak. The rest of
  // the registry stays usable.
  std::optional<std::string> refusal;
};

// Sets the header `name` to `value`, replacing any header of the same name
// in another letter case, so that a request never carries both.
void set_header(std::map<std::string, std::string>& headers, std::string name, std::string value);

// Whether the entry's tool lists let `tool` be listed and called.
[[nodiscard]] bool tool_allowed(const ServerSpec& server, std::string_view tool);

struct RegistryFile {
  std::map<std::string, ServerSpec> servers;
};

// Decodes a registry document. On failure yields the reason text: the
// reader's message, " at line L column C" and the format hint.
[[nodiscard]] std::expected<RegistryFile, std::string> decode_registry(std::string_view text);

// Decodes a registry written in TOML: the servers of its `mcp_servers`
// table, in the members another agent writes there. On failure yields the
// reason text, with the line and column of the fault.
[[nodiscard]] std::expected<RegistryFile, std::string> decode_toml_registry(std::string_view text);

// decode_registry without the fast reader: the library's parser alone, which
// decode_registry falls back to for any text the fast reader declines. Must
// agree with decode_registry on every text; kept callable for the checks that
// it does.
[[nodiscard]] std::expected<RegistryFile, std::string> decode_registry_with_library(
    std::string_view text);

struct Registry {
  std::string path;
  std::map<std::string, ServerSpec> servers;

  // Locates, reads, decodes and validates the registry file. A missing file
  // is an empty registry.
  [[nodiscard]] static Result<Registry> load();

  // The server registered under exactly `name`, or the NotRegistered error.
  [[nodiscard]] Result<const ServerSpec*> get(const std::string& name) const;
};

}  // namespace vorel
