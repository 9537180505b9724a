// McpError: the one line each kind of error displays, which kind is a usage
// error, and the advice the command adds to some.
#include "base/error.h"

#include <gtest/gtest.h>

#include "cli/error_line.h"

namespace vorel {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(McpError, DisplayTexts) {
  const std::pair<McpError, std::string> cases[] = {
      {UsageError{"bad args"}, "bad args"},
      {RegistryInvalidError{"/r.json", "oops"}, "registry /r.json is invalid: oops"},
      {RegistryInvalidError{"", "stdio server has an empty command"},
       "registry  is invalid: stdio server has an empty command"},
      {SpawnError{"nope x", "No such file or directory (os error 2)"},
       "could not spawn stdio server command `nope x`: No such file or directory (os error 2)"},
      {TransportError{"stdio server `my-server` closed the connection"},
       "transport failure: stdio server `my-server` closed the connection"},
      {TimeoutError{"stdio server `s`", milliseconds(29960)},
       "stdio server `s` did not answer within 30.0s"},
      {TimeoutError{"http server http://h/", nanoseconds(0)},
       "http server http://h/ did not answer within 0.0s"},
      // A deadline that passed before the request went out waited no time.
      {TimeoutError{"http server http://h/", nanoseconds(-229928089)},
       "http server http://h/ did not answer within 0.0s"},
      {TimeoutError{"http server http://h/", nanoseconds(-1)},
       "http server http://h/ did not answer within 0.0s"},
      {ProtocolError{"x"}, "protocol violation from server: x"},
      {ServerError{-32602, "bad", std::nullopt}, "server error -32602: bad"},
      {ServerError{-32602, "bad", "{\"field\":\"x\"}"},
       "server error -32602: bad ({\"field\":\"x\"})"},
      {ServerError{0, "unknown error", "null"}, "server error 0: unknown error (null)"},
      // A server's words are quoted up to 300 bytes, message and data alike.
      {ServerError{-32603, std::string(500, 'm'), "\"" + std::string(500, 'd') + "\""},
       "server error -32603: " + std::string(300, 'm') + "\u2026 (500 bytes in all) (\"" +
           std::string(299, 'd') + "\u2026 (502 bytes in all))"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

// The command's line: the error, then what to do where the user can act.
TEST(ErrorLine, AdviceFollowsTheErrorsThatHaveIt) {
  const std::string tail =
      " \u2014 e.g. {\"servers\":{\"fs\":{\"transport\":\"stdio\",\"command\":[\"/path/to/"
      "server\"]}}} \u2014 then retry: vorel-mcp tools fs. Unregistered servers are never "
      "auto-started.";
  const std::string slow =
      " \u2014 deadline enforced, server not trusted to finish. Raise it with --timeout <secs> if "
      "the server is just slow.";
  const std::pair<McpError, std::string> cases[] = {
      {NotRegisteredError{"fs", {"alpha", "beta"}, "/tmp/servers.json"},
       "server 'fs' is not registered (known servers: alpha, beta). Register it in "
       "/tmp/servers.json" +
           tail},
      {NotRegisteredError{"fs", {"alpha"}, "/r"},
       "server 'fs' is not registered (known servers: alpha). Register it in /r" + tail},
      {NotRegisteredError{"fs", {}, ""},
       "server 'fs' is not registered (no servers are registered yet). Register it in " + tail},
      {TimeoutError{"stdio server `s`", milliseconds(29960)},
       "stdio server `s` did not answer within 30.0s" + slow},
      {TransportError{"x"}, "transport failure: x"},
      {ServerDisabledError{"s", "/r"},
       "server 's' is disabled in the registry /r; enable it there to use it"},
  };
  for (const auto& [error, line] : cases) EXPECT_EQ(error_line(error), line);
  EXPECT_EQ(McpError(NotRegisteredError{"fs", {"alpha"}, "/r"}).display(),
            "server 'fs' is not registered (known servers: alpha)");
}

TEST(McpError, OnlyUsageIsUsage) {
  EXPECT_TRUE(McpError(UsageError{"x"}).is_usage());
  EXPECT_FALSE(McpError(TransportError{"x"}).is_usage());
}

}  // namespace
}  // namespace vorel
