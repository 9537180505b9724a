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

// Why one of our callbacks ended the transfer (by returning what libcurl
// takes as "abort").
enum class CallbackStop {
  None,
  BodyTooLarge,  // the body grew past kMaxHttpBody
  OutOfMemory,   // a callback could not allocate
  SentAgain,     // libcurl was about to send a request sent at most once a second time
};

// What the callbacks collect while libcurl runs the transfer. libcurl
// reports the head of every response it sees, interim 1xx responses
// included; only the head of the final one counts.
struct ResponseCollector {
  ResponseListener* listener = nullptr;  // null: nobody watches
  long status = 0;
  bool final_head = false;
  bool redirect = false;  // the final head is a redirect with a Location
  // The listener has its answer: the rest of the body is let by unread.
  bool answered = false;
  bool sent = false;  // libcurl has sent the request once
  CallbackStop stop = CallbackStop::None;
  CurlHeaders headers;
  std::string body;

  // Ends the transfer for `why`, the first reason given being kept; yields
  // what a callback returns to libcurl for that.
  std::size_t stop_for(CallbackStop why) {
    if (stop == CallbackStop::None) stop = why;
    return 0;
  }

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
  [[nodiscard]] bool answered() const { return rx_.answered; }

  // Where a finished transfer's redirect leads, when it is one.
  [[nodiscard]] std::optional<std::string> redirect_target() const;

  // What the finished transfer amounts to, given libcurl's result code
  // (CURLE_OK for a transfer that is complete as far as its caller goes).
  [[nodiscard]] CurlOutcome outcome(CURLcode code);

 private:
  // Why a transfer that libcurl ended with `code` failed.
  [[nodiscard]] CurlFailure failure(CURLcode code) const;

  CurlTransfer(const CurlApi& api, EasyHandle handle, HeaderSlist headers)
      : api_(api), handle_(std::move(handle)), headers_(std::move(headers)) {}

  const CurlApi& api_;
  EasyHandle handle_;
  HeaderSlist headers_;
  ResponseCollector rx_;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
};

}  // namespace vorel
