#include "os/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vorel {
namespace {

// Owners of the spawn descriptions, so every exit path destroys them.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// Standard error is passed on when we have one. Started with fd 2 closed
// (`2>&-`), we give the child /dev/null there instead: macOS refuses to
// inherit a closed descriptor, and elsewhere the child's first open would
// become its standard error. An fd 2 that is close-on-exec is not a standard
// error handed to us (exec clears the flag): it is the read-only stand-in
// main puts there for a closed one (stand_in_for_closed_standard_fds), or
// another descriptor of ours that took the free number.
int set_child_stderr(FileActions& fa) {
  const int flags = ::fcntl(2, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) != 0) {
    return ::posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);
  }
#if defined(__APPLE__)
  // With POSIX_SPAWN_CLOEXEC_DEFAULT only the descriptors named here survive.
  return ::posix_spawn_file_actions_addinherit_np(fa.get(), 2);
#else
  return 0;
#endif
}

// The child's stdin/stdout become the pipe ends; nothing else of ours goes
// along. Everything we open is close-on-exec already; closing the rest as
// well keeps descriptors that other code opened without the flag out too.
int set_child_files(FileActions& fa, const Pipe& in, const Pipe& out) {
  if (int rc = ::posix_spawn_file_actions_adddup2(fa.get(), in.read.get(), 0); rc != 0) return rc;
  if (int rc = ::posix_spawn_file_actions_adddup2(fa.get(), out.write.get(), 1); rc != 0) return rc;
  if (int rc = set_child_stderr(fa); rc != 0) return rc;
    // On macOS POSIX_SPAWN_CLOEXEC_DEFAULT (set_child_attributes) does this.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
#else
  return 0;
#endif
}

// We ignore SIGPIPE; the ignore disposition would survive exec and change how
// the server behaves, so the child gets the default back, and no blocked
// signals either. It leads a process group of its own.
int set_child_attributes(SpawnAttr& attr) {
  sigset_t signals;
  sigemptyset(&signals);
  if (int rc = ::posix_spawnattr_setsigmask(attr.get(), &signals); rc != 0) return rc;
  sigaddset(&signals, SIGPIPE);
  if (int rc = ::posix_spawnattr_setsigdefault(attr.get(), &signals); rc != 0) return rc;
  // Process group 0: the child's own pid becomes its group's id.
  if (int rc = ::posix_spawnattr_setpgroup(attr.get(), 0); rc != 0) return rc;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
#if defined(__APPLE__)
  flags = static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
#endif
  return ::posix_spawnattr_setflags(attr.get(), flags);
}

// Our environment with the overrides applied: a replaced variable keeps its
// place, new ones go at the end.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  std::set<std::string> replaced;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    const auto it = overrides.find(name);
    if (it == overrides.end()) {
      entries.emplace_back(entry);
    } else if (replaced.insert(name).second) {
      entries.push_back(name + "=" + it->second);
    }
  }
  for (const auto& [name, value] : overrides) {
    if (!replaced.contains(name)) entries.push_back(name + "=" + value);
  }
  return entries;
}

// posix_spawn wants mutable char* arrays ending in nullptr; `texts` must
// outlive the result.
std::vector<char*> c_array(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The child that a terminating signal must take down with us, with its
// group. One run has at most one stdio server; with several children only the
// newest is tracked. Set while the child is unreaped, so its group id is still
// its own.
std::atomic<pid_t> g_live_child{-1};

// The signals whose default action ends the process, so that none of them
// ends us without the server. Left out: SIGPIPE, which we ignore from the
// start (ignore_sigpipe_once), and the signals of a fault in our own code
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS): a handler for
// those runs in a process whose state is broken, and would take them from
// the sanitizers and debuggers that report them; the server still sees its
// input end when we are gone. SIGPOLL ends a process only on Linux (elsewhere,
// as SIGIO, it is ignored).
constexpr int kFatalSignals[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#if defined(__linux__)
    SIGPOLL,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
};

// The signals above, and the real-time ones where there are any (glibc's
// SIGRTMIN is a function call: it leaves out the ones its threads use).
sigset_t fatal_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kFatalSignals) sigaddset(&set, sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
#endif
  return set;
}

// The group first, then the leader by pid in case it moved itself to another
// group. Async-signal-safe.
void kill_group_of(pid_t leader) {
  ::kill(-leader, SIGKILL);
  ::kill(leader, SIGKILL);
}

