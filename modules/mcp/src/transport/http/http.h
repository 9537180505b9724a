// HttpRpc: JSON-RPC over HTTP POST (MCP streamable HTTP, client side).
//
// Every message is one POST to the endpoint, configured afresh, over the
// transport's shared connection cache (one kept-alive connection per run
// where the server allows). Replies come as a JSON body or an event stream;
// a stream is read as it arrives and left as soon as our answer is in.
// Requests the server makes meanwhile get the replies the stdio transport
// would give (ping: an empty result; anything else: method not found), each
// POSTed beside the stream, or after a reply that has ended, one at a time
// in the order of the requests. A server with more than kMaxAwaitingReplies
// requests awaiting our reply fails the request. A failure ends the request
// it belongs to; the transport stays usable. An event stream that the server
// ends cleanly before our answer, after an event id, is read on with a GET
// that carries Last-Event-ID, within the request's deadline (not in the
// stateless revision, which has no resumption).
//
// Each message says which revision and version it speaks (Protocol); the
// transport keeps no mode. Besides the caches, what carries over between
// requests is the server's: the session id it handed out (checked to be
// visible ASCII). A request answered 404 while it carried the session id
// fails with an error whose session_lost() is true; the session is kept
// until Rpc::forget_session.
//
// Rpc::end ends the server's session: a DELETE with the session id, after a
// notifications/cancelled for the request the session gave up (never in the
// stateless revision, where leaving its stream is what cancels it), both
// speaking as the session does at its end. Single-threaded.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/rpc.h"

namespace vorel {

// The most the end of a session may take: the cancel of a tool call we gave
// up on and the DELETE of the session, together (less when --timeout is
// less); the cancel gets at most half of it, the DELETE the rest, so a
// cancel that stalls leaves the DELETE its own second. Over a kept-alive
// connection each is one round trip; after a tool call timed out its
// connection is gone, and a new TLS connection costs about three more: 1 s
// covers that for a server up to some 250 ms away. 2 s is all a user waits
// at most for a server that never answers, and only after the error line.
inline constexpr std::chrono::seconds kSessionEndLimit{2};

// The most requests of the server that may await our reply during one request
// of ours: queued, or being POSTed. Replies go out one at a time, in order,
// as over stdio, where they are written one after another; so a run holds
// at most one connection besides the stream, and the queue at most this many
// small POSTs, whatever the server sends. Servers ask one thing at a time
// (a ping, a sampling request) and wait for the answer; 100 is far above
// that. Every reply must be delivered by the deadline of the request.
inline constexpr std::size_t kMaxAwaitingReplies = 100;

// Resuming a stream that named no "retry:" delay: the first pause, which
// doubles after each resumption that brought no message, up to the longest;
// and how many such resumptions in a row leave the request unanswered. A
// server that closes every stream after a new event id, and sends nothing
// else, is asked five times in 1.55 s, not thousands of times until the
// deadline. A stream that names its delay is resumed at that pace until the
// deadline.
inline constexpr std::chrono::milliseconds kFirstUntimedResumePause{50};
inline constexpr std::chrono::milliseconds kLongestUntimedResumePause{1000};
inline constexpr int kMaxIdleUntimedResumptions = 5;

// How messages name the endpoint: the registry's text, whose references to
// environment variables must not be shown expanded; and whether a reference
// made up its host or port, which libcurl's own messages and a redirect
// target resolved against it would show.
struct ShownEndpoint {
  std::string text;
  bool address_hidden = false;
};

// Creates the HTTP transport; contacts nothing. Messages name the endpoint
// as `shown` says when given, otherwise as it is. `call_timeout`, the
// per-call timeout, bounds the end of the session too (kSessionEndLimit).
[[nodiscard]] RpcPtr make_http_rpc(std::string endpoint, HeaderList headers,
                                   std::optional<ShownEndpoint> shown = std::nullopt,
                                   std::chrono::nanoseconds call_timeout = kSessionEndLimit);

}  // namespace vorel
