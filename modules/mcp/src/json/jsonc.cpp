#include "json/jsonc.h"

#include <cstddef>

#include "json/text.h"

namespace vorel {
namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks the text outside strings, blanking as it goes; the copy is made at
// the first byte that changes.
class Blanker {
 public:
  explicit Blanker(std::string_view text) : text_(text) {}

  std::optional<std::string> run() {
    std::size_t at = 0;
    while (at < text_.size()) {
      const char c = text_[at];
      if (c == '"') {
        at = past_string(at);
        significant('"');
      } else if (c == '/' && at + 1 < text_.size() && text_[at + 1] == '/') {
        // A line comment ends at any line break: CR, LF or CRLF, as editors
        // read it, so nothing after a lone CR is hidden from us.
        at = blank_until(at, text_.find_first_of("\r\n", at));
      } else if (c == '/' && at + 1 < text_.size() && text_[at + 1] == '*') {
        const std::size_t close = text_.find("*/", at + 2);
        // An unclosed block comment is left for the reader to refuse.
        if (close == std::string_view::npos) return copy_;
        at = blank_until(at, close + 2);
      } else {
        if (!json_space(c)) token(c, at);
        ++at;
      }
    }
    return copy_;
  }

 private:
  // Past the closing quote of the string that opens at `at` (or the end).
  std::size_t past_string(std::size_t at) const {
    for (++at; at < text_.size(); ++at) {
      if (text_[at] == '\\') {
        ++at;
      } else if (text_[at] == '"') {
        return at + 1;
      }
    }
    return text_.size();
  }

  // Blanks [from, to), keeping line breaks; `to` may be npos (the end).
  std::size_t blank_until(std::size_t from, std::size_t to) {
    if (to > text_.size()) to = text_.size();
    for (std::size_t i = from; i < to; ++i) {
      if (text_[i] != '\n' && text_[i] != '\r') put(i, ' ');
    }
    return to;
  }

  void token(char c, std::size_t at) {
    if ((c == '}' || c == ']') && pending_comma_) put(comma_at_, ' ');
    pending_comma_ = false;
    // A comma after a value may be a trailing one; after `{ [ , :` it is
    // a fault of its own.
    if (c == ',' && last_ != '{' && last_ != '[' && last_ != ',' && last_ != ':' && last_ != 0) {
      pending_comma_ = true;
      comma_at_ = at;
    }
    last_ = c;
  }

  void significant(char c) {
    pending_comma_ = false;
    last_ = c;
  }

  void put(std::size_t at, char c) {
    if (!copy_) copy_.emplace(text_);
    (*copy_)[at] = c;
  }

  std::string_view text_;
  std::optional<std::string> copy_;
  char last_ = 0;  // the last byte of a token outside strings and comments
  bool pending_comma_ = false;
  std::size_t comma_at_ = 0;
};

}  // namespace

std::optional<std::string> blank_comments_and_trailing_commas(std::string_view text) {
  auto blanked = Blanker(text).run();
  // A NUL byte or text that is not UTF-8 is refused wherever it stands, in a
  // comment too: such a text is left to the reader as it is.
  if (blanked && (text.find('\0') != std::string_view::npos || !is_valid_utf8(text))) return {};
  return blanked;
}

}  // namespace vorel
