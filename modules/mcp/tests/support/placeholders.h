// The placeholders of test tables: a row's text holds "{name}" where a value
// known only when the test runs stands (a port, a URL, a label).
#pragma once

#include <map>
#include <string>

namespace vorel::test {

// `text` with every "{name}" of `values` replaced by its value.
[[nodiscard]] inline std::string filled(std::string text,
                                        const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), value);
      at += value.size();
    }
  }
  return text;
}

}  // namespace vorel::test
