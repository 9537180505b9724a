/*
 * Plays a fixed script of HTTP replies over plain sockets and records what clients send. One
 * thread accepts connections and starts a worker for each; a worker reads a request, records it
 * under the mutex, picks the reply by the number of requests recorded so far on all connections,
 * and writes it. Recording also wakes workers that hold back the second part of a reply until a
 * certain body arrives. Waits for input or for a body recheck the stop flag at short intervals,
 * which lets the destructor join the threads.
 */
#include "support/http_script_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace vorel::test {
namespace {

// The longest a single poll or condition wait lasts before stop_ is looked at again.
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

// A socket bound to `address` (a loopback address) on `port`, or on a port
// the system picks when `port` is 0; `port` then holds the port bound.
int bound_loopback_socket(const std::string& address, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    throw std::runtime_error("bad address " + address);
  }
  socklen_t len = sizeof addr;
  // getsockname overwrites addr with what was really bound, which is how a request for port 0
  // learns the number the system picked.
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
  // The head arrives without its closing blank line, so the last header has no line end: find
  // gives npos, substr clamps the oversized count to the end of head, and the loop stops after
  // that line.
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

// The name is compared without regard to case, and the first match wins. A missing header or a
// value that does not start with a number gives 0, which means no body.
std::size_t content_length(const HeaderPairs& headers) {
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "content-length") return std::strtoul(value.c_str(), nullptr, 10);
  }
  return 0;
}

// Writes the reply with "{port}" filled in.
void write_all(int fd, std::string bytes, int port) {
  // The search can restart from the beginning each time because the digits put in never form
  // another placeholder; 6 is the length of "{port}".
  for (auto at = bytes.find("{port}"); at != std::string::npos; at = bytes.find("{port}")) {
    bytes.replace(at, 6, std::to_string(port));
  }
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // send may take only part of the bytes, so the rest is offered again until nothing is left.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), 0);
    if (n <= 0) return;  // the client went away; nothing more to say
    rest.remove_prefix(static_cast<std::size_t>(n));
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

ScriptedReply reply(int status, const HeaderPairs& headers, std::string_view body, Ending ending) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (ending == Ending::kAnnouncedClose) out += "Connection: close\r\n";
  out += "\r\n";
  out += body;
  // Both closing endings act the same on the socket; they differ only in whether the header above
  // warned the client.
  const auto after = ending == Ending::kKeepAlive ? AfterReply::kKeepAlive : AfterReply::kClose;
  return {std::move(out), after};
}

ScriptedReply json_reply(std::string_view body, HeaderPairs extra, Ending ending) {
  extra.emplace_back("Content-Type", "application/json");
  return reply(200, extra, body, ending);
}

std::string event_stream_head() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
}

std::string event(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }

std::string gzip(std::string_view text) {
  std::string out;
  httplib::detail::gzip_compressor compressor;
  // The true marks this as the last input, so one call also writes the end of the gzip stream.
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

ScriptServer::ScriptServer(std::vector<ScriptedReply> script, std::string address, int port)
    : script_(std::move(script)), address_(std::move(address)), port_(port) {
  // A client that hangs up while a reply is being written must not end the
  // test process.
  std::signal(SIGPIPE, SIG_IGN);
  // port_ is passed by reference and holds the real port from here on, before the thread that
  // serves replies exists.
  listener_ = bound_loopback_socket(address_, port_);
  if (::listen(listener_, 16) != 0) throw std::runtime_error("listen() failed");
  thread_ = std::thread([this] { serve(); });
}

ScriptServer::~ScriptServer() {
  // The order matters: the flag must be set before the joins, or the threads would keep waiting,
  // and the listener is closed only after the thread that polls it has ended.
  stop_ = true;
  arrived_.notify_all();
  thread_.join();
  // The accepting thread has stopped, so no worker is added any more.
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
}

std::string ScriptServer::url(std::string_view path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<CapturedRequest> ScriptServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Hangups and socket errors also make poll return a positive count, so true means that the next
// call on fd will not wait, not that data is there. False means the server is stopping.
bool ScriptServer::wait_readable(int fd) const {
  pollfd p{fd, POLLIN, 0};
  while (!stop_) {
    if (::poll(&p, 1, kPollMs) > 0) return true;
  }
  return false;
}

bool ScriptServer::wait_for_body(const std::string& body) const {
  std::unique_lock lock(mutex_);
  // The search covers every request recorded so far, so a body that arrived before the wait began
  // still counts.
  const auto seen = [&] {
    return stop_ || std::any_of(requests_.begin(), requests_.end(),
                                [&](const CapturedRequest& r) { return r.body == body; });
  };
  while (!seen()) arrived_.wait_for(lock, std::chrono::milliseconds(kPollMs));
  return !stop_;
}

void ScriptServer::serve() {
  while (wait_readable(listener_)) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    const int number = ++connections_;
    // Counted from the accept, so that a connection whose thread has not
    // started yet is open all the same; only this thread raises the most.
    most_open_ = std::max(most_open_.load(), ++open_);
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, client, number] { serve_connection(client, number); });
  }
}

