// McpSession against scripted servers that refuse "initialize": when it goes
// on in the 2026-07-28 revision, what it sends there, and when it keeps the
// refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "protocol/session.h"
#include "support/json_literal.h"
#include "support/revision_meta.h"
#include "support/scripted_rpc.h"

namespace vorel {
namespace {

using test::collect_tools;
using test::j;
using test::kMeta;
using test::Script;
using test::session_for;

// The script logs a request as the word "request", the method and the params as JSON text. The
// tests compare these lines as whole strings, so the order of members inside the params matters as
// much as their values.
const std::string kInit = "request initialize " + test::kInitializeParams;
// The probe carries nothing but the revision's metadata members, so kMeta makes up the whole
// params object.
const std::string kDiscover = "request server/discover {" + kMeta + "}";
// Two things count here: a resultType of "complete" and an array that holds the revision. The rows
// of AProbeThatDoesNotConfirmTheRevisionKeepsTheRefusal spoil them in turn and expect the switch
// to be given up.
const char* kDiscovered = R"({"resultType":"complete","supportedVersions":["2026-07-28"]})";
// The lines of a session opened in the stateless revision after a refused
// initialize: the refused request, the switch, the probe, and the session
// id forgotten.
constexpr std::size_t kOpened = 4;

// The data is left empty on purpose. A -32022 whose data names 2026-07-28 makes the session skip
// server/discover, and the log would then be one line shorter than kOpened.
Result<Json> refused_init() {
  return fail(ServerError{-32022, "Unsupported protocol version", {}});
}

// A server that refuses initialize, confirms 2026-07-28, and answers the
// rest with `rest`.
std::function<Result<Json>(const std::string&, const Json&)> stateless_server(
    std::function<Result<Json>(const std::string&, const Json&)> rest) {
  // The handler is captured by value, since the returned function outlives this call. Whatever the
  // handler itself captured by reference still belongs to the test and must live as long as the
  // script is used.
  return [rest](const std::string& method, const Json& params) -> Result<Json> {
    if (method == "initialize") return refused_init();
    if (method == "server/discover") return j(kDiscovered);
    return rest(method, params);
  };
}

// Only a missing nextCursor ends the listing. The three pages go: no cursor yields "p2", "p2"
// yields an empty cursor, and the empty cursor yields a page without one. Tools "a" and "b" come
// from the first and last pages, so stopping at the empty string would lose "b".
TEST(Stateless, RefusedInitializeFallsForwardAndPagesUntilTheCursorIsAbsent) {
  Script s;
  s.answer = stateless_server([](const std::string&, const Json& params) -> Result<Json> {
    const Json* cursor = find_member(params, "cursor");
    if (cursor == nullptr) return j(R"({"tools":[{"name":"a"}],"nextCursor":"p2"})");
    if (*cursor == "p2") return j(R"({"resultType":"complete","tools":[],"nextCursor":""})");
    // This page has no resultType and an extra ttlMs, yet it is taken as an ordinary complete
    // result.
    return j(R"({"tools":[{"name":"b"}],"ttlMs":0})");
  });
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  auto tools = collect_tools(session);
  ASSERT_TRUE(tools.has_value()) << tools.error().display();
  EXPECT_EQ(tools->size(), 2u);
  // The order is part of the contract: "stateless" comes before the probe, because the probe is
  // already sent in the new revision, and "forget" comes only once the probe has confirmed it.
  const std::vector<std::string> expected = {
      kInit,
      "stateless",
      kDiscover,
      "forget",
      "request tools/list {" + kMeta + "}",
      R"(request tools/list {"cursor":"p2",)" + kMeta + "}",
      R"(request tools/list {"cursor":"",)" + kMeta + "}",
  };
  EXPECT_EQ(s.log, expected);
}

// Failures that do not count as a refusal must end initialize at once with their own error. The
// last row is a ServerError like a real refusal, so the kind of error alone cannot decide whether
// to probe.
TEST(Stateless, OnlyARefusalOfInitializeLeadsToTheProbe) {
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
    SCOPED_TRACE(row.name);
    Script s;
    // This hook stands in for the transport's verdict on whether an error refuses initialize. It
    // says false in all four rows, so the log must stop after the first request.
    s.refusal = [&](const McpError&) { return row.refused; };
    s.answer = [&](const std::string&, const Json&) -> Result<Json> { return fail(row.error); };
    auto session = session_for(s);
    auto init = session.initialize();
    ASSERT_FALSE(init.has_value());
    EXPECT_EQ(init.error().display(), row.error.display());
    EXPECT_EQ(s.log, std::vector<std::string>{kInit});
  }
}

// When the probe fails or does not confirm, the caller must see the error of initialize, not that
// of the probe. The row with a string for supportedVersions checks that the revision's text is not
// enough without an array, and the last row that a listed revision is not enough when the result
// is incomplete.
TEST(Stateless, AProbeThatDoesNotConfirmTheRevisionKeepsTheRefusal) {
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
    SCOPED_TRACE(row.name);
    Script s;
    s.answer = [&](const std::string& method, const Json&) -> Result<Json> {
      // The code and data differ from those of every probe answer, so the display text checked
      // below shows which of the two errors was kept. The data names only 2024-11-05, so it does
      // not spare the probe.
      if (method == "initialize") {
        return fail(
            ServerError{-32602, "Unsupported protocol version", R"({"supported":["2024-11-05"]})"});
      }
      return row.discover();
    };
    auto session = session_for(s);
    auto init = session.initialize();
    ASSERT_FALSE(init.has_value());
    EXPECT_EQ(
        init.error().display(),
        R"(server error -32602: Unsupported protocol version ({"supported":["2024-11-05"]}))");
    // No "forget" follows, since that step belongs to a confirmed switch.
    EXPECT_EQ(s.log, (std::vector<std::string>{kInit, "stateless", kDiscover}));
  }
}

