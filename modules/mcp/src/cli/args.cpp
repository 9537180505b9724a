#include "cli/args.h"

#include <unistd.h>

#include <cerrno>

#include "json/text.h"

namespace vorel {
namespace {

constexpr const char* kNotJson =
    "tool args must be a JSON object ({}). Pass them inline \u2014 vorel-mcp call <server> <tool> "
    "'{\"key\":\"value\"}' \u2014 or pipe them: echo '{\"key\":\"value\"}' | vorel-mcp call "
    "<server> <tool>";
constexpr const char* kNotObject =
    "tool args must be a JSON object, got {}. Corrected: vorel-mcp call <server> <tool> "
    "'{\"key\":\"value\"}'";

// Fills the one "{}" placeholder of a message template.
std::string fill(std::string_view tmpl, std::string_view value) {
  std::string out(tmpl);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

Result<std::string> read_all() {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(UsageError{"could not read args from stdin: " + os_error_text(errno)});
    }
    text.append(buf, static_cast<std::size_t>(got));
  }
  if (!is_valid_utf8(text)) {
    return fail(UsageError{"could not read args from stdin: " + std::string(kNotUtf8)});
  }
  return text;
}

Result<Json> parse_arguments(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return Json::object();
  auto parsed = parse_json(trimmed);
  if (!parsed) return fail(UsageError{fill(kNotJson, parsed.error().to_string())});
  if (!parsed->is_object()) return fail(UsageError{fill(kNotObject, to_text(*parsed))});
  return std::move(*parsed);
}

Result<Json> obtain_arguments(const std::optional<std::string>& args_text, bool stdin_is_terminal) {
  const bool from_stdin = args_text ? *args_text == "-" : !stdin_is_terminal;
  if (!from_stdin) return parse_arguments(args_text.value_or(""));
  auto text = read_all();
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_arguments(*text);
}

}  // namespace vorel
