/*
 * Joins words for display, unquoted; an empty list gives an empty string.
 */
#include "base/words.h"

namespace vorel {

std::string join_words(const std::vector<std::string>& words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) joined += ' ';
    joined += words[i];
  }
  return joined;
}

}  // namespace vorel
