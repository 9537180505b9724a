// fake_stdio_server: a scripted MCP server on standard input and output, for
// the transport tests and the end-to-end tests of the commands.
//
// Usage:
//   fake_stdio_server [--script FILE | --script-json TEXT] [--log FILE] [other args...]
// Other arguments are ignored (they show up in "self_report"). With no script
// it is a well-behaved server with one tool, "echo". It exits at the end of
// its input (after the "at_eof" actions), or after 60 seconds whatever
// happens.
//
// Log: every byte received on stdin is appended to the log file exactly as
// received, before the line is acted on.
//
// Script (a JSON object, every member optional):
//   "log":           path of the log (when --log is absent)
//   "start":         actions run at start, before stdin is read
//   "handlers":      {key: [actions]} run instead of the default answer when
//                    a message arrives; the key is looked up as "METHOD#N" (the
//                    Nth message with that method, from 1), then "METHOD". An
//                    empty list means: never answer.
//   "at_eof":        actions run when stdin ends; then it exits
//   "tools":         the tools of tools/list (default: one "echo" tool)
//   "page_size":     tools per tools/list page (default: all on one page)
//   "endless_pages": true: every page has a nextCursor
//   "fail_page":     N: page N (from 1) is answered with error -32603 "page N failed"
// Without a handler: initialize answers with the client's protocolVersion
// (else "2025-06-18"), capabilities {"tools":{}} and serverInfo; tools/list
// pages with cursors "page-2", "page-3", ...; tools/call echoes: content is one
// text block holding the compact JSON of "arguments", isError false; ping
// answers {}; other requests get -32601 "Method not found"; notifications and
// responses are ignored.
//
// Actions (objects; in "send"/"reply"/"error" values the string "$id" is
// replaced by the request's id):
//   {"reply": V}               {"jsonrpc":"2.0","id":<id>,"result":V}
//   {"error": E}               {"jsonrpc":"2.0","id":<id>,"error":E}
//   {"send": V}                V as one compact line
//   {"raw": "text"}            text exactly (no "\n" added; use it for banners,
//                              blank and CRLF lines, two documents on a line)
//   {"raw_hex": "ff0a"}        bytes exactly (for lines that are not UTF-8)
//   {"big_reply": N}           a result {"blob":"xxx..."} with N "x"s, one line,
//                              written in pieces (the server holds little)
//   {"big_ping": N}            a ping request whose id is a string of N "p"s
//   {"self_report": true}      a result {"pid":..,"cwd":..,"pgid":..,"argv":[..],"env":{..},
//                              "fds":[..],"signals":{..},"blocked":[..]}: the
//                              descriptors open, the dispositions of SIGPIPE,
//                              SIGINT, SIGTERM, SIGHUP and SIGQUIT ("default",
//                              "ignored" or "handled") and the blocked signals,
//                              all as they were when main began
//   {"wait_for_lines": N}      read (and log) N more lines before going on
//   {"sleep_ms": N}
//   {"stderr": "text"}         text to standard error
//   {"stderr_or_die": "text"}  the same, exiting with status 3 when the write
//                              fails, as a server whose runtime treats a
//                              broken standard error as fatal does
//   {"pid_file": P}            our pid to file P
//   {"close_stdout": true}     close standard output and keep running
//   {"stop_reading": true}     never read stdin again; wait until killed
//   {"stop_self": true}        raise SIGSTOP: stopped, never exits by itself
//   {"grandchild": {"ms": N, "pid_file": P}}  fork a process that keeps our
//                              stdout open for N ms; its pid goes to file P
//   {"flood": true}            notifications as fast as possible, forever
//   {"flood": N}               the same, each one's data an array of N zeros
//   {"notify_every_ms": MS}    a notification every MS ms, forever
//   {"drip": MS}               one byte ("x") every MS ms, never a line end, forever
//   {"endless_line": true}     "x" as fast as possible, never a line end, forever
//   {"exit": CODE}
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "support/slurp.h"

extern char** environ;

namespace {

using vorel::Json;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "fake_stdio_server: %s\n", why.c_str());
  std::exit(3);
}

