// Child processes, for the stdio transport and the headers helper.
//
// spawn_piped starts a program from an argument vector, without a shell, with
// pipes for its standard input and output, as the leader of a process group
// of its own, so that everything it starts (a launcher such as npx or sh -c
// starts the real server as its own child) can be ended together.
// ChildProcess is the one owner of a started child: stop() gives it a grace
// to exit by itself, then kills its whole process group (SIGKILL) and reaps
// it; releasing the owner stops it without a grace. No zombie and no process
// of the group outlives the owner, except one that left the group itself.
// Call both from the main thread only: descriptor hygiene relies on children
// being started from one thread.
//
// The group runs outside the terminal's foreground process group: ^C reaches
// only us (our handler then ends the group), and a server that reads the
// terminal is stopped (SIGTTIN) until the deadline ends it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/pipe.h"

namespace vorel {

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) noexcept : pid_(pid) {}
  ~ChildProcess() { stop(std::chrono::nanoseconds::zero()); }

  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      stop(std::chrono::nanoseconds::zero());
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits up to `grace` for the child to exit by itself (it is not reaped
  // meanwhile, so the id of its group stays reserved), then sends SIGKILL to
  // its process group and to the child, and reaps it (waitpid, retried on
  // EINTR). Failures are ignored: the child may already be gone. Allocates
  // nothing. Does nothing the second time.
  void stop(std::chrono::nanoseconds grace) noexcept;

  // Waits until the child exits or `deadline` passes, polling as stop() does.
  // Then, either way, kills its process group, as stop() does, and reaps it.
  // Gives the raw wait status (for WIFEXITED and the rest) of a child that
  // exited by itself; nullopt when it was still running at the deadline, or
  // is not there to wait for (none held, or no longer ours). Afterwards the
  // owner holds nothing.
  [[nodiscard]] std::optional<int> wait_for_status(
      std::chrono::steady_clock::time_point deadline) noexcept;

 private:
  // Kills the group, stops tracking the child and reaps it; its wait status,
  // or nullopt when waitpid failed.
  std::optional<int> kill_and_reap() noexcept;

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
// argv[1..] as given, in the working directory `cwd` when one is given (a
// relative argv[0] is then found from there). Its environment is ours with
// every entry of `env_overrides` added or replacing a variable of the same
// name; its standard error is ours.
// It inherits no other descriptor of ours and starts with default SIGPIPE
// handling and an empty signal mask, as the leader of a new process group.
// Error: the errno of the failure. From the first spawn on, every signal whose
// default action ends this program (SIGINT, SIGTERM, SIGUSR1, the real-time
// ones, ...; not SIGPIPE, which is ignored, nor those of a crash) kills the
// newest child's process group and reaps the child before this program dies
// of the signal.
[[nodiscard]] std::expected<PipedChild, int> spawn_piped(
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides,
    const std::optional<std::string>& cwd = std::nullopt);

}  // namespace vorel
