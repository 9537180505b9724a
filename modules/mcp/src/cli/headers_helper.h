// The headers helper of an HTTP server: a program of the user's whose standard
// output is a JSON object of extra request headers, the way tokens from the
// user's own credential tools reach a server.
//
// What the helper prints may be a secret, so no error ever quotes it: a
// failure says only how the helper ended or which rule its output broke.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace vorel {

// Most a helper may print; more is refused rather than read on.
inline constexpr std::size_t kMaxHeadersHelperOutput = std::size_t{1} << 20;

// Runs `argv` (argv[0] looked up on PATH; a helper written as one string is
// passed in as {"/bin/sh", "-c", text} by the caller) with our environment
// plus `env`, standard input empty (closed pipe), standard error ours, within
// `timeout`; yields the headers its standard output gives. The helper's whole
// process group is ended and reaped before this returns, whatever happened.
// Errors are HeadersHelperError for `server`, naming the helper as
// `shown_helper`. Call from the main thread only (see spawn_piped).
[[nodiscard]] Result<std::map<std::string, std::string>> run_headers_helper(
    const std::string& server, const std::string& shown_helper,
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
    std::chrono::nanoseconds timeout);

}  // namespace vorel
