#include "transport/http/curl_api.h"

#include <dlfcn.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>

namespace vorel {
namespace {

#if defined(__APPLE__)
// macOS's dlopen also looks in the working directory for a name without a
// slash, so a libcurl.4.dylib planted in a cloned repository would run. The
// library is opened by the absolute path the build was configured with
// (VOREL_CURL_LIBRARY): the system's libcurl, which the Homebrew formula uses.
#ifndef VOREL_CURL_LIBRARY
#define VOREL_CURL_LIBRARY "/usr/lib/libcurl.4.dylib"
#endif
constexpr std::array kLibraryNames = {VOREL_CURL_LIBRARY};

constexpr bool all_absolute(const auto& paths) {
  for (const char* path : paths) {
    if (path[0] != '/') return false;
  }
  return true;
}
static_assert(all_absolute(kLibraryNames), "libcurl is opened by absolute path only on macOS");
#else
// The dynamic loader's search by soname (it never looks in the working
// directory). The first is the library's usual soname; the other covers
// installs that only ship the development link name.
constexpr std::array kLibraryNames = {"libcurl.so.4", "libcurl.so"};
#endif

std::string last_dl_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown dynamic loader failure";
}

// Opens the first library that loads; on failure reports the first name's
// error, which names the library a user would have to install.
void* open_library(std::string& error) {
  for (const char* name : kLibraryNames) {
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
    if (error.empty()) error = last_dl_error();
  }
  return nullptr;
}

template <class F>
bool resolve(void* library, const char* symbol, F& slot, std::string& error) {
  void* address = dlsym(library, symbol);
  if (address == nullptr) {
    error = last_dl_error();
    return false;
  }
  slot = reinterpret_cast<F>(address);
  return true;
}

bool resolve_all(void* library, CurlApi& api, std::string& error) {
  return resolve(library, "curl_global_init", api.global_init, error) &&
         resolve(library, "curl_easy_init", api.easy_init, error) &&
         resolve(library, "curl_easy_setopt", api.easy_setopt, error) &&
         resolve(library, "curl_easy_perform", api.easy_perform, error) &&
         resolve(library, "curl_easy_getinfo", api.easy_getinfo, error) &&
         resolve(library, "curl_easy_cleanup", api.easy_cleanup, error) &&
         resolve(library, "curl_easy_strerror", api.easy_strerror, error) &&
         resolve(library, "curl_slist_append", api.slist_append, error) &&
         resolve(library, "curl_slist_free_all", api.slist_free_all, error) &&
         resolve(library, "curl_share_init", api.share_init, error) &&
         resolve(library, "curl_share_setopt", api.share_setopt, error) &&
         resolve(library, "curl_share_cleanup", api.share_cleanup, error) &&
         resolve(library, "curl_multi_init", api.multi_init, error) &&
         resolve(library, "curl_multi_add_handle", api.multi_add_handle, error) &&
         resolve(library, "curl_multi_remove_handle", api.multi_remove_handle, error) &&
         resolve(library, "curl_multi_perform", api.multi_perform, error) &&
         resolve(library, "curl_multi_poll", api.multi_poll, error) &&
         resolve(library, "curl_multi_info_read", api.multi_info_read, error) &&
         resolve(library, "curl_multi_cleanup", api.multi_cleanup, error) &&
         resolve(library, "curl_url", api.url, error) &&
         resolve(library, "curl_url_set", api.url_set, error) &&
         resolve(library, "curl_url_get", api.url_get, error) &&
         resolve(library, "curl_url_cleanup", api.url_cleanup, error) &&
         resolve(library, "curl_free", api.free, error);
}

struct Loaded {
  CurlApi api;
  std::optional<std::string> error;  // set when loading failed
};

// Runs once. The handle from dlopen is deliberately never closed: easy
// handles and libcurl's global state must stay valid until the process ends.
void load(Loaded& out) {
  std::string error;
  void* library = open_library(error);
  if (library == nullptr) {
    out.error = std::move(error);
    return;
  }
  if (!resolve_all(library, out.api, error)) {
    out.error = std::move(error);
    return;
  }
  const CURLcode code = out.api.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    out.error = std::string("curl_global_init failed: ") + out.api.easy_strerror(code);
  }
}

}  // namespace

Result<const CurlApi*> curl_api() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { load(loaded); });
  if (loaded.error) return fail(TransportError{"could not load libcurl: " + *loaded.error});
  return &loaded.api;
}

}  // namespace vorel
