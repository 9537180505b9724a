// McpSession against a scripted transport: the handshake, paging of
// tools/list and its limits, tool calls, and what each failure leaves.
#include "protocol/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>

#include "support/json_literal.h"
#include "support/revision_meta.h"
#include "support/scripted_rpc.h"

namespace vorel {
namespace {

using test::collect_tools;
using test::j;
using test::Script;
using test::session_for;

TEST(McpSession, HandshakeSendsExactParamsAndNotifies) {
  Script s;
  s.answer = [](const std::string&, const Json&) -> Result<Json> {
    return j(R"({"protocolVersion":"2024-11-05","capabilities":{}})");
  };
  auto session = session_for(s);
  const auto before = Clock::now();
  auto init = session.initialize();
  ASSERT_TRUE(init.has_value());
  const std::vector<std::string> expected = {
      "request initialize " + test::kInitializeParams,
      "handshake 2024-11-05",
      "notify notifications/initialized null",
  };
  EXPECT_EQ(s.log, expected);
  EXPECT_GE(s.deadlines[0], before + std::chrono::seconds(5));
}

TEST(McpSession, InitializeRefusesResultsWithoutVersionString) {
  for (const char* result : {"null", "{}", R"({"protocolVersion":5})", "[]"}) {
    Script s;
    s.answer = [&](const std::string&, const Json&) -> Result<Json> { return j(result); };
    auto session = session_for(s);
    auto init = session.initialize();
    ASSERT_FALSE(init.has_value()) << result;
    EXPECT_EQ(init.error().display(),
              std::string("protocol violation from server: initialize result carries no "
                          "protocolVersion: ") +
                  result);
    EXPECT_EQ(s.log.size(), 1u) << "nothing is sent after a bad initialize";
  }
}

// Over HTTP a version that cannot go out in a header fails the notification.
TEST(McpSession, InitializeEndsWhenTheInitializedNotificationFails) {
  Script s;
  s.answer = [](const std::string&, const Json&) -> Result<Json> {
    return j(R"({"protocolVersion":"bad\nversion"})");
  };
  s.notify_error = ProtocolError{"refused"};
  auto session = session_for(s);
  auto init = session.initialize();
  ASSERT_FALSE(init.has_value());
  EXPECT_EQ(init.error().display(), "protocol violation from server: refused");
  EXPECT_EQ(s.log.back(), "notify notifications/initialized null");
}

TEST(McpSession, ListToolsFollowsCursorsUntilAnEndMarker) {
  for (const char* end :
       {R"(,"nextCursor":"")", R"(,"nextCursor":null)", R"(,"nextCursor":7)", ""}) {
    Script s;
    int page = 0;
    s.answer = [&](const std::string&, const Json&) -> Result<Json> {
      ++page;
      if (page == 1) return j(R"({"tools":[{"name":"a"},"odd"],"nextCursor":"c1"})");
      if (page == 2) return j(R"({"tools":[],"nextCursor":"c2"})");
      return j(std::string(R"({"tools":[{"name":"b"}])") + end + "}");
    };
    auto session = session_for(s);
    auto tools = collect_tools(session);
    ASSERT_TRUE(tools.has_value()) << end;
    ASSERT_EQ(tools->size(), 3u);
    EXPECT_EQ(to_text((*tools)[1]), "\"odd\"");
    const std::vector<std::string> expected = {"request tools/list {}",
                                               R"(request tools/list {"cursor":"c1"})",
                                               R"(request tools/list {"cursor":"c2"})"};
    EXPECT_EQ(s.log, expected) << end;
    EXPECT_LT(s.deadlines[0], s.deadlines[2]) << "each page gets a fresh deadline";
  }
}

TEST(McpSession, ListToolsStopsAfterAHundredPages) {
  Script s;
  s.answer = [](const std::string&, const Json&) -> Result<Json> {
    return j(R"({"tools":[{"name":"x"}],"nextCursor":"more"})");
  };
  auto session = session_for(s);
  auto tools = collect_tools(session);
  ASSERT_FALSE(tools.has_value());
  EXPECT_EQ(s.log.size(), 100u);
  EXPECT_EQ(tools.error().display(),
            "protocol violation from server: tools/list still paginating after 100 pages \u2014 "
            "refusing to loop");

  // A listing whose hundredth page is its last is whole.
  Script last;
  int page = 0;
  last.answer = [&](const std::string&, const Json&) -> Result<Json> {
    if (++page < 100) return j(R"({"tools":[{"name":"x"}],"nextCursor":"more"})");
    return j(R"({"tools":[{"name":"y"}]})");
  };
  auto whole = session_for(last);
  auto listed = collect_tools(whole);
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  EXPECT_EQ(listed->size(), 100u);
  EXPECT_EQ(last.log.size(), 100u);
}

TEST(McpSession, ListToolsFailuresReturnNothing) {
  Script s;
  int page = 0;
  s.answer = [&](const std::string&, const Json&) -> Result<Json> {
    if (++page < 3) return j(R"({"tools":[1],"nextCursor":"n"})");
    return j(R"({"tools":{}})");
  };
  auto session = session_for(s);
  auto tools = collect_tools(session);
  ASSERT_FALSE(tools.has_value());
  EXPECT_EQ(
      tools.error().display(),
      R"(protocol violation from server: tools/list result has no tools array: {"tools":{}})");

  Script t;
  t.answer = [](const std::string&, const Json&) -> Result<Json> {
    return fail(TransportError{"gone"});
  };
  auto other = session_for(t);
  EXPECT_EQ(collect_tools(other).error().display(), "transport failure: gone");
}

TEST(McpSession, CallToolSendsNameThenArguments) {
  Script s;
  s.answer = [](const std::string&, const Json&) -> Result<Json> {
    return j(R"({"isError":true})");
  };
  auto session = session_for(s);
  auto r = session.call_tool("echo", j(R"({"z":1,"a":2})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(to_text(*r), R"({"isError":true})");
  EXPECT_EQ(s.log.at(0), R"(request tools/call {"name":"echo","arguments":{"z":1,"a":2}})");
}

// A tool call may have run on the server even when its connection died
// before any answer: only it goes out at most once.
TEST(McpSession, OnlyAToolCallGoesOutAtMostOnce) {
  Script s;
  s.answer = [](const std::string& method, const Json&) -> Result<Json> {
    if (method == "initialize") return j(R"({"protocolVersion":"2025-06-18"})");
    return j(R"({"tools":[],"content":[]})");
  };
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  ASSERT_TRUE(collect_tools(session).has_value());
  ASSERT_TRUE(session.call_tool("echo", Json::object()).has_value());
  EXPECT_EQ(s.at_most_once, (std::vector<bool>{false, false, true}));
}

// A server that forgot our session (over HTTP: 404 to a request that carried
// its id) gets one new handshake and the request once more; once per run.
TEST(McpSession, AForgottenSessionIsOpenedAgainOncePerRun) {
  const std::string gone = "404";
  const std::string more = R"({"tools":[{"name":"a"}],"nextCursor":"p2"})";
  const std::string last = R"({"tools":[{"name":"b"}]})";
  const std::vector<std::string> renewed = {"initialize", "initialized", "tools/list",
                                            "initialize", "initialized", "tools/list"};
  const struct {
    const char* name;
    std::vector<std::string> answers;  // to each tools/list in turn; "404": forgotten
    bool lost;                         // whether the failure says so (false: an ordinary 404)
    std::vector<std::string> methods;
    bool ok;
  } rows[] = {
      {"forgotten once: handshake and request again", {gone, last}, true, renewed, true},
      {"forgotten twice in a row: today's error", {gone, gone}, true, renewed, false},
      {"forgotten again on a later page: today's error",
       {gone, more, gone},
       true,
       {"initialize", "initialized", "tools/list", "initialize", "initialized", "tools/list",
        "tools/list"},
       false},
      {"a 404 that is not about the session",
       {gone},
       false,
       {"initialize", "initialized", "tools/list"},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Script s;
    std::size_t listed = 0;
    s.lost = [&](const McpError&) { return row.lost; };
    s.answer = [&](const std::string& method, const Json&) -> Result<Json> {
      if (method == "initialize") return j(R"({"protocolVersion":"2025-06-18"})");
      const std::string& answer = row.answers.at(listed++);
      if (answer == gone) return fail(TransportError{"HTTP 404 from x: gone"});
      return j(answer);
    };
    auto session = session_for(s);
    ASSERT_TRUE(session.initialize().has_value());
    auto tools = collect_tools(session);
    EXPECT_EQ(tools.has_value(), row.ok);
    if (!tools) {
      EXPECT_EQ(tools.error().display(), "transport failure: HTTP 404 from x: gone");
    }
    std::vector<std::string> methods;
    for (const auto& line : s.log) {
      if (line.starts_with("request ")) methods.push_back(line.substr(8, line.find(' ', 8) - 8));
      if (line.starts_with("notify ")) methods.emplace_back("initialized");
    }
    EXPECT_EQ(methods, row.methods);
    // Every 404 about the session has the transport forget it, also the one
    // after which no new session is opened.
    const auto forgotten = std::count(s.log.begin(), s.log.end(), "forget");
    EXPECT_EQ(forgotten, row.lost ? std::count(row.answers.begin(), row.answers.end(), gone) : 0);
  }

  // The same holds for a tool call, whose second request is the same call.
  Script s;
  bool forgot = false;
  s.lost = [](const McpError&) { return true; };
  s.answer = [&](const std::string& method, const Json&) -> Result<Json> {
    if (method == "initialize") return j(R"({"protocolVersion":"2025-06-18"})");
    if (!forgot) {
      forgot = true;
      return fail(TransportError{"HTTP 404 from x: gone"});
    }
    return j(R"({"content":[]})");
  };
  auto session = session_for(s);
  ASSERT_TRUE(session.initialize().has_value());
  ASSERT_TRUE(session.call_tool("t", j(R"({"a":1})")).has_value());
  // The new handshake names no version until the server has named one.
  const std::string init = "request initialize " + test::kInitializeParams;
  const std::string call = R"(request tools/call {"name":"t","arguments":{"a":1}})";
  const std::vector<std::string> expected = {
      init,
      "handshake 2025-06-18",
      "notify notifications/initialized null",
      call,
      "forget",
      "handshake",
      init,
      "handshake 2025-06-18",
      "notify notifications/initialized null",
      call,
  };
  EXPECT_EQ(s.log, expected);
}

// A tool call that ran out of time may go on working on the server: the
// session gives it up, so that the transport tells the server. Nothing else
// is given up: not a failed call, nor a listing or a handshake out of time.
TEST(McpSession, OnlyAToolCallOutOfTimeIsGivenUp) {
  const McpError late = TimeoutError{"x", std::chrono::seconds(1)};
  const McpError refused = ServerError{-32602, "bad arguments", std::nullopt};
  const McpError gone = TransportError{"HTTP 404 from x: gone"};
  const struct {
    const char* name;
    Revision revision;
    const char* failing;  // the method that fails, first time only for "tools/call"
    std::vector<McpError> failures;
    bool given_up;
  } rows[] = {
      {"a call out of time", Revision::Handshake, "tools/call", {late}, true},
      {"a call out of time, stateless revision", Revision::Stateless, "tools/call", {late}, true},
      {"a call refused", Revision::Handshake, "tools/call", {refused}, false},
      {"a listing out of time", Revision::Handshake, "tools/list", {late}, false},
      {"a new handshake out of time after the call's session was lost",
       Revision::Handshake,
       "tools/call",
       {gone},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Script s;
    s.lost = [&](const McpError& e) { return e.display() == gone.display(); };
    int initializes = 0;
    std::size_t failed = 0;
    s.answer = [&](const std::string& method, const Json&) -> Result<Json> {
      if (method == "initialize" && ++initializes > 1) return fail(late);
      if (method == "initialize") return j(R"({"protocolVersion":"2025-06-18"})");
      if (method == row.failing && failed < row.failures.size())
        return fail(row.failures[failed++]);
      return j(R"({"tools":[],"content":[]})");
    };
    {
      auto session = session_for(s, row.revision);
      ASSERT_TRUE(session.initialize().has_value());
      (void)collect_tools(session);
      (void)session.call_tool("t", Json::object());
    }
    // The session names the call it gave up when it ends: the last request.
    const std::string ending =
        row.given_up ? "end, cancel " + std::to_string(s.ids.back()) : std::string("end");
    EXPECT_EQ(s.log.back(), ending);
    for (std::size_t i = 0; i < s.ids.size(); ++i) {
      EXPECT_EQ(s.ids[i], static_cast<std::int64_t>(i + 1)) << "the session counts its ids";
    }
    if (row.given_up) {
      EXPECT_TRUE(s.log.at(s.log.size() - 2).starts_with("request tools/call"));
    }
  }
}

}  // namespace
}  // namespace vorel
