// McpSession against scripted servers that refuse "initialize": when it goes
// on in the 2026-07-28 revision, what it sends there, and when it keeps the
// refusal.
#include <gtest/gtest.h>

#include <functional>

#include "protocol/session.h"
#include "support/revision_meta.h"
#include "support/scripted_rpc.h"

namespace vorel {
namespace {

using test::kMeta;
// The log entry Script keeps for the opening request, in the form "request", method, params. It
// offers 2025-06-18, the revision a session starts with before any refusal. The comparisons are on
// text, so member order and spacing count.
const std::string kInit =
    R"(request initialize {"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"vorel-mcp","version":")" VOREL_MCP_VERSION R"("}})";
// kMeta is a bare member without its own braces, which is why the tests wrap it here and put it
// after the other params elsewhere.
const std::string kDiscover = "request server/discover {" + kMeta + "}";
// Confirmation takes both members: the probe test below shows that a missing version or another
// resultType keeps the refusal.
const char* kDiscovered = R"({"resultType":"complete","supportedVersions":["2026-07-28"]})";

Json j(const std::string& text) { return Json::parse(text); }

using test::Script;
using test::session_for;

// Script's default refusal hook accepts this error as a refusal, so tests that leave the hook
// alone go on to the probe.
Result<Json> refused_init() {
  return fail(ServerError{-32022, "Unsupported protocol version", {}});
}

// A server that refuses initialize, confirms 2026-07-28, and answers the
// rest with `rest`.
std::function<Result<Json>(const std::string&, const Json&)> stateless_server(
    std::function<Result<Json>(const std::string&, const Json&)> rest) {
  // `rest` is captured by copy because the returned function outlives this call. The opening
  // exchange leaves three log entries (kInit, "stateless", kDiscover), so later tests count from 3
  // and find their first own request at s.log[3].
  return [rest](const std::string& method, const Json& params) -> Result<Json> {
    if (method == "initialize") return refused_init();
    if (method == "server/discover") return j(kDiscovered);
    return rest(method, params);
  };
}

// Gathers the tools that list_tools hands over one at a time. If a later page fails, the tools
// already gathered are dropped and only the error is returned.
Result<std::vector<Json>> collect_tools(McpSession& session) {
  std::vector<Json> tools;
  auto listed = session.list_tools([&](Json&& tool) { tools.push_back(std::move(tool)); });
  if (!listed) return std::unexpected(std::move(listed.error()));
  return tools;
}

// Three pages are read: no cursor gives tool a and "p2", "p2" gives no tools and an empty cursor,
// and the empty cursor gives tool b with no nextCursor. Neither an empty page nor an empty cursor
// may end the listing; only a missing nextCursor does. The first and last pages also show that a
// result without resultType counts as complete.
TEST(Era, RefusedInitializeFallsForwardAndPagesUntilTheCursorIsAbsent) {
  Script s;
  s.answer = stateless_server([](const std::string&, const Json& params) -> Result<Json> {
    // A null pointer means the member is absent, which keeps the first request apart from one that
    // sends an empty cursor.
    const Json* cursor = find_member(params, "cursor");
    if (cursor == nullptr) return j(R"({"tools":[{"name":"a"}],"nextCursor":"p2"})");
    if (*cursor == "p2") return j(R"({"resultType":"complete","tools":[],"nextCursor":""})");
    return j(R"({"tools":[{"name":"b"}],"ttlMs":0})");
  });
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  auto tools = collect_tools(session);
  ASSERT_TRUE(tools.has_value()) << tools.error().display();
  EXPECT_EQ(tools->size(), 2u);
  const std::vector<std::string> expected = {
      kInit,
      "stateless",
      kDiscover,
      "request tools/list {" + kMeta + "}",
      R"(request tools/list {"cursor":"p2",)" + kMeta + "}",
      R"(request tools/list {"cursor":"",)" + kMeta + "}",
  };
  EXPECT_EQ(s.log, expected);
}

