#include "transport/http/curl_transfer.h"

#include <chrono>
#include <climits>
#include <new>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "json/text.h"

namespace vorel {
namespace {

constexpr long kConnectTimeoutSeconds = 30;

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An exception must not unwind through libcurl's C frames: running out of
// memory in a callback ends the transfer (any count but the one given does)
// and is reported as its failure.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& rx = *static_cast<ResponseCollector*>(user);
  const std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      rx.start_head(line);
    } else if (trim_unicode_space(line).empty()) {
      rx.end_head();
    } else if (!rx.final_head) {  // trailers after the body are not part of the head
      rx.add_header(line);
    }
  } catch (const std::bad_alloc&) {
    return rx.stop_for(CallbackStop::OutOfMemory);
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& rx = *static_cast<ResponseCollector*>(user);
  try {
    return rx.take_body(std::string_view(data, size * count));
  } catch (const std::bad_alloc&) {
    return rx.stop_for(CallbackStop::OutOfMemory);
  }
}

// Called each time libcurl is about to send the request: a second time is
// libcurl sending it again after its connection closed before any answer,
// which a request sent at most once does not allow.
int on_prerequest(void* user, char* /*remote_ip*/, char* /*local_ip*/, int /*remote_port*/,
                  int /*local_port*/) {
  auto& rx = *static_cast<ResponseCollector*>(user);
  if (!std::exchange(rx.sent, true)) return CURL_PREREQFUNC_OK;
  (void)rx.stop_for(CallbackStop::SentAgain);
  return CURL_PREREQFUNC_ABORT;
}

// Applies options in order and remembers the first one libcurl refuses (an
// older libcurl does not know every option; running without one of them, the
// protocol limits above all, is not acceptable).
class Options {
 public:
  Options(const CurlApi& api, CURL* handle) : api_(api), handle_(handle) {}

  template <class T>
  void set(CURLoption option, T value) {
    if (code_ == CURLE_OK) code_ = api_.easy_setopt(handle_, option, value);
  }
  [[nodiscard]] CURLcode code() const { return code_; }

 private:
  const CurlApi& api_;
  CURL* handle_;
  CURLcode code_ = CURLE_OK;
};

// The time left until `deadline`, as libcurl takes it: whole milliseconds,
// rounded up and at least 1 (0 would mean "no limit" to libcurl). Taken
// afresh for each transfer, so a redirect gets only what is left.
long milliseconds_until(Deadline deadline) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (ms < 1) return 1;
  return ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms);
}

CURLcode configure(const CurlApi& api, CURL* handle, CURLSH* share, const std::string& url,
                   const CurlRequest& request, curl_slist* headers, ResponseCollector& rx,
                   char* error_buffer) {
  Options o(api, handle);
  o.set(CURLOPT_ERRORBUFFER, error_buffer);
  o.set(CURLOPT_URL, url.c_str());
  o.set(CURLOPT_SHARE, share);
  o.set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_PROXY, "");
  o.set(CURLOPT_NOSIGNAL, 1L);
  o.set(CURLOPT_TIMEOUT_MS, milliseconds_until(request.deadline));
  o.set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  o.set(CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, see curl_redirect.h
  o.set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_SSL_VERIFYHOST, 2L);
  o.set(CURLOPT_ACCEPT_ENCODING, "gzip");
  o.set(CURLOPT_USERAGENT, "vorel-mcp");
  if (request.method == HttpMethod::Delete) {
    o.set(CURLOPT_CUSTOMREQUEST, "DELETE");
  } else if (request.method == HttpMethod::Get) {
    o.set(CURLOPT_HTTPGET, 1L);
  } else {
    o.set(CURLOPT_POST, 1L);
    o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    o.set(CURLOPT_POSTFIELDS, request.body.data());
  }
  o.set(CURLOPT_HTTPHEADER, headers);
  o.set(CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(on_header));
  o.set(CURLOPT_HEADERDATA, static_cast<void*>(&rx));
  o.set(CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(on_body));
  o.set(CURLOPT_WRITEDATA, static_cast<void*>(&rx));
  if (request.at_most_once) {
    o.set(CURLOPT_PREREQFUNCTION, static_cast<curl_prereq_callback>(on_prerequest));
    o.set(CURLOPT_PREREQDATA, static_cast<void*>(&rx));
  }
  return o.code();
}

