#include "support/run_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "os/fd.h"
#include "os/pipe.h"

namespace vorel::test {
namespace {

// A pseudo-terminal as a pair like a pipe: `read` the side we read (the
// master), `write` the terminal the program writes to. Raw mode, so "\n" is
// not turned into "\r\n" on the way. Both close-on-exec.
Pipe new_terminal() {
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY));
  if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
      fcntl(master.get(), F_SETFD, FD_CLOEXEC) != 0) {
    throw std::runtime_error("posix_openpt");
  }
  UniqueFd terminal(open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.valid()) throw std::runtime_error("open pseudo-terminal");
  termios mode{};
  tcgetattr(terminal.get(), &mode);
  cfmakeraw(&mode);
  tcsetattr(terminal.get(), TCSANOW, &mode);
  return Pipe{std::move(master), std::move(terminal)};
}

// poll() for the run's pipes and terminal. macOS's poll() does not support
// devices, a pseudo-terminal's master among them, so there select() waits.
int wait_for(pollfd* fds, int n, int timeout_ms) {
#if defined(__APPLE__)
  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  int top = -1;
  for (int i = 0; i < n; ++i) {
    if (fds[i].events & POLLIN) FD_SET(fds[i].fd, &readable);
    if (fds[i].events & POLLOUT) FD_SET(fds[i].fd, &writable);
    top = std::max(top, fds[i].fd);
  }
  timeval timeout{};
  timeout.tv_sec = timeout_ms / 1000;
  timeout.tv_usec = (timeout_ms % 1000) * 1000;
  const int rc = select(top + 1, &readable, &writable, nullptr, &timeout);
  for (int i = 0; i < n; ++i) {
    const bool in = rc > 0 && FD_ISSET(fds[i].fd, &readable);
    const bool out = rc > 0 && FD_ISSET(fds[i].fd, &writable);
    fds[i].revents = static_cast<short>((in ? POLLIN : 0) | (out ? POLLOUT : 0));
  }
  return rc;
#else
  return poll(fds, static_cast<nfds_t>(n), timeout_ms);
#endif
}

// Appends what the non-blocking `fd` holds now to `into`. At the end of the
// stream, or on an error, closes it: it is not watched any more.
void drain(UniqueFd& fd, std::string& into) {
  char buf[65536];
  while (fd.valid()) {
    const ssize_t got = read(fd.get(), buf, sizeof buf);
    if (got > 0) {
      into.append(buf, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EAGAIN) {
      return;
    } else if (got == 0 || errno != EINTR) {
      fd.reset();
    }
  }
}

}  // namespace

RunResult run_cli(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv_s{options.program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_map = options.env;
  if (!env_map.count("PATH")) env_map["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> env_s;
  for (auto& [k, v] : env_map) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Every descriptor has one owner and is closed exactly once, also when this
  // throws (value() does for a failed pipe). The program's ends are closed
  // once the program has them; ours are non-blocking.
  Pipe in = options.stdin_data ? make_pipe().value() : Pipe{};
  Pipe out = options.stdout_on_terminal ? new_terminal() : make_pipe().value();
  Pipe err = make_pipe().value();
  for (const UniqueFd* ours : {&in.write, &out.read, &err.read}) {
    if (ours->valid()) set_nonblocking(*ours).value();
  }
  if (options.stdin_nonblocking && in.read.valid()) set_nonblocking(in.read).value();
  if (options.stdout_nonblocking) set_nonblocking(out.write).value();

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in.read.valid()) {
    posix_spawn_file_actions_adddup2(&fa, in.read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err.write.get(), 2);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, options.program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (rc != 0) throw std::runtime_error("spawn " + options.program);

  ignore_sigpipe_once();
  std::string_view unwritten = options.stdin_data ? *options.stdin_data : std::string_view{};
  RunResult r;
  int wstatus = 0;
  bool exited = false;
  bool signalled = false;
  while (!exited) {
    // Written, or nothing to write: the pipe is closed, or left open.
    if (unwritten.empty() && !options.stdin_stays_open) in.write.reset();
    pollfd fds[3];
    int n = 0;
    const auto now = std::chrono::steady_clock::now();
    if (out.read.valid() && now >= start + options.stdout_delay) {
      fds[n++] = {out.read.get(), POLLIN, 0};
    }
    if (err.read.valid()) fds[n++] = {err.read.get(), POLLIN, 0};
    if (!unwritten.empty() && now >= start + options.stdin_delay) {
      fds[n++] = {in.write.get(), POLLOUT, 0};
    }
    if (now >= start + options.limit) kill(pid, SIGKILL);
    if (options.signal != 0 && !signalled) {
      std::error_code ec;
      if (std::filesystem::file_size(options.signal_when_file, ec) > 0 && !ec) {
        kill(pid, options.signal);
        signalled = true;
      }
    }
    // Short waits, so that the end of the process is noticed even when a
    // process it started keeps our pipes open.
    if (wait_for(fds, n, 20) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out.read.get()) {
        drain(out.read, r.out);
      } else if (fds[i].fd == err.read.get()) {
        drain(err.read, r.err);
      } else {
        const ssize_t w = write(in.write.get(), unwritten.data(), unwritten.size());
        if (w > 0) unwritten.remove_prefix(static_cast<std::size_t>(w));
        if (w < 0 && errno != EAGAIN) unwritten = {};
      }
    }
    pid_t w = 0;
    while ((w = waitpid(pid, &wstatus, WNOHANG)) < 0 && errno == EINTR) {
    }
    exited = w == pid;
  }
  drain(out.read, r.out);
  drain(err.read, r.err);
  // Our ends close before a wait for a program that may be waiting for them.
  in = {};
  out = {};
  err = {};
  while (!exited && waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

namespace {

// The lines `ps` prints for `args` (run without a shell).
std::vector<std::string> ps_lines(const std::vector<std::string>& args) {
  RunOptions o;
  o.program = "/bin/ps";
  const RunResult r = run_cli(args, o);
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_zombie_state(const std::string& stat) {
  const auto at = stat.find_first_not_of(' ');
  return at == std::string::npos || stat[at] == 'Z';
}

}  // namespace

bool process_running(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  const auto lines = ps_lines({"-o", "stat=", "-p", std::to_string(pid)});
  return !lines.empty() && !is_zombie_state(lines.front());
}

std::vector<pid_t> running_in_group(pid_t pgid) {
  std::vector<pid_t> running;
  for (const std::string& line : ps_lines({"-A", "-o", "pgid=,pid=,stat="})) {
    std::istringstream fields(line);
    long group = 0;
    long pid = 0;
    std::string stat;
    if (fields >> group >> pid >> stat && group == pgid && !is_zombie_state(stat)) {
      running.push_back(static_cast<pid_t>(pid));
    }
  }
  return running;
}

std::vector<pid_t> running_in_group_after(pid_t pgid, std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  std::vector<pid_t> running = running_in_group(pgid);
  while (!running.empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running = running_in_group(pgid);
  }
  return running;
}

bool spawn_reports_exec_failure() {
  static const bool reported = [] {
    const TempDir dir;
    const std::string missing = dir.path() + "/missing";
    char* const argv[] = {const_cast<char*>(missing.c_str()), nullptr};
    char* const envp[] = {nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, missing.c_str(), nullptr, nullptr, argv, envp) != 0) return true;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }();
  return reported;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::string p = path_ + "/" + name;
  std::ofstream(p, std::ios::binary) << content;
  // Not writable by others whatever the umask: such a registry is refused.
  chmod(p.c_str(), 0644);
  return p;
}

}  // namespace vorel::test
