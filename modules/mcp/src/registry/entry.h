// One registry entry as its file wrote it, in any format, and how it becomes
// a ServerSpec.
//
// Each decoder (decode.cpp for JSON, decode_toml.cpp for TOML) fills an
// EntryMembers with what the entry says, member by member, refusing only
// values of the wrong type; settle_entry then tells the kind of server from
// all of it, the same way for every format, and keeps a contradiction as the
// entry's refusal at use (ServerSpec::refusal). Pure.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "registry/registry.h"

namespace vorel {

struct EntryMembers {
  std::optional<TransportKind> transport;   // our "transport"
  std::optional<std::string> type;          // the "type" of editors' files
  std::optional<std::string> command_text;  // "command" written as one string, with "args"
  std::optional<std::vector<std::string>> command_list;  // "command" written as an array
  std::optional<std::vector<std::string>> args;
  // The endpoint, in its order of choice: our "endpoint", then "httpUrl",
  // "url", "serverUrl".
  std::optional<std::string> endpoint;
  std::optional<std::string> http_url;
  std::optional<std::string> url;
  std::optional<std::string> server_url;
  std::optional<std::string> cwd;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> env;
  std::optional<std::string> helper_text;  // run through /bin/sh -c
  std::optional<std::vector<std::string>> helper_list;
  std::optional<std::vector<std::string>> include_tools;
  std::optional<std::vector<std::string>> exclude_tools;
  // Either switch turns the server off, whatever the other one says.
  bool disabled = false;
  // As ServerSpec keeps it.
  std::optional<std::string> protocol_version;
  bool protocol_version_is_string = false;
  // Whether the format has references to environment variables (TOML has
  // none): a command string, its arguments and the working directory take
  // them when the server is used.
  bool takes_references = true;
};

// The server the members make, or none when nothing tells its kind: our
// "transport"; else "type"; else a URL member means http and a command
// stdio. Members that contradict each other, or a type we do not speak,
// leave the entry refused when it is used (`refusal`), its kind the one its
// members suggest, so that `list` shows it.
[[nodiscard]] std::optional<ServerSpec> settle_entry(EntryMembers members);

}  // namespace vorel
