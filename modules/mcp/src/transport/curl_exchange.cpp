#include "transport/curl_exchange.h"

#include <array>
#include <climits>
#include <memory>
#include <string_view>

#include "json/text.h"
#include "transport/ascii.h"
#include "transport/curl_api.h"

namespace vorel {
namespace {

struct EasyDeleter {
  const CurlApi* api;
  void operator()(CURL* handle) const { api->easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* list) const { api->slist_free_all(list); }
};
using HeaderSlist = std::unique_ptr<curl_slist, SlistDeleter>;

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 5;

// What the callbacks collect while libcurl runs the exchange. libcurl reports
// the head of every response it sees, including interim 1xx responses and the
// redirects it follows; only the head of the final response counts.
struct ResponseCollector {
  long status = 0;
  bool has_location = false;
  bool final_head = false;
  bool too_large = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void start_head(std::string_view status_line) {
    status = 0;
    const auto space = status_line.find(' ');
    for (std::size_t i = space == std::string_view::npos ? status_line.size() : space + 1;
         i < status_line.size() && status_line[i] >= '0' && status_line[i] <= '9'; ++i) {
      status = status * 10 + (status_line[i] - '0');
    }
    has_location = false;
    final_head = false;
    headers.clear();
  }

  void end_head() {
    const bool redirect_followed = status >= 300 && status < 400 && has_location;
    final_head = status >= 200 && !redirect_followed;
  }

  void add_header(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name(line.substr(0, colon));
    std::string value(trim_unicode_space(line.substr(colon + 1)));
    if (ascii_iequals(name, "location") && !value.empty()) has_location = true;
    headers.emplace_back(std::move(name), std::move(value));
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& rx = *static_cast<ResponseCollector*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    rx.start_head(line);
  } else if (trim_unicode_space(line).empty()) {
    rx.end_head();
  } else if (!rx.final_head) {  // trailers after the body are not part of the head
    rx.add_header(line);
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& rx = *static_cast<ResponseCollector*>(user);
  const std::size_t n = size * count;
  if (rx.body.size() + n > kMaxHttpBody) {
    rx.too_large = true;
    return 0;  // anything but n makes libcurl abort the transfer
  }
  rx.body.append(data, n);
  return n;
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

long whole_milliseconds(std::chrono::nanoseconds limit) {
  // Rounded up and at least 1: a limit of 0 would mean "no limit" to libcurl.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  if (ms < 1) return 1;
  return ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms);
}

CURLcode configure(const CurlApi& api, CURL* handle, const CurlPost& post, curl_slist* headers,
                   ResponseCollector& rx, char* error_buffer) {
  Options o(api, handle);
  o.set(CURLOPT_ERRORBUFFER, error_buffer);
  o.set(CURLOPT_URL, post.url.c_str());
  o.set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_PROXY, "");
  o.set(CURLOPT_NOSIGNAL, 1L);
  o.set(CURLOPT_TIMEOUT_MS, whole_milliseconds(post.time_limit));
  o.set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  o.set(CURLOPT_FOLLOWLOCATION, 1L);
  o.set(CURLOPT_MAXREDIRS, kMaxRedirects);
  o.set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_SSL_VERIFYHOST, 2L);
  o.set(CURLOPT_ACCEPT_ENCODING, "gzip");
  o.set(CURLOPT_USERAGENT, "vorel-mcp");
  o.set(CURLOPT_POST, 1L);
  o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
  o.set(CURLOPT_POSTFIELDS, post.body.data());
  o.set(CURLOPT_HTTPHEADER, headers);
  o.set(CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(on_header));
  o.set(CURLOPT_HEADERDATA, static_cast<void*>(&rx));
  o.set(CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(on_body));
  o.set(CURLOPT_WRITEDATA, static_cast<void*>(&rx));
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

CurlFailure describe(const CurlApi& api, CURLcode code, const ResponseCollector& rx,
                     const char* error_buffer) {
  if (rx.too_large) {
    return {CurlFailureKind::kOther,
            "response body is larger than " + std::to_string(kMaxHttpBody) + " bytes"};
  }
  std::string text = error_buffer[0] != '\0' ? error_buffer : api.easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // CURLE_OPERATION_TIMEDOUT is libcurl's one code for a time limit that ran
  // out, the overall one as well as the connect one.
  const auto kind =
      code == CURLE_OPERATION_TIMEDOUT ? CurlFailureKind::kTimedOut : CurlFailureKind::kOther;
  return {kind, std::move(text)};
}

CurlOutcome outcome_of(const CurlApi& api, CURL* handle, CURLcode code, ResponseCollector& rx,
                       const char* error_buffer) {
  CurlOutcome out;
  if (rx.final_head) {
    out.status = rx.status;
  } else if (code == CURLE_OK) {
    // Finished without a head we took as final (a redirect left unfollowed).
    long status = 0;
    api.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    out.status = status;
  }
  if (code != CURLE_OK) out.failure = describe(api, code, rx, error_buffer);
  if (out.status) {
    out.headers = std::move(rx.headers);
    out.body = std::move(rx.body);
  }
  return out;
}

}  // namespace

const std::string* CurlOutcome::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return &value;
  }
  return nullptr;
}

Result<CurlOutcome> curl_post(const CurlPost& post) {
  auto api = curl_api();
  if (!api) return fail(api.error());
  const CurlApi& curl = **api;

  EasyHandle handle(curl.easy_init(), EasyDeleter{&curl});
  if (!handle) return fail(TransportError{"could not create a libcurl handle"});
  auto headers = header_list(curl, post.header_lines);
  if (!headers) return fail(headers.error());

  ResponseCollector rx;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  if (const CURLcode code =
          configure(curl, handle.get(), post, headers->get(), rx, error_buffer.data());
      code != CURLE_OK) {
    return fail(
        TransportError{std::string("could not configure libcurl: ") + curl.easy_strerror(code)});
  }
  const CURLcode code = curl.easy_perform(handle.get());
  return outcome_of(curl, handle.get(), code, rx, error_buffer.data());
}

}  // namespace vorel
