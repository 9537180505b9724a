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
// replies to requests of the server) that run beside it on the same loop;
// when it gives up, every POST still running is abandoned.
// libcurl is driven through a multi handle from that loop only, never from
// inside one of its callbacks. One thread uses a client at a time.
#pragma once

#include <utility>

#include "base/error.h"
#include "transport/http/curl_handles.h"
#include "transport/http/curl_post.h"

namespace vorel {

// Most redirects followed by one POST.
inline constexpr int kMaxRedirects = 5;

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
