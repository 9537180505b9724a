// minimal_server: a small, fast MCP server for the benchmark.
//
// It does as little as a server can, so that the time measured around it is
// the client's. Messages are scanned, not parsed into a tree, and answers are
// written with plain write(2).
//
//   minimal_server [options]                     stdio: one JSON-RPC message per line
//   minimal_server --http --port-file FILE       HTTP/1.1 on 127.0.0.1, port written to FILE
//   minimal_server --dump-big FILE               writes the answer to the "big" call and exits
//
// Options (each also read from the environment variable named in brackets):
//   --tools N      tools in tools/list, at least 2          [BENCH_TOOLS, default 2]
//   --pages P      pages tools/list is split into           [BENCH_PAGES, default 1]
//   --big BYTES    length of the text the "big" tool returns [BENCH_BIG_BYTES, default 8 MiB]
//   --port N       HTTP port (0: any free port)             [default 0]
//   --revision 2026-07-28   speak only that revision (below)
//
// Tools: "echo" returns its "text" argument (or "ok"), "big" returns one text
// block of --big bytes (lines of 63 letters and a newline), the rest are fillers.
// It answers initialize, ping, tools/list and tools/call, ignores
// notifications and responses, and answers anything else with "method not found".
//
// With --revision 2026-07-28 it is a server of that revision alone: it refuses
// "initialize" with -32022 whose data.supported is ["2026-07-28"], answers
// server/discover, tools/list and tools/call only when params._meta names that
// revision (-32602 otherwise), and marks each result "resultType":"complete".
// Over HTTP it hands out no session, refuses a request whose MCP-Protocol-Version,
// Mcp-Method or Mcp-Name header does not match its body (400, -32020) and
// answers an error with 400 (404 for an unknown method).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

struct Config {
  long tools = 2;
  long pages = 1;
  long big = 8L << 20;
  bool stateless = false;  // --revision 2026-07-28
};

constexpr std::string_view kStatelessRevision = "2026-07-28";

Config g_config;

// ---- a scanner for one JSON text: finds members, copies raw values ----------

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Skips one value starting at pos_ (after whitespace); false when malformed.
  bool skip_value() {
    ws();
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      ws();
      if (pos_ < s_.size() && s_[pos_] == close) {
        ++pos_;
        return true;
      }
      while (true) {
        if (c == '{') {
          ws();
          if (!skip_string()) return false;
          ws();
          if (pos_ >= s_.size() || s_[pos_] != ':') return false;
          ++pos_;
        }
        if (!skip_value()) return false;
        ws();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (s_[pos_] == close) {
          ++pos_;
          return true;
        }
        return false;
      }
    }
    // number, true, false, null
    const std::size_t start = pos_;
    while (pos_ < s_.size() && std::strchr(",]} \t\r\n", s_[pos_]) == nullptr) ++pos_;
    return pos_ > start;
  }

  // The raw text of member `key` of the object `obj` (itself raw JSON); empty when absent.
  static std::string_view member(std::string_view obj, std::string_view key) {
    Scanner sc(obj);
    sc.ws();
    if (sc.pos_ >= obj.size() || obj[sc.pos_] != '{') return {};
    ++sc.pos_;
    while (true) {
      sc.ws();
      const std::size_t kstart = sc.pos_;
      if (!sc.skip_string()) return {};
      const std::string_view k = obj.substr(kstart + 1, sc.pos_ - kstart - 2);
      sc.ws();
      if (sc.pos_ >= obj.size() || obj[sc.pos_] != ':') return {};
      ++sc.pos_;
      sc.ws();
      const std::size_t vstart = sc.pos_;
      if (!sc.skip_value()) return {};
      if (k == key) return obj.substr(vstart, sc.pos_ - vstart);
      sc.ws();
      if (sc.pos_ >= obj.size() || obj[sc.pos_] != ',') return {};
      ++sc.pos_;
    }
  }

 private:
  void ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
      ++pos_;
  }
  bool skip_string() {
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '\\') {
        ++pos_;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// A JSON string's content when it has no escapes (enough for method names and cursors).
std::string_view plain_string(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return {};
  return raw.substr(1, raw.size() - 2);
}

// ---- answers ----------------------------------------------------------------

std::string envelope(std::string_view id, std::string_view result) {
  std::string out;
  out.reserve(result.size() + id.size() + 40);
  out += R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"result":)";
  out += result;
  out += '}';
  return out;
}

