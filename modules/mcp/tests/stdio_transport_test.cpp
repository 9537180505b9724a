// The stdio transport and connect, driven against the scripted fake server
// (support/fake_stdio_server.cpp), plus its building blocks: line reading,
// line decoding and the channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "os/pipe.h"
#include "registry/registry.h"
#include "support/files.h"
#include "support/numbered_rpc.h"
#include "support/placeholders.h"
#include "support/run_cli.h"
#include "transport/stdio/channel.h"
#include "transport/stdio/line_reader.h"
#include "transport/stdio/stdio.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;
using test::slurp;
using test::TempDir;

Deadline after(std::chrono::milliseconds ms) { return Clock::now() + ms; }

ServerSpec fake_server(const Json& script, const std::vector<std::string>& extra_args = {}) {
  ServerSpec entry;
  entry.transport = TransportKind::Stdio;
  entry.command = {FAKE_STDIO_SERVER, "--script-json", script.dump()};
  entry.command.insert(entry.command.end(), extra_args.begin(), extra_args.end());
  return entry;
}

// How messages name a server that fake_server(script) started.
std::string label_of(const Json& script) {
  return std::string(FAKE_STDIO_SERVER) + " --script-json " + script.dump();
}

// Replaces every "{L}" in `text` by `label`.
std::string with_label(const std::string& text, const std::string& label) {
  return test::filled(text, {{"L", label}});
}

// The transport of `entry`, its requests numbered as a session numbers them.
test::NumberedRpc connect_ok(const ServerSpec& entry) {
  auto rpc = connect_stdio(entry.command, entry.env);
  if (!rpc) {
    ADD_FAILURE() << "connect failed: " << rpc.error().display();
    return test::NumberedRpc(nullptr);
  }
  return test::NumberedRpc(std::move(*rpc));
}

