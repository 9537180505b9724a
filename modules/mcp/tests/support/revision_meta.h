// The "_meta" member that every request of the 2026-07-28 revision carries,
// as vorel-mcp writes it: the session tests and the end-to-end tests compare
// whole frames with it byte for byte.
#pragma once

#include <string>

namespace vorel::test {

inline const std::string kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"vorel-mcp","version":")" VOREL_MCP_VERSION
    R"("},)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";

}  // namespace vorel::test
