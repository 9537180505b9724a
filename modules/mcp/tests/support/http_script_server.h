// ScriptServer: a scripted HTTP/1.1 server for the HTTP transport tests.
//
// It listens on 127.0.0.1 on an ephemeral port and serves one connection at a
// time on its own thread. Each request is recorded as it arrived on the wire
// (header lines in their order and spelling) and answered with the next reply
// of the script, whose bytes are written verbatim; the last reply repeats.
// A reply can keep the connection open afterwards, for a server that stalls.
// The destructor stops the thread; requests() may be called from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorel::test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct CapturedRequest {
  std::string request_line;
  HeaderPairs headers;  // as received, in order
  std::string body;

  // Values of the headers named exactly `name` (same case), in order.
  [[nodiscard]] std::vector<std::string> values(std::string_view name) const;
};

enum class AfterReply { kClose, kHoldOpen };

struct ScriptedReply {
  std::string bytes;
  AfterReply after = AfterReply::kClose;
};

// A complete response with Content-Length and "Connection: close" added,
// after which the connection is closed.
[[nodiscard]] ScriptedReply reply(int status, const HeaderPairs& headers, std::string_view body);

// A 200 response with `extra` headers and Content-Type application/json.
[[nodiscard]] ScriptedReply json_reply(std::string_view body, HeaderPairs extra = {});

// `text` compressed in the gzip format.
[[nodiscard]] std::string gzip(std::string_view text);

// The header lines a client chose itself, as "Name: value": all but the
// Host, User-Agent, Accept-Encoding and Content-Length that libcurl adds.
[[nodiscard]] std::vector<std::string> chosen_headers(const CapturedRequest& request);

class ScriptServer {
 public:
  explicit ScriptServer(std::vector<ScriptedReply> script);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "/mcp") const;
  [[nodiscard]] std::vector<CapturedRequest> requests() const;

 private:
  void serve();
  void serve_one(int client);
  [[nodiscard]] bool wait_readable(int fd) const;

  std::vector<ScriptedReply> script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<CapturedRequest> requests_;
  std::thread thread_;
};

// A loopback port that refuses connections: a socket bound but never
// listening. The port stays unusable for as long as the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace vorel::test
