#include "cli/args.h"

#include <unistd.h>

#include <cerrno>

#include "json/text.h"
#include "os/error_text.h"
#include "os/fd_io.h"

namespace vorel {
namespace {

constexpr const char* kNotJson =
    "tool args must be a JSON object ({}). Pass them inline \u2014 vorel-mcp call <server> <tool> "
    "'{\"key\":\"value\"}' \u2014 or pipe them: echo '{\"key\":\"value\"}' | vorel-mcp call "
    "<server> <tool>";
constexpr const char* kNotObject =
    "tool args must be a JSON object, got {}. Corrected: vorel-mcp call <server> <tool> "
    "'{\"key\":\"value\"}'";

// Arguments are one JSON object that we parse, hold and send on in a
// request, so a few copies of them live at once. 64 MiB leaves room for
// large payloads (a file of some 48 MB in base64) while `yes | vorel-mcp
// call ...` or a mistaken `< /dev/zero` ends at a bounded cost instead of
// when memory runs out. The registry file has the same limit.
constexpr std::size_t kMaxArgumentBytes = std::size_t{64} << 20;
constexpr std::string_view kTooLarge =
    "could not read args from stdin: more than 64 MiB of input (the limit for tool arguments)";

// The two ways of missing the deadline, with the seconds of --timeout.
constexpr const char* kNothingArrived =
    "no tool args arrived on stdin within {}s (--timeout) \u2014 pass them inline, or close stdin";
constexpr const char* kDidNotEnd =
    "tool args on stdin did not end within {}s (--timeout) \u2014 close stdin after them";

// Fills the one "{}" placeholder of a message template.
std::string fill(std::string_view tmpl, std::string_view value) {
  std::string out(tmpl);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

Result<std::string> read_all(std::optional<StdinDeadline> deadline) {
  std::optional<Deadline> until;
  if (deadline) {
    until = deadline->at;
    // Nothing at all is told apart from input that began but did not end.
    // A failed wait shows again in the read.
    const auto first = wait_until_ready(STDIN_FILENO, Direction::kForReading, until);
    if (first && *first == Readiness::kTimedOut) {
      return fail(UsageError{fill(kNothingArrived, std::to_string(deadline->seconds))});
    }
  }
  auto text = read_to_end(STDIN_FILENO, kMaxArgumentBytes, 0, until);
  if (!text && text.error() == ETIMEDOUT && deadline) {
    return fail(UsageError{fill(kDidNotEnd, std::to_string(deadline->seconds))});
  }
  if (!text && text.error() == EFBIG) return fail(UsageError{std::string(kTooLarge)});
  if (!text) {
    return fail(UsageError{"could not read args from stdin: " + os_error_text(text.error())});
  }
  if (!is_valid_utf8(*text)) {
    return fail(UsageError{"could not read args from stdin: " + std::string(kNotUtf8)});
  }
  return std::move(*text);
}

Result<Json> parse_arguments(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return Json::object();
  auto parsed = parse_json(trimmed);
  if (!parsed) return fail(UsageError{fill(kNotJson, parsed.error().to_string())});
  if (!parsed->is_object()) return fail(UsageError{fill(kNotObject, to_text(*parsed))});
  return std::move(*parsed);
}

Result<Json> obtain_arguments(const std::optional<std::string>& args_text, bool stdin_is_terminal,
                              std::optional<StdinDeadline> deadline) {
  const bool from_stdin = args_text ? *args_text == "-" : !stdin_is_terminal;
  if (!from_stdin) return parse_arguments(args_text.value_or(""));
  auto text = read_all(stdin_is_terminal ? std::nullopt : deadline);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_arguments(*text);
}

}  // namespace vorel
