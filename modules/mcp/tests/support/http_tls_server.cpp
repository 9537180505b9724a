/*
 * Runs a small HTTPS server with a throwaway certificate and counts the requests that get through
 * to its handler. The constructor goes step by step from directory to certificate to bound port to
 * listening thread, and a step that reports failure returns early with server_ still null, which
 * marks the object as not ready.
 */
#include "support/http_tls_server.h"

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#if !defined(CPPHTTPLIB_OPENSSL_SUPPORT)
// cpp-httplib without OpenSSL has no TLS server: ready() stays false and the
// TLS tests skip.
namespace httplib {
class SSLServer {
 public:
  void stop() {}
};
}  // namespace httplib
#endif

namespace vorel::test {
namespace {

std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's inside path itself, so path then
  // holds the real name.
  std::string path =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorel-tls-XXXXXX";
  return ::mkdtemp(path.data()) != nullptr ? path : std::string();
}

bool make_certificate(const std::string& dir) {
  // The certificate names the same address that url() uses, so a refusal is not due to a name
  // mismatch.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout '" +
      dir + "/key.pem' -out '" + dir +
      "/cert.pem' -days 1"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

SelfSignedTlsServer::SelfSignedTlsServer() : dir_(make_temp_dir()) {
  if (dir_.empty() || !make_certificate(dir_)) return;
#if defined(CPPHTTPLIB_OPENSSL_SUPPORT)
  auto server = std::make_unique<httplib::SSLServer>((dir_ + "/cert.pem").c_str(),
                                                     (dir_ + "/key.pem").c_str());
  if (!server->is_valid()) return;
  server->Post(".*", [this](const httplib::Request&, httplib::Response& res) {
    ++handled_;
    res.set_content(R"({"jsonrpc":"2.0","id":1,"result":{}})", "application/json");
  });
  port_ = server->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return;
  server_ = std::move(server);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works on a server that is already listening.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
}

SelfSignedTlsServer::~SelfSignedTlsServer() {
  if (server_) {
    server_->stop();
    thread_.join();
  }
  // Also runs when setup stopped early; the files go first because rmdir removes only an empty
  // directory.
  if (!dir_.empty()) {
    ::unlink((dir_ + "/key.pem").c_str());
    ::unlink((dir_ + "/cert.pem").c_str());
    ::rmdir(dir_.c_str());
  }
}

std::string SelfSignedTlsServer::url() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/mcp";
}

}  // namespace vorel::test
