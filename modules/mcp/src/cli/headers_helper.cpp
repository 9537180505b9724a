#include "cli/headers_helper.h"

#include <sys/wait.h>

#include <cerrno>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "json/json.h"
#include "os/error_text.h"
#include "os/fd_io.h"
#include "os/process.h"

namespace vorel {
namespace {

using Headers = std::map<std::string, std::string>;

// The headers in what the helper printed, or the rule it broke. The reason
// never quotes the output, not even the parser's description of it.
std::expected<Headers, std::string> headers_in(std::string_view output) {
  auto parsed = parse_json(output);
  if (!parsed || !parsed->is_object()) {
    return std::unexpected("did not print a JSON object of strings");
  }
  Headers headers;
  for (const auto& [name, value] : parsed->items()) {
    if (!value.is_string()) return std::unexpected("did not print a JSON object of strings");
    if (!is_http_token(name)) {
      return std::unexpected("gave a header name that is not an HTTP token");
    }
    if (const auto owned = client_owned_header(name); !owned.empty()) {
      return std::unexpected("gave the header " + std::string(owned) +
                             ", which only the HTTP client may send");
    }
    const auto& text = value.get_ref<const std::string&>();
    if (!is_clean_header_value(text)) {
      return std::unexpected("gave a header value with a line break or control character");
    }
    headers[name] = text;
  }
  return headers;
}

std::string timed_out_reason(std::chrono::nanoseconds timeout) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return "did not finish within " + std::to_string(seconds) + "s";
}

// Why reading the helper's output stopped short.
std::string read_failure_reason(int error, std::chrono::nanoseconds timeout) {
  if (error == ETIMEDOUT) return timed_out_reason(timeout);
  if (error == EFBIG) return "printed more than 1 MiB";
  return "could not be read from: " + os_error_text(error);
}

// Empty for a helper that exited with status 0, else how it ended.
std::string ending_reason(std::optional<int> status, std::chrono::nanoseconds timeout) {
  if (!status) return timed_out_reason(timeout);
  if (WIFSIGNALED(*status)) return "was ended by signal " + std::to_string(WTERMSIG(*status));
  if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
    return "exited with status " + std::to_string(WEXITSTATUS(*status));
  }
  return {};
}

}  // namespace

Result<Headers> run_headers_helper(const std::string& server, const std::string& shown_helper,
                                   const std::vector<std::string>& argv, const Headers& env,
                                   std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto failure = [&](std::string reason) {
    return fail(HeadersHelperError{server, shown_helper, std::move(reason)});
  };
  auto child = spawn_piped(argv, env);
  if (!child) return failure("could not be started: " + os_error_text(child.error()));
  // It gets the end of its input at once: a helper that asks for anything
  // cannot wait for an answer.
  child->stdin_write.reset();
  auto output = read_to_end(child->stdout_read.get(), kMaxHeadersHelperOutput, 0, deadline);
  child->stdout_read.reset();
  if (!output) {
    child->process.stop(std::chrono::nanoseconds::zero());
    return failure(read_failure_reason(output.error(), timeout));
  }
  if (auto ended = ending_reason(child->process.wait_for_status(deadline), timeout);
      !ended.empty()) {
    return failure(std::move(ended));
  }
  auto headers = headers_in(*output);
  if (!headers) return failure(std::move(headers.error()));
  return std::move(*headers);
}

}  // namespace vorel
