// Showing text that a server chose without letting it drive the terminal.
//
// A server picks tool names, descriptions, results and error messages. Sent
// raw to a terminal, control characters in them could move the cursor, erase
// lines, set the window title or the clipboard, or forge output lines; bidi
// controls could make one text look like another. These helpers turn such
// characters into visible escapes and leave everything else, printable text
// in any script and emoji included, byte for byte as it was.
//
// The escapes: a byte below 0x20 and DEL are shown as \x followed by two
// lower-case hex digits ("\x1b", "\x7f"); C1 controls (U+0080 to U+009F) and
// the bidi embedding, override and isolate controls (U+202A to U+202E,
// U+2066 to U+2069) as \u followed by four lower-case hex digits ("\u0085",
// "\u202e"), the form JSON uses too. A backslash is not escaped, so the
// escapes read like their source but are not reversible. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vorel {

enum class Shown {
  Block,     // a block of text: tab and line feed stay, every other control is escaped
  Line,      // one line: tab and line feed are escaped too
  JsonText,  // compact JSON text: C1 and bidi controls become JSON's \u escapes
};

// `text` with the characters above escaped as `shown` says. Text is expected
// to be UTF-8; a byte that does not start or continue a valid sequence is
// escaped as \xNN, so nothing undecodable reaches a terminal either.
// Text that needs no escape is handed back as it came, without a copy.
[[nodiscard]] std::string escape_controls(std::string text, Shown shown);

}  // namespace vorel
