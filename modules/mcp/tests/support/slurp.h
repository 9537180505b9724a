// The whole of a file, read once for every test and for the scripted stdio
// server (which links nothing else of the test support).
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vorel::test {

// The bytes of the file at `path`; nullopt when it cannot be opened.
[[nodiscard]] inline std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bytes of the file at `path`; "" when there is no such file.
[[nodiscard]] inline std::string slurp(const std::string& path) {
  return read_whole_file(path).value_or("");
}

}  // namespace vorel::test
