#include "json/json.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/lone_surrogates.h"
#include "json/reader.h"
#include "json/string_scan.h"
#include "json/text.h"

namespace vorel {
namespace {

// Builds the document from the parser's events, refusing nesting at
// kMaxJsonDepth and keeping the parser's fault instead of throwing it. Strings
// are moved out of the parser's token buffer rather than copied, so a large
// text is held once, not twice, while a message is parsed. Holds pointers
// into its own document, so it stays where it was built.
class BoundedDomBuilder {
 public:
  BoundedDomBuilder() = default;
  BoundedDomBuilder(const BoundedDomBuilder&) = delete;
  BoundedDomBuilder& operator=(const BoundedDomBuilder&) = delete;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string& /*text*/) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool key(std::string& k) {
    // operator[] keeps the first place of a repeated key; the later value wins.
    pending_ = &(*stack_.back())[std::move(k)];
    return true;
  }
  bool start_object(std::size_t /*n*/) { return enter(Json::object()); }
  bool start_array(std::size_t /*n*/) { return enter(Json::array()); }
  bool end_object() { return leave(); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const Json::exception& ex) {
    position_ = position;
    message_ = ex.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  std::size_t position() const { return position_; }
  const std::string& message() const { return message_; }
  Json take() { return std::move(root_); }

 private:
  // Where the next value goes: the root, the member named by the last key, or
  // the end of the innermost array.
  Json* slot() {
    if (stack_.empty()) return &root_;
    if (stack_.back()->is_object()) return pending_;
    stack_.back()->push_back(Json());
    return &stack_.back()->back();
  }
  bool put(Json&& value) {
    *slot() = std::move(value);
    return true;
  }
  bool enter(Json&& container) {
    if (stack_.size() + 1 >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    Json* at = slot();
    *at = std::move(container);
    stack_.push_back(at);
    return true;
  }
  bool leave() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;  // open containers, innermost last
  Json* pending_ = nullptr;   // the member a key has just named
  bool too_deep_ = false;
  std::size_t position_ = 0;
  std::string message_;
};

// Offset (1-based, like the parser's positions) of the bracket that opens
// nesting level kMaxJsonDepth. Only called on text the parser accepted up to
// that point, so skipping strings is enough.
std::size_t depth_offset(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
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
  // The library quotes the bytes it last read, which can end inside a UTF-8
  // sequence; descriptions end up in messages, which must stay UTF-8.
  if (const auto col = s.find("column "); col != std::string_view::npos) {
    if (const auto colon = s.find(": ", col); colon != std::string_view::npos) {
      s.remove_prefix(colon + 2);
      return utf8_lossy(s);
    }
  }
  if (s.starts_with("[json.exception.")) {
    if (const auto close = s.find("] "); close != std::string_view::npos)
      s.remove_prefix(close + 2);
  }
  return utf8_lossy(s);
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

namespace {

std::expected<Json, JsonFault> read_value(std::string_view text, JsonPasses passes) {
  return read_json_events(
      text, passes, [](const std::size_t*) { return BoundedDomBuilder(); },
      [](BoundedDomBuilder& builder) -> std::expected<Json, JsonFault> { return builder.take(); },
      [text](BoundedDomBuilder& builder,
             const JsonRefusal& refusal) -> std::expected<Json, JsonFault> {
        switch (refusal.why) {
          case JsonRefusal::Why::TrailingNul:
            return std::unexpected(fault_at("trailing characters", text, refusal.consumed));
          case JsonRefusal::Why::Threw:
            return std::unexpected(fault_at(describe(refusal.thrown), text, refusal.consumed));
          case JsonRefusal::Why::Stopped:
            break;
        }
        if (builder.too_deep()) {
          return std::unexpected(fault_at("recursion limit exceeded", text, depth_offset(text)));
        }
        std::string message = builder.message();
        // Positions in the mended text are positions in `text`.
        if (refusal.mended) {
          restore_mended_token(message, text, *refusal.mended, builder.position());
        }
        return std::unexpected(fault_at(describe(message), text, builder.position()));
      });
}

}  // namespace

std::expected<Json, JsonFault> parse_json(std::string_view text) {
  return read_value(text, JsonPasses::FastThenLibrary);
}

std::expected<Json, JsonFault> parse_json_with_library(std::string_view text) {
  return read_value(text, JsonPasses::LibraryOnly);
}

const Json* find_member(const Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

Json* find_member(Json& value, const char* name) {
  return const_cast<Json*>(find_member(static_cast<const Json&>(value), name));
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

std::string quoted_json(const Json& value) { return quoted_excerpt(to_text(value)); }

}  // namespace vorel