// The types are JSON text, spliced in as they stand: the first two bring their own quotes, and 7
// is a number. A resultType that is not a string must therefore be refused like an unknown one,
// rather than be treated as absent.
TEST(Stateless, ListingRefusesResultsThatAreNotComplete) {
  for (const char* type : {R"("task")", R"("input_required")", "7"}) {
    Script s;
    // The page is written without spaces and in the order the error prints it, because the message
    // ends with the result turned back into text.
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

// Because an empty cursor asks for another page, a server that sends one forever needs a hard
// stop. The log then holds 4 opening lines and 100 listings, 104 in all, and the caller gets an
// error instead of the pages read so far.
TEST(Stateless, EmptyCursorsStillStopAfterAHundredPages) {
  Script s;
  s.answer = stateless_server([](const std::string&, const Json&) -> Result<Json> {
    return j(R"({"tools":[],"nextCursor":""})");
  });
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  auto tools = collect_tools(session);
  ASSERT_FALSE(tools.has_value());
  EXPECT_EQ(s.log.size(), kOpened + 100u);
  EXPECT_EQ(tools.error().display(),
            "protocol violation from server: tools/list still paginating after 100 pages \u2014 "
            "refusing to loop");

  // A listing whose hundredth page is its last is whole.
  Script last;
  // Pages 1 to 99 carry a cursor and one tool each, and page 100 has no cursor. That gives 99
  // tools "x" and one "y", so the limit must be checked only when a hundred and first page would
  // be needed.
  int page = 0;
  last.answer = stateless_server([&](const std::string&, const Json&) -> Result<Json> {
    if (++page < 100) return j(R"({"tools":[{"name":"x"}],"nextCursor":""})");
    return j(R"({"tools":[{"name":"y"}]})");
  });
  auto whole = session_for(last);
  ASSERT_TRUE(whole.initialize().has_value());
  auto listed = collect_tools(whole);
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  EXPECT_EQ(listed->size(), 100u);
  EXPECT_EQ(last.log.size(), kOpened + 100u);
}

// "Bad Header" has a space, which an HTTP field name cannot contain, so the tool could not be
// called properly over HTTP. Stdio sends no headers, so the same annotation does no harm there. A
// tool with no inputSchema at all is kept on both.
TEST(Stateless, BrokenHeaderAnnotationsHideToolsOnlyOverHttp) {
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

// An input_required answer that asks for nothing but its requestState back is answered by sending
// the same call again with that state. The caller sees only the final result.
TEST(Stateless, CallRetriesWhileOnlyARequestStateIsAsked) {
  Script s;
  s.http = true;
  int round = 0;
  s.answer = stateless_server([&](const std::string& method, const Json&) -> Result<Json> {
    if (method == "tools/list") return j(R"({"tools":[]})");
    // The quotes inside the state check that it survives being parsed and written again; the
    // second call must carry it back unchanged.
    if (++round == 1) return j(R"({"resultType":"input_required","requestState":"s1 \"q\""})");
    return j(R"({"content":[{"type":"text","text":"done"}],"isError":true})");
  });
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  auto result = session.call_tool("m\xC3\xA9t\xC3\xA9o", j(R"({"z":1})"));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // A tool's own failure, marked by isError, is still a successful call: it comes back as a result
  // with its members untouched. The missing resultType does not make it incomplete.
  EXPECT_EQ(to_text(*result), R"({"content":[{"type":"text","text":"done"}],"isError":true})");
  // Over HTTP the call lists tools first (an unlisted tool has no headers).
  ASSERT_EQ(s.log.size(), kOpened + 3);
  // The three added lines are one listing and two calls. The second round does not list again, and
  // requestState goes between the arguments and the metadata.
  EXPECT_EQ(s.log[kOpened], "request tools/list {" + kMeta + "}");
  EXPECT_EQ(s.log[kOpened + 1],
            "request tools/call {\"name\":\"m\xC3\xA9t\xC3\xA9o\",\"arguments\":{\"z\":1}," +
                kMeta + "}");
  EXPECT_EQ(s.log[kOpened + 2],
            "request tools/call {\"name\":\"m\xC3\xA9t\xC3\xA9o\",\"arguments\":{\"z\":1},"
            R"("requestState":"s1 \"q\"",)" +
                kMeta + "}");
}

// These rows run without HTTP, so a call adds no listing and the log grows by exactly the
// tools/call requests made. Each row's answer is given to every request, so a count of 1 also
// shows that the session gave up without another try.
TEST(Stateless, CallFailuresInTheNewRevision) {
  const struct {
    const char* name;
    std::string answer;
    // Only a bare requestState is worth another round, up to 10 requests. A request for input, a
    // missing state or a task ends the call after the first.
    std::size_t calls;
    // Long server text is cut in the message. In the third row the JSON string of 500 letters and
    // two quotes is 502 bytes, of which the opening quote and 299 letters are shown, 300 bytes in
    // all.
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
      {"asks for input it describes at length",
       R"({"resultType":"input_required","inputRequests":")" + std::string(500, 'x') + "\"}", 1,
       "protocol violation from server: tools/call asked for input that vorel-mcp cannot supply: "
       "\"" +
           std::string(299, 'x') + "\u2026 (502 bytes in all)"},
      {"neither state nor inputs", R"({"resultType":"input_required"})", 1,
       "protocol violation from server: input_required result carries no requestState string: "
       R"({"resultType":"input_required"})"},
      {"a task", R"({"resultType":"task","task":{"taskId":"t1"}})", 1,
       "protocol violation from server: tools/call result has unexpected resultType \"task\": "
       R"({"resultType":"task","task":{"taskId":"t1"}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Script s;
    s.answer = stateless_server(
        [&](const std::string&, const Json&) -> Result<Json> { return j(row.answer); });
    auto session = session_for(s);
    ASSERT_TRUE(session.initialize().has_value());
    auto result = session.call_tool("t", Json::object());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), row.error);
    EXPECT_EQ(s.log.size(), kOpened + row.calls);
  }

  // The tenth request is the last one made, and its answer still counts.
  Script s;
  // Answers 1 to 9 ask for another round and the tenth is complete, so the limit must be applied
  // after looking at the tenth answer, not before.
  int calls = 0;
  s.answer = stateless_server([&](const std::string&, const Json&) -> Result<Json> {
    if (++calls < 10) return j(R"({"resultType":"input_required","requestState":"again"})");
    return j(R"({"content":[]})");
  });
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  auto tenth = session.call_tool("t", Json::object());
  ASSERT_TRUE(tenth.has_value()) << tenth.error().display();
  EXPECT_EQ(s.log.size(), kOpened + 10u);
}

