// ScriptServer: a scripted HTTP/1.1 server for the HTTP transport tests.
//
// It listens on a loopback address (127.0.0.1 unless told otherwise) on an
// ephemeral port and serves every connection on a thread of its own, so a
// client may hold one stream open while it posts on another connection. Each
// request is recorded as it arrived on the wire (header lines in their order
// and spelling, and the number of the connection it came on) and answered
// with the next reply of the script in order of arrival, whose bytes are
// written verbatim; the last reply repeats. A reply says what becomes of the
// connection afterwards, and can hold back its second part until a request
// with a given body has arrived (a server that waits for the client's answer
// to its own request). The text "{port}" in a reply stands for the server's
// own port. The destructor stops every thread; requests(), connections()
// and most_open() may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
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
  int connection = 0;  // 1 for the first connection the server accepted, and so on

  // Values of the headers named exactly `name` (same case), in order.
  [[nodiscard]] std::vector<std::string> values(std::string_view name) const;
};

enum class AfterReply {
  kClose,      // close the connection
  kHoldOpen,   // keep it open and read nothing more, until the client leaves
  kKeepAlive,  // read the next request from it
};

struct ScriptedReply {
  ScriptedReply(std::string bytes_, AfterReply after_ = AfterReply::kClose,
                std::optional<std::string> await_body_ = std::nullopt, std::string rest_ = {})
      : bytes(std::move(bytes_)),
        after(after_),
        await_body(std::move(await_body_)),
        rest(std::move(rest_)) {}

  std::string bytes;
  AfterReply after = AfterReply::kClose;
  // When set, `rest` follows `bytes` once a request with exactly this body
  // has arrived on any connection.
  std::optional<std::string> await_body;
  std::string rest;
};

// How a complete response leaves its connection.
enum class Ending {
  kAnnouncedClose,  // "Connection: close", then closed
  kKeepAlive,       // kept open for the next request
  kSilentClose,     // closed without saying so, as a server that drops idle connections
};

// The answers of a server of the handshake revision to our first request
// (initialize) and to the tool call that follows it, for the scripts of the
// end-to-end tests.
inline constexpr const char* kInitResult =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{}}})";
inline constexpr const char* kCallResult =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"done"}]}})";

// A complete response with Content-Length added.
[[nodiscard]] ScriptedReply reply(int status, const HeaderPairs& headers, std::string_view body,
                                  Ending ending = Ending::kAnnouncedClose);

// A 200 response with `extra` headers and Content-Type application/json.
[[nodiscard]] ScriptedReply json_reply(std::string_view body, HeaderPairs extra = {},
                                       Ending ending = Ending::kAnnouncedClose);

// The head of a 200 event stream without a length: its body runs until the
// connection closes.
[[nodiscard]] std::string event_stream_head();

// One event carrying `data`.
[[nodiscard]] std::string event(std::string_view data);

// `text` compressed in the gzip format.
[[nodiscard]] std::string gzip(std::string_view text);

// The header lines a client chose itself, as "Name: value": all but the
// Host, User-Agent, Accept-Encoding and Content-Length that libcurl adds.
[[nodiscard]] std::vector<std::string> chosen_headers(const CapturedRequest& request);

class ScriptServer {
 public:
  // `port` 0 lets the system pick one.
  explicit ScriptServer(std::vector<ScriptedReply> script, std::string address = "127.0.0.1",
                        int port = 0);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "/mcp") const;
  [[nodiscard]] std::vector<CapturedRequest> requests() const;
  [[nodiscard]] int connections() const { return connections_; }
  // Calls `observer` with each request as it arrives, before it is answered
  // (on the connection's thread, one call at a time): to note what else was
  // true at that moment. Set it before the client starts.
  void observe(std::function<void(const CapturedRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }
  // The most connections the server held open at one time.
  [[nodiscard]] int most_open() const { return most_open_; }

 private:
  void serve();
  void serve_connection(int client, int number);
  [[nodiscard]] std::optional<CapturedRequest> read_request(int fd, std::string& data) const;
  [[nodiscard]] bool wait_for_body(const std::string& body) const;
  [[nodiscard]] bool wait_readable(int fd) const;

  std::vector<ScriptedReply> script_;
  std::string address_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
  std::atomic<int> most_open_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<CapturedRequest> requests_;
  std::function<void(const CapturedRequest&)> observer_;  // guarded by mutex_
  std::vector<std::thread> workers_;                      // guarded by mutex_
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
