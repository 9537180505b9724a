// Locating, reading and validating the registry file, and looking servers up.
#include "registry/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "json/text.h"

namespace vorel {
namespace {

constexpr const char* kPathVariable = "VOREL_MCP_SERVERS";
constexpr std::string_view kHomeSuffix = "/.config/vorel/mcp-servers.json";
constexpr std::string_view kShownDefault = "~/.config/vorel/mcp-servers.json";

// A registry is a few kilobytes. Anything past this is not one, and reading
// it whole could exhaust memory (or, for a device such as /dev/zero, never
// end), so it is refused as "File too large" instead.
constexpr std::size_t kMaxRegistryBytes = std::size_t{64} << 20;
constexpr std::size_t kReadChunk = std::size_t{64} << 10;

// Owns one open descriptor and closes it once.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { ::close(fd_); }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The value of an environment variable, unless it is unset or not UTF-8.
std::optional<std::string> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Result<std::string> locate() {
  if (auto path = usable_env(kPathVariable)) return std::move(*path);
  if (auto home = usable_env("HOME")) return *home + std::string(kHomeSuffix);
  return fail(
      RegistryInvalidError{std::string(kShownDefault),
                           "$HOME is unset and $" + std::string(kPathVariable) + " is unset"});
}

// Reads everything from `fd`, up to kMaxRegistryBytes. Fails with the
// system's text for the error.
std::expected<std::string, std::string> read_all(int fd, std::size_t size_hint) {
  std::string text;
  text.reserve(std::min(size_hint, kMaxRegistryBytes) + 1);
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxRegistryBytes) return std::unexpected(os_error_text(EFBIG));
  }
}

// The text of the file at `path`; no value when the file does not exist.
//
// The file is opened without blocking, so a FIFO that nobody writes to does
// not stall the open (reading it then gives end of file at once); blocking
// is switched back on for the reads, so a pipe that is being written (such as
// a shell's process substitution) is read to its end. A directory is refused
// as EISDIR up front, the same text on every system. Reading a terminal waits
// for its input like any other reader would.
std::expected<std::optional<std::string>, std::string> read_registry(const std::string& path) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0 && errno == ENOENT) return std::optional<std::string>();
  if (raw < 0) return std::unexpected(os_error_text(errno));
  const ScopedFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  const bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<std::uintmax_t>(st.st_size) > kMaxRegistryBytes) {
    return std::unexpected(os_error_text(EFBIG));
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  auto text = read_all(fd.get(), regular ? static_cast<std::size_t>(st.st_size) : kReadChunk);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// Every stdio server needs a program to start and every http server a URL.
// Servers are checked in name order, so the first failure is predictable.
std::optional<std::string> first_unusable(const std::map<std::string, ServerSpec>& servers) {
  for (const auto& [name, server] : servers) {
    if (server.transport == TransportKind::Http && !server.endpoint) {
      return "server '" + name + "' is transport=http but has no endpoint";
    }
    if (server.transport == TransportKind::Stdio && server.command.empty()) {
      return "server '" + name + "' is transport=stdio but has no command array";
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view display(TransportKind kind) {
  return kind == TransportKind::Http ? "http" : "stdio";
}

Result<Registry> Registry::load() {
  auto path = locate();
  if (!path) return std::unexpected(std::move(path.error()));
  Registry registry{std::move(*path), {}};

  auto text = read_registry(registry.path);
  if (!text) return fail(RegistryInvalidError{registry.path, std::move(text.error())});
  if (!*text) return registry;

  // Text that is not UTF-8 never decodes (the reader checks every string and
  // allows nothing else beyond ASCII), so the whole-file check is only needed
  // to say why a registry was refused.
  auto file = decode_registry(**text);
  if (!file && !is_valid_utf8(**text)) {
    return fail(RegistryInvalidError{registry.path, std::string(kNotUtf8)});
  }
  if (!file) return fail(RegistryInvalidError{registry.path, std::move(file.error())});
  if (auto reason = first_unusable(file->servers)) {
    return fail(RegistryInvalidError{registry.path, std::move(*reason)});
  }
  registry.servers = std::move(file->servers);
  return registry;
}

Result<const ServerSpec*> Registry::get(const std::string& name) const {
  if (const auto it = servers.find(name); it != servers.end()) return &it->second;
  NotRegisteredError error{name, {}, path};
  error.known.reserve(servers.size());
  for (const auto& entry : servers) error.known.push_back(entry.first);
  return fail(std::move(error));
}

}  // namespace vorel