std::string error_reply(std::string_view id, int code, std::string_view message,
                        std::string_view data = {}) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":")";
  out += message;
  out += '"';
  if (!data.empty()) {
    out += R"(,"data":)";
    out += data;
  }
  out += "}}";
  return out;
}

// A result of the 2026-07-28 revision: the same members after its "resultType"
// (and, for a list, how long it may be cached).
std::string revision_result(std::string_view result, bool cacheable) {
  if (!g_config.stateless) return std::string(result);
  std::string out = R"({"resultType":"complete",)";
  if (cacheable) out += R"("ttlMs":0,"cacheScope":"private",)";
  out += result.substr(1);
  return out;
}

std::string tool_name(long i) {
  if (i == 0) return "echo";
  if (i == 1) return "big";
  char buf[32];
  std::snprintf(buf, sizeof buf, "tool_%05ld", i);
  return buf;
}

std::string tools_page(long page) {
  const long per = (g_config.tools + g_config.pages - 1) / g_config.pages;
  const long first = page * per;
  const long last = std::min(g_config.tools, first + per);
  std::string out = R"({"tools":[)";
  out.reserve(static_cast<std::size_t>(per) * 200 + 64);
  for (long i = first; i < last; ++i) {
    if (i > first) out += ',';
    out += R"({"name":")";
    out += tool_name(i);
    out += R"(","description":")";
    if (i == 0) {
      out += "Returns the text argument unchanged";
    } else if (i == 1) {
      out += "Returns one large text block";
    } else {
      out += "A filler tool number ";
      out += std::to_string(i);
      out += ", here to make the list long";
    }
    out += R"(","inputSchema":{"type":"object","properties":{"text":{"type":"string"}}}})";
  }
  out += ']';
  if (last < g_config.tools) {
    out += R"(,"nextCursor":"p)";
    out += std::to_string(page + 1);
    out += '"';
  }
  out += '}';
  return out;
}

std::string text_result(std::string_view raw_json_string) {
  std::string out = R"({"content":[{"type":"text","text":)";
  out += raw_json_string;
  out += R"(}],"isError":false})";
  return out;
}

// The "big" tool's answer, built in one buffer: a text block of lines of 63
// letters and a newline, `big` bytes long once decoded.
std::string big_reply(std::string_view id) {
  static constexpr std::string_view kLine =
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk\\n";
  static_assert(kLine.size() == 65);
  const auto n = static_cast<std::size_t>(g_config.big);
  std::string out;
  out.reserve(n + n / 64 + id.size() + 128);
  out += R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += g_config.stateless
             ? R"(,"result":{"resultType":"complete","content":[{"type":"text","text":")"
             : R"(,"result":{"content":[{"type":"text","text":")";
  for (std::size_t i = 0; i < n / 64; ++i) out += kLine;
  out += kLine.substr(0, n % 64);
  out += R"("}],"isError":false}})";
  return out;
}

