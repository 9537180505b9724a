// The 2026-07-28 HTTP headers: plain or Base64 values, protocol header names,
// x-mcp-header annotations and the Mcp-Param-* headers they yield.
#include "protocol/mcp_headers.h"

#include <gtest/gtest.h>

#include "support/json_literal.h"

namespace vorel {
namespace {

using test::j;

TEST(McpHeaders, ValuesGoPlainOnlyWhenSafe) {
  // A value is wrapped as =?base64?...?= when it holds a byte outside printable ASCII, starts or
  // ends with a space, or already has both the prefix and the suffix of the wrapper. Without the
  // last rule a receiver would decode a literal value; the prefix alone is not ambiguous and goes
  // plain. For example, " x" is the bytes 20 78, which encode to IHg=. In new rows, note that a \x
  // escape swallows every hex digit after it.
  const struct {
    const char* name;
    std::string value;
    std::string sent;
  } rows[] = {
      {"printable ASCII", "us-west1", "us-west1"},
      {"inner spaces", "a b", "a b"},
      {"empty", "", ""},
      {"non-ASCII tool name", "m\xC3\xA9t\xC3\xA9o", "=?base64?bcOpdMOpbw==?="},
      {"leading space", " x", "=?base64?IHg=?="},
      {"trailing space", "x ", "=?base64?eCA=?="},
      {"control character", "a\tb", "=?base64?YQli?="},
      {"tilde, the last visible byte", "a~", "a~"},
      {"unit separator, the last control", "a\x1f", "=?base64?YR8=?="},
      {"DEL", "a\x7f", "=?base64?YX8=?="},
      {"looks encoded", "=?base64?abc?=", "=?base64?PT9iYXNlNjQ/YWJjPz0=?="},
      {"only the prefix", "=?base64?abc", "=?base64?abc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(encode_header_value(row.value), row.sent);
  }
}

TEST(McpHeaders, Base64MatchesTheStandardVectors) {
  // The lengths cover each padding case: "f" needs two signs, "fo" one, "foo" none. The bytes FF
  // FE give "//4=", which pins the standard alphabet with its slash, not the URL variant.
  const std::pair<const char*, const char*> rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE", "//4="},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(base64(in), out) << in;
}

TEST(McpHeaders, ProtocolHeaderNamesIgnoreCase) {
  // The bare prefix "Mcp-Param-" already counts as a protocol header, while the other names must
  // match whole: "Mcp-Names" and "X-Mcp-Method" below are ordinary headers.
  for (const char* name : {"MCP-Protocol-Version", "mcp-method", "MCP-NAME", "Mcp-Session-Id",
                           "mcp-param-region", "Mcp-Param-"}) {
    EXPECT_TRUE(is_protocol_header(name)) << name;
  }
  for (const char* name : {"Authorization", "Mcp-Names", "X-Mcp-Method", "Accept"}) {
    EXPECT_FALSE(is_protocol_header(name)) << name;
  }
}

TEST(McpHeaders, AnnotationsFollowTheRules) {
  // An annotation is valid on a string, integer or boolean property reached through "properties"
  // alone, so the root, items, oneOf and $defs are refused. The name must be an HTTP token, which
  // excludes spaces, colons and slashes. "Zone" and "ZONE" collide because header names ignore
  // case. One bad annotation makes the whole tool invalid, whereas a tool without a schema or
  // annotations is valid and yields an empty list.
  const struct {
    const char* name;
    const char* tool;
    bool valid;
    std::vector<std::string> headers;  // "path.to.arg=Name"
  } rows[] = {
      {"no schema", R"({"name":"t"})", true, {}},
      {"no annotation",
       R"({"inputSchema":{"type":"object","properties":{"a":{"type":"string"}}}})",
       true,
       {}},
      {"top-level and nested",
       R"({"inputSchema":{"properties":{"region":{"type":"string","x-mcp-header":"Region"},
          "opts":{"type":"object","properties":{"n":{"type":"integer","x-mcp-header":"N"},
          "b":{"type":"boolean","x-mcp-header":"Flag"}}}}}})",
       true,
       {"region=Region", "opts.n=N", "opts.b=Flag"}},
      {"name of every token punctuation",
       R"({"inputSchema":{"properties":{"a":{"type":"string","x-mcp-header":"A!#$%&'*+-.^_`|~z"}}}})",
       true,
       {"a=A!#$%&'*+-.^_`|~z"}},
      {"name with a colon",
       R"({"inputSchema":{"properties":{"a":{"type":"string","x-mcp-header":"X:Y"}}}})",
       false,
       {}},
      {"name with a slash",
       R"({"inputSchema":{"properties":{"a":{"type":"string","x-mcp-header":"X/Y"}}}})",
       false,
       {}},
      {"name with space",
       R"({"inputSchema":{"properties":{"a":{"type":"string","x-mcp-header":"Bad Header"}}}})",
       false,
       {}},
      {"empty name",
       R"({"inputSchema":{"properties":{"a":{"type":"string","x-mcp-header":""}}}})",
       false,
       {}},
      {"name not a string",
       R"({"inputSchema":{"properties":{"a":{"type":"string","x-mcp-header":7}}}})",
       false,
       {}},
      {"number type",
       R"({"inputSchema":{"properties":{"a":{"type":"number","x-mcp-header":"A"}}}})",
       false,
       {}},
      {"object type",
       R"({"inputSchema":{"properties":{"a":{"type":"object","x-mcp-header":"A"}}}})",
       false,
       {}},
      {"no type", R"({"inputSchema":{"properties":{"a":{"x-mcp-header":"A"}}}})", false, {}},
      {"same name in another case",
       R"({"inputSchema":{"properties":{"a":{"type":"string","x-mcp-header":"Zone"},
          "b":{"type":"string","x-mcp-header":"ZONE"}}}})",
       false,
       {}},
      {"on the root", R"({"inputSchema":{"type":"string","x-mcp-header":"Root"}})", false, {}},
      {"under items",
       R"({"inputSchema":{"properties":{"l":{"type":"array","items":{"type":"string","x-mcp-header":"L"}}}}})",
       false,
       {}},
      {"under oneOf",
       R"({"inputSchema":{"oneOf":[{"properties":{"a":{"type":"string","x-mcp-header":"A"}}}]}})",
       false,
       {}},
      {"under $defs",
       R"({"inputSchema":{"$defs":{"d":{"type":"string","x-mcp-header":"D"}}}})",
       false,
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto params = header_params(j(row.tool));
    // This has to stop on a mismatch, since the code below reads the parameters whenever there are
    // any.
    ASSERT_EQ(params.has_value(), row.valid);
    if (!params) continue;
    std::vector<std::string> got;
    for (const auto& p : *params) {
      std::string path;
      // The dot goes before every key but the first, so the path opts, n with the name N becomes
      // "opts.n=N", the notation of the expected lists.
      for (const auto& key : p.path) path += (path.empty() ? "" : ".") + key;
      got.push_back(path + "=" + p.name);
    }
    // The vectors are compared in order, so the parameters must come out in the order the schema
    // declares them.
    EXPECT_EQ(got, row.headers);
  }
}

