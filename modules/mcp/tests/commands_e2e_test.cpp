// End-to-end runs of `tools` and `call` against the scripted stdio server:
// what the user sees (stdout, stderr, status), what the server received, and
// that the server process is gone afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "json/json.h"
#include "support/files.h"
#include "support/revision_meta.h"
#include "support/run_cli.h"

namespace vorel::test {
namespace {

// The pid written to `pid_file`, or 0 when there is none.
pid_t pid_in(const std::string& pid_file) {
  const std::string text = slurp(pid_file);
  return static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Gone and reaped: for our own child, the server.
bool process_gone(const std::string& pid_file) {
  const pid_t pid = pid_in(pid_file);
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A registry with one stdio server "fake" running the scripted server under a
// shell that records its pid first (exec keeps the pid).
struct Fixture {
  TempDir dir;
  std::string log = dir.path() + "/frames.log";
  std::string pid_file = dir.path() + "/server.pid";
  std::string registry;
  std::string label;  // the server's command line, as messages name it

  explicit Fixture(const std::string& script) {
    const std::string script_file = dir.write("script.json", script);
    const std::string shell_command = "echo $$ > '" + pid_file +
                                      "'; exec '" FAKE_STDIO_SERVER "' --script '" + script_file +
                                      "' --log '" + log + "'";
    label = "/bin/sh -c " + shell_command;
    registry = write_stdio_registry(dir, "fake", {"/bin/sh", "-c", shell_command});
  }

  RunResult run(const std::vector<std::string>& args, std::optional<std::string> stdin_data = {}) {
    RunOptions o;
    o.env["VOREL_MCP_SERVERS"] = registry;
    o.stdin_data = std::move(stdin_data);
    RunResult r = run_cli(args, o);
    EXPECT_TRUE(process_gone(pid_file)) << "server outlived the command";
    return r;
  }
  std::string frames() const { return slurp(log); }
};

const std::string kInit = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" +
                          kInitializeParams + "}\n" +
                          R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n";

TEST(ToolsCommand, ListsNamesAndFirstLines) {
  Fixture f(R"({"tools":[
    {"name":"a","description":"first\r\nsecond","x-extra":{"z":1,"a":2}},
    {"description":"no name"},
    {"name":7,"description":"\nstarts with a break"},
    {"name":"r","description":"\r\nonly cr"},
    {"name":"keep","description":"ends\r"},
    "not an object"
  ],"page_size":2})");
  auto text = f.run({"tools", "fake"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, "a\tfirst\n?\tno name\n?\nr\nkeep\tends\r\n?\n");
  EXPECT_EQ(f.frames(),
            kInit + R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})"
                    "\n"
                    R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"page-2"}})"
                    "\n"
                    R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"cursor":"page-3"}})"
                    "\n");

  auto json = f.run({"tools", "--json", "fake"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(
      json.out,
      R"({"server":"fake","tools":[{"name":"a","description":"first\r\nsecond","x-extra":{"z":1,"a":2}},)"
      R"({"description":"no name"},{"name":7,"description":"\nstarts with a break"},)"
      R"({"name":"r","description":"\r\nonly cr"},{"name":"keep","description":"ends\r"},"not an object"]})"
      "\n");
}

TEST(ToolsCommand, NoTools) {
  Fixture f(R"({"tools":[]})");
  auto text = f.run({"tools", "fake"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "");
  auto json = f.run({"--json", "tools", "fake"});
  EXPECT_EQ(json.out, "{\"server\":\"fake\",\"tools\":[]}\n");
}

TEST(ToolsCommand, PagingFailuresPrintNothing) {
  const struct {
    const char* name;
    const char* script;
    std::string err;
  } cases[] = {
      {"second page fails", R"({"tools":[{"name":"a"},{"name":"b"}],"page_size":1,"fail_page":2})",
       "vorel-mcp: server error -32603: page 2 failed\n"},
      {"pages without end", R"({"tools":[{"name":"a"}],"endless_pages":true})",
       "vorel-mcp: protocol violation from server: tools/list still paginating after 100 pages "
       "\u2014 refusing to loop\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.script);
    auto r = f.run({"tools", "fake"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CallCommand, SendsArgumentsInTheUsersOrder) {
  Fixture f("{}");
  auto r = f.run({"call", "fake", "echo", " {\"z\":1,\"a\":[true]} "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"z\":1,\"a\":[true]}\n");
  EXPECT_EQ(
      f.frames(),
      kInit +
          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"z":1,"a":[true]}}})"
          "\n");

  auto piped = f.run({"invoke", "fake", "echo", "--json"}, "{\"k\":\"v\"}\n");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(
      piped.out,
      R"({"server":"fake","tool":"echo","is_error":false,"result":{"content":[{"type":"text","text":"{\"k\":\"v\"}"}],"isError":false}})"
      "\n");
  auto empty = f.run({"call", "fake", "echo"});  // stdin is /dev/null: {}
  EXPECT_EQ(empty.out, "{}\n");
}

