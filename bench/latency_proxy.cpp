// latency_proxy: a loopback TCP proxy that adds the delays of a distant server,
// so that the bench can show what a client's round trips cost.
//
//   latency_proxy --upstream PORT [--rtt MS] [--port N] [--port-file F] [--count-file F]
//                 [--exchange-file E]
//
// It listens on 127.0.0.1 (port N, or any free port, written to F) and forwards
// every accepted connection to 127.0.0.1:PORT, delayed as a network whose round
// trip takes MS milliseconds (default 50) would delay it:
//   - opening a connection costs one round trip (the TCP handshake): what the
//     client sends is held until one round trip after the accept;
//   - every chunk read from either side is written to the other side half a round
//     trip after it was read (or after it was let go), in order; so is the end of
//     the stream.
// A client's first exchange on a new connection therefore takes two round trips,
// every later one on the same connection one.
// Each direction of each connection has its own reader and writer thread, so
// connections never wait for one another.
//
// Connections are counted: after each accept the number accepted so far is
// written to F (--count-file, replaced atomically), and on SIGTERM or SIGINT
// the total is printed on standard error ("latency_proxy: N connections")
// before the proxy exits with status 0.
// So are exchanges: on each connection, the first chunk the client sends and
// every chunk it sends after the server has sent something begin one; the number
// so far is written to E (--exchange-file) as each one begins. A client that
// waits for each answer before its next request (and HTTP/1.1 without
// pipelining does) makes one exchange per request, however its bytes are split
// into chunks; each costs it a round trip, on top of one per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Config {
  int upstream = 0;
  int port = 0;
  Clock::duration rtt = std::chrono::milliseconds(50);
  const char* port_file = nullptr;
  const char* count_file = nullptr;
  const char* exchange_file = nullptr;
};

Config g_config;
std::atomic<long> g_connections{0};
std::atomic<long> g_exchanges{0};
std::mutex g_count_file_mutex;

// Writes `text` to `path` through a temporary file and a rename, so that a
// reader never sees a half-written file.
void replace_file(const char* path, const std::string& text) {
  const std::string tmp = std::string(path) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return std::perror(tmp.c_str());
  std::fputs(text.c_str(), f);
  if (std::fclose(f) == 0) std::rename(tmp.c_str(), path);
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

// One chunk on its way: due to be written at `due`; an empty chunk with `end`
// set stands for the end of the stream.
struct Chunk {
  Clock::time_point due;
  std::string data;
  bool end = false;
};

void count_exchange() {
  ++g_exchanges;
  if (g_config.exchange_file == nullptr) return;
  const std::lock_guard lock(g_count_file_mutex);
  replace_file(g_config.exchange_file, std::to_string(g_exchanges.load()) + "\n");
}

// One direction of a connection: what is read from `from` is written to `to`
// half a round trip later, and not before `gate`. Both directions share
// `answered`: whether the server has sent something since the client's last
// chunk (set at first, so that the first chunk begins an exchange).
class Direction {
 public:
  Direction(int from, int to, Clock::time_point gate, bool upstream, std::atomic<bool>& answered)
      : from_(from), to_(to), gate_(gate), upstream_(upstream), answered_(answered) {}

  void read_loop() {
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        if (!upstream_) {
          answered_ = true;
        } else if (answered_.exchange(false)) {
          count_exchange();
        }
      }
      Chunk chunk{std::max(Clock::now(), gate_) + g_config.rtt / 2, {}, n <= 0};
      if (n > 0) chunk.data.assign(buf, static_cast<std::size_t>(n));
      {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(chunk));
      }
      ready_.notify_one();
      if (n <= 0) return;
    }
  }

  void write_loop() {
    while (true) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        chunk = std::move(queue_.front());
        queue_.pop_front();
      }
      std::this_thread::sleep_until(chunk.due);
      if (chunk.end) {
        ::shutdown(to_, SHUT_WR);
        return;
      }
      if (!write_all(to_, chunk.data)) {
        // The receiver is gone: stop reading what was meant for it.
        ::shutdown(from_, SHUT_RD);
        drain();
        return;
      }
    }
  }

 private:
  // Takes what is still queued until the reader has queued its end.
  void drain() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [this] { return !queue_.empty(); });
      const bool end = queue_.back().end;
      queue_.clear();
      if (end) return;
    }
  }

  int from_;
  int to_;
  Clock::time_point gate_;
  bool upstream_;
  std::atomic<bool>& answered_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Chunk> queue_;
};

