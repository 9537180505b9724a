// "Did you mean": the visible subcommand or option closest to a word the
// parser could not place, shown under its rejection. Hidden aliases are never
// suggested. Pure functions over a parsed (or half-parsed) grammar.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace vorel {

// The name in `names` closest to `word` (edit distance, a swap of two
// neighbouring characters counting as one edit), when that distance is at
// most 2 and less than the word's length; the earlier name wins a tie.
[[nodiscard]] std::optional<std::string> closest_name(std::string_view word,
                                                      const std::vector<std::string>& names);

// "Did you mean 'NAME'?\n" for the first word the parser left unplaced at the
// top level or in the subcommand it entered, or the empty text. A word led by
// "-" is compared with the options of its level, shown with their dashes
// ("--json"); any other word with the level's subcommands.
[[nodiscard]] std::string did_you_mean(const CLI::App& top);

}  // namespace vorel