template <class T>
std::string shown(const Result<T>& r) {
  return r ? std::string("<success>") : r.error().display();
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A script whose "probe" request runs `actions`, logging into `log`.
Json probe_script(const Json& actions, const std::string& log) {
  return Json{{"log", log}, {"handlers", {{"probe", actions}}}};
}

TEST(StdioTransport, WritesCompactFramesWithIdsCountingFromOne) {
  TempDir dir;
  const std::string log = dir.path() + "/received";
  auto rpc = connect_ok(fake_server(Json{{"log", log}}));
  ASSERT_NE(rpc, nullptr);

  auto init = rpc->request("initialize", Json{{"protocolVersion", "2025-06-18"}}, {after(2000ms)});
  ASSERT_TRUE(init) << shown(init);
  EXPECT_EQ((*init)["protocolVersion"], "2025-06-18");
  ASSERT_TRUE(rpc->notify("notifications/initialized", nullptr,
                          Clock::now() + std::chrono::seconds(5), Protocol{}));
  auto tools = rpc->request("tools/list", Json::object(), {after(2000ms)});
  ASSERT_TRUE(tools) << shown(tools);
  EXPECT_EQ((*tools)["tools"][0]["name"], "echo");
  const Json args = {{"text", "h\u00e9llo \"q\"\n"}};
  auto call =
      rpc->request("tools/call", Json{{"name", "echo"}, {"arguments", args}}, {after(2000ms)});
  ASSERT_TRUE(call) << shown(call);
  EXPECT_EQ((*call)["content"][0]["text"], args.dump());

  EXPECT_EQ(
      slurp(log),
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"2025-06-18\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\",\"params\":{}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\","
      "\"arguments\":{\"text\":\"h\u00e9llo \\\"q\\\"\\n\"}}}\n");
}

struct TrafficCase {
  const char* name;
  Json actions;                 // what the server does on "probe" (request id 1)
  Json expected;                // the result the request yields
  const char* reply_to_server;  // a line the client must have written, or ""
};

TEST(StdioTransport, AnswersOrSkipsWhatTheServerSendsBeforeTheAnswer) {
  const Json note = {
      {"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"data", "hi"}}}};
  const TrafficCase cases[] = {
      {"notification", Json::array({{{"send", note}}, {{"reply", {{"ok", 1}}}}}), {{"ok", 1}}, ""},
      {"stale and foreign responses",
       Json::parse(R"([{"send":{"jsonrpc":"2.0","id":999,"result":{}}},
                       {"send":{"jsonrpc":"2.0","result":{}}},{"send":{"jsonrpc":"2.0","id":1.0,"result":{}}},
                       {"send":[1,2]},{"send":"text"},{"reply":{"ok":2}}])"),
       {{"ok", 2}},
       ""},
      {"ping with a string id",
       Json::parse(R"([{"send":{"jsonrpc":"2.0","id":"s1","method":"ping"}},{"wait_for_lines":1},
                       {"reply":{"ok":3}}])"),
       {{"ok", 3}},
       "{\"jsonrpc\":\"2.0\",\"id\":\"s1\",\"result\":{}}\n"},
      {"other server request",
       Json::parse(R"([{"send":{"jsonrpc":"2.0","id":5,"method":"roots/list"}},{"wait_for_lines":1},
                       {"reply":{"ok":4}}])"),
       {{"ok", 4}},
       "{\"jsonrpc\":\"2.0\",\"id\":5,"
       "\"error\":{\"code\":-32601,\"message\":\"method not found\"}}\n"},
      {"server request carrying our id",
       Json::parse(R"([{"send":{"jsonrpc":"2.0","id":"$id","method":"sampling/createMessage"}},
                       {"wait_for_lines":1},{"reply":{"ok":5}}])"),
       {{"ok", 5}},
       "{\"jsonrpc\":\"2.0\",\"id\":1,"
       "\"error\":{\"code\":-32601,\"message\":\"method not found\"}}\n"},
      {"blank, white-space and CRLF lines",
       Json::array({{{"raw", "\n   \t \r\n\u00a0\u3000\n"}},
                    {{"raw", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"ok\":6}}\r\n"}}}),
       {{"ok", 6}},
       ""},
      {"last line without a newline",
       Json::array({{{"raw", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"ok\":7}}"}},
                    {{"close_stdout", true}}}),
       {{"ok", 7}},
       ""},
      {"line far longer than the read buffer",
       Json::array({{{"big_reply", 100000}}}),
       {{"blob", std::string(100000, 'x')}},
       ""},
      {"null result", Json::array({{{"reply", nullptr}}}), nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string log = dir.path() + "/received";
    auto rpc = connect_ok(fake_server(probe_script(c.actions, log)));
    ASSERT_NE(rpc, nullptr);
    auto r = rpc->request("probe", Json::object(), {after(2000ms)});
    ASSERT_TRUE(r) << shown(r);
    EXPECT_EQ(*r, c.expected);
    EXPECT_NE(slurp(log).find(c.reply_to_server), std::string::npos) << slurp(log);
  }
}

// How a request fails: with one of the texts of `expected`, or (`times_out`)
// as a Timeout naming this server, whose wait depends on when the stale answer
// arrived, so only its bound is checked.
struct FailureCase {
  const char* name;
  Json script;
  std::vector<std::string> expected{};  // any one of these; "{L}" stands for the label
  bool times_out = false;
};