TEST(McpHeaders, ParamHeadersCarryPresentPrimitiveValues) {
  // The path {"opts", "n"} walks into a nested object. Three entries must yield no header and no
  // error: "gone" is absent from the arguments, "nul" is null and "obj" is an object.
  const std::vector<HeaderParam> params = {
      {{"region"}, "Region"}, {{"opts", "n"}, "N"}, {{"opts", "b"}, "Flag"}, {{"gone"}, "Gone"},
      {{"nul"}, "Nul"},       {{"obj"}, "Obj"},     {{"city"}, "City"},
  };
  const Json arguments =
      j(R"({"region":"us-west1","opts":{"n":-42,"b":false},"nul":null,"obj":{"x":1},)"
        R"("city":"Z\u00fcrich"})");
  // Numbers and booleans are sent as their JSON text, and false is sent, not treated as missing.
  // The city holds non-ASCII bytes, so it goes through the same Base64 wrapping as any header
  // value.
  const HeaderList expected = {{"Mcp-Param-Region", "us-west1"},
                               {"Mcp-Param-N", "-42"},
                               {"Mcp-Param-Flag", "false"},
                               {"Mcp-Param-City", "=?base64?WsO8cmljaA==?="}};
  EXPECT_EQ(param_headers(params, arguments), expected);
}

}  // namespace
}  // namespace vorel
