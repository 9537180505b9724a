/*
 * Splits both URLs into origins with libcurl's parser and compares them field by field, so a URL
 * that yields no full origin is refused. Stripping userinfo is separate and works on the text
 * alone.
 */
#include "transport/http/curl_redirect.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "transport/http/curl_handles.h"

namespace vorel {
namespace {

struct Origin {
  std::string scheme;  // lower case, as libcurl gives it
  std::string host;
  std::string port;  // the scheme's default when the URL names none
};

std::optional<std::string> part(const CurlApi& api, CURLU* url, CURLUPart which,
                                unsigned int flags) {
  // libcurl allocates this text, so it is copied and then handed back through api.free.
  char* text = nullptr;
  if (api.url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  api.free(text);
  return out;
}

std::optional<Origin> origin_of(const CurlApi& api, const std::string& text) {
  UrlHandle url(api.url(), UrlDeleter{&api});
  if (!url || api.url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = part(api, url.get(), CURLUPART_SCHEME, 0);
  auto host = part(api, url.get(), CURLUPART_HOST, 0);
  // Without the flag, a URL that names no port would yield no origin at all.
  auto port = part(api, url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{ascii_lower(*scheme), std::move(*host), std::move(*port)};
}

}  // namespace

bool redirect_allowed(const CurlApi& api, const std::string& endpoint, const std::string& target) {
  const auto from = origin_of(api, endpoint);
  const auto to = origin_of(api, target);
  if (!from || !to || !ascii_iequals(from->host, to->host)) return false;
  if (from->scheme == to->scheme) return from->port == to->port;
  // The old port plays no part: http on 8080 may move to https on 443, but not to https on 8443.
  return from->scheme == "http" && to->scheme == "https" && to->port == "443";
}

std::string without_userinfo(std::string_view url) {
  const std::size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return std::string(url);
  const std::size_t authority = slashes + 2;
  // An "@" in the path or query lies past this end and stays.
  const std::size_t end = std::min(url.find_first_of("/?#", authority), url.size());
  // For "//a@b@h/x", authority is 2, end is 7 and at is 3, which gives "//h/x".
  const std::size_t at = url.substr(authority, end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out += url.substr(authority + at + 1);
  return out;
}

}  // namespace vorel