TEST(StdioTransport, FailsTheRequestWithTheRightError) {
  const std::string closed = "transport failure: stdio server `{L}` closed the connection";
  const std::string broken_pipe =
      "transport failure: stdio server `{L}` is not reading "
      "(write failed: Broken pipe (os error 32))";
  auto on_probe = [](const char* actions) {
    return Json{{"handlers", {{"probe", Json::parse(actions)}}}};
  };
  const FailureCase cases[] = {
      {"banner line",
       on_probe(R"([{"raw":"Welcome to fake\n"},{"reply":{}}])"),
       {"protocol violation from server: unparseable frame `Welcome to fake`: "
        "syntax error while parsing value - invalid literal; last read: 'W' at line 1 column 1"}},
      {"two documents on one line",
       on_probe(R"([{"raw":"{\"a\":1} {\"b\":2}\n"},{"reply":{}}])"),
       {"protocol violation from server: unparseable frame `{\"a\":1} {\"b\":2}`: "
        "trailing characters at line 1 column 9"}},
      {"line that is not UTF-8",
       on_probe(R"([{"raw_hex":"7b22ff227d0a"},{"reply":{}}])"),
       {"protocol violation from server: read error: stream did not contain valid UTF-8"}},
      {"error response",
       on_probe(R"([{"error":{"code":-32000,"message":"boom"}}])"),
       {"server error -32000: boom"}},
      {"answer with a string id",
       on_probe(R"([{"send":{"jsonrpc":"2.0","id":"1","result":{}}}])"),
       {},
       true},
      {"silent server", on_probe("[]"), {}, true},
      {"stdout closed, still running",
       Json::parse(R"({"start":[{"close_stdout":true}]})"),
       {closed}},
      {"exits at once", Json::parse(R"({"start":[{"exit":0}]})"), {closed, broken_pipe}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerSpec entry = fake_server(c.script);
    auto rpc = connect_ok(entry);
    ASSERT_NE(rpc, nullptr);
    auto r = rpc->request("probe", Json::object(), {after(1000ms)});
    ASSERT_FALSE(r);
    if (c.times_out) {
      const auto* timeout = r.error().as<TimeoutError>();
      ASSERT_NE(timeout, nullptr) << r.error().display();
      EXPECT_EQ(timeout->peer, "stdio server `" + label_of(c.script) + "`");
      EXPECT_LE(timeout->waited, 1000ms);
      continue;
    }
    std::vector<std::string> allowed;
    for (const auto& e : c.expected) allowed.push_back(with_label(e, label_of(c.script)));
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), r.error().display()), allowed.end())
        << r.error().display();
  }
}