// The wait status of `pid`, or nullopt when it is not ours to wait for.
// Async-signal-safe.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// Async-signal-safe: kill the server's group and reap the server, then die of
// the same signal so our parent sees the conventional status.
extern "C" void on_fatal_signal(int sig) {
  const int saved = errno;
  const pid_t pid = g_live_child.exchange(-1);
  if (pid > 0) {
    kill_group_of(pid);
    reap(pid);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
}

// Installed on the first spawn only, so commands that start no server keep the
// default dispositions. Only a signal at its default action is taken: one
// someone chose to ignore (nohup) stays ignored, and one that something loaded
// before us handles (a profiler's SIGPROF) keeps its handler.
void install_fatal_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    const sigset_t fatal = fatal_signal_set();
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&fatal, sig) != 1) continue;
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = on_fatal_signal;
      action.sa_mask = fatal;
      ::sigaction(sig, &action, nullptr);
    }
  });
}

// Blocks the terminating signals for its lifetime, so no handler runs while
// the tracked pid and the real child disagree.
class FatalSignalsBlocked {
 public:
  FatalSignalsBlocked() {
    const sigset_t set = fatal_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~FatalSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  FatalSignalsBlocked(const FatalSignalsBlocked&) = delete;
  FatalSignalsBlocked& operator=(const FatalSignalsBlocked&) = delete;

 private:
  sigset_t old_{};
};

// True once `pid` has ended. WNOWAIT leaves it unreaped, so the id of its
// process group cannot be reused before we signal the group. Only an exit
// counts: some systems report a stopped child here too.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;  // ECHILD: not ours to wait for any more
  }
  return info.si_pid == pid &&
         (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED);
}

// Polls for the child's exit until `grace` has passed. A server that exits at
// the end of its input does so within a millisecond or two, and every poll
// past its exit is time added to the run: the sleeps start at 50 us and stop
// growing at 500 us (at most 200 cheap wake-ups in a 100 ms grace).
void wait_for_exit(pid_t pid, std::chrono::nanoseconds grace) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::chrono::nanoseconds pause = 50us;
  while (!has_exited(pid)) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= 0ns) return;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, left));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, 500us);
  }
}

}  // namespace

void ChildProcess::stop(std::chrono::nanoseconds grace) noexcept {
  if (pid_ <= 0) return;
  if (grace > std::chrono::nanoseconds::zero()) wait_for_exit(pid_, grace);
  kill_and_reap();
}

std::optional<int> ChildProcess::wait_for_status(
    std::chrono::steady_clock::time_point deadline) noexcept {
  if (pid_ <= 0) return std::nullopt;
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left > std::chrono::nanoseconds::zero()) wait_for_exit(pid_, left);
  // Asked while it is still unreaped: what the group is killed for below
  // cannot change how the child ended.
  const bool exited = has_exited(pid_);
  const std::optional<int> status = kill_and_reap();
  return exited ? status : std::nullopt;
}

std::optional<int> ChildProcess::kill_and_reap() noexcept {
  FatalSignalsBlocked blocked;
  // Killed before it is untracked: a signal handled on another thread in
  // between finds the child still tracked, or already killed.
  kill_group_of(pid_);
  pid_t tracked = pid_;
  g_live_child.compare_exchange_strong(tracked, -1);
  const std::optional<int> status = reap(pid_);
  pid_ = -1;
  return status;
}

std::expected<PipedChild, int> spawn_piped(const std::vector<std::string>& argv,
                                           const std::map<std::string, std::string>& env_overrides,
                                           const std::optional<std::string>& cwd) {
  if (argv.empty()) return std::unexpected(EINVAL);
  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  if (auto nb = set_nonblocking(in->write); !nb) return std::unexpected(nb.error());

  FileActions files;
  SpawnAttr attr;
  if (!files.ok() || !attr.ok()) return std::unexpected(ENOMEM);
  if (int rc = set_child_files(files, *in, *out); rc != 0) return std::unexpected(rc);
  if (cwd) {
    if (int rc = ::posix_spawn_file_actions_addchdir_np(files.get(), cwd->c_str()); rc != 0)
      return std::unexpected(rc);
  }
  if (int rc = set_child_attributes(attr); rc != 0) return std::unexpected(rc);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(env_overrides);
  std::vector<char*> c_args = c_array(args);
  std::vector<char*> c_env = c_array(env);
  install_fatal_signal_handlers();
  FatalSignalsBlocked blocked;
  pid_t pid = -1;
  // posix_spawnp reports a failed exec (ENOENT, EACCES, ...) through its
  // return value; errno is not used.
  const int rc =
      ::posix_spawnp(&pid, c_args[0], files.get(), attr.get(), c_args.data(), c_env.data());
  if (rc != 0) return std::unexpected(rc);
  g_live_child.store(pid);
  // The child's ends close here with `in.read` and `out.write`, so our reader
  // sees end of stream once the child (and anything it handed stdout to) is gone.
  return PipedChild{ChildProcess(pid), std::move(in->write), std::move(out->read)};
}

}  // namespace vorel
