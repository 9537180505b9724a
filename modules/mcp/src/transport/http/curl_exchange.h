// HTTP POSTs through libcurl for the HTTP transport.
//
// A CurlClient belongs to one transport. Every POST is configured afresh on
// an easy handle of its own, released when the POST ends, but the POSTs of
// one client share libcurl's connection, TLS session and DNS caches through
// a share handle: a run talks to its server over one kept-alive connection
// where the server allows it. A POST that finds its cached connection closed
// by the server is retried by libcurl on a new one.
//
// Redirects are followed by hand (curl_redirect.h says where to), at most 5
// per POST, always with the same method, headers and body. The POST's
// outcome says whether the head of a final response arrived: failures before
// that point mean the server never answered, failures after it are failures
// to read the body.
//
// While a POST runs, an ExchangeListener sees the final response as it
// arrives and may end the POST early, and may hand over further POSTs (the
// replies to requests of the server) that run beside it on the same loop.
// libcurl is driven through a multi handle from that loop only, never from
// inside one of its callbacks. One thread uses a client at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/error.h"
#include "transport/http/curl_handles.h"

namespace vorel {

// Largest response body read, after gzip decoding.
inline constexpr std::size_t kMaxHttpBody = 10 * 1024 * 1024;

// Most redirects followed by one POST.
inline constexpr int kMaxRedirects = 5;

using CurlHeaders = std::vector<std::pair<std::string, std::string>>;

// POST carries the body; DELETE sends none (the end of a session).
enum class HttpMethod { Post, Delete };

struct CurlPost {
  std::string url;
  std::vector<std::string> header_lines;  // "Name: value", sent in this order
  std::string body;
  std::chrono::nanoseconds time_limit{0};  // for the whole POST; must be positive
  std::string shown_url;                   // the url as messages name it
  HttpMethod method = HttpMethod::Post;
};

// Why a POST failed, told apart by libcurl's result code and never by its
// wording: a host name may well contain the word "timeout".
enum class CurlFailureKind {
  TimedOut,  // the POST's time limit (or the connect limit) ran out
  Other,
};

struct CurlFailure {
  CurlFailureKind kind = CurlFailureKind::Other;
  std::string description;  // the client's text, for the user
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

// Follows one POST while it runs, on the thread that runs it. on_head and
// on_body are called from inside libcurl's callbacks, the others from the
// client's loop; none of them may call libcurl.
class ExchangeListener {
 public:
  virtual ~ExchangeListener() = default;
  // The head of the final response (never that of a redirect followed).
  virtual void on_head(long /*status*/, const CurlHeaders& /*headers*/) {}
  // The next piece of its body, also kept in the outcome. After Enough
  // nothing more is read into memory or passed on: the stream gets a moment
  // to end by itself (so that its connection can serve the next POST) and is
  // then left; the outcome reads as a complete response either way.
  virtual Flow on_body(std::string_view /*bytes*/) { return Flow::More; }
  // POSTs to start now beside this one.
  virtual std::vector<CurlPost> take_posts() { return {}; }
  // The outcome of one of those; Enough abandons every POST still running.
  virtual Flow on_post_done(CurlOutcome /*outcome*/) { return Flow::More; }
};

class CurlClient {
 public:
  // Loads libcurl when needed and sets up the shared caches.
  [[nodiscard]] static Result<CurlClient> create();

  // Runs the POST, and those the listener hands over, to their ends.
  // Fails only when libcurl cannot be set up; every network outcome is
  // described by the CurlOutcome.
  [[nodiscard]] Result<CurlOutcome> post(const CurlPost& post, ExchangeListener& listener);

 private:
  CurlClient(const CurlApi& api, ShareHandle share, MultiHandle multi)
      : api_(&api), share_(std::move(share)), multi_(std::move(multi)) {}

  const CurlApi* api_;
  ShareHandle share_;  // outlives every easy handle and the multi handle
  MultiHandle multi_;
};

}  // namespace vorel
