// CurlApi: the libcurl functions the HTTP transport uses, loaded on first use.
//
// The program does not link libcurl: on Linux the OpenSSL build of libcurl
// drags in dozens of shared libraries and adds a noticeable delay to every
// start, also of commands that never speak HTTP. Instead the first HTTP
// exchange opens the library with dlopen and resolves the few entry points
// below; <curl/curl.h> is used for its types and constants only. The library
// stays loaded until the process ends. Loading and curl_global_init run once,
// guarded by std::call_once, so any thread may call curl_api().
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace vorel {

struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// The loaded and initialised library, or Transport "could not load libcurl: {}"
// (the loader's description). The outcome of the first call is kept: a
// library that could not be loaded is not tried again.
[[nodiscard]] Result<const CurlApi*> curl_api();

}  // namespace vorel