// Over HTTP the session must know a tool's annotations before it can send its parameter headers,
// so it lists first. After -32020 it lists again and repeats the call only if the headers come out
// different.
TEST(Stateless, HttpCallListsUntilItsToolThenCallsWithParamHeaders) {
  const std::string annotated =
      R"({"name":"weather","inputSchema":{"type":"object","properties":)"
      R"({"region":{"type":"string","x-mcp-header":"Region"},"days":{"type":"integer"}}}})";
  const std::string list = "request tools/list {" + kMeta + "}";
  const std::string next = R"(request tools/list {"cursor":"p2",)" + kMeta + "}";
  const std::string call =
      R"(request tools/call {"name":"weather","arguments":{"region":"us-west1","days":3},)" +
      kMeta + "}";
  // The script appends the headers to the request's line in brackets. Only "region" is annotated,
  // so "days" stays in the arguments and yields no header.
  const std::string with_header = call + " [Mcp-Param-Region: us-west1]";
  const struct {
    const char* name;
    std::vector<std::string> listings;  // the first page of each listing, in turn
    bool refuse_without_header;
    std::vector<std::string> tail;  // the log after initialize and discover
    bool ok;
  } rows[] = {
      {"found on the second page: no third page, one call",
       {R"({"tools":[{"name":"other"}],"nextCursor":"p2"})"},
       false,
       {list, next, with_header},
       true},
      {"not listed: called without headers",
       {R"({"tools":[{"name":"other"}]})"},
       false,
       {list, call},
       true},
      {"annotated only when listed again after -32020: retried once",
       {R"({"tools":[{"name":"weather"}]})", R"({"tools":[)" + annotated + "]}"},
       true,
       {list, call, list, with_header},
       true},
      {"the same headers after -32020: not retried",
       {R"({"tools":[{"name":"weather"}]})"},
       true,
       {list, call, list},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Script s;
    s.http = true;
    std::size_t listing = 0;
    s.answer = stateless_server([&](const std::string& method, const Json& params) -> Result<Json> {
      if (method == "tools/list") {
        // Any cursor leads to the page with the annotated tool, whichever row is running. Only
        // first pages use up an entry of listings.
        if (find_member(params, "cursor") != nullptr) return j(R"({"tools":[)" + annotated + "]}");
        // Once the entries run out, the last one is served again. In the last row the second
        // listing finds index 1 clamped to 0, gets the same unannotated tool and so gives the
        // session nothing new to send.
        return j(row.listings[std::min(listing++, row.listings.size() - 1)]);
      }
      // The request is logged before its answer is asked for, so the last line is the call being
      // answered, with its headers if it has any.
      if (row.refuse_without_header && s.log.back().find("Mcp-Param-Region") == std::string::npos) {
        return fail(ServerError{-32020, "Header mismatch", {}});
      }
      return j(R"({"content":[]})");
    });
    auto session = session_for(s);
    ASSERT_TRUE(session.initialize().has_value());
    auto result = session.call_tool("weather", j(R"({"region":"us-west1","days":3})"));
    EXPECT_EQ(result.has_value(), row.ok);
    // After a failed retry decision the caller gets the error of the call itself, although a
    // listing succeeded after it.
    if (!result) {
      EXPECT_EQ(result.error().display(), "server error -32020: Header mismatch");
    }
    // The first four lines are the same in every row and are skipped, so a tail holds only what
    // the call sent.
    EXPECT_EQ(std::vector<std::string>(s.log.begin() + kOpened, s.log.end()), row.tail);
  }
}

// The call has a deadline of its own; the requests it adds (the listing for
// its headers, further rounds, the listing and call after -32020) share one
// between them, fixed by the first of them and moved on by the time each
// request with a deadline of its own took in between.
TEST(Stateless, RequestsAddedToACallShareOneDeadline) {
  constexpr auto kOwnTime = std::chrono::milliseconds(40);  // each own request takes this long
  const struct {
    const char* name;
    bool http;
    bool mismatch_first;  // the first call is refused for its headers
    std::vector<std::string> methods;
    // One entry for each request, in the same order as methods. The script also reads it while
    // answering, to choose how long to wait.
    std::vector<bool> own;  // whether each request has a deadline of its own
  } rows[] = {
      {"over HTTP: two pages, then three rounds",
       true,
       false,
       {"tools/list", "tools/list", "tools/call", "tools/call", "tools/call"},
       {false, false, true, false, false}},
      {"over stdio: three rounds",
       false,
       false,
       {"tools/call", "tools/call", "tools/call"},
       {true, false, false}},
      {"after -32020: the listing and every round of the call again",
       true,
       true,
       {"tools/list", "tools/list", "tools/call", "tools/list", "tools/list", "tools/call",
        "tools/call", "tools/call"},
       {false, false, true, false, false, false, false, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Script s;
    s.http = row.http;
    int calls = 0;
    int listings = 0;
    s.answer = stateless_server([&](const std::string& method, const Json& params) -> Result<Json> {
      // Time passes at every answer, so that no two fresh deadlines agree.
      const bool own = row.own.at(s.deadlines.size() - 1);
      // The deadline is recorded before the answer is asked for, so the newest one belongs to this
      // request. The own request takes 40 ms and the others 2 ms, which makes its share of the
      // time easy to tell apart. A request beyond those expected makes at() throw.
      std::this_thread::sleep_for(own ? kOwnTime : std::chrono::milliseconds(2));
      if (method == "tools/list") {
        ++listings;
        if (find_member(params, "cursor") != nullptr) {
          // The counter runs over pages, not listings. Page 2 ends the first listing with header
          // "A", and page 4 ends the second with "B". The changed header is what makes the session
          // repeat the call after -32020.
          const std::string header = listings > 2 ? "B" : "A";
          return j(R"({"tools":[{"name":"t","inputSchema":{"type":"object","properties":)"
                   R"({"a":{"type":"string","x-mcp-header":")" +
                   header + R"("}}}}]})");
        }
        return j(R"({"tools":[],"nextCursor":"p2"})");
      }
      // The count moves only in the row that wants a mismatch, and only its first call is refused.
      if (row.mismatch_first && ++calls == 1) return fail(ServerError{-32020, "Header", {}});
      const Json* state = find_member(params, "requestState");
      // Three rounds are needed: no state is answered with "1", "1" with "2", and "2" with the
      // result. In the mismatch row the refused call comes before these, which makes four calls.
      if (state == nullptr || *state != "2") {
        const std::string next = state == nullptr ? "1" : "2";
        return j(R"({"resultType":"input_required","requestState":")" + next + R"("})");
      }
      return j(R"({"content":[]})");
    });
    auto session = session_for(s);
    ASSERT_TRUE(session.initialize().has_value());
    const std::size_t before = s.log.size();
    // The deadlines of the opening are dropped so that index i means the i-th request of the call,
    // as it does in row.own.
    s.deadlines.clear();
    auto result = session.call_tool("t", j(R"({"a":"x"})"));
    ASSERT_TRUE(result.has_value()) << result.error().display();
    std::vector<std::string> methods;
    for (std::size_t i = before; i < s.log.size(); ++i) {
      // "request " is 8 characters long, so the method runs from there to the next space; "request
      // tools/list {...}" gives "tools/list".
      methods.push_back(s.log[i].substr(8, s.log[i].find(' ', 8) - 8));
    }
    ASSERT_EQ(methods, row.methods);
    const std::vector<Deadline>& deadlines = s.deadlines;
    // The loop compares each shared deadline with the one before it. For own flags {no, no, yes,
    // no, no}, request 1 must equal request 0, request 3 must be at least 40 ms later than request
    // 1, and request 4 must equal request 3.
    std::optional<Deadline> shared;
    bool own_since = false;  // a request of its own ran since the shared deadline was seen
    for (std::size_t i = 0; i < row.own.size(); ++i) {
      if (row.own[i]) {
        // A count of 1 means that the deadline matches only itself, so no other request borrowed
        // it.
        EXPECT_EQ(std::count(deadlines.begin(), deadlines.end(), deadlines[i]), 1)
            << "request " << i;
        // If the own request comes first, as over stdio, there is no shared deadline yet to move,
        // and the next request simply sets it.
        own_since = shared.has_value();
        continue;
      }
      if (shared && own_since) {
        // Moved on by the own request's time, far from a whole timeout (5 s).
        EXPECT_GE(deadlines[i] - *shared, kOwnTime) << "request " << i;
        EXPECT_LT(deadlines[i] - *shared, std::chrono::seconds(1)) << "request " << i;
      } else if (shared) {
        EXPECT_EQ(deadlines[i], *shared) << "request " << i;
      }
      // The moved deadline becomes the new base, so a later request is checked against it and not
      // against the first one.
      shared = deadlines[i];
      own_since = false;
    }
  }
}

