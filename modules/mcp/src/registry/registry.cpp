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

#include "base/ascii.h"
#include "json/text.h"
#include "os/error_text.h"
#include "os/fd.h"
#include "os/fd_io.h"
#include "registry/check.h"

namespace vorel {
namespace {

constexpr const char* kPathVariable = "VOREL_MCP_SERVERS";
constexpr std::string_view kHomeSuffix = "/.config/vorel/mcp-servers.json";
constexpr std::string_view kShownDefault = "~/.config/vorel/mcp-servers.json";

// A registry is a few kilobytes. Anything past this is not one, and reading
// it whole could exhaust memory (or, for a device such as /dev/zero, never
// end), so it is refused as "File too large" instead.
constexpr std::size_t kMaxRegistryBytes = std::size_t{64} << 20;
// toml++ builds a node for every value and every part of a dotted key, which
// costs up to some 120 times a file's size in memory (a JSON registry costs
// about its own size), so TOML has a lower cap: a config.toml is a few
// kilobytes, and the costliest file of this size takes some 32 MB to read
// (bench/README.md has the figure).
constexpr std::size_t kMaxTomlRegistryBytes = std::size_t{256} << 10;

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

// A registry whose name ends in .toml is read as TOML, as an agent that keeps
// its servers in TOML writes them.
bool is_toml_path(std::string_view path) {
  constexpr std::string_view kSuffix = ".toml";
  return path.size() >= kSuffix.size() &&
         ascii_iequals(path.substr(path.size() - kSuffix.size()), kSuffix);
}

std::string octal_mode(mode_t mode) {
  std::string digits;
  for (int shift = 9; shift >= 0; shift -= 3)
    digits += static_cast<char>('0' + ((mode >> shift) & 7));
  return digits;
}

// The registry names the programs we start, so whoever can write it can run
// code as the user. Like ssh with its configuration, a file that someone
// other than the user (or root) owns or may write is refused. Group write is
// allowed: shared-group setups rely on it. Only regular files are checked,
// after symlinks are followed (the file actually read): the mode of a pipe
// or FIFO says who may open it now, not who wrote what is in it (a shell's
// process substitution hands over a pipe the user's own shell writes, and
// some systems show such pipes as writable by everyone), and a device has
// its own owner and mode for other reasons.
std::optional<std::string> unsafe_file(const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return "file is owned by uid " + std::to_string(st.st_uid) + ", not by you or root";
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    return "file is writable by other users (mode " + octal_mode(st.st_mode & 07777) +
           "); run `chmod o-w " + path + "`";
  }
  return std::nullopt;
}

// Why the registry at `path` cannot be used, or its text; no text when the
// file does not exist.
//
// The open blocks like any reader's: a FIFO is read once its writer has
// opened it and up to the writer's end, whenever the writer comes. A
// directory is refused as EISDIR up front, the same text on every system.
// Every check is made on the open descriptor, so the file checked is the
// file read.
std::expected<std::optional<std::string>, std::string> read_registry(const std::string& path,
                                                                     std::size_t max_bytes) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid() && errno == ENOENT) return std::optional<std::string>();
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (auto reason = unsafe_file(st, path)) return std::unexpected(std::move(*reason));
  const bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return std::unexpected(os_error_text(EFBIG));
  }
  auto text = read_to_end(fd.get(), max_bytes, regular ? static_cast<std::size_t>(st.st_size) : 0);
  if (!text) return std::unexpected(os_error_text(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

std::string_view display(TransportKind kind) {
  return kind == TransportKind::Http ? "http" : "stdio";
}

void set_header(std::map<std::string, std::string>& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& header) { return ascii_iequals(header.first, name); });
  headers.emplace(std::move(name), std::move(value));
}

bool tool_allowed(const ServerSpec& server, std::string_view tool) {
  const auto listed = [tool](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), tool) != names.end();
  };
  if (listed(server.exclude_tools)) return false;
  return !server.include_tools || listed(*server.include_tools);
}

Result<Registry> Registry::load() {
  auto path = locate();
  if (!path) return std::unexpected(std::move(path.error()));
  Registry registry{std::move(*path), {}};

  const bool toml = is_toml_path(registry.path);
  auto text = read_registry(registry.path, toml ? kMaxTomlRegistryBytes : kMaxRegistryBytes);
  if (!text) return fail(RegistryInvalidError{registry.path, std::move(text.error())});
  if (!*text) return registry;

  // Text that is not UTF-8 never decodes (the reader checks every string and
  // allows nothing else beyond ASCII), so the whole-file check is only needed
  // to say why a registry was refused.
  auto file = toml ? decode_toml_registry(**text) : decode_registry(**text);
  if (!file && !is_valid_utf8(**text)) {
    return fail(RegistryInvalidError{registry.path, std::string(kNotUtf8)});
  }
  if (!file) return fail(RegistryInvalidError{registry.path, std::move(file.error())});
  if (auto reason = file_refusal(file->servers)) {
    return fail(RegistryInvalidError{registry.path, std::move(*reason)});
  }
  registry.servers = std::move(file->servers);
  return registry;
}

Result<const ServerSpec*> Registry::get(const std::string& name) const {
  if (const auto it = servers.find(name); it != servers.end()) {
    if (it->second.disabled) return fail(ServerDisabledError{name, path});
    return &it->second;
  }
  NotRegisteredError error{name, {}, path};
  error.known.reserve(servers.size());
  for (const auto& entry : servers) {
    if (!entry.second.disabled) error.known.push_back(entry.first);
  }
  return fail(std::move(error));
}

}  // namespace vorel
