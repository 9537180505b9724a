// Unpaired surrogate escapes for the library's reader.
//
// JSON text may escape half of a UTF-16 surrogate pair alone ("\ud83d"):
// JavaScript writes that for a string cut inside an emoji. The program reads
// such an escape as U+FFFD. The fast reader does so itself; nlohmann's reader
// refuses the whole document, so it is handed a copy of the text in which
// each of these escapes reads \ufffd instead. The copy has the same length,
// so every position the library reports holds for the original text too.
// Pure functions, safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorel {

// `text` with each \u escape of a surrogate that is not half of a pair
// rewritten to \ufffd; nothing when there is none, so that the usual text is
// not copied. Escapes are found as a JSON lexer finds them: inside strings,
// and `\\ud83d` is an escaped backslash followed by plain text.
[[nodiscard]] std::optional<std::string> mend_lone_surrogates(std::string_view text);

// The library quotes the token it was reading when it failed ("...; last
// read: '<token>'"). When that token is a string whose escapes were mended,
// this puts the original escapes back into `message`, so the fault shows
// the bytes that were sent. `position` is the library's count of bytes read.
void restore_mended_token(std::string& message, std::string_view original, std::string_view mended,
                          std::size_t position);

}  // namespace vorel
