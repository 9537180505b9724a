// HttpRpc: JSON-RPC over HTTP POST (MCP streamable HTTP, client side).
//
// Every message is one POST to the endpoint, configured afresh, over the
// transport's shared connection cache (one kept-alive connection per run
// where the server allows). Replies come as a JSON body or an event stream;
// a stream is read as it arrives and left as soon as our answer is in.
// Requests the server makes meanwhile get the replies the stdio transport
// would give (ping: an empty result; anything else: method not found), each
// POSTed beside the stream. A failure ends the request it belongs to; the
// transport stays usable. Besides the caches only the session id and the
// negotiated protocol version, both checked to be visible ASCII, carry over
// between exchanges. Single-threaded.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transport/rpc.h"

namespace vorel {

// Creates the HTTP transport; contacts nothing. Messages name the endpoint
// as `shown_endpoint` when given: the registry's text, whose references to
// environment variables must not be shown expanded.
[[nodiscard]] RpcPtr make_http_rpc(std::string endpoint, HeaderList headers,
                                   std::optional<std::string> shown_endpoint = std::nullopt);

}  // namespace vorel