TEST(StdioTransport, TimeoutReportsTheTimeTheWaitWasGiven) {
  // Larger than any pipe buffer, so the write itself has to wait.
  const std::string big(256 * 1024, 'p');
  const struct {
    const char* name;
    Json script;
    Json params;
  } cases[] = {
      {"silent server", Json::parse(R"({"handlers":{"probe":[]}})"), {}},
      {"server sending notifications all along",
       Json::parse(R"({"handlers":{"probe":[{"notify_every_ms":100}]}})"),
       {}},
      {"server not reading a large frame",
       Json::parse(R"({"start":[{"stop_reading":true}]})"),
       {{"blob", big}}},
      // Our reply to the ping is too large for the pipe: the wait runs out
      // while it is written, and is still counted from our request.
      {"server that stops reading, then pings with a large id",
       Json{{"handlers",
             {{"probe",
               Json::array(
                   {{{"stop_reading", true}}, {{"sleep_ms", 700}}, {{"big_ping", big.size()}}})}}}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerSpec entry = fake_server(c.script);
    auto rpc = connect_ok(entry);
    ASSERT_NE(rpc, nullptr);
    const auto start = Clock::now();
    auto r = rpc->request("probe", c.params, {start + 1500ms});
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(r);
    const auto* timeout = r.error().as<TimeoutError>();
    ASSERT_NE(timeout, nullptr) << r.error().display();
    // Only building and writing the frame came before the wait (generous
    // margin for sanitizer builds).
    EXPECT_LE(timeout->waited, 1500ms);
    EXPECT_GE(timeout->waited, 1000ms);
    EXPECT_GE(elapsed, 1500ms);
    EXPECT_LT(elapsed, 3500ms);
  }
}

TEST(StdioTransport, TimeoutTextNamesTheServerAndTheTimeout) {
  const ServerSpec entry = fake_server(Json::parse(R"({"handlers":{"probe":[]}})"), {"a b", "c"});
  auto rpc = connect_ok(entry);
  ASSERT_NE(rpc, nullptr);
  auto r = rpc->request("probe", Json::object(), {after(1500ms)});
  ASSERT_FALSE(r);
  // The wait shown counts from the request's start, which a loaded machine
  // may reach some time after the deadline was set.
  const std::string head = "stdio server `" FAKE_STDIO_SERVER
                           " --script-json {\"handlers\":{\"probe\":[]}} a b c` did not answer "
                           "within ";
  const std::string text = r.error().display();
  ASSERT_TRUE(text.starts_with(head)) << text;
  const std::string wait = text.substr(head.size());
  EXPECT_TRUE(std::regex_match(wait, std::regex("1\\.[0-5]s"))) << wait;
}

// Small limits, so that the cases need little data; the real ones are used
// end to end through the binary.
constexpr StdioLimits kSmallLimits{.message_bytes = 64 * 1024, .unread_bytes = 256 * 1024};

TEST(StdioTransport, BoundsWhatTheServerMakesUsHold) {
  // The answer to "probe" with a blob of N "x"s is a line of N + `frame` bytes.
  const std::size_t frame = std::string(R"({"jsonrpc":"2.0","id":1,"result":{"blob":""}})").size();
  const auto answer_of = [&](std::size_t line_size) {
    return Json{{"handlers", {{"probe", {{{"big_reply", line_size - frame}}}}}}};
  };
  const std::string too_large =
      "transport failure: stdio server `{L}` sent a message larger than 64 KiB (the limit for "
      "one message)";
  const struct {
    const char* name;
    Json script;
    std::chrono::milliseconds pause;  // before the request, while the reader reads on
    std::string expected;
    StdioLimits limits = kSmallLimits;
  } cases[] = {
      {"message of exactly the limit", answer_of(64 * 1024), 0ms, "<success>"},
      {"message one byte over the limit", answer_of(64 * 1024 + 1), 0ms, too_large},
      {"endless line", Json{{"handlers", {{"probe", {{{"endless_line", true}}}}}}}, 0ms, too_large},
      {"output left unread past the limit", Json{{"start", {{{"flood", true}}}}}, 300ms,
       "transport failure: stdio server `{L}` sent more than 256 KiB of messages that were not "
       "read yet (the limit for unread messages)"},
      // The answer to the request about to get id 1 waits in the queue ahead
      // of the reader's stop: only too much unread output pre-empts it. The
      // line is over a limit of 1 KiB, so that the server gets all of it into
      // the pipe and lives on to read the request.
      {"answer queued ahead of a line over the limit",
       Json{{"start",
             {{{"send", {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"ok", true}}}}}},
              {{"raw", std::string(1025, 'x') + "\n"}}}},
            {"handlers", {{"probe", Json::array()}}}},
       300ms, "<success>", StdioLimits{.message_bytes = 1024, .unread_bytes = 256 * 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerSpec entry = fake_server(c.script);
    auto connected = connect_stdio(entry.command, entry.env, c.limits);
    ASSERT_TRUE(connected) << connected.error().display();
    test::NumberedRpc rpc(std::move(*connected));
    std::this_thread::sleep_for(c.pause);
    const auto start = Clock::now();
    auto r = rpc->request("probe", Json::object(), {start + 5000ms});
    EXPECT_EQ(shown(r), with_label(c.expected, label_of(c.script)));
    // Ended by the limit, not by the deadline.
    EXPECT_LT(Clock::now() - start, 4000ms);
  }
}

TEST(StdioTransport, WritingToAnExitedServerFailsWithBrokenPipe) {
  const Json script = probe_script(Json::parse(R"([{"reply":{}},{"exit":0}])"), "/dev/null");
  const ServerSpec entry = fake_server(script);
  auto rpc = connect_ok(entry);
  ASSERT_NE(rpc, nullptr);
  ASSERT_TRUE(rpc->request("probe", nullptr, {after(2000ms)}));
  // The server exits right after answering; once it is gone a write fails
  // (and SIGPIPE does not end this test program).
  Result<void> sent;
  for (int i = 0; i < 500 && sent; ++i) {
    std::this_thread::sleep_for(10ms);
    sent = rpc->notify("notifications/progress", Json::object(),
                       Clock::now() + std::chrono::seconds(5), Protocol{});
  }
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display(),
            "transport failure: stdio server `" + label_of(script) +
                "` is not reading (write failed: Broken pipe (os error 32))");
}

// The fake's self report: pid, argv, environment and the descriptors it was
// started with.
Json self_report(test::NumberedRpc& rpc) {
  auto r = rpc->request("probe", Json::object(), {after(2000ms)});
  if (!r) ADD_FAILURE() << r.error().display();
  return r ? *r : Json::object();
}

const Json kReportOnProbe = {{"handlers", {{"probe", {{{"self_report", true}}}}}}};

