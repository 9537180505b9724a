// End-to-end runs started with a standard descriptor closed (`>&-`, `2>&-`,
// `<&-`), over each transport: the status and the error line are the same
// on both, and a closed standard output fails every write instead of
// handing its number to whatever the run opens next (over HTTP, libcurl's
// wake-up socket pair). Also started with standard input or output open in
// non-blocking mode: the run goes as with blocking ones.
#include <gtest/gtest.h>

#include <memory>

#include "json/json.h"
#include "support/files.h"
#include "support/http_script_server.h"
#include "support/run_cli.h"

namespace vorel::test {
namespace {

enum class Transport { kStdio, kHttp };

// One server, registered as "srv", that answers `method` with `result`
// (the stdio one through the scripted server, the HTTP one through a
// ScriptServer that lives as long as this object). With `logs`, the stdio
// one writes a line to its standard error first, and dies if it cannot.
class Server {
 public:
  Server(Transport transport, const std::string& method, const Json& result, bool logs = false) {
    Json entry;
    if (transport == Transport::kStdio) {
      Json actions = Json::array({{{"reply", result}}});
      if (logs) actions.insert(actions.begin(), Json{{"stderr_or_die", "starting\n"}});
      const Json script = {{"handlers", {{method, actions}}}};
      entry =
          stdio_entry({FAKE_STDIO_SERVER, "--script", dir_.write("script.json", to_text(script))});
    } else {
      const std::string init =
          R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{}}})";
      const Json answer = {{"jsonrpc", "2.0"}, {"id", 2}, {"result", result}};
      // Enough for two runs: one with nothing closed, to compare with.
      std::vector<ScriptedReply> script;
      for (int run = 0; run < 2; ++run) {
        script.push_back(json_reply(init));
        script.push_back(reply(202, {}, ""));
        script.push_back(json_reply(to_text(answer)));
      }
      http_ = std::make_unique<ScriptServer>(std::move(script));
      entry = http_entry(http_->url());
    }
    registry_ = write_registry(dir_, {{"srv", entry}});
  }

  // Runs vorel-mcp with `args` through the shell, which applies `redirects`,
  // with the descriptors of `o` (its program and environment are replaced).
  RunResult run(const std::vector<std::string>& args, const std::string& redirects,
                RunOptions o = {}) const {
    std::string command = "exec '" VOREL_MCP_BIN "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    o.program = "/bin/sh";
    o.env["VOREL_MCP_SERVERS"] = registry_;
    return run_cli({"-c", command + " " + redirects}, o);
  }

 private:
  TempDir dir_;
  std::unique_ptr<ScriptServer> http_;
  std::string registry_;
};

// Open standard descriptors as a parent may hand them over: as they come, or
// in non-blocking mode (a parent that shares its own, as Node.js does), with
// the other end slower than the program.
enum class Mode { kAsGiven, kNonblockingStdoutReadLate, kNonblockingStdinWrittenLate };

RunOptions options_for(Mode mode) {
  RunOptions o;
  if (mode == Mode::kNonblockingStdoutReadLate) {
    o.stdout_nonblocking = true;
    o.stdout_delay = std::chrono::milliseconds(300);  // the pipe fills up meanwhile
  } else if (mode == Mode::kNonblockingStdinWrittenLate) {
    o.stdin_nonblocking = true;
    o.stdin_data = "{}";
    o.stdin_delay = std::chrono::milliseconds(300);
  }
  return o;
}

const char* name_of(Mode mode) {
  switch (mode) {
    case Mode::kAsGiven:
      return "";
    case Mode::kNonblockingStdoutReadLate:
      return ", non-blocking stdout read late";
    case Mode::kNonblockingStdinWrittenLate:
      return ", non-blocking stdin written late";
  }
  return "?";
}

