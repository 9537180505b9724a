#include "json/json.h"

#include <string>
#include <utility>

#include "json/text.h"

namespace vorel {
namespace {

using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Builds the document like the library's own DOM parser, but refuses nesting
// at kMaxJsonDepth and keeps the parser's fault instead of throwing it.
class BoundedDomBuilder {
 public:
  explicit BoundedDomBuilder(Json& root) : dom_(root, /*allow_exceptions_=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(std::string& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    position_ = position;
    message_ = ex.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  std::size_t position() const { return position_; }
  const std::string& message() const { return message_; }

 private:
  bool enter() {
    if (++depth_ >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  DomParser dom_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::size_t position_ = 0;
  std::string message_;
};

// Offset (1-based, like the parser's positions) of the bracket that opens
// nesting level kMaxJsonDepth. Only called on text the parser accepted up to
// that point, so tracking strings and escapes is enough.
std::size_t depth_offset(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= kMaxJsonDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// The library's messages read "[json.exception.parse_error.101] parse error at
// line 1, column 2: syntax error while parsing value - invalid literal; ...".
// Keep the natural description after the framing.
std::string describe(const std::string& what) {
  std::string_view s = what;
  if (s.find("; expected end of input") != std::string_view::npos) return "trailing characters";
  if (const auto col = s.find("column "); col != std::string_view::npos) {
    if (const auto colon = s.find(": ", col); colon != std::string_view::npos) {
      s.remove_prefix(colon + 2);
      return std::string(s);
    }
  }
  if (s.starts_with("[json.exception.")) {
    if (const auto close = s.find("] "); close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  return std::string(s);
}

}  // namespace

std::string JsonFault::to_string() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonFault fault_at(std::string description, std::string_view text, std::size_t offset) {
  if (offset == 0) offset = 1;
  // The offending byte is the one at offset-1 (or the end of the text).
  const std::size_t upto = std::min(offset - 1, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < upto; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return JsonFault{std::move(description), line, upto - line_start + 1};
}

std::expected<Json, JsonFault> parse_json(std::string_view text) {
  Json root;
  BoundedDomBuilder builder(root);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                  nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (ok) return root;
  if (builder.too_deep()) {
    return std::unexpected(fault_at("recursion limit exceeded", text, depth_offset(text)));
  }
  return std::unexpected(fault_at(describe(builder.message()), text, builder.position()));
}

std::expected<std::string, std::string> write_json(const Json& value) {
  try {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return std::unexpected(describe(e.what()));
  }
}

std::string to_text(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace vorel
