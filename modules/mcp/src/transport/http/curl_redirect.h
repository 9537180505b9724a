// Which redirects a request follows. Our requests carry the registry's
// headers (credentials among them), the session id and the whole JSON-RPC
// message, so a redirect is followed only where the registered endpoint's
// owner is the one answering:
//  - the same origin: the same scheme, host and port (a missing port read
//    as the scheme's default);
//  - or the same host moved from http to https on https's default port 443,
//    the usual upgrade of a plain endpoint.
// Anything else, another scheme (file:, ftp:, https to http), another host
// (also another name for the same address, such as localhost for
// 127.0.0.1) or another port, is refused. Hosts compare without regard to
// ASCII case. URLs are taken apart by libcurl's URL parser, never compared as
// text.
//
// A URL that libcurl resolved or a server sent may carry user:password@:
// libcurl resolves a relative Location against the endpoint with its
// credentials, and a server may write any. Such a URL is shown only through
// without_userinfo. Pure functions of their input; any thread.
#pragma once

#include <string>
#include <string_view>

#include "transport/http/curl_api.h"

namespace vorel {

[[nodiscard]] bool redirect_allowed(const CurlApi& api, const std::string& endpoint,
                                    const std::string& target);

// `url` with the userinfo of its authority (everything up to its last "@")
// dropped, every other byte as it was. Text, not libcurl's parser, so that
// even a URL libcurl cannot parse loses it; a URL without "//" is returned
// as it is.
[[nodiscard]] std::string without_userinfo(std::string_view url);

}  // namespace vorel
