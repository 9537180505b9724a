// CurlTransfer: one transfer of a request (the request itself, or one of the
// redirects it follows) on its own easy handle, configured afresh. It
// collects the response head and body through libcurl's callbacks and
// passes the final response on to the request's listener. Owned by the CurlClient loop that runs
// it; it must be taken out of the multi handle before it goes.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "transport/http/curl_handles.h"
#include "transport/http/curl_request.h"

namespace vorel {

// What the callbacks collect while libcurl runs the transfer. libcurl
// reports the head of every response it sees, interim 1xx responses
// included; only the head of the final one counts.
struct ResponseCollector {
  ResponseListener* listener = nullptr;  // null: nobody watches
  long status = 0;
  bool final_head = false;
  bool redirect = false;  // the final head is a redirect with a Location
  bool too_large = false;
  bool out_of_memory = false;  // a callback could not allocate
  bool enough = false;         // the listener had all it needed
  // Times libcurl was about to send a request sent at most once; the second
  // was refused.
  int sends = 0;
  CurlHeaders headers;
  std::string body;

  void start_head(std::string_view status_line);
  void add_header(std::string_view line);
  void end_head();
  [[nodiscard]] std::size_t take_body(std::string_view bytes);
};

class CurlTransfer {
 public:
  // A transfer of `request` to `url`, ready to be added to a multi handle.
  [[nodiscard]] static Result<std::unique_ptr<CurlTransfer>> create(const CurlApi& api,
                                                                    CURLSH* share,
                                                                    const std::string& url,
                                                                    const CurlRequest& request,
                                                                    ResponseListener* listener);

  [[nodiscard]] CURL* handle() const { return handle_.get(); }

  // Whether the listener has had all it needs of the body.
  [[nodiscard]] bool answered() const { return rx_.enough; }

  // Where a finished transfer's redirect leads, when it is one.
  [[nodiscard]] std::optional<std::string> redirect_target() const;

  // What the finished transfer amounts to, given libcurl's result code.
  [[nodiscard]] CurlOutcome outcome(CURLcode code);

 private:
  CurlTransfer(const CurlApi& api, EasyHandle handle, HeaderSlist headers)
      : api_(api), handle_(std::move(handle)), headers_(std::move(headers)) {}

  const CurlApi& api_;
  EasyHandle handle_;
  HeaderSlist headers_;
  ResponseCollector rx_;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
};

}  // namespace vorel
