// Registry values through the decoder and then the expansion of references to
// environment variables, as a server is used: every form, defaults, empty and
// unset variables, text that is no reference, and the fields never expanded.
#include "registry/expand.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vorel {
namespace {

const std::map<std::string, std::string> kEnv = {
    {"TOKEN", "sk-1"},   {"EMPTY", ""},    {"HOST", "example.com"},
    {"NL", "a\r\nX: 1"}, {"TAB", "a\tb"},  {"REF", "${TOKEN}"},
    {"_u9", "u"},        {"PORT", "8080"},
};

std::optional<std::string> fake_env(const std::string& name) {
  const auto it = kEnv.find(name);
  if (it == kEnv.end()) return std::nullopt;
  return it->second;
}

// One server "s" whose member `member` is `value` (a JSON text), otherwise
// complete for its transport.
std::string registry_with(const std::string& transport, const std::string& member,
                          const std::string& value) {
  std::string server = R"({"transport":")" + transport + "\"";
  if (transport == "http" && member != "endpoint") server += R"(,"endpoint":"http://h/")";
  if (transport == "stdio" && member != "command") server += R"(,"command":["c"])";
  server += ",\"" + member + "\":" + value + "}";
  return R"({"servers":{"s":)" + server + "}}";
}

// The one value of `member` after expansion, as a text.
std::string used_value(const ServerSpec& used, const std::string& member) {
  if (member == "endpoint") return used.endpoint.value_or("<none>");
  if (member == "command") return used.command.back();
  const auto& map = member == "headers" ? used.headers : used.env;
  return map.empty() ? "<none>" : map.begin()->first + "=" + map.begin()->second;
}

