// Turning a registry entry into a transport: the refusals of an incomplete
// entry or a program that cannot be started, and an http entry that needs no
// network to connect.
#include "cli/connect.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/run_cli.h"

namespace vorel {
namespace {

using test::TempDir;

TEST(Connect, RefusesIncompleteSpecsAndUnstartablePrograms) {
  TempDir dir;
  const std::string not_executable = dir.write("server.sh", "#!/bin/sh\n");
  ServerSpec empty_stdio;
  ServerSpec http_without_endpoint;
  http_without_endpoint.transport = TransportKind::Http;
  const auto stdio = [](std::vector<std::string> command) {
    ServerSpec s;
    s.command = std::move(command);
    return s;
  };
  const struct {
    const char* name;
    ServerSpec entry;
    std::string expected;
    bool spawn_error = true;  // the refusal comes from posix_spawn
  } cases[] = {
      {"empty command", empty_stdio, "registry  is invalid: stdio server has an empty command",
       false},
      {"http without endpoint", http_without_endpoint,
       "registry  is invalid: http server has no endpoint", false},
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
    if (c.spawn_error && !test::spawn_reports_exec_failure()) {
      left_out += std::string(left_out.empty() ? "" : ", ") + c.name;
      continue;
    }
    auto r = connect(c.entry, std::chrono::seconds(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.expected);
  }
  if (!left_out.empty()) GTEST_SKIP() << test::kSpawnErrorsLost << "; rows left out: " << left_out;
}

TEST(Connect, HttpServerWithEndpointNeedsNoNetwork) {
  ServerSpec entry;
  entry.transport = TransportKind::Http;
  entry.endpoint = "http://127.0.0.1:9/mcp";
  entry.command = {"ignored"};
  auto r = connect(entry, std::chrono::seconds(5));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NE(*r, nullptr);
}

}  // namespace
}  // namespace vorel
