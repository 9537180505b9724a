// One HTTP POST through libcurl: a fresh easy handle configured for the single
// exchange and released when it ends, whatever the outcome. Nothing is kept
// between calls, so every call opens its own connection.
//
// The outcome says whether the head of a final response arrived (a response
// that was not followed as a redirect and is not an interim 1xx): failures
// before that point mean the server never answered, failures after it are
// failures to read the body. Safe to call from any thread; the calls share
// nothing but the loaded library.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/error.h"

namespace vorel {

// Largest response body read, after gzip decoding.
inline constexpr std::size_t kMaxHttpBody = 10 * 1024 * 1024;

struct CurlPost {
  std::string url;
  std::vector<std::string> header_lines;  // "Name: value", sent in this order
  std::string body;
  std::chrono::nanoseconds time_limit{0};  // for the whole exchange; must be positive
};

// Why an exchange failed, told apart by libcurl's result code and never by
// its wording: a host name may well contain the word "timeout".
enum class CurlFailureKind {
  kTimedOut,  // the exchange's time limit (or the connect limit) ran out
  kOther,
};

struct CurlFailure {
  CurlFailureKind kind = CurlFailureKind::kOther;
  std::string description;  // the client's text, for the user
};

struct CurlOutcome {
  // The final response's status and head; absent when no response came.
  std::optional<long> status;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed
  std::string body;                                          // raw bytes, at most kMaxHttpBody
  // What failed: before the head when `status` is absent, otherwise while
  // reading the body.
  std::optional<CurlFailure> failure;

  // The first header whose name equals `name` regardless of ASCII case.
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

// Performs the exchange. Fails only when libcurl cannot be loaded or set up;
// every network outcome is described by the CurlOutcome.
[[nodiscard]] Result<CurlOutcome> curl_post(const CurlPost& post);

}  // namespace vorel
