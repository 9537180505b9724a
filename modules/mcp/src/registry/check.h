// What is wrong with a registry entry, under the two policies of refusal.
//
// Refused with the file: an entry that lacks what its kind needs (an http
// server without an endpoint, a stdio server without a command) makes the
// whole registry invalid when it is loaded, like a fault of the file's text
// (the decoders refuse those, with their line and column).
//
// Refused at use: an entry whose members contradict each other, or that pins
// a protocol revision we do not speak, fails only when that server is used,
// so that `list` and every other server keep working; so do the faults found
// while its references are expanded (expand.h) and a working directory that
// is not there. Pure, but for the look at the file system.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "registry/registry.h"

namespace vorel {

// Refused with the file: the first entry, in name order, that lacks what
// its kind needs, as "server 'x' is transport=http but has no endpoint".
// Entries switched off or refused at use are not looked at.
[[nodiscard]] std::optional<std::string> file_refusal(
    const std::map<std::string, ServerSpec>& servers);

// Refused at use, before its references are expanded: the contradiction the
// decoder kept (ServerSpec::refusal), or a pinned protocolVersion we do not
// speak.
[[nodiscard]] std::optional<std::string> use_refusal(const ServerSpec& written);

// Refused at use, once expanded: a stdio server's working directory must be
// there before anything starts; started elsewhere, the failure would read as
// if its program were missing. Named as `written` gives it.
[[nodiscard]] std::optional<std::string> working_directory_refusal(const ServerSpec& written,
                                                                   const ServerSpec& used);

}  // namespace vorel