Result<HeaderSlist> header_list(const CurlApi& api, const std::vector<std::string>& lines) {
  HeaderSlist list(nullptr, SlistDeleter{&api});
  for (const auto& line : lines) {
    curl_slist* head = api.slist_append(list.get(), line.c_str());
    if (head == nullptr) return fail(TransportError{"could not build the request headers"});
    (void)list.release();  // `head` is the same list, now one entry longer
    list.reset(head);
  }
  return list;
}

}  // namespace

void ResponseCollector::start_head(std::string_view status_line) {
  status = 0;
  const auto space = status_line.find(' ');
  for (std::size_t i = space == std::string_view::npos ? status_line.size() : space + 1;
       i < status_line.size() && status_line[i] >= '0' && status_line[i] <= '9'; ++i) {
    status = status * 10 + (status_line[i] - '0');
  }
  final_head = false;
  redirect = false;
  headers.clear();
}

void ResponseCollector::add_header(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name(line.substr(0, colon));
  std::string value(trim_unicode_space(line.substr(colon + 1)));
  if (ascii_iequals(name, "location") && !value.empty() && is_redirect_status(status)) {
    redirect = true;
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void ResponseCollector::end_head() {
  final_head = status >= 200;
  if (final_head && !redirect && listener != nullptr) listener->on_head(status, headers);
}

std::size_t ResponseCollector::take_body(std::string_view bytes) {
  if (answered) return bytes.size();  // the rest is let by unread
  // Anything but the size given makes libcurl abort the transfer.
  if (body.size() + bytes.size() > kMaxHttpBody) return stop_for(CallbackStop::BodyTooLarge);
  body.append(bytes);
  if (redirect || listener == nullptr) return bytes.size();
  if (listener->on_body(bytes) == Flow::Enough) answered = true;
  return bytes.size();
}

Result<std::unique_ptr<CurlTransfer>> CurlTransfer::create(const CurlApi& api, CURLSH* share,
                                                           const std::string& url,
                                                           const CurlRequest& request,
                                                           ResponseListener* listener) {
  EasyHandle handle(api.easy_init(), EasyDeleter{&api});
  if (!handle) return fail(TransportError{"could not create a libcurl handle"});
  auto headers = header_list(api, request.header_lines);
  if (!headers) return fail(headers.error());
  std::unique_ptr<CurlTransfer> transfer(
      new CurlTransfer(api, std::move(handle), std::move(*headers)));
  transfer->rx_.listener = listener;
  if (const CURLcode code =
          configure(api, transfer->handle(), share, url, request, transfer->headers_.get(),
                    transfer->rx_, transfer->error_buffer_.data());
      code != CURLE_OK) {
    return fail(
        TransportError{std::string("could not configure libcurl: ") + api.easy_strerror(code)});
  }
  return transfer;
}

CurlFailure CurlTransfer::failure(CURLcode code) const {
  switch (rx_.stop) {
    case CallbackStop::OutOfMemory:
      return CurlFailure{CurlFailureKind::Other, "out of memory while reading the response"};
    case CallbackStop::SentAgain:
      return CurlFailure{CurlFailureKind::ClosedBeforeAnswer,
                         "connection closed before any answer"};
    case CallbackStop::BodyTooLarge:
      return CurlFailure{CurlFailureKind::Other,
                         "response body is larger than " + std::to_string(kMaxHttpBody) + " bytes"};
    case CallbackStop::None:
      break;
  }
  std::string text = error_buffer_[0] != '\0' ? error_buffer_.data() : api_.easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // CURLE_OPERATION_TIMEDOUT is libcurl's one code for a time limit that
  // ran out, the overall one as well as the connect one.
  const auto kind =
      code == CURLE_OPERATION_TIMEDOUT ? CurlFailureKind::TimedOut : CurlFailureKind::Other;
  return CurlFailure{kind, std::move(text), api_.easy_strerror(code)};
}

std::optional<std::string> CurlTransfer::redirect_target() const {
  if (!rx_.final_head || !rx_.redirect) return std::nullopt;
  char* target = nullptr;
  if (api_.easy_getinfo(handle_.get(), CURLINFO_REDIRECT_URL, &target) != CURLE_OK ||
      target == nullptr) {
    return std::nullopt;
  }
  return std::string(target);
}

CurlOutcome CurlTransfer::outcome(CURLcode code) {
  CurlOutcome out;
  if (rx_.final_head) {
    out.status = rx_.status;
  } else if (code == CURLE_OK) {
    long status = 0;
    api_.easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
    out.status = status;
  }
  if (code != CURLE_OK) out.failure = failure(code);
  if (out.status) {
    out.headers = std::move(rx_.headers);
    out.body = std::move(rx_.body);
  }
  return out;
}

}  // namespace vorel