// The answer to one message, or nothing for a notification or a response.
// `error` receives the code of an error answer (0 otherwise).
std::string answer(std::string_view line, bool* is_initialize = nullptr, int* error = nullptr) {
  const std::string_view id = Scanner::member(line, "id");
  const std::string_view method = plain_string(Scanner::member(line, "method"));
  if (id.empty() || id == "null" || method.empty()) return {};
  const auto refuse = [&](int code, std::string_view message, std::string_view data = {}) {
    if (error != nullptr) *error = code;
    return error_reply(id, code, message, data);
  };
  if (g_config.stateless) {
    if (method == "initialize") {
      std::string data = R"({"supported":["2026-07-28"],"requested":)";
      const std::string_view requested =
          Scanner::member(Scanner::member(line, "params"), "protocolVersion");
      data += requested.empty() ? "null" : requested;
      data += '}';
      return refuse(-32022, "Unsupported protocol version", data);
    }
    const std::string_view meta = Scanner::member(Scanner::member(line, "params"), "_meta");
    if (plain_string(Scanner::member(meta, "io.modelcontextprotocol/protocolVersion")) !=
            kStatelessRevision ||
        Scanner::member(meta, "io.modelcontextprotocol/clientCapabilities").empty()) {
      return refuse(-32602, "params._meta lacks the protocol version or client capabilities");
    }
    if (method == "server/discover") {
      return envelope(
          id,
          R"({"resultType":"complete","supportedVersions":["2026-07-28"],"capabilities":{"tools":{}},"ttlMs":0,"cacheScope":"private","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"minimal-bench-server","version":"1.0.0"}}})");
    }
  }
  if (method == "initialize") {
    if (is_initialize != nullptr) *is_initialize = true;
    std::string_view version =
        plain_string(Scanner::member(Scanner::member(line, "params"), "protocolVersion"));
    if (version.empty()) version = "2025-06-18";
    std::string r = R"({"protocolVersion":")";
    r += version;
    r +=
        R"(","capabilities":{"tools":{}},"serverInfo":{"name":"minimal-bench-server","version":"1.0.0"}})";
    return envelope(id, r);
  }
  if (method == "ping" && !g_config.stateless) return envelope(id, "{}");
  if (method == "tools/list") {
    long page = 0;
    const std::string_view cursor =
        plain_string(Scanner::member(Scanner::member(line, "params"), "cursor"));
    if (!cursor.empty()) {
      if (cursor.front() != 'p') return refuse(-32602, "bad cursor");
      page = std::strtol(std::string(cursor.substr(1)).c_str(), nullptr, 10);
      if (page < 0 || page >= g_config.pages) return refuse(-32602, "bad cursor");
    }
    return envelope(id, revision_result(tools_page(page), true));
  }
  if (method == "tools/call") {
    const std::string_view params = Scanner::member(line, "params");
    const std::string_view name = plain_string(Scanner::member(params, "name"));
    if (name == "echo") {
      std::string_view text = Scanner::member(Scanner::member(params, "arguments"), "text");
      if (text.empty() || text.front() != '"') text = R"("ok")";
      return envelope(id, revision_result(text_result(text), false));
    }
    if (name == "big") return big_reply(id);
    for (long i = 2; i < g_config.tools; ++i) {
      if (name == tool_name(i)) return envelope(id, revision_result(text_result(R"("ok")"), false));
    }
    return refuse(-32602, "unknown tool");
  }
  return refuse(-32601, "method not found");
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

// ---- stdio ------------------------------------------------------------------

int serve_stdio() {
  std::string buf;
  std::size_t scanned = 0;
  char chunk[65536];
  while (true) {
    const std::size_t nl = buf.find('\n', scanned);
    if (nl == std::string::npos) {
      scanned = buf.size();
      const ssize_t n = ::read(0, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      buf.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    const std::string_view line(buf.data(), nl);
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      std::string out = answer(line);
      if (!out.empty()) {
        out += '\n';
        if (!write_all(1, out)) return 0;
      }
    }
    buf.erase(0, nl + 1);
    scanned = 0;
  }
}

// ---- HTTP/1.1 on loopback ---------------------------------------------------

bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != name[i]) return false;
  }
  return true;
}