// One request from the connection: its head, then as many body bytes as its
// Content-Length says. `data` keeps what was read beyond it.
std::optional<CapturedRequest> ScriptServer::read_request(int fd, std::string& data) const {
  char chunk[65536];
  std::size_t head_end = std::string::npos;
  std::size_t total = 0;
  CapturedRequest request;
  for (;;) {
    // With the blank line found at 100 and a Content-Length of 20, total is 100 + 4 + 20 = 124,
    // and the body is the 20 bytes from 104.
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      request.headers =
          parse_headers(std::string_view(data).substr(0, head_end), request.request_line);
      total = head_end + 4 + content_length(request.headers);
    }
    // Checked before reading, because data may already hold a whole request left over from the
    // previous read; waiting for more input could then block for nothing.
    if (head_end != std::string::npos && data.size() >= total) break;
    if (!wait_readable(fd)) return std::nullopt;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // The client closed or the read failed; a request received only in part is dropped and never
    // recorded.
    if (n <= 0) return std::nullopt;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  request.body = data.substr(head_end + 4, total - head_end - 4);
  data.erase(0, total);
  return request;
}

void ScriptServer::serve_connection(int client_fd, int number) {
  struct Closed {
    std::atomic<int>& open;
    ~Closed() { --open; }
  } closed{open_};
  const Fd client(client_fd);  // closed before `closed` counts it
  std::string data;
  for (;;) {
    auto request = read_request(client.get(), data);
    if (!request) return;
    request->connection = number;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      // The observer runs with mutex_ held, so it must not call requests() or observe(), which
      // take the same lock.
      if (observer_) observer_(*request);
      requests_.push_back(std::move(*request));
      // Taken under the same lock as the push, so two connections cannot claim the same place.
      // With 2 replies, the third request gets min(3, 2) - 1 = 1, the last one again. The script
      // needs at least one reply, since 0 - 1 would wrap around.
      index = std::min(requests_.size(), script_.size()) - 1;
    }
    arrived_.notify_all();
    const ScriptedReply& scripted = script_[index];
    write_all(client.get(), scripted.bytes, port_);
    // The first part is already sent at this point, so the client can react to it with the request
    // awaited here.
    if (scripted.await_body) {
      if (!wait_for_body(*scripted.await_body)) return;
      write_all(client.get(), scripted.rest, port_);
    }
    if (scripted.after == AfterReply::kClose) return;
    if (scripted.after == AfterReply::kHoldOpen) {
      // Keep the connection until the client gives up on it.
      char chunk[4096];
      // Whatever still arrives is read and thrown away, so it shows up in no record.
      while (wait_readable(client.get()) && ::recv(client.get(), chunk, sizeof chunk, 0) > 0) {
      }
      return;
    }
  }
}

RefusingPort::RefusingPort() : fd_(bound_loopback_socket("127.0.0.1", port_)) {}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace vorel::test
