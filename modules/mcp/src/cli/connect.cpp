#include "cli/connect.h"

#include <utility>

#include "transport/http/http.h"
#include "transport/stdio/stdio.h"

namespace vorel {

// The registry loader refuses both incomplete specs already; these checks keep
// connect safe for any ServerSpec. connect does not know where the registry
// is, hence the empty location.
Result<RpcPtr> connect(const ServerSpec& entry, std::chrono::nanoseconds call_timeout,
                       ShownServer shown) {
  if (entry.transport == TransportKind::Http) {
    if (!entry.endpoint) return fail(RegistryInvalidError{"", "http server has no endpoint"});
    return make_http_rpc(*entry.endpoint, HeaderList(entry.headers.begin(), entry.headers.end()),
                         std::move(shown.endpoint), call_timeout);
  }
  if (entry.command.empty()) {
    return fail(RegistryInvalidError{"", "stdio server has an empty command"});
  }
  return connect_stdio(entry.command, entry.env, {}, entry.cwd, shown.command);
}

}  // namespace vorel