TEST(StdioChild, GetsItsArgumentsAndOurEnvironmentWithOverrides) {
  ASSERT_EQ(::setenv("VOREL_TEST_REPLACED", "ours", 1), 0);
  ServerSpec entry = fake_server(kReportOnProbe, {"a b", "", "c"});
  entry.env = {{"VOREL_TEST_ADDED", "added"}, {"VOREL_TEST_REPLACED", "theirs"}};
  auto rpc = connect_ok(entry);
  ASSERT_NE(rpc, nullptr);
  const Json report = self_report(rpc);

  EXPECT_EQ(report["argv"], Json(entry.command));
  EXPECT_EQ(report["env"]["VOREL_TEST_ADDED"], "added");
  EXPECT_EQ(report["env"]["VOREL_TEST_REPLACED"], "theirs");
  EXPECT_EQ(report["env"]["PATH"], std::getenv("PATH"));
  EXPECT_STREQ(std::getenv("VOREL_TEST_REPLACED"), "ours");
  ::unsetenv("VOREL_TEST_REPLACED");
}

TEST(StdioChild, StartsWithDefaultSignalDispositionsAndNothingBlocked) {
  // Starting a server makes us ignore SIGPIPE and handle the terminating
  // signals; this thread also blocks one. None of that may reach the child.
  auto first = connect_ok(fake_server(kReportOnProbe));
  ASSERT_NE(first, nullptr);
  struct sigaction ours {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &ours), 0);
  ASSERT_EQ(ours.sa_handler, SIG_IGN);
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &ours), 0);
  ASSERT_NE(ours.sa_handler, SIG_DFL);
  sigset_t blocked;
  sigset_t before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  auto rpc = connect_ok(fake_server(kReportOnProbe));
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_NE(rpc, nullptr);

  const Json report = self_report(rpc);
  EXPECT_EQ(report["signals"],
            Json::parse(R"({"SIGPIPE":"default","SIGINT":"default","SIGTERM":"default",)"
                        R"("SIGHUP":"default","SIGQUIT":"default"})"));
  EXPECT_EQ(report["blocked"], Json::array());
}

TEST(StdioChild, InheritsOnlyItsStandardStreams) {
  // Another live transport's pipes and a descriptor someone opened without
  // close-on-exec must all stay out of the child.
  auto first = connect_ok(fake_server(kReportOnProbe));
  ASSERT_NE(first, nullptr);
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  auto second = connect_ok(fake_server(kReportOnProbe));
  ::close(stray);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(self_report(second)["fds"], Json::parse("[0,1,2]"));
  EXPECT_EQ(self_report(first)["fds"], Json::parse("[0,1,2]"));
}

// Our standard error closed (2>&-), or its number taken by a close-on-exec
// descriptor of ours: the child gets /dev/null as its standard error, so it
// starts (macOS refuses to hand on a closed descriptor) and its own first
// open does not become its standard error.
TEST(StdioChild, GetsDevNullForAMissingStandardError) {
  for (const bool taken : {false, true}) {
    const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    ::close(2);
    int ours = -1;
    if (taken) ours = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto rpc = connect_ok(fake_server(kReportOnProbe));
    if (ours >= 0) ::close(ours);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(ours, taken ? 2 : -1);
    ASSERT_NE(rpc, nullptr) << "taken: " << taken;
    EXPECT_EQ(self_report(rpc)["fds"], Json::parse("[0,1,2]")) << "taken: " << taken;
  }
}

TEST(StdioChild, IsKilledAndReapedWhenTheTransportIsReleased) {
  auto rpc = connect_ok(fake_server(kReportOnProbe));
  ASSERT_NE(rpc, nullptr);
  const auto pid = static_cast<pid_t>(self_report(rpc)["pid"].get<int>());
  ASSERT_TRUE(process_exists(pid));
  rpc.reset();
  EXPECT_FALSE(process_exists(pid)) << "still running or left as a zombie";
}

TEST(StdioChild, GrandchildHoldingStdoutDoesNotHoldUpRelease) {
  TempDir dir;
  const std::string pid_file = dir.path() + "/grandchild.pid";
  Json script = kReportOnProbe;
  script["start"] = {{{"grandchild", {{"ms", 30000}, {"pid_file", pid_file}}}}};
  auto rpc = connect_ok(fake_server(script));
  ASSERT_NE(rpc, nullptr);
  const auto pid = static_cast<pid_t>(self_report(rpc)["pid"].get<int>());
  const auto grandchild = static_cast<pid_t>(std::atoi(slurp(pid_file).c_str()));
  ASSERT_GT(grandchild, 0);

  rpc.reset();
  EXPECT_FALSE(process_exists(pid));
  // It was in the server's process group, which is killed as a whole; a
  // grandchild that left the group would keep the reader thread waiting, and
  // release would return all the same.
  EXPECT_FALSE(test::process_running(grandchild));
  ::kill(grandchild, SIGKILL);
}