TEST(RegistryExpansion, ValuesAsTheServerUsesThem) {
  struct Case {
    std::string name, transport, member, value;  // value: the JSON text of the member
    std::string want;                            // used_value after expansion
  };
  const std::vector<Case> cases = {
      {"plain form", "http", "headers", R"({"A":"Bearer ${TOKEN}"})", "A=Bearer sk-1"},
      {"env form", "http", "headers", R"({"A":"Bearer ${env:TOKEN}"})", "A=Bearer sk-1"},
      {"default unused", "http", "headers", R"({"A":"${TOKEN:-x}"})", "A=sk-1"},
      {"default used", "http", "headers", R"({"A":"${MISSING:-fall back}"})", "A=fall back"},
      {"empty default", "http", "headers", R"({"A":"<${MISSING:-}>"})", "A=<>"},
      {"empty variable", "http", "headers", R"({"A":"<${EMPTY}>"})", "A=<>"},
      {"empty variable keeps it over the default", "http", "headers", R"({"A":"<${EMPTY:-d}>"})",
       "A=<>"},
      {"several in one value", "http", "endpoint", R"("https://${HOST}:${PORT}/${_u9}")",
       "https://example.com:8080/u"},
      {"literal", "http", "headers", R"({"A":"$${TOKEN} and $$ and $"})",
       "A=${TOKEN} and $$ and $"},
      {"a dollar, then a literal", "http", "headers", R"({"A":"$$${TOKEN}"})", "A=$${TOKEN}"},
      {"a literal, then a reference", "http", "headers", R"({"A":"$${X}${TOKEN}"})", "A=${X}sk-1"},
      {"no recursion", "http", "headers", R"({"A":"${REF}"})", "A=${TOKEN}"},
      {"default is not expanded", "http", "headers", R"({"A":"${MISSING:-$HOME}"})", "A=$HOME"},
      {"not references", "http", "headers",
       R"({"A":"$HOME ${} ${1x} ${a b} ${TOKEN ${env:} ${env:1} ${env:TOKEN:-d} ${TOKEN:d} ${TOKEN"})",
       "A=$HOME ${} ${1x} ${a b} ${TOKEN ${env:} ${env:1} ${env:TOKEN:-d} ${TOKEN:d} ${TOKEN"},
      {"unclosed default", "http", "headers", R"({"A":"${MISSING:-x"})", "A=${MISSING:-x"},
      {"endpoint", "http", "endpoint", R"("https://${HOST}/mcp?key=${env:TOKEN}")",
       "https://example.com/mcp?key=sk-1"},
      {"env value", "stdio", "env", R"({"KEY":"${TOKEN}"})", "KEY=sk-1"},
      {"env value may hold a line break", "stdio", "env", R"({"KEY":"${NL}"})", "KEY=a\r\nX: 1"},
      {"header names are not expanded", "http", "headers", R"({"${TOKEN}":"v"})", "${TOKEN}=v"},
      {"env keys are not expanded", "stdio", "env", R"({"${TOKEN}":"v"})", "${TOKEN}=v"},
      {"command elements are not expanded", "stdio", "command", R"(["sh","-c","echo ${TOKEN}"])",
       "echo ${TOKEN}"},
      // Members the transport does not use are left alone, even when they
      // name an unset variable.
      {"endpoint of a stdio server", "stdio", "endpoint", R"("${MISSING}")", "${MISSING}"},
      {"headers of a stdio server", "stdio", "headers", R"({"A":"${MISSING}"})", "A=${MISSING}"},
      {"env of an http server", "http", "env", R"({"A":"${MISSING}"})", "A=${MISSING}"},
  };
  for (const Case& c : cases) {
    auto file = decode_registry(registry_with(c.transport, c.member, c.value));
    ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error();
    const ServerSpec& written = file->servers.at("s");
    auto used = expand_server("reg.json", "s", written, fake_env);
    ASSERT_TRUE(used.has_value()) << c.name << ": " << used.error().display();
    EXPECT_EQ(used_value(*used, c.member), c.want) << c.name;
    EXPECT_EQ(used->command, written.command) << c.name;
  }
}

const std::string kPinHead = "server 's': protocolVersion ";
const std::string kPinTail = R"( is not supported; expected "2026-07-28" or "2025-06-18")";

TEST(RegistryExpansion, PinnedRevisionsAreKept) {
  for (const char* version : {"2026-07-28", "2025-06-18"}) {
    for (const char* transport : {"stdio", "http"}) {
      auto file = decode_registry(
          registry_with(transport, "protocolVersion", std::string("\"") + version + "\""));
      ASSERT_TRUE(file.has_value()) << version << ": " << file.error();
      auto used = expand_server("reg.json", "s", file->servers.at("s"), fake_env);
      ASSERT_TRUE(used.has_value()) << version << ": " << used.error().display();
      EXPECT_EQ(used->protocol_version, version) << transport;
    }
  }
}

TEST(RegistryExpansion, RefusalsNameServerFieldAndVariable) {
  struct Case {
    std::string name, transport, member, value, reason;
  };
  const std::vector<Case> cases = {
      {"unset in a header", "http", "headers", R"({"Authorization":"Bearer ${GH_TOKEN}"})",
       "server 's': headers.Authorization refers to ${GH_TOKEN}, which is not set"},
      {"unset, env form", "http", "headers", R"({"A":"${env:GH_TOKEN}"})",
       "server 's': headers.A refers to ${GH_TOKEN}, which is not set"},
      {"first unset of two", "http", "endpoint", R"("https://${TOKEN}${NOPE}${NEVER}")",
       "server 's': endpoint refers to ${NOPE}, which is not set"},
      {"unset in env", "stdio", "env", R"({"KEY":"${NOPE}"})",
       "server 's': env.KEY refers to ${NOPE}, which is not set"},
      {"line break in a header", "http", "headers", R"({"A":"x ${NL}"})",
       "server 's': headers.A refers to ${NL}, which would put a line break or control character "
       "in the header"},
      {"tab in a header", "http", "headers", R"({"A":"${TOKEN}${TAB}"})",
       "server 's': headers.A refers to ${TAB}, which would put a line break or control character "
       "in the header"},
      {"control byte from a default", "http", "headers", R"({"A":"${NOPE:-\u0001}"})",
       "server 's': headers.A refers to ${NOPE}, which would put a line break or control "
       "character in the header"},
      // A revision the client cannot pin, whatever its type, only once used.
      {"unknown protocolVersion", "stdio", "protocolVersion", R"("2025-11-25")",
       kPinHead + R"("2025-11-25")" + kPinTail},
      {"protocolVersion as an integer", "http", "protocolVersion", "20260728",
       kPinHead + "integer `20260728`" + kPinTail},
      {"protocolVersion null", "http", "protocolVersion", "null", kPinHead + "null" + kPinTail},
      {"protocolVersion as a map", "http", "protocolVersion", R"({"v":"2026-07-28"})",
       kPinHead + "map" + kPinTail},
      {"protocolVersion as a sequence", "http", "protocolVersion", R"(["2026-07-28"])",
       kPinHead + "sequence" + kPinTail},
      {"protocolVersion with a trailing space", "http", "protocolVersion", R"("2026-07-28 ")",
       kPinHead + R"("2026-07-28 ")" + kPinTail},
  };
  for (const Case& c : cases) {
    auto file = decode_registry(registry_with(c.transport, c.member, c.value));
    ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error();
    auto used = expand_server("reg.json", "s", file->servers.at("s"), fake_env);
    ASSERT_FALSE(used.has_value()) << c.name;
    EXPECT_EQ(used.error().display(), "registry reg.json is invalid: " + c.reason) << c.name;
  }
}

}  // namespace
}  // namespace vorel
