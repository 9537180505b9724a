// Opening the transport of a checked and expanded registry entry: a program
// that cannot be started is refused, and an http entry needs no network.
#include "cli/connect.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/run_cli.h"

namespace vorel {
namespace {

using test::TempDir;

// Each row ends in the error that open_transport returns, so a bad command has to surface when the
// transport is opened, not at the first request. The expected texts carry the system's message and
// errno, 2 for a missing program and 13 for a file or directory that may not be executed.
TEST(Connect, RefusesUnstartablePrograms) {
  TempDir dir;
  // The script exists and has an interpreter line, so the refusal expected for it is about
  // permission, not about a missing file.
  const std::string not_executable = dir.write("server.sh", "#!/bin/sh\n");
  const auto stdio = [](std::vector<std::string> command) {
    ServerSpec s;
    s.command = std::move(command);
    return s;
  };
  const struct {
    const char* name;
    ServerSpec entry;
    // The message joins the command's words with single spaces and adds no quotes, so the
    // arguments "a b" and "c" read as `a b c`.
    std::string expected;
  } cases[] = {
      {"program not on PATH", stdio({"vorel-no-such-server-3141", "a b", "c"}),
       "could not spawn stdio server command `vorel-no-such-server-3141 a b c`: "
       "No such file or directory (os error 2)"},
      {"missing path", stdio({"/nonexistent-dir/server"}),
       "could not spawn stdio server command `/nonexistent-dir/server`: No such file or directory "
       "(os error 2)"},
      {"not executable", stdio({not_executable}),
       "could not spawn stdio server command `" + not_executable +
           "`: Permission denied (os error 13)"},
      {"a directory", stdio({dir.path()}),
       "could not spawn stdio server command `" + dir.path() +
           "`: Permission denied (os error 13)"},
  };
  std::string left_out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!test::spawn_reports_exec_failure()) {  // the refusals come from posix_spawn
      left_out += std::string(left_out.empty() ? "" : ", ") + c.name;
      continue;
    }
    auto r = open_transport(c.entry, std::chrono::seconds(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.expected);
  }
  // Skipping only after the loop names every row left out, and keeps a run that checked nothing
  // from counting as passed.
  if (!left_out.empty()) GTEST_SKIP() << test::kSpawnErrorsLost << "; rows left out: " << left_out;
}

TEST(Connect, HttpServerWithEndpointNeedsNoNetwork) {
  ServerSpec entry;
  entry.transport = TransportKind::Http;
  entry.endpoint = "http://127.0.0.1:9/mcp";
  // The entry carries a command as well as an endpoint; the Http transport must still open, and
  // without anything having to listen at the endpoint.
  entry.command = {"ignored"};
  auto r = open_transport(entry, std::chrono::seconds(5));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NE(*r, nullptr);
}

}  // namespace
}  // namespace vorel
