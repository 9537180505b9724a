// Interoperability: the built vorel-mcp against official MCP software from npm
// (exact versions in interop/package-lock.json; `npm ci` in that folder
// installs them).
//
//  - @modelcontextprotocol/server-everything over stdio, started by vorel-mcp;
//  - the same server in streamable-HTTP mode, which answers with event streams;
//  - interop/json-server.mjs, built on @modelcontextprotocol/sdk, which answers
//    with plain JSON bodies;
//  - interop/stateless-server.mjs, built on @modelcontextprotocol/server (SDK
//    v2), over stdio and streamable HTTP, serving both protocol revisions (we
//    reach it through "initialize") or, "strict", only the stateless one,
//    2026-07-28 (we reach it by falling forward after it refuses
//    "initialize").
//  - interop/server-requests.mjs, built on the same SDK, which answers with
//    event streams and sends requests of its own to the client during a call.
//
// Every server this file starts carries a marker argument unique to the test,
// so that the test can check afterwards that no server process is left behind.
// Only loopback addresses are used.
#include "support/interop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "support/files.h"
#include "support/run_cli.h"

namespace {

using vorel::Json;
using vorel::test::caller_path;
using vorel::test::kInteropDir;
using vorel::test::RunOptions;
using vorel::test::RunResult;
using vorel::test::TempDir;

const std::string kEverything =
    kInteropDir + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
const std::string kJsonServer = kInteropDir + "/json-server.mjs";
const std::string kStatelessServer = kInteropDir + "/stateless-server.mjs";
const std::string kServerRequests = kInteropDir + "/server-requests.mjs";

// A TCP port on 127.0.0.1 that was free a moment ago.
std::optional<int> free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::optional<int> port;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

bool loopback_accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// An HTTP server started by the test: `node <args>` with PORT set, its output
// in a log file. The destructor kills and reaps it.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& args, int port, std::string log_path)
      : port_(port), log_path_(std::move(log_path)) {
    std::vector<std::string> argv_s{"node"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s{"PATH=" + caller_path(), "PORT=" + std::to_string(port)};
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "node", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc == 0)
      pid_ = pid;
    else
      spawn_error_ = rc;
  }

