// Words shown as one line of text. Pure functions.
#pragma once

#include <string>
#include <vector>

namespace vorel {

// The words separated by single spaces (how a command line is shown).
[[nodiscard]] std::string join_words(const std::vector<std::string>& words);

}  // namespace vorel
