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

// Makes writes to a closed pipe or socket fail with EPIPE instead of ending
// this program (our reader or a server went away). Safe to call many times;
// acts once.
void ignore_sigpipe_once();

}  // namespace vorel
