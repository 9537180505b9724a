// HttpRpc: JSON-RPC over HTTP POST (MCP streamable HTTP, client side).
//
// Every message is one POST to the endpoint with a fresh HTTP client; replies
// come as a JSON body or an event stream. Between exchanges only the session
// id and the negotiated protocol version are kept. Single-threaded.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "transport/rpc.h"

namespace vorel {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Creates the HTTP transport; contacts nothing.
[[nodiscard]] RpcPtr make_http_rpc(std::string endpoint, HeaderList headers);

}  // namespace vorel