// The hook answers false in each row, and the session must then return the error as it came. The
// last row is a ServerError like a real refusal, so the error's type alone does not decide; the
// hook's answer does.
TEST(Era, OnlyARefusalOfInitializeLeadsToTheProbe) {
  const struct {
    const char* name;
    McpError error;
    bool refused;
  } rows[] = {
      {"timeout", TimeoutError{"stdio server `x`", std::chrono::seconds(1)}, false},
      {"closed pipe", TransportError{"stdio server `x` closed the connection"}, false},
      {"unparseable frame", ProtocolError{"unparseable frame `x`: bad"}, false},
      {"HTTP 401 with a JSON-RPC error", ServerError{-32001, "unauthorized", {}}, false},
  };
  for (const auto& row : rows) {
    Script s;
    s.refusal = [&](const McpError&) { return row.refused; };
    s.answer = [&](const std::string&, const Json&) -> Result<Json> { return fail(row.error); };
    auto session = session_for(s);
    auto init = session.initialize();
    ASSERT_FALSE(init.has_value()) << row.name;
    EXPECT_EQ(init.error().display(), row.error.display()) << row.name;
    // A single entry shows that the session neither switched to "stateless" nor sent the probe.
    EXPECT_EQ(s.log, std::vector<std::string>{kInit}) << row.name;
  }
}

// Whatever goes wrong with the probe, the caller sees the error from initialize, since that one
// tells which versions the server supports. The rows cover a failed request, a result of the wrong
// shape, and a result that names the right version but is not complete.
TEST(Era, AProbeThatDoesNotConfirmTheRevisionKeepsTheRefusal) {
  const struct {
    const char* name;
    std::function<Result<Json>()> discover;
  } rows[] = {
      {"method not found",
       [] {
         return Result<Json>(fail(ServerError{-32601, "nope", {}}));
       }},
      {"plain-text HTTP 400", [] { return Result<Json>(fail(TransportError{"HTTP 400"})); }},
      {"silent",
       [] {
         return Result<Json>(fail(TimeoutError{"x", std::chrono::seconds(1)}));
       }},
      {"other versions only",
       [] { return Result<Json>(j(R"({"supportedVersions":["2027-01-01"]})")); }},
      {"versions not an array",
       [] { return Result<Json>(j(R"({"supportedVersions":"2026-07-28"})")); }},
      {"null result", [] { return Result<Json>(j("null")); }},
      {"not complete",
       [] {
         return Result<Json>(j(
             R"({"resultType":"input_required","requestState":"s","supportedVersions":["2026-07-28"]})"));
       }},
  };
  for (const auto& row : rows) {
    Script s;
    s.answer = [&](const std::string& method, const Json&) -> Result<Json> {
      if (method == "initialize") {
        // The error carries data so that the check below can tell that it survives the probe
        // whole: display() appends it in parentheses.
        return fail(ServerError{-32602, "Unsupported protocol version",
                                j(R"({"supported":["2024-11-05"]})")});
      }
      return row.discover();
    };
    auto session = session_for(s);
    auto init = session.initialize();
    ASSERT_FALSE(init.has_value()) << row.name;
    EXPECT_EQ(init.error().display(),
              R"(server error -32602: Unsupported protocol version ({"supported":["2024-11-05"]}))")
        << row.name;
    // "stateless" comes before the probe in the log, so the transport is switched before the
    // server has confirmed anything.
    EXPECT_EQ(s.log, (std::vector<std::string>{kInit, "stateless", kDiscover})) << row.name;
  }
}

// A resultType that is present must be "complete", even when the page holds a valid tools array.
// The values are JSON text, so the message shows strings with their quotes and the number 7
// without.
TEST(Era, ListingRefusesResultsThatAreNotComplete) {
  for (const char* type : {R"("task")", R"("input_required")", "7"}) {
    Script s;
    // Written without spaces because the error quotes the page in compact form and is compared
    // literally.
    const std::string page = std::string(R"({"resultType":)") + type + R"(,"tools":[]})";
    s.answer =
        stateless_server([&](const std::string&, const Json&) -> Result<Json> { return j(page); });
    auto session = session_for(s);
    ASSERT_TRUE(session.initialize().has_value());
    auto tools = collect_tools(session);
    ASSERT_FALSE(tools.has_value()) << type;
    EXPECT_EQ(tools.error().display(),
              std::string("protocol violation from server: tools/list result "
                          "has unexpected resultType ") +
                  type + ": " + page);
  }
}

