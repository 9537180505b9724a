// Fuzzes the TOML registry decoder (decode_toml_registry), which reads a
// config.toml through toml++.
//
// Invariants: nothing throws or crashes; a refusal carries the format hint
// and a line and column; every server decoded has a kind its members support
// (a command for stdio unless it is refused when used, an endpoint for
// http), and expanding it never puts a variable's value into an error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "registry/expand.h"
#include "registry/registry.h"
#include "support/fuzz_check.h"

namespace {

std::optional<std::string> fuzz_env(const std::string& name) {
  if (name == "S") return "S3CR3T";
  if (name == "N") return "S3CR3T\r\n";
  return std::nullopt;
}

void check(std::string_view text) {
  const auto decoded = vorel::decode_toml_registry(text);
  if (!decoded) {
    const std::string& reason = decoded.error();
    VOREL_FUZZ_CHECK(reason.find(" at line ") != std::string::npos);
    VOREL_FUZZ_CHECK(reason.find(". Expected [mcp_servers.<name>]") != std::string::npos);
    return;
  }
  for (const auto& [name, server] : decoded->servers) {
    if (server.transport == vorel::TransportKind::Stdio) {
      VOREL_FUZZ_CHECK(!server.command.empty());
    } else {
      VOREL_FUZZ_CHECK(server.endpoint.has_value());
    }
    VOREL_FUZZ_CHECK(!server.command_takes_references);
    const auto used = vorel::expand_server("r", name, server, fuzz_env);
    if (used) continue;
    bool written_secret = text.find("S3CR3T") != std::string_view::npos;
    VOREL_FUZZ_CHECK(written_secret || used.error().display().find("S3CR3T") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorel::fuzz::no_throw([&] { check(vorel::fuzz::as_text(data, size)); });
  return 0;
}
