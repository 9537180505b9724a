#include "cli/suggest.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstddef>

namespace vorel {
namespace {

constexpr std::size_t kMaxDistance = 2;

// Optimal string alignment distance: insertions, deletions, substitutions and
// swaps of two neighbouring characters each cost one.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// What a word at `level` may have meant: its visible options, long names with
// their dashes, for a word led by "-"; its visible subcommands otherwise. An
// empty group is how the parser hides a subcommand or an option; aliases are
// not names here at all.
std::vector<std::string> names_at(const CLI::App& level, std::string_view word) {
  std::vector<std::string> names;
  if (word.starts_with("-")) {
    for (const CLI::Option* option : level.get_options()) {
      if (option->get_group().empty()) continue;
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    return names;
  }
  for (const CLI::App* sub : level.get_subcommands([](const CLI::App*) { return true; })) {
    if (!sub->get_group().empty()) names.push_back(sub->get_name());
  }
  return names;
}

std::optional<std::string> suggestion_at(const CLI::App& level) {
  for (const std::string& unplaced : level.remaining()) {
    // "--jsn=1" was meant as an option with its value.
    const std::string_view word = std::string_view(unplaced).substr(
        0, unplaced.starts_with("-") ? unplaced.find('=') : unplaced.npos);
    if (auto name = closest_name(word, names_at(level, word))) return name;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> closest_name(std::string_view word,
                                        const std::vector<std::string>& names) {
  std::optional<std::string> best;
  std::size_t best_distance = kMaxDistance + 1;
  for (const std::string& name : names) {
    const std::size_t distance = edit_distance(word, name);
    if (distance < best_distance && distance < word.size()) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

std::string did_you_mean(const CLI::App& top) {
  std::optional<std::string> name = suggestion_at(top);
  for (const CLI::App* sub : top.get_subcommands()) {
    if (!name) name = suggestion_at(*sub);
  }
  return name ? "Did you mean '" + *name + "'?\n" : std::string();
}

}  // namespace vorel
