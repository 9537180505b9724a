// The headers helper: each helper is a small shell script, and each outcome
// is either the headers it gave or the exact error line.
#include "cli/headers_helper.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <expected>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "os/error_text.h"
#include "support/run_cli.h"
#include "support/slurp.h"

namespace vorel {
namespace {

using namespace std::chrono_literals;
using Headers = std::map<std::string, std::string>;

// Printed by helpers that fail: no error line may show it.
constexpr const char* kSecret = "sk-live-7f3a9c";

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// A script that prints `text` as it is (no printf escapes), then a newline.
std::string print(const std::string& text) { return "printf '%s\\n' '" + text + "'"; }

// A script that prints a JSON object of one member "A" whose value is `xs`
// letters x, `xs` + 8 bytes in all.
std::string print_object_of_size(std::size_t xs) {
  return "printf '{\"A\":\"'; head -c " + std::to_string(xs) +
         " /dev/zero | tr '\\000' x; printf '\"}'";
}

// The numbers in the file at `path`.
std::vector<pid_t> pids_in(const std::string& path) {
  std::istringstream text(test::slurp(path));
  std::vector<pid_t> pids;
  for (long pid = 0; text >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

struct Row {
  std::string name;
  std::vector<std::string> argv;
  std::expected<Headers, std::string> outcome;  // the headers, or the error's reason
  Headers env = {};
  std::chrono::seconds timeout = 20s;
  // Where the helper writes its own pid and those of its other processes:
  // none may be left running, and the helper itself must be reaped.
  std::string pid_file = {};
};

TEST(HeadersHelper, Outcomes) {
  const test::TempDir dir;
  const std::string pids = dir.path() + "/pids";
  const std::string secret = kSecret;
  const std::string x_run(kMaxHeadersHelperOutput - 8, 'x');
  const std::vector<Row> rows = {
      {"prints an object", sh(print(R"({"Authorization": "Bearer t", "X-Team": "a\tb"})")),
       Headers{{"Authorization", "Bearer t"}, {"X-Team", "a\tb"}}},
      {"prints an empty object", sh(print("{}")), Headers{}},
      {"reads a variable it is given",
       sh(R"(printf '{"Authorization":"Bearer %s"}' "$VOREL_HELPER_TOKEN")"),
       Headers{{"Authorization", "Bearer t0k"}},
       {{"VOREL_HELPER_TOKEN", "t0k"}}},
      {"reads its input to the end first", sh("cat >/dev/null; " + print(R"({"A":"b"})")),
       Headers{{"A", "b"}}},
      {"prints exactly 1 MiB", sh(print_object_of_size(x_run.size())), Headers{{"A", x_run}}},
      {"prints one byte more than 1 MiB", sh(print_object_of_size(x_run.size() + 1)),
       std::unexpected("printed more than 1 MiB")},
      {"prints without end",
       sh("echo $$ > '" + pids + "'; yes " + secret),
       std::unexpected("printed more than 1 MiB"),
       {},
       20s,
       pids},
      {"exits with status 3", sh(print(R"({"A":")" + secret + R"("})") + "; exit 3"),
       std::unexpected("exited with status 3")},
      {"prints a secret and fails", sh("echo " + secret + "; exit 1"),
       std::unexpected("exited with status 1")},
      {"is killed by a signal", sh(print(R"({"A":")" + secret + R"("})") + "; kill -9 $$"),
       std::unexpected("was ended by signal 9")},
      {"runs past the timeout",
       sh("sleep 30 & echo $$ $! > '" + pids + "'; sleep 30"),
       std::unexpected("did not finish within 1s"),
       {},
       1s,
       pids},
      {"closes its output and runs past the timeout",
       sh(print(R"({"A":"b"})") + "; exec >&-; echo $$ > '" + pids + "'; sleep 30"),
       std::unexpected("did not finish within 1s"),
       {},
       1s,
       pids},
      {"prints what is not JSON", sh("echo token " + secret),
       std::unexpected("did not print a JSON object of strings")},
      {"prints an array", sh(print(R"(["A", ")" + secret + R"("])")),
       std::unexpected("did not print a JSON object of strings")},
      {"prints an object with a number", sh(print(R"({"A":"b","B":1})")),
       std::unexpected("did not print a JSON object of strings")},
      {"gives a header name with a space", sh(print(R"({"Bad Name":")" + secret + R"("})")),
       std::unexpected("gave a header name that is not an HTTP token")},
      {"gives an empty header name", sh(print(R"({"":"b"})")),
       std::unexpected("gave a header name that is not an HTTP token")},
      // The headers that frame the request belong to the HTTP client.
      {"gives a Content-Length", sh(print(R"({"A":"b","Content-Length":"0"})")),
       std::unexpected("gave the header Content-Length, which only the HTTP client may send")},
      {"gives a transfer-encoding in lower case", sh(print(R"({"transfer-encoding":"chunked"})")),
       std::unexpected("gave the header Transfer-Encoding, which only the HTTP client may send")},
      {"gives a Proxy- header", sh(print(R"({"Proxy-Authorization":")" + secret + R"("})")),
       std::unexpected("gave the header Proxy-*, which only the HTTP client may send")},
      {"gives a Host and names close to the framing ones",
       sh(print(R"({"Host":"h","Content-Lengths":"1","TEA":"x","X-Proxy-A":"y"})")),
       Headers{{"Content-Lengths", "1"}, {"Host", "h"}, {"TEA", "x"}, {"X-Proxy-A", "y"}}},
      {"gives a value with a line break", sh(print(R"({"A":")" + secret + R"(\r\nB: c"})")),
       std::unexpected("gave a header value with a line break or control character")},
      {"gives a value with a NUL", sh(print(R"({"A":"b\u0000"})")),
       std::unexpected("gave a header value with a line break or control character")},
      {"gives a value with a DEL", sh(print(R"({"A":"b\u007f"})")),
       std::unexpected("gave a header value with a line break or control character")},
      {"is a program that does not exist",
       {"vorel-no-such-headers-helper"},
       std::unexpected("could not be started: " + os_error_text(ENOENT))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.name == "is a program that does not exist" && !test::spawn_reports_exec_failure()) {
      continue;  // here the program starts and exits with 127 (kSpawnErrorsLost)
    }
    if (!row.pid_file.empty()) std::remove(row.pid_file.c_str());
    const auto got = run_headers_helper("demo", "get-token", row.argv, row.env, row.timeout);
    if (row.outcome) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(*got, *row.outcome);
    } else {
      ASSERT_FALSE(got);
      const std::string shown = got.error().display();
      EXPECT_EQ(shown, "headers helper `get-token` of server 'demo' " + row.outcome.error());
      EXPECT_EQ(shown.find(kSecret), std::string::npos);
    }
    if (row.pid_file.empty()) continue;
    const std::vector<pid_t> started = pids_in(row.pid_file);
    ASSERT_FALSE(started.empty());
    EXPECT_TRUE(::kill(started.front(), 0) != 0 && errno == ESRCH) << "not reaped";
    EXPECT_EQ(test::running_in_group(started.front()), std::vector<pid_t>{});
    for (const pid_t pid : started) EXPECT_FALSE(test::process_running(pid)) << pid;
  }
}

}  // namespace
}  // namespace vorel
