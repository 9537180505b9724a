// Owners of libcurl's handles: each releases its handle through the loaded
// library when it goes. Nobody else calls a libcurl cleanup function.
// Move-only, like the std::unique_ptr they are.
#pragma once

#include <memory>

#include "transport/http/curl_api.h"

namespace vorel {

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

struct ShareDeleter {
  const CurlApi* api;
  void operator()(CURLSH* share) const { api->share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

struct MultiDeleter {
  const CurlApi* api;
  void operator()(CURLM* multi) const { api->multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct UrlDeleter {
  const CurlApi* api;
  void operator()(CURLU* url) const { api->url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

}  // namespace vorel