// A listing that fails does not keep the call from going out: it goes out
// without headers, as for a tool that is not listed.
TEST(Stateless, AFailingListingStillLetsTheCallGoOut) {
  const std::string list = "request tools/list {" + kMeta + "}";
  const std::string call = R"(request tools/call {"name":"t","arguments":{},)" + kMeta + "}";
  const struct {
    const char* name;
    McpError listing_error;
    bool mismatch;  // the call is refused for its headers
    std::vector<std::string> tail;
    std::string error;
  } rows[] = {
      {"the listing is refused", ServerError{-32603, "internal", {}}, false, {list, call}, ""},
      {"the listing times out",
       TimeoutError{"http server x", std::chrono::seconds(1)},
       false,
       {list, call},
       ""},
      {"-32020, and the listing fails again: not retried",
       ServerError{-32603, "internal", {}},
       true,
       {list, call, list},
       "server error -32020: Header mismatch"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Script s;
    s.http = true;
    s.answer = stateless_server([&](const std::string& method, const Json&) -> Result<Json> {
      // Every listing fails with the same error, including the one made after -32020, so the
      // session never learns of any headers to add.
      if (method == "tools/list") return fail(row.listing_error);
      if (row.mismatch) return fail(ServerError{-32020, "Header mismatch", {}});
      return j(R"({"content":[]})");
    });
    auto session = session_for(s);
    ASSERT_TRUE(session.initialize().has_value());
    auto result = session.call_tool("t", Json::object());
    // An empty error in a row means that the call must succeed. In the last row the error is the
    // call's -32020, not the -32603 of the listing that failed after it.
    EXPECT_EQ(result ? "" : result.error().display(), row.error);
    EXPECT_EQ(std::vector<std::string>(s.log.begin() + kOpened, s.log.end()), row.tail);
  }
}

// There are no headers to put right over stdio, so the error goes straight to the caller: one
// request after the opening, with no listing and no second call.
TEST(Stateless, HeaderMismatchOverStdioIsNotRetried) {
  Script s;
  s.answer = stateless_server([](const std::string&, const Json&) -> Result<Json> {
    return fail(ServerError{-32020, "Header mismatch", {}});
  });
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  EXPECT_FALSE(session.call_tool("t", Json::object()).has_value());
  EXPECT_EQ(s.log.size(), kOpened + 1);
}

// Skipping the probe takes both the code -32022 and a supported array that holds 2026-07-28. The
// rows miss one or the other in turn, and then the session has to ask server/discover.
TEST(Stateless, ARefusalThatNamesTheRevisionNeedsNoProbe) {
  const struct {
    const char* name;
    McpError refusal;
    bool probed;
  } rows[] = {
      {"-32022 naming 2026-07-28",
       ServerError{-32022, "Unsupported", R"({"supported":["2025-11-25","2026-07-28"]})"}, false},
      {"-32022 naming other versions",
       ServerError{-32022, "Unsupported", R"({"supported":["2024-11-05"]})"}, true},
      {"-32022 without data", ServerError{-32022, "Unsupported", {}}, true},
      {"-32022 whose supported is a string",
       ServerError{-32022, "Unsupported", R"({"supported":"2026-07-28"})"}, true},
      {"-32602 naming 2026-07-28",
       ServerError{-32602, "Bad version", R"({"supported":["2026-07-28"]})"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Script s;
    s.answer = [&](const std::string& method, const Json&) -> Result<Json> {
      if (method == "initialize") return fail(row.refusal);
      // The probe would be confirmed in every row, so initialize succeeds in all of them and only
      // the log tells which way was taken.
      if (method == "server/discover") return j(kDiscovered);
      return j(R"({"tools":[]})");
    };
    auto session = session_for(s);
    ASSERT_TRUE(session.initialize().has_value());
    ASSERT_TRUE(collect_tools(session).has_value());
    const std::string list = "request tools/list {" + kMeta + "}";
    // The order differs as well as the length: without a probe the session id is forgotten before
    // the switch, and with one only after the answer.
    const std::vector<std::string> expected =
        row.probed ? std::vector<std::string>{kInit, "stateless", kDiscover, "forget", list}
                   : std::vector<std::string>{kInit, "forget", "stateless", list};
    EXPECT_EQ(s.log, expected);
  }
}

// A pinned session sends neither initialize nor server/discover, and "stateless" is the first line
// of its log. Over HTTP the call makes a listing of its own, although collect_tools has just
// fetched one.
TEST(Stateless, APinnedRevisionIsSpokenFromTheFirstRequest) {
  for (const bool http : {false, true}) {
    Script s;
    s.http = http;
    s.answer = [](const std::string& method, const Json&) -> Result<Json> {
      if (method == "tools/list") return j(R"({"tools":[{"name":"t"}]})");
      return j(R"({"content":[]})");
    };
    auto session = session_for(s, Revision::Stateless);
    ASSERT_TRUE(session.initialize().has_value());
    ASSERT_TRUE(collect_tools(session).has_value());
    ASSERT_TRUE(session.call_tool("t", Json::object()).has_value());
    const std::string list = "request tools/list {" + kMeta + "}";
    const std::string call = R"(request tools/call {"name":"t","arguments":{},)" + kMeta + "}";
    // Over stdio a call is one request; over HTTP it lists until its tool.
    const std::vector<std::string> expected =
        http ? std::vector<std::string>{"stateless", list, list, call}
             : std::vector<std::string>{"stateless", list, call};
    EXPECT_EQ(s.log, expected) << (http ? "http" : "stdio");
  }
}

// The server would confirm the revision if asked, so only the pin keeps the session from
// switching. Not even "stateless" may appear in the log.
TEST(Stateless, APinnedHandshakeNeverFallsForward) {
  Script s;
  s.answer = [](const std::string& method, const Json&) -> Result<Json> {
    if (method == "initialize") return refused_init();
    return j(kDiscovered);
  };
  auto session = session_for(s, Revision::Handshake);
  auto init = session.initialize();
  ASSERT_FALSE(init.has_value());
  EXPECT_EQ(init.error().display(), "server error -32022: Unsupported protocol version");
  EXPECT_EQ(s.log, std::vector<std::string>{kInit});
}

// The revision's own refusal of a version, naming that very version among
// those supported, is asked once more; once per run.
TEST(Stateless, AVersionRefusalNamingTheRevisionIsRetriedOnce) {
  // The error carries its data as JSON text, so the object is turned back into a string where the
  // rows use it.
  const Json names = j(R"({"supported":["2026-07-28"],"requested":"2026-07-28"})");
  const struct {
    const char* name;
    int refusals;
    McpError refusal;
    // Counts the listing requests, the repeated one included. With two refusals the second request
    // fails too, and its error stands without a third try.
    std::size_t requests;
    bool ok;
  } rows[] = {
      {"refused once", 1, ServerError{-32022, "Unsupported", to_text(names)}, 2, true},
      {"refused twice", 2, ServerError{-32022, "Unsupported", to_text(names)}, 2, false},
      {"refused naming other versions", 1,
       ServerError{-32022, "Unsupported", R"({"supported":["2027-01-01"]})"}, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Script s;
    int refusals = row.refusals;
    s.answer = [&](const std::string&, const Json&) -> Result<Json> {
      // Counts down a copy of the row's number: starting from 1, the first request is refused and
      // the second answered.
      if (refusals-- > 0) return fail(row.refusal);
      return j(R"({"tools":[]})");
    };
    auto session = session_for(s, Revision::Stateless);
    ASSERT_TRUE(session.initialize().has_value());
    EXPECT_EQ(collect_tools(session).has_value(), row.ok);
    // The extra 1 is the "stateless" line, all that a pinned session logs before its first
    // request.
    EXPECT_EQ(s.log.size(), 1 + row.requests);
  }
}

}  // namespace
}  // namespace vorel
