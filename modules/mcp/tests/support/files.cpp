#include "support/files.h"

#include <fstream>
#include <sstream>

namespace vorel::test {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string write_registry(const TempDir& dir, const Json& servers) {
  return dir.write("servers.json", to_text(Json{{"servers", servers}}));
}

std::string write_stdio_registry(const TempDir& dir, const std::string& name,
                                 const std::vector<std::string>& command) {
  return write_registry(dir, Json{{name, {{"transport", "stdio"}, {"command", command}}}});
}

}  // namespace vorel::test
