#include "transport/connect.h"

#include "transport/http.h"
#include "transport/stdio.h"

namespace vorel {

// The registry loader refuses both incomplete specs already; these checks keep
// connect safe for any ServerSpec. connect does not know where the registry
// is, hence the empty location.
Result<RpcPtr> connect(const ServerSpec& spec) {
  if (spec.transport == TransportKind::Http) {
    if (!spec.endpoint) return fail(RegistryInvalidError{"", "http server has no endpoint"});
    return make_http_rpc(*spec.endpoint, HeaderList(spec.headers.begin(), spec.headers.end()));
  }
  if (spec.command.empty()) {
    return fail(RegistryInvalidError{"", "stdio server has an empty command"});
  }
  return connect_stdio(spec.command, spec.env);
}

}  // namespace vorel
