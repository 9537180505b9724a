// The one owner type for file descriptors, and the process-wide SIGPIPE
// setting that every writer to a pipe or socket relies on.
//
// UniqueFd closes its descriptor exactly once; nobody else calls close(). A
// plain value type; a UniqueFd is used by one thread at a time.
#pragma once

#include <utility>

namespace vorel {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }

  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

  // Closes now. close() is never retried: after EINTR the descriptor is gone
  // on Linux and retrying could close someone else's.
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// Gives each of the standard descriptors 0, 1 and 2 that is closed a
// stand-in: /dev/null, opened so that using it as meant fails as a closed
// descriptor does (EBADF): for writing only as standard input, for reading
// only as standard output and error. Left closed, the number goes to the
// next descriptor anyone opens (a file, libcurl's wake-up socket pair), and
// output meant for the user would go there. Stand-ins are close-on-exec: a
// child never inherits one as its own (see set_child_stderr). Call first
// thing, before anything opens a descriptor; a stand-in that cannot be
// opened leaves its number closed.
void stand_in_for_closed_standard_fds() noexcept;

// Makes writes to a closed pipe or socket fail with EPIPE instead of ending
// this program (our reader or a server went away). Safe to call many times;
// acts once.
void ignore_sigpipe_once();

}  // namespace vorel
