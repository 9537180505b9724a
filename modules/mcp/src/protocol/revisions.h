// The two protocol revisions this client speaks, as they are written on the
// wire and in the registry's "protocolVersion" member.
#pragma once

namespace vorel {

// The revision of the "initialize" handshake and its sessions.
inline constexpr const char* kHandshakeRevision = "2025-06-18";

// The stateless protocol revision: no handshake and no session; every request
// carries its own version and, over HTTP, mirrors parts of itself in headers.
inline constexpr const char* kStatelessRevision = "2026-07-28";

}  // namespace vorel
