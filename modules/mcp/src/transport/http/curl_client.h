// HTTP requests through libcurl for the HTTP transport.
//
// A CurlClient belongs to one transport. Every request is configured afresh on
// an easy handle of its own, released when the request ends, but the requests of
// one client share libcurl's connection, TLS session and DNS caches through
// a share handle: a run talks to its server over one kept-alive connection
// where the server allows it. A request that finds its cached connection closed
// by the server is retried by libcurl on a new one.
//
// Redirects are followed by hand (curl_redirect.h says where to), at most 5
// per request, always with the same method, headers and body. The request's
// outcome says whether the head of a final response arrived: failures before
// that point mean the server never answered, failures after it are failures
// to read the body.
//
// While a request runs, a ResponseListener sees the final response as it
// arrives and may end the request early, and may hand over further requests (the
// replies to requests of the server) that run beside it on the same loop;
// when it gives up, every request still running is abandoned.
// libcurl is driven through a multi handle from that loop only, never from
// inside one of its callbacks. One thread uses a client at a time.
#pragma once

#include <utility>

#include "base/error.h"
#include "transport/http/curl_handles.h"
#include "transport/http/curl_request.h"

namespace vorel {

// Most redirects followed by one request.
inline constexpr int kMaxRedirects = 5;

class CurlClient {
 public:
  // Loads libcurl when needed and sets up the shared caches.
  [[nodiscard]] static Result<CurlClient> create();

  // Runs the request, and those the listener hands over, to their ends.
  // Fails only when libcurl cannot be set up; every network outcome is
  // described by the CurlOutcome.
  [[nodiscard]] Result<CurlOutcome> run(const CurlRequest& request, ResponseListener& listener);

  // Runs the requests the listener hands over, one after another as it
  // hands them, until it has none left or gives up: the replies to requests
  // the server made in a response that has ended.
  [[nodiscard]] Result<void> run_side_requests(ResponseListener& listener);

 private:
  CurlClient(const CurlApi& api, ShareHandle share, MultiHandle multi)
      : api_(&api), share_(std::move(share)), multi_(std::move(multi)) {}

  const CurlApi* api_;
  ShareHandle share_;  // outlives every easy handle and the multi handle
  MultiHandle multi_;
};

}  // namespace vorel