int connect_upstream() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(g_config.upstream));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void set_nodelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Forwards one accepted connection until both directions have ended.
void serve(int client, Clock::time_point accepted) {
  const int server = connect_upstream();
  if (server < 0) {
    std::perror("latency_proxy: connect to the upstream port");
    ::close(client);
    return;
  }
  set_nodelay(client);
  set_nodelay(server);
  std::atomic<bool> answered{true};
  Direction up(client, server, accepted + g_config.rtt, true, answered);
  Direction down(server, client, accepted, false, answered);
  {
    std::jthread up_reader(&Direction::read_loop, &up);
    std::jthread up_writer(&Direction::write_loop, &up);
    std::jthread down_reader(&Direction::read_loop, &down);
    std::jthread down_writer(&Direction::write_loop, &down);
  }
  ::close(server);
  ::close(client);
}

void count_connection() {
  ++g_connections;
  if (g_config.count_file == nullptr) return;
  const std::lock_guard lock(g_count_file_mutex);
  replace_file(g_config.count_file, std::to_string(g_connections.load()) + "\n");
}

[[noreturn]] void accept_loop(int lfd) {
  while (true) {
    const int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("latency_proxy: accept");
      std::exit(1);
    }
    const Clock::time_point accepted = Clock::now();
    count_connection();
    std::thread(serve, fd, accepted).detach();
  }
}

int listen_loopback() {
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (lfd < 0) return std::perror("latency_proxy: socket"), -1;
  const int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(g_config.port));
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 128) != 0)
    return std::perror("latency_proxy: bind/listen"), -1;
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port)) + "\n";
  if (g_config.port_file != nullptr) {
    replace_file(g_config.port_file, port);
  } else {
    std::fputs(port.c_str(), stdout);
    std::fflush(stdout);
  }
  return lfd;
}

bool parse_args(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--upstream") {
      g_config.upstream = std::atoi(v);
    } else if (a == "--rtt") {
      g_config.rtt = std::chrono::milliseconds(std::atol(v));
    } else if (a == "--port") {
      g_config.port = std::atoi(v);
    } else if (a == "--port-file") {
      g_config.port_file = v;
    } else if (a == "--count-file") {
      g_config.count_file = v;
    } else if (a == "--exchange-file") {
      g_config.exchange_file = v;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && g_config.upstream > 0 && g_config.rtt.count() >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse_args(argc, argv)) {
    std::fprintf(stderr,
                 "usage: latency_proxy --upstream PORT [--rtt MS] [--port N] [--port-file F] "
                 "[--count-file F] [--exchange-file E]\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT are taken by sigwait below, never by a handler: block
  // them before any thread starts, so that every thread inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const int lfd = listen_loopback();
  if (lfd < 0) return 1;
  if (g_config.count_file != nullptr) replace_file(g_config.count_file, "0\n");
  if (g_config.exchange_file != nullptr) replace_file(g_config.exchange_file, "0\n");
  std::thread(accept_loop, lfd).detach();

  int sig = 0;
  sigwait(&stop, &sig);
  std::fprintf(stderr, "latency_proxy: %ld connections, %ld exchanges\n", g_connections.load(),
               g_exchanges.load());
  std::fflush(stderr);
  // Threads may still be blocked on sockets: leave without unwinding them.
  std::_Exit(0);
}