// A header line's value, without the name and the white space around it.
std::string_view header_value(std::string_view line) {
  std::string_view v = line.substr(line.find(':') + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

void serve_connection(int fd) {
  std::string buf;
  char chunk[65536];
  while (true) {
    std::size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return;
      }
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string_view head(buf.data(), head_end);
    const std::string_view method = head.substr(0, head.find(' '));
    std::size_t length = 0;
    bool close_after = false;
    // The 2026-07-28 revision's headers, which must match the body.
    std::string_view version_header;
    std::string_view method_header;
    std::string_view name_header;
    bool has_method_header = false;
    bool has_name_header = false;
    for (std::size_t p = head.find("\r\n"); p != std::string_view::npos;) {
      const std::size_t next = head.find("\r\n", p + 2);
      const std::string_view h = head.substr(
          p + 2, next == std::string_view::npos ? std::string_view::npos : next - p - 2);
      if (iequals_prefix(h, "content-length:")) {
        length = std::strtoul(std::string(h.substr(15)).c_str(), nullptr, 10);
      } else if (iequals_prefix(h, "connection:") && h.find("close") != std::string_view::npos) {
        close_after = true;
      } else if (iequals_prefix(h, "mcp-protocol-version:")) {
        version_header = header_value(h);
      } else if (iequals_prefix(h, "mcp-method:")) {
        method_header = header_value(h);
        has_method_header = true;
      } else if (iequals_prefix(h, "mcp-name:")) {
        name_header = header_value(h);
        has_name_header = true;
      }
      p = next;
    }
    const std::size_t body_start = head_end + 4;
    while (buf.size() < body_start + length) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return;
      }
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string_view body(buf.data() + body_start, length);

    std::string status = "200 OK";
    std::string extra;
    std::string reply;
    if (method == "POST" && g_config.stateless) {
      int error = 0;
      reply = answer(body, nullptr, &error);
      const std::string_view id = Scanner::member(body, "id");
      const std::string_view rpc_method = plain_string(Scanner::member(body, "method"));
      const std::string_view name =
          plain_string(Scanner::member(Scanner::member(body, "params"), "name"));
      const bool headers_match =
          rpc_method == "initialize" ||
          (version_header == kStatelessRevision && has_method_header &&
           method_header == rpc_method &&
           (rpc_method != "tools/call" ? !has_name_header
                                       : has_name_header && name_header == name));
      if (!headers_match && !id.empty()) {
        reply = error_reply(id, -32020, "headers do not match the body");
        error = -32020;
      }
      if (reply.empty()) status = "202 Accepted";
      if (error == -32601) {
        status = "404 Not Found";
      } else if (error != 0) {
        status = "400 Bad Request";
      }
    } else if (method == "POST") {
      bool init = false;
      reply = answer(body, &init);
      if (reply.empty()) status = "202 Accepted";
      if (init) extra = "Mcp-Session-Id: bench-session-1\r\n";
    } else if (method == "DELETE") {
      status = "200 OK";
    } else {
      status = "405 Method Not Allowed";
      extra = "Allow: POST, DELETE\r\n";
    }
    std::string out = "HTTP/1.1 " + status + "\r\n" + extra;
    if (!reply.empty()) out += "Content-Type: application/json\r\n";
    out += "Content-Length: " + std::to_string(reply.size()) + "\r\n";
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    if (reply.size() < 65536) {
      out += reply;
      if (!write_all(fd, out)) break;
    } else if (!write_all(fd, out) || !write_all(fd, reply)) {
      break;
    }
    buf.erase(0, body_start + length);
    if (close_after) break;
  }
  ::close(fd);
}

int serve_http(int port, const char* port_file) {
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) return std::perror("socket"), 1;
  const int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::perror("bind"), 1;
  if (::listen(lfd, 128) != 0) return std::perror("listen"), 1;
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int bound = ntohs(addr.sin_port);
  if (port_file != nullptr) {
    const std::string tmp = std::string(port_file) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) return std::perror("port file"), 1;
    std::fprintf(f, "%d\n", bound);
    std::fclose(f);
    std::rename(tmp.c_str(), port_file);
  } else {
    std::printf("%d\n", bound);
    std::fflush(stdout);
  }
  while (true) {
    const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::perror("accept"), 1;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serve_connection, fd).detach();
  }
}

long env_or(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  g_config.tools = env_or("BENCH_TOOLS", g_config.tools);
  g_config.pages = env_or("BENCH_PAGES", g_config.pages);
  g_config.big = env_or("BENCH_BIG_BYTES", g_config.big);
  bool http = false;
  int port = 0;
  const char* port_file = nullptr;
  const char* dump_big = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--http") {
      http = true;
    } else if (a == "--tools" && has_value) {
      g_config.tools = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--pages" && has_value) {
      g_config.pages = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--big" && has_value) {
      g_config.big = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--port" && has_value) {
      port = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (a == "--port-file" && has_value) {
      port_file = argv[++i];
    } else if (a == "--revision" && has_value) {
      if (std::string_view(argv[++i]) != kStatelessRevision) {
        std::fprintf(stderr, "minimal_server: --revision takes only %s\n",
                     kStatelessRevision.data());
        return 2;
      }
      g_config.stateless = true;
    } else if (a == "--dump-big" && has_value) {
      dump_big = argv[++i];
    } else {
      std::fprintf(stderr, "minimal_server: unknown or incomplete option %s\n", argv[i]);
      return 2;
    }
  }
  if (g_config.tools < 2) g_config.tools = 2;
  if (g_config.pages < 1) g_config.pages = 1;
  if (g_config.pages > g_config.tools) g_config.pages = g_config.tools;
  if (g_config.big < 0) g_config.big = 0;

  if (dump_big != nullptr) {
    FILE* f = std::fopen(dump_big, "w");
    if (f == nullptr) return std::perror(dump_big), 1;
    const std::string doc =
        answer(
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"big","arguments":{}}})") +
        "\n";
    std::fwrite(doc.data(), 1, doc.size(), f);
    return std::fclose(f) == 0 ? 0 : 1;
  }
  return http ? serve_http(port, port_file) : serve_stdio();
}
