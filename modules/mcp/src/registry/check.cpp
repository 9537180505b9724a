/*
 * Looks for reasons to refuse registry servers: one check walks the whole map for missing
 * transport fields, the others take a single server's pinned revision or working directory. Each
 * yields the message, or nullopt when it finds nothing to refuse.
 */
#include "registry/check.h"

#include <sys/stat.h>

#include "json/json.h"
#include "protocol/revisions.h"

namespace vorel {

std::optional<std::string> file_refusal(const std::map<std::string, ServerSpec>& servers) {
  for (const auto& [name, server] : servers) {
    // A disabled or already refused entry must not fail the whole file; among the rest, the first
    // fault in name order is returned.
    if (server.disabled || server.refusal) continue;
    if (server.transport == TransportKind::Http && !server.endpoint) {
      return "server '" + name + "' is transport=http but has no endpoint";
    }
    if (server.transport == TransportKind::Stdio && server.command.empty()) {
      return "server '" + name + "' is transport=stdio but has no command array";
    }
  }
  return std::nullopt;
}

std::optional<std::string> use_refusal(const ServerSpec& written) {
  if (written.refusal) return written.refusal;
  const auto& pinned = written.protocol_version;
  if (!pinned) return std::nullopt;
  // Matching text is not enough: a value not written as a string is refused too.
  const bool known = written.protocol_version_is_string &&
                     (*pinned == kStatelessRevision || *pinned == kHandshakeRevision);
  if (known) return std::nullopt;
  const std::string shown = written.protocol_version_is_string ? to_text(Json(*pinned)) : *pinned;
  return "protocolVersion " + shown + " is not supported; expected \"" +
         std::string(kStatelessRevision) + "\" or \"" + std::string(kHandshakeRevision) + "\"";
}

std::optional<std::string> working_directory_refusal(const ServerSpec& written,
                                                     const ServerSpec& used) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory passes.
  if (used.transport != TransportKind::Stdio || !used.cwd ||
      (::stat(used.cwd->c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    return std::nullopt;
  }
  // The message prefers the path as written over the one tested; value_or evaluates *used.cwd
  // regardless, which the check above guarantees is set.
  return "cwd " + to_text(Json(written.cwd.value_or(*used.cwd))) +
         " is not a directory that exists";
}

}  // namespace vorel
