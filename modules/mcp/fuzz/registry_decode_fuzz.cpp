// Fuzzes the registry decoder (decode_registry), which reads the registry
// file through the JSON parser's event stream.
//
// Invariants: nothing throws; decode_registry (with its fast reader) and the
// library-only decoder give the same registry or the same refusal; the
// decoder accepts only text that parse_json accepts once its comments and
// trailing commas are blanked; a refusal carries the
// format hint; every decoded server writes back (in the object form) to a
// document that decodes to the same registry. Expanding a server's references
// to environment variables never changes a command array, leaves a value without
// "$" as it is, and never puts a variable's value into an error.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/jsonc.h"
#include "json/text.h"
#include "registry/expand.h"
#include "registry/registry.h"
#include "support/fuzz_check.h"

namespace {

using vorel::Json;

// The registry's per-server record.
using Server = decltype(vorel::RegistryFile::servers)::mapped_type;

bool same_server(const Server& a, const Server& b) {
  return a.transport == b.transport && a.command == b.command && a.endpoint == b.endpoint &&
         a.headers == b.headers && a.env == b.env;
}

bool same_registry(const vorel::RegistryFile& a, const vorel::RegistryFile& b) {
  if (a.servers.size() != b.servers.size()) return false;
  for (auto i = a.servers.begin(), j = b.servers.begin(); i != a.servers.end(); ++i, ++j) {
    if (i->first != j->first || !same_server(i->second, j->second)) return false;
  }
  return true;
}

// Variables for the expansion: a secret, one whose value looks like a
// reference, one with a line break, one empty.
std::optional<std::string> fuzz_env(const std::string& name) {
  if (name == "S") return "S3CR3T";
  if (name == "R") return "${S}S3CR3T";
  if (name == "N") return "S3CR3T\r\n";
  if (name == "E") return "";
  return std::nullopt;
}

void check_expansion(const std::string& name, const Server& written) {
  const auto used = vorel::expand_server("r", name, written, fuzz_env);
  if (!used) {
    // A refusal may quote written text (an endpoint, text that is no
    // reference), never a value: the secret shows only if it was written.
    const auto holds = [](const std::string& text) {
      return text.find("S3CR3T") != std::string::npos;
    };
    bool written_secret = holds(name) || (written.endpoint && holds(*written.endpoint));
    for (const auto* map : {&written.headers, &written.env}) {
      for (const auto& [key, value] : *map) {
        written_secret = written_secret || holds(key) || holds(value);
      }
    }
    VOREL_FUZZ_CHECK(written_secret || used.error().display().find("S3CR3T") == std::string::npos);
    return;
  }
  VOREL_FUZZ_CHECK(used->transport == written.transport);
  VOREL_FUZZ_CHECK(written.command_takes_references || used->command == written.command);
  const auto unchanged_without_dollar = [](const std::string& before, const std::string& after) {
    VOREL_FUZZ_CHECK(before.find('$') != std::string::npos || before == after);
  };
  if (written.endpoint) unchanged_without_dollar(*written.endpoint, *used->endpoint);
  for (const auto& [key, value] : written.headers)
    unchanged_without_dollar(value, used->headers.at(key));
  for (const auto& [key, value] : written.env) unchanged_without_dollar(value, used->env.at(key));
}

Json string_map(const std::map<std::string, std::string>& m) {
  Json out = Json::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

// The registry written in its object form.
Json to_document(const vorel::RegistryFile& file) {
  Json servers = Json::object();
  for (const auto& [name, entry] : file.servers) {
    Json server = Json::object();
    server["transport"] = std::string(vorel::display(entry.transport));
    Json command = Json::array();
    for (const auto& arg : entry.command) command.push_back(arg);
    server["command"] = std::move(command);
    if (entry.endpoint) server["endpoint"] = *entry.endpoint;
    server["headers"] = string_map(entry.headers);
    server["env"] = string_map(entry.env);
    servers[name] = std::move(server);
  }
  Json doc = Json::object();
  doc["servers"] = std::move(servers);
  return doc;
}

void check(std::string_view text) {
  const auto decoded = vorel::decode_registry(text);
  // The fast reader and the library agree on every text.
  const auto library = vorel::decode_registry_with_library(text);
  VOREL_FUZZ_CHECK(decoded.has_value() == library.has_value());
  if (decoded) VOREL_FUZZ_CHECK(same_registry(*decoded, *library));
  if (!decoded) VOREL_FUZZ_CHECK(decoded.error() == library.error());
  if (!decoded) {
    const std::string& reason = decoded.error();
    VOREL_FUZZ_CHECK(!reason.empty());
    VOREL_FUZZ_CHECK(reason.find(". Expected {\"servers\":") != std::string::npos);
    if (vorel::is_valid_utf8(text)) VOREL_FUZZ_CHECK(vorel::is_valid_utf8(reason));
    return;
  }

  // A raw NUL byte belongs nowhere in a registry (the library's lexer would
  // take it for the end of the input).
  VOREL_FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  const auto blanked = vorel::blank_comments_and_trailing_commas(text);
  VOREL_FUZZ_CHECK(vorel::parse_json(blanked ? std::string_view(*blanked) : text).has_value());
  for (const auto& [name, entry] : decoded->servers) {
    VOREL_FUZZ_CHECK(entry.transport == vorel::TransportKind::Stdio ||
                     entry.transport == vorel::TransportKind::Http);
    VOREL_FUZZ_CHECK(vorel::is_valid_utf8(name));
    for (const auto& arg : entry.command) VOREL_FUZZ_CHECK(vorel::is_valid_utf8(arg));
    if (entry.endpoint) VOREL_FUZZ_CHECK(vorel::is_valid_utf8(*entry.endpoint));
    check_expansion(name, entry);
  }

  const auto written = vorel::write_json(to_document(*decoded));
  VOREL_FUZZ_CHECK(written.has_value());
  const auto again = vorel::decode_registry(*written);
  VOREL_FUZZ_CHECK(again.has_value());
  VOREL_FUZZ_CHECK(same_registry(*again, *decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorel::fuzz::no_throw([&] { check(vorel::fuzz::as_text(data, size)); });
  return 0;
}
