// The memory floor of any program that speaks HTTP through the system's
// libcurl: load it the way vorel-mcp does (dlopen on first use), initialise
// it, make one easy handle, and exit. Its peak resident memory is what
// libcurl and the libraries it pulls in (TLS, HTTP/2, IDN, ...) cost before
// a single byte is sent.
#include <dlfcn.h>

#include <cstdio>

int main() {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) lib = dlopen("libcurl.4.dylib", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "curl_floor: %s\n", dlerror());
    return 1;
  }
  using GlobalInit = int (*)(long);
  using EasyInit = void* (*)();
  using EasyCleanup = void (*)(void*);
  auto global_init = reinterpret_cast<GlobalInit>(dlsym(lib, "curl_global_init"));
  auto easy_init = reinterpret_cast<EasyInit>(dlsym(lib, "curl_easy_init"));
  auto easy_cleanup = reinterpret_cast<EasyCleanup>(dlsym(lib, "curl_easy_cleanup"));
  if (global_init == nullptr || easy_init == nullptr || easy_cleanup == nullptr) return 1;
  const long kGlobalDefault = 3;  // CURL_GLOBAL_DEFAULT, as vorel-mcp initialises it
  if (global_init(kGlobalDefault) != 0) return 1;
  void* easy = easy_init();
  if (easy == nullptr) return 1;
  easy_cleanup(easy);
  return 0;
}
