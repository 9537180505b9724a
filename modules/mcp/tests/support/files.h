// Files the tests write and read: the whole of a file, and registries that
// hold servers for the binary to start (the scripted stdio server, mostly).
#pragma once

#include <string>
#include <vector>

#include "json/json.h"
#include "support/run_cli.h"

namespace vorel::test {

// The bytes of the file at `path`; "" when there is no such file.
[[nodiscard]] std::string slurp(const std::string& path);

// Writes the registry {"servers": servers} to `dir`/servers.json and returns
// its path.
std::string write_registry(const TempDir& dir, const Json& servers);

// The same for one stdio server `name` started as `command`.
std::string write_stdio_registry(const TempDir& dir, const std::string& name,
                                 const std::vector<std::string>& command);

}  // namespace vorel::test
