#include "support/http_script_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace vorel::test {
namespace {

constexpr int kPollMs = 20;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// A socket bound to 127.0.0.1 on a port the system picks.
int bound_loopback_socket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind() failed");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

HeaderPairs parse_headers(std::string_view head, std::string& request_line) {
  HeaderPairs headers;
  std::size_t pos = head.find("\r\n");
  request_line = std::string(head.substr(0, pos));
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string_view line = head.substr(start, pos - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return headers;
}

std::size_t content_length(const HeaderPairs& headers) {
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "content-length") return std::strtoul(value.c_str(), nullptr, 10);
  }
  return 0;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), 0);
    if (n <= 0) return;  // the client went away; nothing more to say
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::vector<std::string> CapturedRequest::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [key, value] : headers) {
    if (key == name) found.push_back(value);
  }
  return found;
}

ScriptedReply reply(int status, const HeaderPairs& headers, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return {std::move(out), AfterReply::kClose};
}

ScriptedReply json_reply(std::string_view body, HeaderPairs extra) {
  extra.emplace_back("Content-Type", "application/json");
  return reply(200, extra, body);
}

std::string gzip(std::string_view text) {
  std::string out;
  httplib::detail::gzip_compressor compressor;
  compressor.compress(text.data(), text.size(), true, [&](const char* data, std::size_t n) {
    out.append(data, n);
    return true;
  });
  return out;
}

std::vector<std::string> chosen_headers(const CapturedRequest& request) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) {
    if (name == "Host" || name == "User-Agent" || name == "Accept-Encoding" ||
        name == "Content-Length") {
      continue;
    }
    lines.push_back(name + ": " + value);
  }
  return lines;
}

ScriptServer::ScriptServer(std::vector<ScriptedReply> script) : script_(std::move(script)) {
  // A client that hangs up while a reply is being written must not end the
  // test process.
  std::signal(SIGPIPE, SIG_IGN);
  listener_ = bound_loopback_socket(port_);
  if (::listen(listener_, 16) != 0) throw std::runtime_error("listen() failed");
  thread_ = std::thread([this] { serve(); });
}

ScriptServer::~ScriptServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string ScriptServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<CapturedRequest> ScriptServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ScriptServer::wait_readable(int fd) const {
  pollfd p{fd, POLLIN, 0};
  while (!stop_) {
    if (::poll(&p, 1, kPollMs) > 0) return true;
  }
  return false;
}

void ScriptServer::serve() {
  while (wait_readable(listener_)) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client >= 0) serve_one(client);
  }
}

void ScriptServer::serve_one(int client_fd) {
  const Fd client(client_fd);
  std::string data;
  char chunk[65536];
  std::size_t head_end = std::string::npos;
  std::size_t total = 0;
  while (head_end == std::string::npos || data.size() < total) {
    if (!wait_readable(client.get())) return;
    const ssize_t n = ::recv(client.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return;
    data.append(chunk, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      CapturedRequest probe;
      total = head_end + 4 +
              content_length(parse_headers(data.substr(0, head_end), probe.request_line));
    }
  }
  CapturedRequest request;
  request.headers = parse_headers(std::string_view(data).substr(0, head_end), request.request_line);
  request.body = data.substr(head_end + 4, total - head_end - 4);
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    index = std::min(requests_.size(), script_.size()) - 1;
  }
  write_all(client.get(), script_[index].bytes);
  if (script_[index].after == AfterReply::kHoldOpen) {
    // Keep the connection until the client gives up on it.
    while (wait_readable(client.get()) && ::recv(client.get(), chunk, sizeof chunk, 0) > 0) {
    }
  }
}

RefusingPort::RefusingPort() : fd_(bound_loopback_socket(port_)) {}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace vorel::test