// The limit counts requests, not distinct cursors: the same empty cursor is followed 100 times,
// and the listing then fails instead of returning what it has.
TEST(Era, EmptyCursorsStillStopAfterAHundredPages) {
  Script s;
  s.answer = stateless_server([](const std::string&, const Json&) -> Result<Json> {
    return j(R"({"tools":[],"nextCursor":""})");
  });
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  auto tools = collect_tools(session);
  ASSERT_FALSE(tools.has_value());
  EXPECT_EQ(s.log.size(), 3u + 100u);
  EXPECT_EQ(tools.error().display(),
            "protocol violation from server: tools/list still paginating after 100 pages \u2014 "
            "refusing to loop");

  // A listing whose hundredth page is its last is whole.
  Script last;
  int page = 0;
  last.answer = stateless_server([&](const std::string&, const Json&) -> Result<Json> {
    // Pages 1 to 99 each give one tool and a cursor, and page 100 gives the last tool without one,
    // hence 100 tools and no error.
    if (++page < 100) return j(R"({"tools":[{"name":"x"}],"nextCursor":""})");
    return j(R"({"tools":[{"name":"y"}]})");
  });
  auto whole = session_for(last);
  ASSERT_TRUE(whole.initialize().has_value());
  auto listed = collect_tools(whole);
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  EXPECT_EQ(listed->size(), 100u);
  EXPECT_EQ(last.log.size(), 3u + 100u);
}

// "Bad Header" contains a space, so it cannot be a header name. Over http that tool alone is left
// out and the listing still succeeds; over stdio, where no headers are sent, it stays. A tool
// without an inputSchema is kept in both cases.
TEST(Era, BrokenHeaderAnnotationsHideToolsOnlyOverHttp) {
  for (const bool http : {false, true}) {
    Script s;
    s.http = http;
    s.answer = stateless_server([](const std::string&, const Json&) -> Result<Json> {
      return j(R"({"tools":[
        {"name":"good","inputSchema":{"properties":{"r":{"type":"string","x-mcp-header":"Region"}}}},
        {"name":"bad","inputSchema":{"properties":{"r":{"type":"string","x-mcp-header":"Bad Header"}}}},
        {"name":"plain"}]})");
    });
    auto session = session_for(s);
    ASSERT_TRUE(session.initialize().has_value());
    auto tools = collect_tools(session);
    ASSERT_TRUE(tools.has_value());
    std::vector<std::string> names;
    for (const auto& tool : *tools) names.push_back(tool["name"].get<std::string>());
    const std::vector<std::string> expected =
        http ? std::vector<std::string>{"good", "plain"}
             : std::vector<std::string>{"good", "bad", "plain"};
    EXPECT_EQ(names, expected) << (http ? "http" : "stdio");
  }
}

// The second request repeats the name and arguments and adds the requestState exactly as received,
// quotes included. A result with isError set is still a successful call here: it reaches the
// caller unchanged, not as an McpError.
TEST(Era, CallRetriesWhileOnlyARequestStateIsAsked) {
  Script s;
  s.http = true;
  int round = 0;
  s.answer = stateless_server([&](const std::string&, const Json&) -> Result<Json> {
    if (++round == 1) return j(R"({"resultType":"input_required","requestState":"s1 \"q\""})");
    return j(R"({"content":[{"type":"text","text":"done"}],"isError":true})");
  });
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  auto result = session.call_tool("m\xC3\xA9t\xC3\xA9o", j(R"({"z":1})"));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(to_text(*result), R"({"content":[{"type":"text","text":"done"}],"isError":true})");
  ASSERT_EQ(s.log.size(), 5u);
  EXPECT_EQ(s.log[3],
            "request tools/call {\"name\":\"m\xC3\xA9t\xC3\xA9o\",\"arguments\":{\"z\":1}," +
                kMeta + "}");
  EXPECT_EQ(s.log[4],
            "request tools/call {\"name\":\"m\xC3\xA9t\xC3\xA9o\",\"arguments\":{\"z\":1},"
            R"("requestState":"s1 \"q\"",)" +
                kMeta + "}");
}

