// Registry values through the decoder and then the expansion of references to
// environment variables, as a server is used: every form, defaults, empty and
// unset variables, text that is no reference, and the fields never expanded.
#include "registry/expand.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "json/json.h"

namespace vorel {
namespace {

const std::map<std::string, std::string> kEnv = {
    {"TOKEN", "sk-1"},
    {"EMPTY", ""},
    {"HOST", "example.com"},
    {"NL", "a\r\nX: 1"},
    {"TAB", "a\tb"},
    {"REF", "${TOKEN}"},
    {"_u9", "u"},
    {"PORT", "8080"},
    // Values with URL delimiters, for the endpoint.
    {"ODD", "a b%/?#[]:@"},
    {"AT", "p@127.0.0.1:2/c/x?"},
    {"URL", "http://h:1/p"},
    {"HOSTPORT", "example.com:8080"},
    {"NOSCHEME", "127.0.0.1:8080/mcp"},
    {"PROTO", "http"},
    {"DEL", "a\x7f"},
    // Values that would climb out of the path written around them.
    {"UP", "../../admin"},
    {"DOT", "."},
    {"DOTTY", "a..b/..."},
    {"SLASHED", "/127.0.0.1:1"},
    {"SPACED", "h x"},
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
      {"not references", "http", "headers", R"({"A":"$HOME $ {x} $(x) $$"})",
       "A=$HOME $ {x} $(x) $$"},
      {"env form, default used", "http", "headers", R"({"A":"${env:MISSING:-d}"})", "A=d"},
      {"env form, default unused", "http", "headers", R"({"A":"${env:TOKEN:-d}"})", "A=sk-1"},
      {"tab from a variable", "http", "headers", R"({"A":"${TOKEN}${TAB}"})", "A=sk-1a\tb"},
      {"tab as written", "http", "headers", R"({"A":"a\tb"})", "A=a\tb"},
      {"endpoint", "http", "endpoint", R"("https://${HOST}/mcp?key=${env:TOKEN}")",
       "https://example.com/mcp?key=sk-1"},
      {"scheme in any letter case", "http", "endpoint", R"("HtTpS://h/")", "HtTpS://h/"},
      {"value in the userinfo is encoded", "http", "endpoint", R"("http://u:${ODD}@h:1/c")",
       "http://u:a%20b%25%2F%3F%23%5B%5D%3A%40@h:1/c"},
      {"value with a host in the userinfo", "http", "endpoint",
       R"("http://u:${AT}@127.0.0.1:1/c/x")",
       "http://u:p%40127.0.0.1%3A2%2Fc%2Fx%3F@127.0.0.1:1/c/x"},
      {"value in the path is encoded but its slashes", "http", "endpoint",
       R"("http://h:1/c/${ODD}")", "http://h:1/c/a%20b%25/%3F%23%5B%5D%3A%40"},
      {"path value with segments", "http", "endpoint", R"("http://h:1/${ODD}/mcp?k=${ODD}")",
       "http://h:1/a%20b%25/%3F%23%5B%5D%3A%40/mcp?k=a%20b%25%2F%3F%23%5B%5D%3A%40"},
      {"value in the query is encoded", "http", "endpoint", R"("http://h:1/c?k=${ODD}")",
       "http://h:1/c?k=a%20b%25%2F%3F%23%5B%5D%3A%40"},
      {"value in the fragment is encoded", "http", "endpoint", R"("http://h/#${ODD}")",
       "http://h/#a%20b%25%2F%3F%23%5B%5D%3A%40"},
      {"whole endpoint as it is", "http", "endpoint", R"("${URL}")", "http://h:1/p"},
      {"whole host as it is", "http", "endpoint", R"("http://u:${AT}@${HOSTPORT}/c")",
       "http://u:p%40127.0.0.1%3A2%2Fc%2Fx%3F@example.com:8080/c"},
      {"whole host, no path", "http", "endpoint", R"("https://${HOSTPORT}")",
       "https://example.com:8080"},
      {"part of a host", "http", "endpoint", R"("http://${_u9}.example.com:${PORT}/")",
       "http://u.example.com:8080/"},
      {"dots inside path segments are data", "http", "endpoint", R"("http://h/${DOTTY}/mcp")",
       "http://h/a..b/.../mcp"},
      {"an empty path value", "http", "endpoint", R"("http://h/a/${EMPTY}/b")", "http://h/a//b"},
      {"dot segments as written", "http", "endpoint", R"("http://h/a/../b/${TOKEN}")",
       "http://h/a/../b/sk-1"},
      {"dots in the query are data", "http", "endpoint", R"("http://h/a?p=${UP}")",
       "http://h/a?p=..%2F..%2Fadmin"},
      {"env value", "stdio", "env", R"({"KEY":"${TOKEN}"})", "KEY=sk-1"},
      {"env value may hold a line break", "stdio", "env", R"({"KEY":"${NL}"})", "KEY=a\r\nX: 1"},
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
    SCOPED_TRACE(c.name);
    auto file = decode_registry(registry_with(c.transport, c.member, c.value));
    ASSERT_TRUE(file.has_value()) << file.error();
    const ServerSpec& written = file->servers.at("s");
    auto used = expand_server("reg.json", "s", written, fake_env);
    if (!used) {
      ADD_FAILURE() << used.error().display();
      continue;
    }
    EXPECT_EQ(used_value(*used, c.member), c.want);
    EXPECT_EQ(used->command, written.command);
  }
}

// Whether messages must keep the address libcurl used to themselves: only a
// reference in the host or port counts, placed as the expansion places it.
TEST(RegistryExpansion, AddressFromTheEnvironmentIsToldByWhereAReferenceStands) {
  const std::pair<const char*, bool> cases[] = {
      {"http://${H}/mcp", true},
      {"http://h:${PORT}/mcp", true},
      {"http://${_u9}.example.com/", true},
      {"${URL}", true},
      {"http://u@${H:-x@y}/mcp", true},  // an @ in a default is no delimiter
      {"http://u:${PASS}@h/mcp", false},
      {"http://h/${PATH_PART}?k=${K}#${F}", false},
      {"http://$${H}/mcp", false},  // a literal
      {"http://h/mcp", false},
  };
  for (const auto& [written, hidden] : cases) {
    EXPECT_EQ(reference_in_address(written), hidden) << written;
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
      {"control byte from a default", "http", "headers", R"({"A":"${NOPE:-\u0001}"})",
       "server 's': headers.A gives ${NOPE} a default that would put a line break or control "
       "character in the header"},
      {"line break from a default", "http", "headers", R"({"A":"${V:-a\r\nX: 1}"})",
       "server 's': headers.A gives ${V} a default that would put a line break or control "
       "character in the header"},
      {"line break from the env form's default", "http", "headers", R"({"A":"${env:V:-a\nX: 1}"})",
       "server 's': headers.A gives ${V} a default that would put a line break or control "
       "character in the header"},
      {"DEL from a variable", "http", "headers", R"({"A":"${DEL}"})",
       "server 's': headers.A refers to ${DEL}, which would put a line break or control character "
       "in the header"},
      // The headers that frame the request belong to the HTTP client; Host
      // does not frame it.
      {"Content-Length", "http", "headers", R"({"Content-Length":"0"})",
       "server 's': headers has the name \"Content-Length\", which only the HTTP client may "
       "send: it frames the request or its connection"},
      {"transfer-encoding in lower case", "http", "headers", R"({"transfer-encoding":"chunked"})",
       "server 's': headers has the name \"transfer-encoding\", which only the HTTP client may "
       "send: it frames the request or its connection"},
      {"line break as written", "http", "headers", R"({"X-A":"a\r\nInjected: 1"})",
       "server 's': headers.X-A is written with a line break or control character"},
      {"DEL as written", "http", "headers", R"({"A":"${TOKEN}a\u007f"})",
       "server 's': headers.A is written with a line break or control character"},
      {"unit separator as written", "http", "headers", R"({"A":"\u001f"})",
       "server 's': headers.A is written with a line break or control character"},
      // Text that starts with ${ and is no reference never goes out.
      {"empty braces", "http", "headers", R"({"A":"x ${} y"})",
       "server 's': headers.A holds \"${}\", which is not a reference to a variable (write $${ "
       "for a literal ${)"},
      {"a space in the name", "http", "endpoint", R"("http://h/${a b}")",
       "server 's': endpoint holds \"${a b}\", which is not a reference to a variable (write $${ "
       "for a literal ${)"},
      {"a name starting with a digit", "stdio", "env", R"({"K":"${1x}"})",
       "server 's': env.K holds \"${1x}\", which is not a reference to a variable (write $${ for "
       "a literal ${)"},
      {"env form without a name", "http", "headers", R"({"A":"${env:}"})",
       "server 's': headers.A holds \"${env:}\", which is not a reference to a variable (write "
       "$${ for a literal ${)"},
      {"a single colon", "http", "headers", R"({"A":"${TOKEN:d}"})",
       "server 's': headers.A holds \"${TOKEN:d}\", which is not a reference to a variable (write "
       "$${ for a literal ${)"},
      {"never closed", "http", "headers", R"({"A":"Bearer ${TOKEN"})",
       "server 's': headers.A holds \"${TOKEN\", which is not a reference to a variable (write "
       "$${ for a literal ${)"},
      {"default never closed", "http", "headers", R"({"A":"${MISSING:-x"})",
       "server 's': headers.A holds \"${MISSING:-x\", which is not a reference to a variable "
       "(write $${ for a literal ${)"},
      {"nested in a default", "http", "headers", R"({"A":"${MISSING:-${TOKEN}}"})",
       "server 's': headers.A holds \"${MISSING:-${TOKEN}\", which is not a reference to a "
       "variable (write $${ for a literal ${)"},
      // Endpoints: the scheme as written, and values that would move the
      // request to another host or port.
      {"no scheme", "http", "endpoint", R"("127.0.0.1:8080/mcp")",
       "server 's': endpoint 127.0.0.1:8080/mcp must start with http:// or https://"},
      {"another scheme", "http", "endpoint", R"("ftp://h/")",
       "server 's': endpoint ftp://h/ must start with http:// or https://"},
      {"one slash", "http", "endpoint", R"("http:/h/")",
       "server 's': endpoint http:/h/ must start with http:// or https://"},
      {"scheme from a variable", "http", "endpoint", R"("${PROTO}://h/")",
       "server 's': endpoint ${PROTO}://h/ must start with http:// or https://"},
      {"whole endpoint without a scheme", "http", "endpoint", R"("${NOSCHEME}")",
       "server 's': endpoint ${NOSCHEME} must start with http:// or https://"},
      {"value in part of a host", "http", "endpoint", R"("http://${AT}.example.com/")",
       "server 's': endpoint refers to ${AT} inside its host or port, where a value may hold only "
       "letters, digits, '-', '.', '_' and '~'"},
      {"value in a port", "http", "endpoint", R"("http://h:8${AT}/")",
       "server 's': endpoint refers to ${AT} inside its host or port, where a value may hold only "
       "letters, digits, '-', '.', '_' and '~'"},
      {"empty whole host", "http", "endpoint", R"("http://${EMPTY}/127.0.0.1:1/mcp")",
       "server 's': endpoint refers to ${EMPTY}, which leaves its host empty"},
      {"empty whole host of https", "http", "endpoint", R"("https://${env:EMPTY}/mcp")",
       "server 's': endpoint refers to ${EMPTY}, which leaves its host empty"},
      {"host of two empty values", "http", "endpoint", R"("http://${EMPTY}${NOPE:-}:1/")",
       "server 's': endpoint refers to ${EMPTY}, which leaves its host empty"},
      {"whole host holding a slash", "http", "endpoint", R"("http://${SLASHED}/mcp")",
       "server 's': endpoint refers to ${SLASHED}, which makes up its host and may not hold '/', "
       "'?', '#', '@', a backslash or white space"},
      {"whole host holding a space", "http", "endpoint", R"("http://${SPACED}/mcp")",
       "server 's': endpoint refers to ${SPACED}, which makes up its host and may not hold '/', "
       "'?', '#', '@', a backslash or white space"},
      {"empty port", "http", "endpoint", R"("http://h:${EMPTY}/mcp")",
       "server 's': endpoint refers to ${EMPTY}, which leaves its port empty"},
      {"empty endpoint", "http", "endpoint", R"("")", "server 's': endpoint is empty"},
      {"value that climbs the path", "http", "endpoint", R"("http://h/tenant/${UP}/mcp")",
       "server 's': endpoint refers to ${UP}, whose value would make a '.' or '..' segment of "
       "its path"},
      {"value that is a dot segment", "http", "endpoint", R"("http://h/a/${DOT}")",
       "server 's': endpoint refers to ${DOT}, whose value would make a '.' or '..' segment of "
       "its path"},
      {"value that completes a written dot", "http", "endpoint", R"("http://h/a/.${DOT}/b")",
       "server 's': endpoint refers to ${DOT}, whose value would make a '.' or '..' segment of "
       "its path"},
      // Header names go out as written: only HTTP tokens.
      {"line break in a header name", "http", "headers", R"({"X-A\r\nX-Injected":"1"})",
       R"(server 's': headers has the name "X-A\r\nX-Injected", which is not an HTTP token )"
       R"((letters, digits and !#$%&'*+-.^_`|~))"},
      {"a header name is not expanded, and braces are no token", "http", "headers",
       R"({"${TOKEN}":"v"})",
       R"(server 's': headers has the name "${TOKEN}", which is not an HTTP token )"
       R"((letters, digits and !#$%&'*+-.^_`|~))"},
      {"space in a header name", "http", "headers", R"({"X A":"1"})",
       R"(server 's': headers has the name "X A", which is not an HTTP token )"
       R"((letters, digits and !#$%&'*+-.^_`|~))"},
      {"empty header name", "http", "headers", R"({"":"1"})",
       R"(server 's': headers has the name "", which is not an HTTP token )"
       R"((letters, digits and !#$%&'*+-.^_`|~))"},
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
    SCOPED_TRACE(c.name);
    auto file = decode_registry(registry_with(c.transport, c.member, c.value));
    ASSERT_TRUE(file.has_value()) << file.error();
    auto used = expand_server("reg.json", "s", file->servers.at("s"), fake_env);
    if (used) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    EXPECT_EQ(used.error().display(), "registry reg.json is invalid: " + c.reason);
  }
}

// Each header that frames the request or its connection is refused, in any
// letter case; names that merely look like one are sent.
TEST(RegistryExpansion, HeadersOnlyTheHttpClientSends) {
  struct Row {
    std::string name;
    bool refused;
  };
  const std::vector<Row> rows = {
      {"Content-Length", true},
      {"Transfer-Encoding", true},
      {"connection", true},
      {"UPGRADE", true},
      {"TE", true},
      {"Trailer", true},
      {"Keep-Alive", true},
      {"Proxy-Authorization", true},
      {"proxy-connection", true},
      {"Host", false},
      {"Content-Type", false},
      {"Content-Lengths", false},
      {"TEA", false},
      {"X-Proxy-A", false},
      {"Proxy", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto file = decode_registry(registry_with("http", "headers", to_text(Json{{row.name, "1"}})));
    ASSERT_TRUE(file.has_value()) << file.error();
    auto used = expand_server("reg.json", "s", file->servers.at("s"), fake_env);
    EXPECT_EQ(used.has_value(), !row.refused);
    if (!used) {
      EXPECT_EQ(used.error().display(),
                "registry reg.json is invalid: server 's': headers has the name " +
                    to_text(Json(row.name)) +
                    ", which only the HTTP client may send: it frames the request or its "
                    "connection");
    }
  }
}

}  // namespace
}  // namespace vorel
