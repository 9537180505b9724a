// What a request is and what it comes to: the types the client loop
// (curl_client.h) and one transfer (curl_transfer.h) both speak.
//
// A CurlRequest carries the caller's Deadline unchanged, through every redirect
// it follows, to the one place that turns it into libcurl's milliseconds
// (curl_transfer.cpp) and to the loop that waits on the transfers
// (curl_client.cpp). The listener is called on the thread that runs the
// request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace vorel {

// Largest response body read, after gzip decoding.
inline constexpr std::size_t kMaxHttpBody = 10 * 1024 * 1024;

using CurlHeaders = std::vector<std::pair<std::string, std::string>>;

// POST carries the body; GET (resuming an event stream) and DELETE (the end
// of a session) send none.
enum class HttpMethod { Post, Get, Delete };

struct CurlRequest {
  std::string url;
  std::vector<std::string> header_lines;  // "Name: value", sent in this order
  std::string body;
  Deadline deadline;      // the whole request, redirects included, ends by then
  std::string shown_url;  // the url as messages name it
  HttpMethod method = HttpMethod::Post;
  // Sent at most once. libcurl sends a request again on a new connection
  // when the reused one it went out on closes before any answer; the server
  // may have acted on the first one all the same.
  bool at_most_once = false;
  // The url's host, port or userinfo came from the environment: a message
  // that would show a url libcurl resolved against it shows none.
  bool address_hidden = false;
};

// Why a request failed, told apart by libcurl's result code and never by its
// wording: a host name may well contain the word "timeout".
enum class CurlFailureKind {
  TimedOut,  // the request's deadline (or the connect limit) passed
  // The connection of a request sent at most once closed before any answer,
  // after the request may have reached the server.
  ClosedBeforeAnswer,
  Other,
};

struct CurlFailure {
  CurlFailureKind kind = CurlFailureKind::Other;
  std::string description;  // the client's text, for the user
  // libcurl's text for its result code alone, without the host, port or
  // address the transfer used; empty for a failure told in our own words.
  std::string summary{};
};

struct CurlOutcome {
  // The final response's status and head; absent when no response came.
  std::optional<long> status;
  CurlHeaders headers;  // names as sent, values trimmed
  std::string body;     // raw bytes, at most kMaxHttpBody
  // What failed: before the head when `status` is absent, otherwise while
  // reading the body.
  std::optional<CurlFailure> failure;

  // The first header whose name equals `name` regardless of ASCII case.
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

enum class Flow { More, Enough };

// Follows one request while it runs, on the thread that runs it. on_head and
// on_body are called from inside libcurl's callbacks, the others from the
// client's loop; none of them may call libcurl.
class ResponseListener {
 public:
  virtual ~ResponseListener() = default;
  // The head of the final response (never that of a redirect followed).
  virtual void on_head(long /*status*/, const CurlHeaders& /*headers*/) {}
  // The next piece of its body, also kept in the outcome. After Enough
  // nothing more is read into memory or passed on: the stream gets a moment
  // to end by itself (so that its connection can serve the next request) and is
  // then left; the outcome reads as a complete response either way.
  virtual Flow on_body(std::string_view /*bytes*/) { return Flow::More; }
  // requests to start now beside this one.
  virtual std::vector<CurlRequest> take_side_requests() { return {}; }
  // The outcome of one of those; Enough abandons every request still running.
  virtual Flow on_side_done(CurlOutcome /*outcome*/) { return Flow::More; }
  // Whether the request has failed for the listener: every request still running
  // is then abandoned at once.
  [[nodiscard]] virtual bool given_up() const { return false; }
};

}  // namespace vorel