  ~ServerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits until the server accepts connections on 127.0.0.1; fails when it
  // could not be started, exits, or is not listening within `limit`.
  ::testing::AssertionResult wait_until_listening(std::chrono::seconds limit) {
    if (pid_ <= 0) {
      return ::testing::AssertionFailure()
             << "could not start node: " << std::strerror(spawn_error_);
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (loopback_accepts(port_)) return ::testing::AssertionSuccess();
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return ::testing::AssertionFailure() << "the server exited early; its output:\n" << log();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure()
           << "nothing listens on port " << port_ << "; server output:\n"
           << log();
  }

  std::string log() const { return vorel::test::slurp(log_path_); }

 private:
  int port_;
  std::string log_path_;
  pid_t pid_ = -1;
  int spawn_error_ = 0;
};

// One run of vorel-mcp and what it must print.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::optional<std::string> stdin_data;
  std::string out;
  int status = 0;
};

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() final {
    ASSERT_TRUE(vorel::test::npm_packages_installed(kEverything));
    marker_ = "--vorel-interop-test=" + dir_.path();
    start_server();
  }

  // Starts the test's server (or registers it for vorel-mcp to start) under
  // the marker.
  virtual void start_server() = 0;

  // Every server must be gone once a test is over: for stdio servers that is
  // vorel-mcp's job, for HTTP servers the ServerProcess's.
  void TearDown() override {
    server_.reset();
    RunOptions pgrep;
    pgrep.program = "/usr/bin/pgrep";
    const RunResult r = vorel::test::run_cli({"-f", "--", marker_}, pgrep);
    EXPECT_EQ(r.out, "") << "server processes left running";
  }

  // Writes a registry that holds this one server.
  void register_server(const std::string& name, Json server) {
    registry_ = vorel::test::write_registry(dir_, Json{{name, std::move(server)}});
  }

  void register_stdio(const std::string& name, std::vector<std::string> command) {
    command.push_back(marker_);
    register_server(name, vorel::test::stdio_entry(command));
  }

  void register_http(const std::string& name, int port) {
    register_server(name,
                    vorel::test::http_entry("http://127.0.0.1:" + std::to_string(port) + "/mcp"));
  }

  // Starts `node <args> <marker>` on a free loopback port, waits until it
  // listens and registers it as the HTTP server `name`. For a fixture's
  // SetUp: a failure here is fatal to the test.
  void serve_http(const std::string& name, std::vector<std::string> args) {
    const auto port = free_loopback_port();
    ASSERT_TRUE(port.has_value()) << "no free loopback port";
    args.push_back(marker_);
    server_.emplace(args, *port, dir_.path() + "/server.log");
    ASSERT_TRUE(server_->wait_until_listening(std::chrono::seconds(30)));
    register_http(name, *port);
  }

  RunResult vorel(const std::vector<std::string>& args,
                  std::optional<std::string> stdin_data = std::nullopt) const {
    RunOptions options;
    options.env = {{"PATH", caller_path()}, {"VOREL_MCP_SERVERS", registry_}};
    options.stdin_data = std::move(stdin_data);
    return vorel::test::run_cli(args, options);
  }

  // Runs each case; stderr must not carry an error line (a stdio server's
  // own diagnostics on its inherited stderr are allowed).
  void expect_runs(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const RunResult r = vorel(c.args, c.stdin_data);
      EXPECT_EQ(r.out, c.out) << "stderr: " << r.err;
      EXPECT_EQ(r.status, c.status) << "stderr: " << r.err;
      EXPECT_EQ(r.err.find("vorel-mcp:"), std::string::npos) << "stderr: " << r.err;
    }
  }

  // `tools <server>` in both forms: the text lines name the tools of the
  // --json document in the same order, and `expected_lines` are among them.
  void expect_tools(const std::string& server,
                    const std::vector<std::string>& expected_lines) const {
    const RunResult text = vorel({"tools", server});
    ASSERT_EQ(text.status, 0) << text.err;
    std::vector<std::string> lines;
    std::istringstream in(text.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (const auto& want : expected_lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end())
          << "missing line \"" << want << "\" in:\n"
          << text.out;
    }

    const RunResult json = vorel({"--json", "tools", server});
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_TRUE(json.out.ends_with("}\n")) << json.out;
    auto doc = vorel::parse_json(json.out);
    ASSERT_TRUE(doc.has_value()) << json.out;
    ASSERT_TRUE(doc->is_object());
    ASSERT_EQ(doc->size(), 2u) << json.out;
    EXPECT_EQ(doc->begin().key(), "server");
    EXPECT_TRUE((*doc)["server"] == server) << json.out;
    Json& tools = (*doc)["tools"];
    ASSERT_TRUE(tools.is_array()) << json.out;
    ASSERT_EQ(tools.size(), lines.size()) << json.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_TRUE(tools[i]["name"].is_string()) << tools[i];
      const auto name = tools[i]["name"].get<std::string>();
      EXPECT_TRUE(lines[i] == name || lines[i].starts_with(name + "\t"))
          << lines[i] << " vs " << name;
      EXPECT_TRUE(tools[i]["inputSchema"].is_object()) << tools[i];
    }
  }

  TempDir dir_;
  std::string marker_;
  std::string registry_;
  std::optional<ServerProcess> server_;
};

// --- server-everything over stdio -------------------------------------------

class EverythingStdio : public InteropTest {
 protected:
  void start_server() override { register_stdio("everything", {"node", kEverything, "stdio"}); }
};

TEST_F(EverythingStdio, ToolsListsItsTools) {
  expect_tools("everything",
               {"echo\tEchoes back the input string", "get-sum\tReturns the sum of two numbers"});
}

