// Files the tests write and read: the whole of a file (`slurp`, from
// support/slurp.h), and registries that hold servers for the binary to start
// (the scripted stdio and HTTP servers).
#pragma once

#include <string>
#include <vector>

#include "json/json.h"
#include "support/run_cli.h"
#include "support/slurp.h"

namespace vorel::test {

// The registry entry of a stdio server started as `command`, followed by
// `members` (e.g. "env").
Json stdio_entry(const std::vector<std::string>& command, const Json& members = Json::object());

// The registry entry of an HTTP server at `endpoint`, followed by `members`
// (e.g. "headers", "protocolVersion").
Json http_entry(const std::string& endpoint, const Json& members = Json::object());

// Writes the registry {"servers": servers} to `dir`/servers.json and returns
// its path.
std::string write_registry(const TempDir& dir, const Json& servers);

// The same for one stdio server `name` started as `command`.
std::string write_stdio_registry(const TempDir& dir, const std::string& name,
                                 const std::vector<std::string>& command);

// The same for one HTTP server `name` at `endpoint`, with `members`.
std::string write_http_registry(const TempDir& dir, const std::string& name,
                                const std::string& endpoint, const Json& members = Json::object());

}  // namespace vorel::test