// A call is repeated only while the answer gives a requestState and asks for no inputs. The second
// row has a state too, but its inputRequests end the call at once, and the error lists each key
// with its method.
TEST(Era, CallFailuresInTheNewRevision) {
  const struct {
    const char* name;
    std::string answer;
    // The number of tools/call requests expected after the three opening entries; 1 means the
    // first answer is final.
    std::size_t calls;
    std::string error;
  } rows[] = {
      {"never complete", R"({"resultType":"input_required","requestState":"again"})", 10,
       "protocol violation from server: tools/call still input_required after 10 requests \u2014 "
       "refusing to loop"},
      {"asks for an elicitation",
       R"({"resultType":"input_required","requestState":"s","inputRequests":{"confirm":)"
       R"({"method":"elicitation/create","params":{"message":"Sure?"}},"root":{"method":"roots/list"}}})",
       1,
       "protocol violation from server: tools/call asked for input that vorel-mcp cannot supply: "
       "confirm (elicitation/create), root (roots/list)"},
      {"neither state nor inputs", R"({"resultType":"input_required"})", 1,
       "protocol violation from server: input_required result carries no requestState string: "
       R"({"resultType":"input_required"})"},
      {"a task", R"({"resultType":"task","task":{"taskId":"t1"}})", 1,
       "protocol violation from server: tools/call result has unexpected resultType \"task\": "
       R"({"resultType":"task","task":{"taskId":"t1"}})"},
  };
  for (const auto& row : rows) {
    Script s;
    s.answer = stateless_server(
        [&](const std::string&, const Json&) -> Result<Json> { return j(row.answer); });
    auto session = session_for(s);
    ASSERT_TRUE(session.initialize().has_value());
    auto result = session.call_tool("t", Json::object());
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error().display(), row.error) << row.name;
    EXPECT_EQ(s.log.size(), 3u + row.calls) << row.name;
  }

  // The tenth request is the last one made, and its answer still counts.
  Script s;
  int calls = 0;
  s.answer = stateless_server([&](const std::string&, const Json&) -> Result<Json> {
    // Answers 1 to 9 ask for another round and the tenth completes, so the limit of 10 must be
    // checked after an answer is read, not before.
    if (++calls < 10) return j(R"({"resultType":"input_required","requestState":"again"})");
    return j(R"({"content":[]})");
  });
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  auto tenth = session.call_tool("t", Json::object());
  ASSERT_TRUE(tenth.has_value()) << tenth.error().display();
  EXPECT_EQ(s.log.size(), 3u + 10u);
}

// After error -32020 the session lists the tools to learn which arguments belong in headers, then
// repeats the call with them. Only `region` is annotated, so `days` stays in the arguments alone.
// If the listing gives no annotation for the tool, a repeat would be the same request, so the
// first error is returned instead.
TEST(Era, HeaderMismatchListsToolsAndRetriesOnceWithParamHeaders) {
  const char* listing =
      R"({"tools":[{"name":"other"},{"name":"weather","inputSchema":{"type":"object","properties":)"
      R"({"region":{"type":"string","x-mcp-header":"Region"},"days":{"type":"integer"}}}}]})";
  for (const bool annotated : {true, false}) {
    Script s;
    s.http = true;
    s.answer = stateless_server([&](const std::string& method, const Json&) -> Result<Json> {
      if (method == "tools/list") {
        return annotated ? j(listing) : j(R"({"tools":[{"name":"weather"}]})");
      }
      // Script logs a request before asking for its answer, so the last entry is the call being
      // answered, with its headers in brackets at the end.
      if (s.log.back().find("Mcp-Param-Region") == std::string::npos) {
        return fail(ServerError{-32020, "Header mismatch", {}});
      }
      return j(R"({"content":[]})");
    });
    auto session = session_for(s);
    ASSERT_TRUE(session.initialize().has_value());
    auto result = session.call_tool("weather", j(R"({"region":"us-west1","days":3})"));
    const std::string call =
        R"(request tools/call {"name":"weather","arguments":{"region":"us-west1","days":3},)" +
        kMeta + "}";
    if (annotated) {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      const std::vector<std::string> tail = {call, "request tools/list {" + kMeta + "}",
                                             call + " [Mcp-Param-Region: us-west1]"};
      // The first three entries are the opening exchange; the rest must be call, listing and
      // repeated call, in that order.
      EXPECT_EQ(std::vector<std::string>(s.log.begin() + 3, s.log.end()), tail);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), "server error -32020: Header mismatch");
      // Three opening entries, the refused call and the listing make 5.
      EXPECT_EQ(s.log.size(), 5u) << "listed once, not retried";
    }
  }
}

// Script is left on its default, stdio, where parameters are not mirrored in headers. The same
// error code therefore goes straight to the caller: the log ends at the fourth entry, the call
// itself, with no listing after it.
TEST(Era, HeaderMismatchOverStdioIsNotRetried) {
  Script s;
  s.answer = stateless_server([](const std::string&, const Json&) -> Result<Json> {
    return fail(ServerError{-32020, "Header mismatch", {}});
  });
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  EXPECT_FALSE(session.call_tool("t", Json::object()).has_value());
  EXPECT_EQ(s.log.size(), 4u);
}

}  // namespace
}  // namespace vorel