TEST_F(EverythingStdio, ToolsJsonPassesDescriptorsThrough) {
  const RunResult r = vorel({"--json", "tools", "everything"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = vorel::parse_json(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  Json& tools = (*doc)["tools"];
  ASSERT_TRUE(tools.is_array() && !tools.empty()) << r.out;
  Json& echo = tools[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : echo.items()) keys.push_back(key);
  // Members this program does not know ("annotations", "execution") stay, in
  // the server's order.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "title", "description", "inputSchema",
                                            "annotations", "execution"}))
      << echo;
  EXPECT_TRUE(echo["inputSchema"]["properties"]["message"]["type"] == "string") << echo;
}

TEST_F(EverythingStdio, CallPrintsToolResults) {
  expect_runs({
      {"echo",
       {"call", "everything", "echo", R"({"message":"hi"})"},
       std::nullopt,
       "Echo: hi\n",
       0},
      {"get-sum",
       {"call", "everything", "get-sum", R"({"a":2,"b":3})"},
       std::nullopt,
       "The sum of 2 and 3 is 5.\n",
       0},
      {"arguments piped",
       {"call", "everything", "echo", "-"},
       R"({"message":"piped"})",
       "Echo: piped\n",
       0},
      {"get-sum --json",
       {"--json", "call", "everything", "get-sum", R"({"a":2,"b":3})"},
       std::nullopt,
       R"({"server":"everything","tool":"get-sum","is_error":false,)"
       R"("result":{"content":[{"type":"text","text":"The sum of 2 and 3 is 5."}]}})"
       "\n",
       0},
  });
}