TEST(CallCommand, ErrorFlagSetsTheStatus) {
  struct Case {
    const char* name;
    const char* result;
    int status;
    const char* text;
    const char* is_error;
  };
  const Case cases[] = {
      {"isError true", R"({"content":[{"type":"text","text":"bad"}],"isError":true})", 1, "bad\n",
       "true"},
      {"isError as a string", R"({"content":[{"type":"text","text":"ok"}],"isError":"true"})", 0,
       "ok\n", "false"},
      {"no content", R"({"structured":1})", 0, "{\"structured\":1}\n", "false"},
      {"not an object", R"([1,2])", 0, "[1,2]\n", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(std::string(R"({"handlers":{"tools/call":[{"reply":)") + c.result + "}]}}");
    auto text = f.run({"call", "fake", "t"});
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(text.out, c.text);
    EXPECT_EQ(text.err, "");
    auto json = f.run({"call", "fake", "t", "--json"});
    EXPECT_EQ(json.status, c.status);
    EXPECT_EQ(json.out, std::string(R"({"server":"fake","tool":"t","is_error":)") + c.is_error +
                            ",\"result\":" + c.result + "}\n");
  }
}

// A text cut inside an emoji by a JavaScript server ends in half a surrogate
// pair ("\ud83d"); the answer is read, that half as U+FFFD.
TEST(CallCommand, UnpairedSurrogateInAResultReadsAsReplacementCharacter) {
  Fixture f(
      R"({"handlers":{"tools/call":[{"raw":"{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":)"
      R"([{\"type\":\"text\",\"text\":\"cut \\ud83d\"}]}}\n"}]}})");
  auto text = f.run({"call", "fake", "t"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "cut \xEF\xBF\xBD\n");
  EXPECT_EQ(text.err, "");
  auto json = f.run({"call", "fake", "t", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"server\":\"fake\",\"tool\":\"t\",\"is_error\":false,\"result\":{\"content\":[{"
            "\"type\":\"text\",\"text\":\"cut \xEF\xBF\xBD\"}]}}\n");
}

TEST(CallCommand, FailuresEndWithOneErrorLine) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> extra;
    std::string err_prefix;
  };
  const Case cases[] = {
      {"error response",
       R"({"handlers":{"tools/call":[{"error":{"code":-32602,"message":"bad","data":{"f":"x"}}}]}})",
       {},
       "vorel-mcp: server error -32602: bad ({\"f\":\"x\"})\n"},
      {"banner before the answer",
       R"({"handlers":{"initialize":[{"raw":"starting up...\n"}]}})",
       {},
       "vorel-mcp: protocol violation from server: unparseable frame `starting up...`: "},
      {"initialize result without a version",
       R"({"handlers":{"initialize":[{"reply":{"capabilities":{}}}]}})",
       {},
       "vorel-mcp: protocol violation from server: initialize result carries no protocolVersion: "
       "{\"capabilities\":{}}\n"},
      {"no answer",
       R"({"handlers":{"tools/call":[]}})",
       {"--timeout", "1"},
       "vorel-mcp: stdio server `/bin/sh -c "},
      {"exits at once",
       R"({"start":[{"exit":0}]})",
       {},
       "vorel-mcp: transport failure: stdio server `/bin/sh -c "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.script);
    std::vector<std::string> args{"call", "fake", "t", "{}"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = f.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

TEST(CallCommand, SilentServerEndsWithinTheDeadline) {
  Fixture f(R"({"handlers":{"tools/call":[]}})");
  auto r = f.run({"call", "fake", "t", "--timeout", "0"});  // 0 behaves as 1
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(
      "` did not answer within 1.0s \u2014 deadline enforced, server not trusted to finish. Raise "
      "it with --timeout <secs> if the server is just slow.\n"))
      << r.err;
  EXPECT_LT(r.elapsed, std::chrono::seconds(5));
}

// Arguments read from a standard input that its writer keeps open (an agent
// that never closes its pipe) end by --timeout, before any server starts;
// arguments that arrive in time and end are used.
TEST(CallCommand, ArgumentsOnStdinEndByTheDeadline) {
  const std::string nothing =
      "vorel-mcp: no tool args arrived on stdin within 1s (--timeout) \u2014 pass them inline, or "
      "close stdin\n";
  const std::string unended =
      "vorel-mcp: tool args on stdin did not end within 1s (--timeout) \u2014 close stdin after "
      "them\n";
  struct Case {
    const char* name;
    std::string producer;  // the shell command piped to our stdin; "": a pipe left open, silent
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"silent", "", {"call", "fake", "t", "--timeout", "1"}, 2, "", nothing},
      {"silent, read for '-'", "", {"call", "fake", "t", "-", "--timeout", "1"}, 2, "", nothing},
      // Every byte in time, but the whole not: the deadline holds for the whole.
      // (The writer stops after 5 s, so a run that missed it still ends.)
      {"a blank every 0.1 s for 5 s",
       "n=0; while [ $n -lt 50 ] && printf ' '; do n=$((n + 1)); sleep 0.1; done 2>/dev/null",
       {"call", "fake", "t", "--timeout", "1"},
       2,
       "",
       unended},
      {"arguments 0.3 s late, then the end",
       "(sleep 0.3; printf '{\"a\":1}')",
       {"call", "fake", "echo", "--timeout", "2"},
       0,
       "{\"a\":1}\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f("{}");
    RunOptions o;
    o.program = "/bin/sh";
    o.env["VOREL_MCP_SERVERS"] = f.registry;
    o.stdin_data = "";
    o.stdin_stays_open = true;
    o.limit = std::chrono::seconds(20);
    std::vector<std::string> args{
        "-c", (c.producer.empty() ? "" : c.producer + " | ") + "exec \"$0\" \"$@\"", VOREL_MCP_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_cli(args, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_LT(r.elapsed, std::chrono::seconds(10));
    if (c.status == 0) {
      EXPECT_TRUE(process_gone(f.pid_file));
    } else {
      EXPECT_EQ(slurp(f.pid_file), "") << "a server was started";
    }
  }
}

TEST(CallCommand, TimeoutNamesTheWholeWaitWhileTheServerKeepsTalking) {
  Fixture f(R"({"handlers":{"tools/call":[{"notify_every_ms":300}]}})");
  auto r = f.run({"call", "fake", "t", "{}", "--timeout", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The whole two seconds less building and writing the request, which shows
  // as 2.0s (1.9s only if that took over 50 ms), not the last slice between
  // two notifications.
  const std::string tail =
      "s \u2014 deadline enforced, server not trusted to finish. Raise it with --timeout <secs> "
      "if the server is just slow.\n";
  const std::string head = "vorel-mcp: stdio server `";
  EXPECT_TRUE(r.err.starts_with(head)) << r.err;
  EXPECT_TRUE(r.err.ends_with("` did not answer within 2.0" + tail) ||
              r.err.ends_with("` did not answer within 1.9" + tail))
      << r.err;
  EXPECT_GE(r.elapsed, std::chrono::seconds(2));
}

TEST(CallCommand, GrandchildHoldingStdoutDoesNotHoldUsUp) {
  Fixture f("");
  const std::string gpid = f.dir.path() + "/grandchild.pid";
  Fixture g(R"({"start":[{"grandchild":{"ms":20000,"pid_file":")" + gpid + R"("}}]})");
  auto r = g.run({"call", "fake", "echo", "{}"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_LT(r.elapsed, std::chrono::seconds(10));
  // It was in the server's process group, which is killed as a whole.
  const pid_t grandchild = pid_in(gpid);
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(process_running(grandchild));
  ::kill(grandchild, SIGKILL);
}

// A launcher (npx, uvx, sh -c) starts the real server as its own child. One
// that does not exit at the end of its input, and what it started, are ended
// with the launcher: nothing keeps our stderr open after we exit, so a reader
// of `2>&1 | cat` sees its end at once.
TEST(CallCommand, ServerStartedThroughALauncherIsStoppedWithAllItStarted) {
  TempDir dir;
  const std::string group_file = dir.path() + "/group.pid";
  const std::string server_file = dir.path() + "/server.pid";
  const std::string grandchild_file = dir.path() + "/grandchild.pid";
  const std::string script =
      dir.write("script.json", R"({"start":[{"pid_file":")" + server_file +
                                   R"("},{"grandchild":{"ms":30000,"pid_file":")" +
                                   grandchild_file + R"("}}],"at_eof":[{"sleep_ms":30000}]})");
  // No exec: the shell stays, as the leader of the group, and waits.
  const std::string registry = write_stdio_registry(
      dir, "fake",
      {"/bin/sh", "-c",
       "echo $$ > '" + group_file + "'; '" FAKE_STDIO_SERVER "' --script '" + script + "'"});
  RunOptions o;
  o.program = "/bin/bash";
  o.env["VOREL_MCP_SERVERS"] = registry;
  auto r = run_cli({"-c", "'" VOREL_MCP_BIN
                          "' call fake echo '{}' 2>&1 | cat; echo \"status ${PIPESTATUS[0]}\""},
                   o);
  EXPECT_EQ(r.out, "{}\nstatus 0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.elapsed, std::chrono::seconds(10));
  const pid_t group = pid_in(group_file);
  ASSERT_GT(group, 0);
  EXPECT_EQ(running_in_group(group), std::vector<pid_t>{});
  for (const auto& file : {server_file, grandchild_file}) {
    const pid_t pid = pid_in(file);
    ASSERT_GT(pid, 0) << file;
    EXPECT_FALSE(process_running(pid)) << file;
    ::kill(pid, SIGKILL);
  }
}

// The server's stdin ends before it is killed: one that writes its last
// words then (a log flushed at exit) gets them out.
TEST(CallCommand, ServerWritesItsLastWordsWhenItsInputEnds) {
  Fixture f(R"({"at_eof":[{"stderr":"fake: input ended, bye\n"}]})");
  auto r = f.run({"call", "fake", "echo", "{}"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(r.err, "fake: input ended, bye\n");
}

// A server that stops itself (SIGSTOP) when its input ends never exits: it is
// killed once the grace has passed, and reaped (macOS also reports a stopped
// child to waitid), and the run ends promptly.
TEST(CallCommand, ServerThatStopsItselfIsKilledAndReaped) {
  Fixture f(R"({"at_eof":[{"stop_self":true}]})");
  auto r = f.run({"call", "fake", "echo", "{}"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.elapsed, std::chrono::seconds(5));
}

// Started with standard descriptors closed, the program still starts its
// server (which gets /dev/null for a closed standard error) and prints.
TEST(ToolsCommand, WorksWithStandardDescriptorsClosed) {
  Fixture f("{}");
  const RunResult plain = f.run({"tools", "fake"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_NE(plain.out, "");
  for (const char* closing : {"2>&-", "<&-", "<&- 2>&-"}) {
    SCOPED_TRACE(closing);
    RunOptions o;
    o.program = "/bin/sh";
    o.env["VOREL_MCP_SERVERS"] = f.registry;
    auto r = run_cli({"-c", std::string("exec '" VOREL_MCP_BIN "' tools fake ") + closing}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_TRUE(process_gone(f.pid_file));
  }
}

// Every signal whose default action ends the process.
TEST(CallCommand, TerminatingSignalsTakeTheServerDown) {
  const std::pair<const char*, int> cases[] = {
    {"SIGINT", SIGINT},
    {"SIGTERM", SIGTERM},
    {"SIGHUP", SIGHUP},
    {"SIGQUIT", SIGQUIT},
    {"SIGUSR1", SIGUSR1},
    {"SIGUSR2", SIGUSR2},
    {"SIGALRM", SIGALRM},
    {"SIGVTALRM", SIGVTALRM},
    {"SIGPROF", SIGPROF},
    {"SIGXCPU", SIGXCPU},
    {"SIGXFSZ", SIGXFSZ},
#if defined(__linux__)
    {"SIGPOLL", SIGPOLL},
#endif
#if defined(SIGSTKFLT)
    {"SIGSTKFLT", SIGSTKFLT},
#endif
#if defined(SIGPWR)
    {"SIGPWR", SIGPWR},
#endif
#if defined(SIGEMT)
    {"SIGEMT", SIGEMT},
#endif
#if defined(SIGRTMIN)
    {"SIGRTMIN", SIGRTMIN},
    {"SIGRTMIN+1", SIGRTMIN + 1},
    {"SIGRTMAX", SIGRTMAX},
#endif
  };
  for (const auto& [name, sig] : cases) {
    SCOPED_TRACE(name);
#if defined(SIGRTMIN)
    // qemu-user keeps real-time signals for itself and maps the others
    // around them: under the emulator they do not reach the program as sent.
    if (sig >= SIGRTMIN && !spawn_reports_exec_failure()) continue;
#endif
    TempDir dir;
    const std::string gpid = dir.path() + "/grandchild.pid";
    Fixture f(R"({"start":[{"grandchild":{"ms":30000,"pid_file":")" + gpid +
              R"("}}],"handlers":{"tools/call":[]}})");
    RunOptions o;
    o.program = "/bin/sh";
    o.env["VOREL_MCP_SERVERS"] = f.registry;
    o.signal = sig;
    o.signal_when_file = f.log;  // the server has received something: it runs
    // No core file from SIGQUIT; exec keeps the pid that gets the signal.
    auto r = run_cli({"-c", "ulimit -c 0; exec '" VOREL_MCP_BIN "' call fake t '{}'"}, o);
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.elapsed, std::chrono::seconds(10));
    EXPECT_TRUE(process_gone(f.pid_file)) << "server outlived the command";
    // The group's SIGKILL is sent before the command ends, not waited for.
    EXPECT_EQ(running_in_group_after(pid_in(f.pid_file)), std::vector<pid_t>{});
    const pid_t grandchild = pid_in(gpid);
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(process_running(grandchild)) << "the server's child outlived the command";
    ::kill(grandchild, SIGKILL);
  }
}

// Servers that misbehave without end: the command still ends by its deadline
// with the documented error, and the server is gone.
TEST(FaultMatrix, StdioServersThatNeverFinish) {
  // A 1 MiB argument (far more than a pipe holds) for the server that stops
  // reading: the write itself must not outlast the deadline.
  const std::string big_args = "{\"pad\":\"" + std::string(1 << 20, 'p') + "\"}";
  struct Case {
    const char* name;
    const char* script;
    std::string args;
    const char* err;
  };
  const Case cases[] = {
      {"a byte now and then, never a line", R"({"handlers":{"tools/call":[{"drip":5}]}})", "{}",
       "did not answer within "},
      {"stdout closed, still running",
       R"({"handlers":{"tools/call":[{"close_stdout":true},{"sleep_ms":60000}]}})", "{}",
       "closed the connection"},
      {"stops reading a large request",
       R"({"handlers":{"notifications/initialized":[{"stop_reading":true}]}})", big_args,
       "did not answer within "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.script);
    auto r = f.run({"call", "fake", "t", "-", "--timeout", "2"}, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_LT(r.elapsed, std::chrono::seconds(6));
  }
}

// What a server sends is held within fixed bounds: one message of at most
// 16 MiB, at most 32 MiB waiting unread. Past them the command fails at once
// with the error below, and the server is gone.
TEST(FaultMatrix, ServerOutputStaysWithinTheLimits) {
  // A 16 MiB line, "\n" not counted, is exactly one message of the largest size.
  const std::string frame = R"({"jsonrpc":"2.0","id":2,"result":{"blob":""}})";
  const std::size_t largest = (16u << 20) - frame.size();
  const auto answer_with = [](std::size_t blob) {
    return R"({"handlers":{"tools/call":[{"big_reply":)" + std::to_string(blob) + "}]}}";
  };
  const std::string too_large = "` sent a message larger than 16 MiB (the limit for one message)\n";
  struct Case {
    const char* name;
    std::string script;
    std::string err_tail;  // after "vorel-mcp: transport failure: stdio server `<label>"
  };
  const Case cases[] = {
      {"endless line", R"({"handlers":{"tools/call":[{"endless_line":true}]}})", too_large},
      {"message one byte over the limit", answer_with(largest + 1), too_large},
      {"fifty megabyte message", answer_with(50u << 20), too_large},
      // Notifications that take longer to parse than to read, so that they pile up.
      {"flood of notifications", R"({"handlers":{"tools/call":[{"flood":1000}]}})",
       "` sent more than 32 MiB of messages that were not read yet (the limit for unread "
       "messages)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.script);
    auto r = f.run({"call", "fake", "t", "{}", "--timeout", "60"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorel-mcp: transport failure: stdio server `" + f.label + c.err_tail);
    EXPECT_LT(r.elapsed, std::chrono::seconds(50)) << "ended by the deadline";
  }

  Fixture f(answer_with(largest));
  auto r = f.run({"call", "fake", "t", "{}"});
  EXPECT_EQ(r.status, 0) << "message of exactly the limit: " << r.err;
  EXPECT_EQ(r.out.size(), largest + 12);
}

// Memory that runs out, in the reader thread or in the main thread, ends the
// run with one error line, and the server is stopped all the same: a failure
// in the main thread unwinds through the transport's destructor.
TEST(FaultMatrix, RunningOutOfMemoryEndsWithAnErrorLine) {
#if defined(__APPLE__)
  GTEST_SKIP() << "macOS does not enforce an address-space limit (ulimit -v)";
#elif defined(VOREL_SANITIZED_BUILD)
  GTEST_SKIP() << "the sanitizers reserve more address space than these limits allow";
#else
  // qemu-user (found by its lost spawn errors) runs the program inside the
  // same limit and needs more for itself (a 128 MiB code buffer).
  if (!spawn_reports_exec_failure()) {
    RunOptions o;
    o.program = "/bin/sh";
    auto r = run_cli({"-c", "ulimit -v 65536 && exec '" VOREL_MCP_BIN "' --describe"}, o);
    if (r.status != 0) {
      GTEST_SKIP() << "under this emulator the program does not start within a 64 MiB address "
                      "space: "
                   << r.err;
    }
  }
  Fixture f(R"({"handlers":{"tools/call":[{"big_reply":15000000}]}})");
  bool reader_failed = false;  // "transport failure: out of memory while reading ..."
  bool main_failed = false;    // "internal error: std::bad_alloc"
  for (int mib = 16; mib <= 64; mib += 8) {
    SCOPED_TRACE("address space of " + std::to_string(mib) + " MiB");
    RunOptions o;
    o.program = "/bin/sh";
    o.env["VOREL_MCP_SERVERS"] = f.registry;
    std::remove(f.pid_file.c_str());
    auto r = run_cli({"-c", "ulimit -v " + std::to_string(mib * 1024) +
                                " && exec '" VOREL_MCP_BIN "' call fake t '{}'"},
                     o);
    // No pid: the server was stopped before its shell got to write one.
    EXPECT_TRUE(slurp(f.pid_file).empty() || process_gone(f.pid_file))
        << "server outlived the command";
    if (r.status == 0) {
      EXPECT_EQ(r.out.size(), 15000012u);
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("vorel-mcp: ")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    reader_failed |= r.err.find(": out of memory while reading the output of") != std::string::npos;
    main_failed |= r.err == "vorel-mcp: internal error: std::bad_alloc\n";
  }
  EXPECT_TRUE(reader_failed) << "no limit made the reader thread run out";
  EXPECT_TRUE(main_failed) << "no limit made the main thread run out";
#endif
}

// Through a shell pipeline: a reader that stops early, and one that is slow.
TEST(CallCommand, PipesThatCloseEarlyOrReadSlowly) {
  Fixture f(R"({"handlers":{"tools/call":[{"big_reply":4194304}]}})");
  struct Case {
    const char* name;
    const char* reader;
    const char* expected;
  };
  const Case cases[] = {
      // EPIPE: a quiet failure, no death by signal
      {"reader that closes early", "head -c 1 >/dev/null", "status 1\n"},
      // Everything arrives (BSD wc pads the count with blanks).
      {"slow reader", "(sleep 1; wc -c | tr -d ' ')", "4194316\nstatus 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o;
    o.program = "/bin/bash";
    o.env["VOREL_MCP_SERVERS"] = f.registry;
    auto r = run_cli({"-c", std::string("'" VOREL_MCP_BIN "' call fake t '{}' | ") + c.reader +
                                "; echo \"status ${PIPESTATUS[0]}\""},
                     o);
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(process_gone(f.pid_file));
  }
}

TEST(CallCommand, SpawnFailure) {
  if (!spawn_reports_exec_failure()) GTEST_SKIP() << kSpawnErrorsLost;
  TempDir dir;
  RunOptions o;
  o.env["VOREL_MCP_SERVERS"] = dir.write(
      "r.json",
      R"({"servers":{"x":{"transport":"stdio","command":["no-such-server-anywhere","a b"]}}})");
  auto r = run_cli({"tools", "x"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "vorel-mcp: could not spawn stdio server command `no-such-server-anywhere a b`: No such "
      "file or directory (os error 2)\n");
}

}  // namespace
}  // namespace vorel::test