void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // stdout closed or the client is gone: nothing to do
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void sleep_ms(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::int64_t int_member(const Json& obj, const char* name, std::int64_t fallback) {
  const auto it = obj.find(name);
  return it != obj.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

// What this process was started with, taken before it changes anything.
struct Inherited {
  std::vector<int> fds;
  Json signals = Json::object();
  std::vector<int> blocked;
};

Inherited inherited_state() {
  Inherited in;
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) in.fds.push_back(fd);
  }
  const std::pair<const char*, int> named[] = {{"SIGPIPE", SIGPIPE},
                                               {"SIGINT", SIGINT},
                                               {"SIGTERM", SIGTERM},
                                               {"SIGHUP", SIGHUP},
                                               {"SIGQUIT", SIGQUIT}};
  for (const auto& [name, sig] : named) {
    struct sigaction action {};
    ::sigaction(sig, nullptr, &action);
    in.signals[name] = action.sa_handler == SIG_DFL   ? "default"
                       : action.sa_handler == SIG_IGN ? "ignored"
                                                      : "handled";
  }
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&mask, sig) == 1) in.blocked.push_back(sig);
  }
  return in;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct Message {
  std::string method;  // empty for responses
  Json id;             // null for notifications
  Json params;
  bool is_request() const { return !method.empty() && !id.is_null(); }
};

class FakeServer {
 public:
  FakeServer(Json script, std::vector<std::string> argv, Inherited inherited)
      : script_(std::move(script)), argv_(std::move(argv)), inherited_(std::move(inherited)) {}

