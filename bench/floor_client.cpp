// floor_client: the least a client can do, to measure the server's own cost.
//
// It exchanges the same messages as `vorel-mcp call` / `vorel-mcp tools`, in the
// same order and in lock-step (initialize, wait, notifications/initialized,
// request, wait, ...), but without a registry, argument checking, JSON parsing
// or output: it only finds the end of each answer (and a "nextCursor" by a
// string search). What it takes is the floor any client pays for that server.
//
//   floor_client [OPTIONS] call|big|tools -- SERVER [ARGS...]   stdio: starts the server as a child
//   floor_client [OPTIONS] call|big|tools --http PORT            HTTP POSTs to 127.0.0.1:PORT/mcp
//
// Options, for a server of the 2026-07-28 revision, which has no handshake:
//   --revision 2026-07-28   every request carries that revision in params._meta
//                           (over HTTP also in MCP-Protocol-Version, with its
//                           method in Mcp-Method and a tool call's tool in
//                           Mcp-Name); over HTTP a call lists tools until its
//                           own is listed, then calls, as `vorel-mcp call` does
//   --initialize-first      with --revision: first sends "initialize" and takes
//                           the server's refusal (-32022 naming that revision),
//                           as a client that was not told the revision does
//
// Exits 0 when every request was answered, 1 otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern char** environ;

namespace {

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"floor-client","version":"1.0.0"}}})";
constexpr std::string_view kInitialized =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
constexpr std::string_view kRevision = "2026-07-28";
// What every request of that revision carries in params._meta.
constexpr std::string_view kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":{"name":"floor-client","version":"1.0.0"},"io.modelcontextprotocol/clientCapabilities":{}})";

bool g_revision = false;          // --revision 2026-07-28
bool g_initialize_first = false;  // --initialize-first

// The request of `mode` ("list" lists tools whatever the mode).
std::string request(std::string_view mode, int id, const std::string& cursor) {
  std::string r = R"({"jsonrpc":"2.0","id":)" + std::to_string(id);
  std::string params;
  if (mode == "tools" || mode == "list") {
    r += R"(,"method":"tools/list","params":{)";
    if (!cursor.empty()) params = R"("cursor":")" + cursor + '"';
  } else if (mode == "big") {
    r += R"(,"method":"tools/call","params":{)";
    params = R"("name":"big","arguments":{})";
  } else {
    r += R"(,"method":"tools/call","params":{)";
    params = R"("name":"echo","arguments":{"text":"hi"})";
  }
  if (g_revision) {
    if (!params.empty()) params += ',';
    params += kMeta;
  }
  return r + params + "}}";
}

// The tool a call mode calls.
std::string_view tool_of(std::string_view mode) { return mode == "big" ? "big" : "echo"; }

// Whether a refusal of "initialize" names the 2026-07-28 revision as supported.
bool refused_for_revision(std::string_view answer) {
  return answer.find("-32022") != std::string_view::npos &&
         answer.find(R"("2026-07-28")") != std::string_view::npos;
}

// The "nextCursor" of a tools/list answer, found by a string search (empty when absent).
std::string next_cursor(std::string_view answer) {
  constexpr std::string_view key = R"("nextCursor":")";
  const std::size_t at = answer.rfind(key);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = answer.find('"', start);
  return std::string(answer.substr(start, end - start));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool fill(int fd, std::string& buf) {
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// ---- stdio ------------------------------------------------------------------

class StdioPeer {
 public:
  StdioPeer(int in, int out) : to_(in), from_(out) {}
  bool send(std::string_view msg) {
    std::string line(msg);
    line += '\n';
    return write_all(to_, line);
  }
  // The next line from the server.
  bool receive(std::string& line) {
    std::size_t nl;
    std::size_t scanned = 0;
    while ((nl = buf_.find('\n', scanned)) == std::string::npos) {
      scanned = buf_.size();
      if (!fill(from_, buf_)) return false;
    }
    line.assign(buf_, 0, nl);
    buf_.erase(0, nl + 1);
    return true;
  }

 private:
  int to_;
  int from_;
  std::string buf_;
};

int run_stdio(std::string_view mode, char** server_argv) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid;
  if (posix_spawnp(&pid, server_argv[0], &fa, nullptr, server_argv, environ) != 0) {
    std::perror("floor_client: spawn");
    return 1;
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);

  StdioPeer peer(in[1], out[0]);
  std::string line;
  bool ok = true;
  if (!g_revision) {
    ok = peer.send(kInitialize) && peer.receive(line) && peer.send(kInitialized);
  } else if (g_initialize_first) {
    ok = peer.send(kInitialize) && peer.receive(line) && refused_for_revision(line);
  }
  int id = 2;
  std::string cursor;
  while (ok) {
    ok = peer.send(request(mode, id++, cursor)) && peer.receive(line);
    if (!ok || mode != "tools") break;
    cursor = next_cursor(line);
    if (cursor.empty()) break;
  }
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  return ok && line.find(R"("result")") != std::string::npos ? 0 : 1;
}

// ---- HTTP -------------------------------------------------------------------

