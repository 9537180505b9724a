// What vorel-mcp writes of itself in its requests, for the tests that compare
// whole frames byte for byte: the "_meta" member that every request of the
// 2026-07-28 revision carries, and the params of the "initialize" request.
#pragma once

#include <string>

namespace vorel::test {

inline const std::string kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"vorel-mcp","version":")" VOREL_MCP_VERSION
    R"("},)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";

inline const std::string kInitializeParams =
    R"({"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"vorel-mcp","version":")" VOREL_MCP_VERSION R"("}})";

}  // namespace vorel::test
