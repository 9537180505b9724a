/*
 * Builds server registry entries as JSON and writes them where the tests can point the binary at
 * them. Each entry starts from the members its transport needs, then takes the caller's own, and
 * the single-server writers go through the general one.
 */
#include "support/files.h"

namespace vorel::test {

namespace {

Json entry(Json head, const Json& members) {
  // Assigning by key means a caller's member replaces a default of the same name, so passing
  // "command" overrides the one in head.
  for (const auto& [key, value] : members.items()) head[key] = value;
  return head;
}

}  // namespace

Json stdio_entry(const std::vector<std::string>& command, const Json& members) {
  return entry({{"transport", "stdio"}, {"command", command}}, members);
}

Json http_entry(const std::string& endpoint, const Json& members) {
  return entry({{"transport", "http"}, {"endpoint", endpoint}}, members);
}

std::string write_registry(const TempDir& dir, const Json& servers) {
  return dir.write("servers.json", to_text(Json{{"servers", servers}}));
}

std::string write_stdio_registry(const TempDir& dir, const std::string& name,
                                 const std::vector<std::string>& command) {
  return write_registry(dir, Json{{name, stdio_entry(command)}});
}

std::string write_http_registry(const TempDir& dir, const std::string& name,
                                const std::string& endpoint, const Json& members) {
  return write_registry(dir, Json{{name, http_entry(endpoint, members)}});
}

}  // namespace vorel::test
