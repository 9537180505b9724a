// peak_rss: runs a command and reports its peak resident memory.
//
//   peak_rss COMMAND [ARGS...]
//
// Prints one line on standard error, after the command has ended:
//
//   peak_rss self_kib=N tree_kib=M status=S
//
// self_kib is the command's own high-water mark (VmHWM), read while the
// process is stopped on its way out (ptrace exit event), so that a child it
// started and waited for (an MCP server) does not count. tree_kib is what
// /usr/bin/time -v reports: the largest of the command and its waited-for
// descendants. The command's standard streams are left as they are; its exit
// status is passed on.
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long vm_hwm_kib(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kib = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: peak_rss COMMAND [ARGS...]\n");
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("peak_rss: fork");
    return 1;
  }
  if (pid == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::execvp(argv[1], argv + 1);
    std::perror("peak_rss: exec");
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);  // the SIGSTOP before exec
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(
               static_cast<long>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC)));
  ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);

  long self_kib = -1;
  rusage usage{};
  while (true) {
    if (::wait4(pid, &status, 0, &usage) < 0) {
      if (errno == EINTR) continue;
      std::perror("peak_rss: wait");
      return 1;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    const int event = status >> 16;
    int deliver = 0;
    if (event == PTRACE_EVENT_EXIT) {
      self_kib = vm_hwm_kib(pid);
    } else if (event == 0 && WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);  // a real signal: pass it on
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  std::fprintf(stderr, "peak_rss self_kib=%ld tree_kib=%ld status=%d\n", self_kib, usage.ru_maxrss,
               WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