class HttpPeer {
 public:
  explicit HttpPeer(int port) : port_(port) {}
  ~HttpPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // POSTs one message; `body` receives the answer's body. False when it
  // fails, or when the status is not 2xx and `refusal_expected` is not set.
  // `method` and `tool` (2026-07-28 revision) go into Mcp-Method and Mcp-Name.
  bool post(std::string_view msg, std::string& body, std::string_view method = {},
            std::string_view tool = {}, bool refusal_expected = false) {
    std::string req =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Accept: application/json, text/event-stream\r\n"
        "Content-Type: application/json\r\n";
    if (!session_.empty()) req += "Mcp-Session-Id: " + session_ + "\r\n";
    if (!method.empty()) {
      req += "MCP-Protocol-Version: ";
      req += kRevision;
      req += "\r\nMcp-Method: ";
      req += method;
      req += "\r\n";
      if (!tool.empty()) {
        req += "Mcp-Name: ";
        req += tool;
        req += "\r\n";
      }
    }
    req += "Content-Length: " + std::to_string(msg.size()) + "\r\n\r\n";
    req += msg;
    if (!write_all(fd_, req)) return false;
    std::size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(fd_, buf_)) return false;
    }
    const std::string head = buf_.substr(0, head_end);
    std::size_t length = 0;
    for (std::size_t p = 0; (p = head.find("\r\n", p)) != std::string::npos; p += 2) {
      const std::string_view h = std::string_view(head).substr(p + 2);
      if (h.size() > 15 && strncasecmp(h.data(), "content-length:", 15) == 0)
        length = std::strtoul(h.data() + 15, nullptr, 10);
      if (h.size() > 15 && strncasecmp(h.data(), "mcp-session-id:", 15) == 0) {
        const std::size_t end = h.find("\r\n");
        session_ = std::string(h.substr(15, end == std::string_view::npos ? end : end - 15));
        session_.erase(0, session_.find_first_not_of(' '));
      }
    }
    const std::size_t start = head_end + 4;
    while (buf_.size() < start + length) {
      if (!fill(fd_, buf_)) return false;
    }
    body.assign(buf_, start, length);
    buf_.erase(0, start + length);
    return refusal_expected || head.starts_with("HTTP/1.1 2");
  }

 private:
  int port_;
  int fd_ = -1;
  std::string buf_;
  std::string session_;
};

// The 2026-07-28 revision over HTTP: tools/list pages (until the tool to call
// is listed, for a call), then the call.
int run_http_revision(std::string_view mode, int port) {
  HttpPeer peer(port);
  std::string body;
  bool ok = peer.connect();
  if (ok && g_initialize_first) {
    ok = peer.post(kInitialize, body, {}, {}, true) && refused_for_revision(body);
  }
  const std::string listed = std::string(R"("name":")") + std::string(tool_of(mode)) + '"';
  int id = 2;
  std::string cursor;
  while (ok) {
    ok = peer.post(request("list", id++, cursor), body, "tools/list");
    if (!ok || (mode != "tools" && body.find(listed) != std::string::npos)) break;
    cursor = next_cursor(body);
    if (cursor.empty()) break;
  }
  if (ok && mode != "tools") {
    ok = peer.post(request(mode, id++, {}), body, "tools/call", tool_of(mode));
  }
  return ok && body.find(R"("result")") != std::string::npos ? 0 : 1;
}

int run_http(std::string_view mode, int port) {
  if (g_revision) return run_http_revision(mode, port);
  HttpPeer peer(port);
  std::string body;
  bool ok = peer.connect() && peer.post(kInitialize, body) && peer.post(kInitialized, body);
  int id = 2;
  std::string cursor;
  while (ok) {
    ok = peer.post(request(mode, id++, cursor), body);
    if (!ok || mode != "tools") break;
    cursor = next_cursor(body);
    if (cursor.empty()) break;
  }
  return ok && body.find(R"("result")") != std::string::npos ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  while (argc >= 2 && argv[1][0] == '-' && argv[1][1] == '-') {
    const std::string_view option = argv[1];
    if (option == "--revision" && argc >= 3 && argv[2] == kRevision) {
      g_revision = true;
      argc -= 2;
      argv += 2;
    } else if (option == "--initialize-first") {
      g_initialize_first = true;
      argc -= 1;
      argv += 1;
    } else {
      break;
    }
  }
  if (g_initialize_first && !g_revision) argc = 0;  // the refusal is that revision's
  if (argc >= 4) {
    const std::string_view mode = argv[1];
    if (mode == "call" || mode == "big" || mode == "tools") {
      if (std::string_view(argv[2]) == "--") return run_stdio(mode, argv + 3);
      if (std::string_view(argv[2]) == "--http" && argc == 4)
        return run_http(mode, std::atoi(argv[3]));
    }
  }
  std::fprintf(stderr,
               "usage: floor_client [--revision 2026-07-28 [--initialize-first]] call|big|tools "
               "-- SERVER [ARGS...]\n"
               "       floor_client [--revision 2026-07-28 [--initialize-first]] call|big|tools "
               "--http PORT\n");
  return 2;
}