TEST(ClosedDescriptors, SameOutcomeOnBothTransports) {
  const Json tools = Json::parse(R"({"tools":[{"name":"echo","description":"Echoes"}]})");
  const Json done = Json::parse(R"({"content":[{"type":"text","text":"done"}]})");
  // More than any pipe or socket buffer holds: a write that cannot fail at once.
  const Json big = {{"content", {{{"type", "text"}, {"text", std::string(1 << 20, 'x')}}}}};
  struct Command {
    const char* name;
    std::vector<std::string> args;
    std::string method;
    Json result;
    bool logs = false;  // the stdio server writes to its standard error
  };
  const Command commands[] = {
      {"list", {"list"}, "tools/list", tools},
      {"tools", {"tools", "srv"}, "tools/list", tools},
      {"call", {"call", "srv", "t", "{}"}, "tools/call", done},
      {"call, 1 MiB result", {"call", "srv", "t", "{}"}, "tools/call", big},
      {"call, args from stdin", {"call", "srv", "t"}, "tools/call", done},
      {"call, the server logs", {"call", "srv", "t", "{}"}, "tools/call", done, true},
  };
  const std::string bad_stdout =
      "vorel-mcp: could not write output: Bad file descriptor (os error 9)\n";
  const std::string bad_stdin =
      "vorel-mcp: could not read args from stdin: Bad file descriptor (os error 9)\n";
  struct Row {
    const char* redirects;
    const char* command;
    int status;
    std::string err;
    bool output;  // standard output as in a run with nothing closed
    Mode mode = Mode::kAsGiven;
  };
  const Row rows[] = {
      {">&-", "list", 1, bad_stdout, false},
      {">&-", "tools", 1, bad_stdout, false},
      {">&-", "call", 1, bad_stdout, false},
      {">&-", "call, 1 MiB result", 1, bad_stdout, false},
      {"2>&-", "list", 0, "", true},
      {"2>&-", "tools", 0, "", true},
      {"2>&-", "call", 0, "", true},
      // The server gets a standard error it can write to (not ours, which
      // is closed, nor the read-only stand-in put in its place).
      {"2>&-", "call, the server logs", 0, "", true},
      {"<&-", "list", 0, "", true},
      {"<&-", "tools", 0, "", true},
      {"<&-", "call", 0, "", true},
      // A closed standard input still reads as one: nothing to read from.
      {"<&-", "call, args from stdin", 2, bad_stdin, false},
      {"<&- 2>&-", "tools", 0, "", true},
      // Waited for until ready, as a blocking descriptor would be.
      {"", "call, 1 MiB result", 0, "", true, Mode::kNonblockingStdoutReadLate},
      {"", "call, args from stdin", 0, "", true, Mode::kNonblockingStdinWrittenLate},
  };
  // Under qemu-user (found by its lost spawn errors) the kernel hands the
  // emulator the program as an open descriptor, which takes a closed fd 0: the
  // program then reads itself as its arguments.
  const bool fd0_taken = !spawn_reports_exec_failure();
  std::string left_out;
  for (const Transport transport : {Transport::kStdio, Transport::kHttp}) {
    const char* over = transport == Transport::kStdio ? "stdio" : "http";
    for (const Row& row : rows) {
      if (fd0_taken && row.err == bad_stdin) {
        left_out += std::string(left_out.empty() ? "" : ", ") + over + " " + row.command;
        continue;
      }
      const Command* command = nullptr;
      for (const Command& c : commands) {
        if (std::string_view(c.name) == row.command) command = &c;
      }
      ASSERT_NE(command, nullptr) << row.command;
      const std::string name =
          std::string(over) + ", " + row.command + " " + row.redirects + name_of(row.mode);
      SCOPED_TRACE(name);
      const Server server(transport, command->method, command->result, command->logs);
      std::string plain;
      if (row.output) {
        const RunResult r = server.run(command->args, "</dev/null");
        ASSERT_EQ(r.status, 0) << r.err;
        plain = r.out;
        ASSERT_NE(plain, "");
      }
      const RunResult r = server.run(command->args, row.redirects, options_for(row.mode));
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.err, row.err);
      EXPECT_EQ(r.out, plain);
    }
  }
  if (!left_out.empty()) {
    GTEST_SKIP() << "under this emulator a closed standard input is the program's own file; "
                    "rows left out: "
                 << left_out;
  }
}

}  // namespace
}  // namespace vorel::test