TEST(StdioChild, LeadsAProcessGroupOfItsOwn) {
  auto rpc = connect_ok(fake_server(kReportOnProbe));
  ASSERT_NE(rpc, nullptr);
  const Json report = self_report(rpc);
  EXPECT_EQ(report["pgid"], report["pid"]);
  EXPECT_NE(report["pgid"], Json(::getpgrp()));
}

TEST(StdioChild, GetsTheEndOfItsInputAndAGraceToExit) {
  // The server takes its time to finish after its input ends: release waits
  // for it up to the grace, and no longer.
  const struct {
    const char* name;
    int exit_after_ms;
    bool exits_by_itself;
  } cases[] = {
      {"exits at once", 0, true},
      {"would exit only long after the grace", 5000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string done = dir.path() + "/done";
    Json script = kReportOnProbe;
    script["at_eof"] = {{{"sleep_ms", c.exit_after_ms}}, {{"pid_file", done}}};
    auto rpc = connect_ok(fake_server(script));
    ASSERT_NE(rpc, nullptr);
    const auto pid = static_cast<pid_t>(self_report(rpc)["pid"].get<int>());
    const auto start = Clock::now();
    rpc.reset();
    const auto took = Clock::now() - start;
    EXPECT_FALSE(process_exists(pid));
    EXPECT_EQ(!slurp(done).empty(), c.exits_by_itself);
    EXPECT_LT(took, kStdioExitGrace + 1000ms) << "waited on past the grace";
  }
}

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The lines of `input`, then "<too long>" if reading ended with LineTooLong.
std::vector<std::string> read_lines(const std::string& input, std::size_t limit = kNoLimit) {
  auto p = make_pipe();
  EXPECT_TRUE(p);
  if (!p) return {};
  std::thread writer([&input, out = std::move(p->write)] {
    // Fails with EPIPE once the reader stops early; that is fine.
    for (std::size_t done = 0; done < input.size();) {
      const ssize_t n = ::write(out.get(), input.data() + done, input.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  });
  std::vector<std::string> lines;
  {
    LineReader reader(std::move(p->read), limit);
    auto line = reader.next_line();
    for (; line && *line; line = reader.next_line()) lines.push_back(**line);
    if (!line && std::holds_alternative<LineTooLong>(line.error())) lines.push_back("<too long>");
  }
  writer.join();
  return lines;
}

TEST(StdioLineReader, SplitsLinesOfAnyLength) {
  const std::string long_line(20000, 'y');
  const std::string at_edge(LineReader::kBufferSize - 1,
                            'e');  // "\r" last in one read, "\n" first in the next
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty stream", "", {}},
      {"two lines", "a\nb\n", {"a", "b"}},
      {"CRLF and a last line without newline", "a\r\nb", {"a", "b"}},
      {"empty lines", "\n\r\n", {"", ""}},
      {"lone carriage return kept", "x\ry\r", {"x\ry\r"}},
      {"longer than the buffer", long_line + "\nz\n", {long_line, "z"}},
      {"CR and LF in different reads", at_edge + "\r\nq", {at_edge, "q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_lines(c.input), c.lines);
  }
}

TEST(StdioLineReader, StopsAtALineOverItsLimit) {
  const std::string big(20000, 'b');  // spans several reads
  const struct {
    const char* name;
    std::string input;
    std::size_t limit;
    std::vector<std::string> lines;
  } cases[] = {
      {"exactly the limit", "0123456789\nz", 10, {"0123456789", "z"}},
      {"one byte over", "ok\n0123456789a\nz\n", 10, {"ok", "<too long>"}},
      {"a carriage return counts", "0123456789\r\n", 10, {"<too long>"}},
      {"over the limit at the end of the stream", "0123456789a", 10, {"<too long>"}},
      {"over the limit across reads", big + "\n", big.size() - 1, {"<too long>"}},
      {"at the limit across reads", big + "\n", big.size(), {big}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_lines(c.input, c.limit), c.lines);
  }
}

TEST(StdioLineReader, DecodesLinesIntoFrames) {
  const struct {
    const char* name;
    std::string line;
    std::optional<DecodedLine> frame;
  } cases[] = {
      {"spaces and tabs", " \t ", std::nullopt},
      {"Unicode white space", "\u00a0\u2028\u3000", std::nullopt},
      {"array", "[1,2]", DecodedLine(Json::parse("[1,2]"))},
      {"string with padding", " \"s\" ", DecodedLine(Json("s"))},
      {"invalid UTF-8", "{\"\xff\"}",
       DecodedLine(std::unexpect, "read error: stream did not contain valid UTF-8")},
      {"truncated", "{\"a\":",
       DecodedLine(std::unexpect,
                   "unparseable frame `{\"a\":`: syntax error while parsing value - unexpected end "
                   "of input; expected '[', '{', or a literal at line 1 column 6")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_line(c.line), c.frame);
  }
}

TEST(StdioChannel, DeliversInOrderThenReportsDisconnection) {
  auto [sender, receiver] = make_channel<int>();
  std::thread producer([s = std::move(sender)]() mutable {
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(s.send(int{i}, 0), SendOutcome::Queued);
  });
  for (int i = 0; i < 1000; ++i) {
    auto got = receiver.receive_until(after(5000ms));
    ASSERT_EQ(got.index(), 0u) << i;
    EXPECT_EQ(std::get<0>(got), i);
  }
  producer.join();
  EXPECT_TRUE(std::holds_alternative<ChannelDisconnected>(receiver.receive_until(after(5000ms))));
}

TEST(StdioChannel, TimesOutAndRefusesSendsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_TRUE(std::holds_alternative<ChannelTimedOut>(receiver.receive_until(after(10ms))));
  { auto gone = std::move(receiver); }
  EXPECT_EQ(sender.send(1, 0), SendOutcome::ReceiverGone);
}

TEST(StdioChannel, RefusesItemsPastItsLimitUntilRoomIsFreed) {
  // 1000 bytes: room for two items of 400 bytes and their entries, not three.
  auto [sender, receiver] = make_channel<std::string>(1000);
  EXPECT_EQ(sender.send("a", 400), SendOutcome::Queued);
  EXPECT_EQ(sender.send("b", 400), SendOutcome::Queued);
  EXPECT_EQ(sender.send("c", 400), SendOutcome::Full);
  EXPECT_EQ(sender.send("small", 1), SendOutcome::Queued);
  auto first = receiver.receive_until(after(10ms));
  ASSERT_EQ(first.index(), 0u);
  EXPECT_EQ(std::get<0>(first), "a");
  EXPECT_EQ(sender.send("c", 400), SendOutcome::Queued);
  // Queued now: "b", "small" and "c". An item that fills the rest exactly
  // still goes in; after it, not even an empty one.
  const std::size_t entry = sizeof(channel_detail::Entry<std::string>);
  const std::size_t left = 1000 - (400 + entry) - (1 + entry) - (400 + entry);
  EXPECT_EQ(sender.send("rest", left - entry), SendOutcome::Queued);
  EXPECT_EQ(sender.send("", 0), SendOutcome::Full);
}

TEST(StdioChannel, DeliversTheLastItemAfterTheQueue) {
  auto [sender, receiver] = make_channel<std::string>();
  ASSERT_EQ(sender.send("queued", 0), SendOutcome::Queued);
  sender.close_with("last");
  auto peeked = receiver.peek_last();
  ASSERT_TRUE(peeked.has_value());
  EXPECT_EQ(*peeked, "last");
  for (const char* expected : {"queued", "last"}) {
    auto got = receiver.receive_until(after(10ms));
    ASSERT_EQ(got.index(), 0u) << expected;
    EXPECT_EQ(std::get<0>(got), expected);
  }
  EXPECT_FALSE(receiver.peek_last().has_value());
  EXPECT_TRUE(std::holds_alternative<ChannelDisconnected>(receiver.receive_until(after(10ms))));
}

}  // namespace
}  // namespace vorel