  void open_log(const std::string& path) {
    if (path.empty()) return;
    log_fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd_ < 0) die("cannot open log " + path);
  }

  void run() {
    run_actions(member_or("start", Json::array()), Message{});
    while (reading_) {
      auto line = read_line();
      if (!line) {
        run_actions(member_or("at_eof", Json::array()), Message{});
        return;
      }
      dispatch(*line);
    }
    for (;;) ::pause();  // stop_reading: stay until killed (or the alarm)
  }

 private:
  Json member_or(const char* name, Json fallback) const {
    const auto it = script_.find(name);
    return it == script_.end() ? fallback : *it;
  }

  // One line from stdin (without "\n"), logging the raw bytes first.
  std::optional<std::string> read_line() {
    for (;;) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      char buf[8192];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      if (log_fd_ >= 0) write_fd(log_fd_, std::string_view(buf, static_cast<std::size_t>(n)));
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  void dispatch(const std::string& line) {
    auto doc = vorel::parse_json(line);
    if (!doc || !doc->is_object()) return;
    Message m;
    if (auto it = doc->find("method"); it != doc->end() && it->is_string())
      m.method = it->get<std::string>();
    if (auto it = doc->find("id"); it != doc->end()) m.id = *it;
    if (auto it = doc->find("params"); it != doc->end()) m.params = *it;
    if (m.method.empty()) return;  // a response to one of our requests
    const int nth = ++seen_[m.method];
    const Json handlers = member_or("handlers", Json::object());
    for (const auto& key : {m.method + "#" + std::to_string(nth), m.method}) {
      if (auto it = handlers.find(key); it != handlers.end()) return run_actions(*it, m);
    }
    default_answer(m);
  }

  Json substitute(const Json& v, const Message& m) const {
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      return s == "$id" ? m.id : v;
    }
    if (!v.is_structured()) return v;
    Json out = v.is_array() ? Json::array() : Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (v.is_array()) {
        out.push_back(substitute(*it, m));
      } else {
        out[it.key()] = substitute(it.value(), m);
      }
    }
    return out;
  }

  void send(const Json& v) { write_fd(1, v.dump() + "\n"); }
  void reply(const Message& m, Json result) {
    send(Json{{"jsonrpc", "2.0"}, {"id", m.id}, {"result", std::move(result)}});
  }
  void reply_error(const Message& m, std::int64_t code, const std::string& message) {
    send(Json{{"jsonrpc", "2.0"}, {"id", m.id}, {"error", {{"code", code}, {"message", message}}}});
  }

  void default_answer(const Message& m) {
    if (!m.is_request()) return;
    if (m.method == "initialize") return reply(m, init_result(m));
    if (m.method == "tools/list") return list_page(m);
    if (m.method == "tools/call") return reply(m, echo_result(m));
    if (m.method == "ping") return reply(m, Json::object());
    reply_error(m, -32601, "Method not found");
  }

  Json init_result(const Message& m) const {
    Json version = "2025-06-18";
    if (m.params.is_object() && m.params.contains("protocolVersion"))
      version = m.params["protocolVersion"];
    return Json{{"protocolVersion", version},
                {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo", {{"name", "fake-stdio-server"}, {"version", "1.0.0"}}}};
  }

  Json echo_result(const Message& m) const {
    const Json args =
        m.params.is_object() ? m.params.value("arguments", Json::object()) : Json::object();
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", args.dump()}}})},
                {"isError", false}};
  }

  void list_page(const Message& m) {
    const Json tools =
        member_or("tools", Json::array({Json{{"name", "echo"},
                                             {"description", "Echoes its arguments"},
                                             {"inputSchema", {{"type", "object"}}}}}));
    std::int64_t page = 1;
    if (m.params.is_object() && m.params.contains("cursor") && m.params["cursor"].is_string()) {
      const auto cursor = m.params["cursor"].get<std::string>();
      if (cursor.starts_with("page-")) page = std::atoll(cursor.c_str() + 5);
    }
    if (page == int_member(script_, "fail_page", 0)) {
      return reply_error(m, -32603, "page " + std::to_string(page) + " failed");
    }
    const auto count = static_cast<std::int64_t>(tools.size());
    const std::int64_t size = std::max<std::int64_t>(1, int_member(script_, "page_size", count));
    Json result{{"tools", Json::array()}};
    for (std::int64_t i = (page - 1) * size; i < std::min(count, page * size); ++i) {
      result["tools"].push_back(tools[static_cast<std::size_t>(i)]);
    }
    if (member_or("endless_pages", false) == true || page * size < count) {
      result["nextCursor"] = "page-" + std::to_string(page + 1);
    }
    reply(m, std::move(result));
  }

  Json self_report() const {
    Json env = Json::object();
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const auto eq = entry.find('=');
      env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    char cwd[4096] = "";
    if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    return Json{{"pid", ::getpid()},
                {"cwd", cwd},
                {"pgid", ::getpgrp()},
                {"argv", argv_},
                {"env", env},
                {"fds", inherited_.fds},
                {"signals", inherited_.signals},
                {"blocked", inherited_.blocked}};
  }

  void start_grandchild(const Json& entry) {
    const pid_t pid = ::fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {  // keeps our stdout (and everything else) open
      sleep_ms(int_member(entry, "ms", 5000));
      ::_exit(0);
    }
    std::ofstream(entry.value("pid_file", std::string("/dev/null"))) << pid << "\n";
  }

  void run_actions(const Json& actions, const Message& m) {
    for (const Json& a : actions) run_action(a, m);
  }

  void run_action(const Json& a, const Message& m) {
    if (!a.is_object() || a.empty()) die("bad action " + a.dump());
    const std::string kind = a.begin().key();
    const Json& arg = a.begin().value();
    if (kind == "reply") return reply(m, substitute(arg, m));
    if (kind == "error") {
      return send(Json{{"jsonrpc", "2.0"}, {"id", m.id}, {"error", substitute(arg, m)}});
    }
    if (kind == "send") return send(substitute(arg, m));
    if (kind == "raw") return write_fd(1, arg.get<std::string>());
    if (kind == "raw_hex") return write_fd(1, from_hex(arg.get<std::string>()));
    if (kind == "big_reply") return big_reply(m, arg.get<std::size_t>());
    if (kind == "big_ping") {
      return send(Json{{"jsonrpc", "2.0"},
                       {"id", std::string(arg.get<std::size_t>(), 'p')},
                       {"method", "ping"}});
    }
    if (kind == "self_report") return reply(m, self_report());
    if (kind == "wait_for_lines") {
      for (auto n = arg.get<int>(); n > 0 && read_line(); --n) {
      }
      return;
    }
    if (kind == "sleep_ms") return sleep_ms(arg.get<std::int64_t>());
    if (kind == "stderr") return write_fd(2, arg.get<std::string>());
    if (kind == "stderr_or_die") {
      const std::string text = arg.get<std::string>();
      if (::write(2, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(3);
      return;
    }
    if (kind == "pid_file") {
      std::ofstream(arg.get<std::string>()) << ::getpid() << "\n";
      return;
    }
    if (kind == "close_stdout") {  // /dev/null takes fd 1, so no later file lands there
      const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null_fd < 0 || ::dup2(null_fd, 1) < 0) die("cannot close stdout");
      return void(::close(null_fd));
    }
    if (kind == "stop_reading") {
      reading_ = false;
      return;
    }
    if (kind == "stop_self") return void(::raise(SIGSTOP));
    if (kind == "grandchild") return start_grandchild(arg);
    if (kind == "flood") {  // notifications without end, until killed
      // N numbers as the data make each one dear to parse but cheap to read.
      Json data = "flood";
      if (arg.is_number_integer()) data = Json(std::vector<int>(arg.get<std::size_t>(), 0));
      const std::string line = Json{{"jsonrpc", "2.0"},
                                    {"method", "notifications/message"},
                                    {"params", {{"level", "info"}, {"data", data}}}}
                                   .dump() +
                               "\n";
      std::string batch;
      while (batch.size() < 65536) batch += line;
      for (;;) write_fd(1, batch);
    }
    if (kind == "notify_every_ms") {  // a log notification every N ms, until killed
      for (;;) {
        send(Json{{"jsonrpc", "2.0"},
                  {"method", "notifications/message"},
                  {"params", {{"level", "info"}, {"data", "still working"}}}});
        sleep_ms(arg.get<std::int64_t>());
      }
    }
    if (kind == "drip") {  // one byte at a time, never a line end, until killed
      for (;;) {
        write_fd(1, "x");
        sleep_ms(arg.get<std::int64_t>());
      }
    }
    if (kind == "endless_line") {  // no line end ever, until killed
      const std::string chunk(65536, 'x');
      for (;;) write_fd(1, chunk);
    }
    if (kind == "exit") std::exit(arg.get<int>());
    die("unknown action " + kind);
  }

  // {"jsonrpc":"2.0","id":<id>,"result":{"blob":"xx..."}} without holding the blob.
  void big_reply(const Message& m, std::size_t size) {
    const std::string head = Json{{"jsonrpc", "2.0"}, {"id", m.id}}.dump();
    write_fd(1, head.substr(0, head.size() - 1) + R"(,"result":{"blob":")");
    const std::string chunk(65536, 'x');
    for (std::size_t left = size; left > 0;) {
      const std::size_t n = std::min(left, chunk.size());
      write_fd(1, std::string_view(chunk).substr(0, n));
      left -= n;
    }
    write_fd(1, "\"}}\n");
  }

  Json script_;
  std::vector<std::string> argv_;
  Inherited inherited_;
  int log_fd_ = -1;
  bool reading_ = true;
  std::map<std::string, int> seen_;  // messages received, per method
  std::string pending_;
};

std::string read_script(const std::string& path) {
  auto text = vorel::test::read_whole_file(path);
  if (!text) die("cannot read script " + path);
  return std::move(*text);
}

}  // namespace

int main(int argc, char** argv) {
  Inherited inherited = inherited_state();  // before this program changes anything
  std::vector<std::string> args(argv, argv + argc);
  std::string script_text;
  std::string log_path;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--script") script_text = read_script(args[i + 1]);
    if (args[i] == "--script-json") script_text = args[i + 1];
    if (args[i] == "--log") log_path = args[i + 1];
  }
  Json script = Json::object();
  if (!script_text.empty()) {
    auto parsed = vorel::parse_json(script_text);
    if (!parsed || !parsed->is_object()) die("the script is not a JSON object");
    script = std::move(*parsed);
  }
  if (log_path.empty() && script.contains("log")) log_path = script["log"].get<std::string>();
  ::alarm(60);  // a test that loses track of us must not leave us running
  FakeServer server(std::move(script), std::move(args), std::move(inherited));
  server.open_log(log_path);
  try {
    server.run();
  } catch (const Json::exception& e) {
    die(std::string("script error: ") + e.what());
  }
  return 0;
}
