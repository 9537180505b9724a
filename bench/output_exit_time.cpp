// output_exit_time: when a command's result reaches its standard output, and
// when the command has exited, as two separate figures.
//
//   output_exit_time RUNS -- COMMAND [ARGS...]
//
// Runs COMMAND RUNS times (after one warm-up run), one after the other, with
// standard input and standard error on /dev/null and standard output on a
// pipe, and prints the medians in milliseconds from the start:
//
//   output_ms=227.41 exit_ms=278.02 runs=20
//
// output_ms: the first byte of standard output read from the pipe; exit_ms:
// the command reaped. A run that prints nothing or exits with a status other
// than 0 makes the program fail (status 1).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
  double output_ms = 0;
  double exit_ms = 0;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool run_once(char** argv, Times& times) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  bool seen = false;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!seen) {
      times.output_ms = ms_since(start);
      seen = true;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  times.exit_ms = ms_since(start);
  return seen && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[2]) != "--") {
    std::fprintf(stderr, "usage: output_exit_time RUNS -- COMMAND [ARGS...]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  if (runs < 1) return 2;
  std::vector<double> output;
  std::vector<double> exited;
  for (int i = 0; i <= runs; ++i) {
    Times t;
    if (!run_once(argv + 3, t)) {
      std::fprintf(stderr, "output_exit_time: run %d printed nothing or failed\n", i);
      return 1;
    }
    if (i == 0) continue;  // the warm-up
    output.push_back(t.output_ms);
    exited.push_back(t.exit_ms);
  }
  std::printf("output_ms=%.2f exit_ms=%.2f runs=%d\n", median(output), median(exited), runs);
  return 0;
}