TEST_F(EverythingStdio, CallRendersImageBlockAsJson) {
  const RunResult r = vorel({"call", "everything", "get-tiny-image"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = "Here's the image you requested:\n";
  const std::string last = "\nThe image above is the MCP logo.\n";
  ASSERT_TRUE(r.out.starts_with(first) && r.out.ends_with(last)) << r.out;
  const std::string image = r.out.substr(first.size(), r.out.size() - first.size() - last.size());
  EXPECT_EQ(image.find('\n'), std::string::npos);
  EXPECT_TRUE(image.starts_with(R"({"type":"image","data":"iVBORw0KGgo)")) << image;
  EXPECT_TRUE(image.ends_with(R"(","mimeType":"image/png"})")) << image;
}

TEST_F(EverythingStdio, ToolFailureEndsWithStatus1) {
  // The server rejects the missing "message" in a result with "isError": true.
  const RunResult text = vorel({"call", "everything", "echo", "{}"});
  EXPECT_EQ(text.status, 1) << text.err;
  EXPECT_TRUE(text.out.starts_with("MCP error -32602: Input validation error")) << text.out;

  const RunResult json = vorel({"--json", "call", "everything", "echo", "{}"});
  EXPECT_EQ(json.status, 1) << json.err;
  auto doc = vorel::parse_json(json.out);
  ASSERT_TRUE(doc.has_value()) << json.out;
  EXPECT_TRUE((*doc)["is_error"] == true) << json.out;
  EXPECT_TRUE((*doc)["result"]["isError"] == true) << json.out;
}

// --- server-everything over streamable HTTP (event-stream replies) ----------

class EverythingHttp : public InteropTest {
 protected:
  void start_server() override { serve_http("everything", {kEverything, "streamableHttp"}); }
};

TEST_F(EverythingHttp, ToolsListsItsTools) {
  expect_tools("everything",
               {"echo\tEchoes back the input string", "get-sum\tReturns the sum of two numbers"});
}

TEST_F(EverythingHttp, CallPrintsToolResults) {
  expect_runs({
      {"echo",
       {"call", "everything", "echo", R"({"message":"hi"})"},
       std::nullopt,
       "Echo: hi\n",
       0},
      {"get-sum --json",
       {"--json", "call", "everything", "get-sum", R"({"a":2,"b":3})"},
       std::nullopt,
       R"({"server":"everything","tool":"get-sum","is_error":false,)"
       R"("result":{"content":[{"type":"text","text":"The sum of 2 and 3 is 5."}]}})"
       "\n",
       0},
  });
  const RunResult failed = vorel({"call", "everything", "echo", "{}"});
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_TRUE(failed.out.starts_with("MCP error -32602: Input validation error")) << failed.out;
}

// How often `needle` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The server keeps every session until it is deleted, and logs each one it
// opens and each one it drops: after a series of runs, finished, failed and
// timed out, it holds none of theirs.
TEST_F(EverythingHttp, RunsLeaveNoSessionBehind) {
  constexpr int kRuns = 30;
  for (int i = 0; i < kRuns - 3; ++i) {
    const RunResult r = vorel({"call", "everything", "echo", R"({"message":"hi"})"});
    ASSERT_EQ(r.out, "Echo: hi\n") << "run " << i << ": " << r.err;
  }
  EXPECT_EQ(vorel({"tools", "everything"}).status, 0);
  EXPECT_EQ(vorel({"call", "everything", "echo", "{}"}).status, 1);  // a tool error
  const RunResult timed_out = vorel({"call", "everything", "trigger-long-running-operation",
                                     R"({"duration":20,"steps":2})", "--timeout", "1"});
  EXPECT_EQ(timed_out.status, 1);
  // The reply's head arrives at once, so the deadline passes while its body is awaited.
  const std::string body_failed = "vorel-mcp: transport failure: reading response body failed: ";
  EXPECT_TRUE(timed_out.err.starts_with(body_failed)) << timed_out.err;

  // The server drops a session a moment after its DELETE is answered.
  const std::string opened = "Session initialized with ID: ";
  const std::string dropped = "removing from transports map";
  std::string log;
  for (int wait = 0; wait < 100; ++wait) {
    log = server_->log();
    if (occurrences(log, dropped) >= kRuns) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(occurrences(log, opened), static_cast<std::size_t>(kRuns)) << log;
  EXPECT_EQ(occurrences(log, dropped), static_cast<std::size_t>(kRuns)) << log;
}

// --- SDK server over streamable HTTP (plain JSON replies) -------------------

class SdkJsonHttp : public InteropTest {
 protected:
  void start_server() override { serve_http("json", {kJsonServer}); }
};

TEST_F(SdkJsonHttp, ToolsListsItsTools) {
  expect_runs({
      {"tools",
       {"tools", "json"},
       std::nullopt,
       "echo\tEchoes back the message\nadd\tAdds two numbers\n",
       0},
      {"tools --json",
       {"--json", "tools", "json"},
       std::nullopt,
       R"({"server":"json","tools":[)"
       R"({"name":"echo","description":"Echoes back the message\nSecond line of the description.",)"
       R"("inputSchema":{"type":"object","properties":{"message":{"type":"string"}},"required":["message"]}},)"
       R"({"name":"add","description":"Adds two numbers",)"
       R"("inputSchema":{"type":"object","properties":{"a":{"type":"number"},"b":{"type":"number"}},)"
       R"("required":["a","b"]}}]})"
       "\n",
       0},
  });
}

TEST_F(SdkJsonHttp, CallPrintsToolResults) {
  expect_runs({
      {"echo", {"call", "json", "echo", R"({"message":"hi"})"}, std::nullopt, "Echo: hi\n", 0},
      {"add --json",
       {"--json", "call", "json", "add", R"({"a":2,"b":3})"},
       std::nullopt,
       R"({"server":"json","tool":"add","is_error":false,"result":{"content":[{"type":"text","text":"5"}]}})"
       "\n",
       0},
      {"tool failure", {"call", "json", "add", R"({"a":2})"}, std::nullopt, "bad call of add\n", 1},
  });
}

// --- SDK v2 server, both revisions or strict stateless, stdio and HTTP -------

struct StatelessServerMode {
  const char* name;
  bool http;
  bool strict;
};

void PrintTo(const StatelessServerMode& mode, std::ostream* os) { *os << mode.name; }

class SdkV2 : public InteropTest, public ::testing::WithParamInterface<StatelessServerMode> {
 protected:
  void start_server() override {
    std::vector<std::string> args{kStatelessServer, GetParam().http ? "http" : "stdio"};
    if (GetParam().strict) args.emplace_back("strict");
    if (!GetParam().http) {
      args.insert(args.begin(), "node");
      register_stdio("v2", args);
      return;
    }
    serve_http("v2", args);
  }
};

TEST_P(SdkV2, ToolsListsItsTools) {
  const std::string meteo = "m\xC3\xA9t\xC3\xA9o";
  expect_runs({
      {"tools",
       {"tools", "v2"},
       std::nullopt,
       "echo\tEchoes back the message\n" + meteo +
           "\tWeather of a city\npatient\tAnswers on the second round\n",
       0},
  });
  const RunResult json = vorel({"--json", "tools", "v2"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = vorel::parse_json(json.out);
  ASSERT_TRUE(doc.has_value()) << json.out;
  EXPECT_TRUE((*doc)["tools"][1]["inputSchema"]["properties"]["city"]["x-mcp-header"] == "City")
      << json.out;
}

TEST_P(SdkV2, CallPrintsToolResults) {
  std::vector<Case> cases = {
      {"echo", {"call", "v2", "echo", R"({"message":"hi"})"}, std::nullopt, "Echo: hi\n", 0},
      // Over HTTP in the 2026-07-28 revision the SDK wants Mcp-Param-City:
      // the call lists tools first and sends the header at once.
      {"non-ASCII name with an annotated argument",
       {"call", "v2", "m\xC3\xA9t\xC3\xA9o", R"({"city":"Lyon"})"},
       std::nullopt,
       "Sunny in Lyon\n",
       0},
      {"echo --json",
       {"--json", "call", "v2", "echo", R"({"message":"hi"})"},
       std::nullopt,
       GetParam().strict
           ? R"({"server":"v2","tool":"echo","is_error":false,"result":{"content":[{"type":"text","text":"Echo: hi"}],)"
             R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"vorel-interop-stateless","version":"1.0.0"}}}})"
             "\n"
           : R"({"server":"v2","tool":"echo","is_error":false,"result":{"content":[{"type":"text","text":"Echo: hi"}]}})"
             "\n",
       0},
  };
  // A second round belongs to the stateless revision; the SDK offers it there
  // only.
  if (GetParam().strict) {
    cases.push_back({"input_required, then done",
                     {"call", "v2", "patient"},
                     std::nullopt,
                     "Done after round-1\n",
                     0});
  }
  expect_runs(cases);
}

INSTANTIATE_TEST_SUITE_P(Modes, SdkV2,
                         ::testing::Values(StatelessServerMode{"StdioBothRevisions", false, false},
                                           StatelessServerMode{"StdioStrict", false, true},
                                           StatelessServerMode{"HttpBothRevisions", true, false},
                                           StatelessServerMode{"HttpStrict", true, true}),
                         [](const auto& mode) { return std::string(mode.param.name); });

// --- SDK server that sends requests to the client during a call -------------

class SdkServerRequestsHttp : public InteropTest {
 protected:
  void start_server() override { serve_http("asker", {kServerRequests}); }
};

// The tool sends "ping" and then "sampling/createMessage" on the call's event
// stream and reports what came back: a result for the ping, "method not found"
// for the sampling request. A request left unanswered reads -32001 after the
// server's 2-second wait.
TEST_F(SdkServerRequestsHttp, CallAnswersServerRequests) {
  expect_runs({
      {"ask-client", {"call", "asker", "ask-client"}, std::nullopt, "ping=ok sampling=-32601\n", 0},
  });
}

}  // namespace
