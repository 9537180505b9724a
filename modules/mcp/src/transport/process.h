// Child processes for the stdio transport.
//
// ChildProcess is the one owner of a started child: releasing it sends
// SIGKILL to that pid alone (not its process group) and reaps it, so no
// zombie and no server we started outlives the owner. spawn_piped starts a
// program from an argument vector, without a shell, with pipes for its
// standard input and output. Call both from the main thread only: descriptor
// hygiene relies on children being started from one thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "transport/fd.h"

namespace vorel {

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) noexcept : pid_(pid) {}
  ~ChildProcess() { kill_and_reap(); }

  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      kill_and_reap();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // SIGKILL, then waitpid (retried on EINTR). Failures are ignored: the child
  // may already be gone. Does nothing the second time.
  void kill_and_reap() noexcept;

 private:
  pid_t pid_ = -1;
};

// A started child and our ends of its two pipes: `stdin_write` is
// non-blocking (frame writes poll with a deadline), `stdout_read` blocking.
struct PipedChild {
  ChildProcess process;
  UniqueFd stdin_write;
  UniqueFd stdout_read;
};

// Starts argv[0] (looked up on PATH when it has no "/") with the arguments
// argv[1..] as given. Its environment is ours with every entry of `env_overrides`
// added or replacing a variable of the same name; its standard error is ours.
// It inherits no other descriptor of ours and starts with default SIGPIPE
// handling and an empty signal mask. Error: the errno of the failure.
// From the first spawn on, SIGINT, SIGTERM and SIGHUP kill and reap the
// newest child before this program dies of the signal.
[[nodiscard]] std::expected<PipedChild, int> spawn_piped(
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides);

}  // namespace vorel
