// Runs a program (by default the built vorel-mcp) as a user would: given
// arguments, a scrubbed environment, and optional standard input; collects
// standard output, standard error and the exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorel::test {

struct RunResult {
  int status = -1;  // exit status, or 128+signal
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

struct RunOptions {
  std::map<std::string, std::string> env;  // the whole environment (PATH is added if absent)
  std::optional<std::string> stdin_data;   // nullopt: stdin is /dev/null
  // A pipe's stdin_data is written only after `stdin_delay`; the pipe is
  // closed once all of it is written, or with `stdin_stays_open` only when
  // the program has exited (a writer that never closes it).
  std::chrono::milliseconds stdin_delay{0};
  bool stdin_stays_open = false;
  // The program's side of its stdin or stdout pipe in non-blocking mode, as
  // a parent that shares its descriptors may leave it (Node.js does).
  bool stdin_nonblocking = false;
  bool stdout_nonblocking = false;
  // Standard output is not read before this long: a reader slower than the
  // program's writes, so the pipe fills up.
  std::chrono::milliseconds stdout_delay{0};
  // Standard output on a pseudo-terminal in raw mode (bytes unchanged)
  // instead of a pipe, so the program sees a terminal there.
  bool stdout_on_terminal = false;
  std::string program = VOREL_MCP_BIN;
  std::chrono::seconds limit{60};  // killed after this long (the test then fails)
  // When set: once `signal_when_file` exists and is not empty, send `signal`.
  int signal = 0;
  std::string signal_when_file;
};

RunResult run_cli(const std::vector<std::string>& args, const RunOptions& options = {});

// True while `pid` exists and is not a zombie: an orphan that has died waits
// as a zombie for init to reap it, which some containers' init never does.
bool process_running(pid_t pid);

// The processes of process group `pgid` that are running (not zombies).
std::vector<pid_t> running_in_group(pid_t pgid);

// The same once the group has emptied, or `bound` has passed: a group killed
// with SIGKILL just before our program exited empties a moment later, as the
// kernel finishes its work, and later still on a loaded machine.
std::vector<pid_t> running_in_group_after(
    pid_t pgid, std::chrono::milliseconds bound = std::chrono::seconds(5));

// Whether posix_spawn returns the error of a program that cannot be executed
// (missing, not executable), as glibc and macOS do. Under qemu-user it does
// not: the emulator runs the vfork-style clone as a plain fork, so the exec
// fails in a copy of the caller and the caller gets a child that exits with
// status 127 (a server that never reads, a broken pipe). Probed once, by
// spawning a path that does not exist.
bool spawn_reports_exec_failure();
inline constexpr const char* kSpawnErrorsLost =
    "posix_spawn does not report a failed exec here (qemu-user runs its vfork-style clone as a "
    "fork), so a program that cannot start is not a spawn error";

// A fresh empty directory under the system temp dir, removed by the caller's
// TempDir destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to path()/name (mode 0644) and returns the full path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace vorel::test
